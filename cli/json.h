// Writing JSON values on standard output.
#pragma once

#include <cstdint>

/// A JSON string of text: UTF-8 as it is when it is valid, otherwise taken as
/// code page 932 (U+FFFD for bytes that neither reads); quotes, backslashes
/// and control characters escaped.
void json_string(const char *text);

/// The exact bytes of a name, for scripts to act on: {"text": "..."} when
/// they are valid UTF-8 (on Windows every name is, converted from UTF-16),
/// else {"bytes": "<base64 of them>"}.
void json_path(const char *name);

/// A stamp as a JSON string "YYYY-MM-DD HH:MM:SS", its fields as stored.
void json_stamp(uint32_t stamp);
