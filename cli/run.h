// The run: banner, the option pass, one turn per argument, the count.
#pragma once

/// The whole run over the finished argument list; returns the exit status.
int run(int argc, char **argv);
