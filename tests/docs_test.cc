// Installation, the manual page, and what README and manual say of the options.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "tamoz_version.h"

namespace {

const std::string source = TAMOZ_SOURCE_DIR;
const std::string manual = source + "/doc/tamoz.1";

#if TAMOZ_POSIX  // cmake --install from inside the tests
TEST(Docs, InstallsTheProgramItsManualPageAndItsLicence) {
    TempDir stage;
    std::string command = "DESTDIR='" + stage.path() + "' cmake --install '" TAMOZ_BINARY_DIR "' --prefix /usr/local >/dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
    EXPECT_TRUE(exists(stage / "usr/local/bin/tamoz"));
    EXPECT_EQ(output_of("gzip -dc '" + (stage / "usr/local/share/man/man1/tamoz.1.gz") + "'"), read_file(manual));
    EXPECT_EQ(read_file(stage / "usr/local/share/doc/tamoz/LICENSE"), read_file(source + "/LICENSE"));
    EXPECT_TRUE(exists(stage / "usr/local/share/doc/tamoz/README.md"));
    EXPECT_EQ(read_file(stage / "usr/local/share/bash-completion/completions/tamoz"), read_file(source + "/packaging/tamoz.bash"));
    // Debian's copyright file and changelog belong to the Debian package alone.
    EXPECT_FALSE(exists(stage / "usr/local/share/doc/tamoz/copyright"));
    EXPECT_FALSE(exists(stage / "usr/local/share/doc/tamoz/changelog.Debian.gz"));
}

#endif

// The README opens with two commands, the program and its demo, then every
// test; CI runs both as they stand there, in that order, so they stay true.
TEST(Docs, CiRunsTheReadmesFirstTwoCommands) {
    std::istringstream readme(read_file(source + "/README.md"));
    std::vector<std::string> commands;
    for (std::string line; commands.size() < 2 && std::getline(readme, line);)
        if (line.compare(0, 4, "    ") == 0) commands.push_back(line.substr(4));
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_NE(commands[0].find("-DBUILD_TESTING=OFF"), std::string::npos) << commands[0];
    EXPECT_NE(commands[0].find("scripts/demo.sh"), std::string::npos) << commands[0];
    EXPECT_NE(commands[1].find("ctest"), std::string::npos) << commands[1];
    std::string ci = read_file(source + "/.ci/run");
    size_t first = ci.find("\n" + commands[0] + "\n"), second = ci.find("\n" + commands[1] + "\n");
    EXPECT_NE(first, std::string::npos) << commands[0];
    EXPECT_NE(second, std::string::npos) << commands[1];
    EXPECT_LT(first, second);
}

// The version comes from CMakeLists.txt; the texts that name it must follow.
TEST(Docs, ManualPageAndChangelogNameTheProgramsVersion) {
    std::string page = read_file(manual);
    size_t th = page.find("\n.TH ");
    ASSERT_NE(th, std::string::npos);
    std::string header = page.substr(th + 1, page.find('\n', th + 1) - th - 1);
    EXPECT_NE(header.find("\"tamoz " TAMOZ_VERSION "\""), std::string::npos) << header;
    std::string changelog = read_file(source + "/packaging/changelog");
    EXPECT_EQ(changelog.substr(0, changelog.find('\n')), "tamoz (" TAMOZ_VERSION ") unstable; urgency=medium");
}

TEST(Docs, ManualPageRendersWithoutWarnings) {
    if (!have("groff")) GTEST_SKIP() << "groff is not installed";
    EXPECT_EQ(output_of("groff -man -ww -z '" + manual + "' 2>&1"), "");
    EXPECT_EQ(output_of("groff -man -ww -z -t '" + manual + "' 2>&1"), "");
    if (!have("man")) GTEST_SKIP() << "man is not installed";
    std::string page = output_of("MANWIDTH=80 man -l '" + manual + "' 2>&1");
    EXPECT_NE(page.find("TAMOZ(1)"), std::string::npos) << page;
    EXPECT_NE(page.find("future timestamp !?"), std::string::npos);
}

// The option letters a text documents: "/X" in lines that begin with lead,
// README table rows ("| `/X`") or manual page tags (".B /X", ".BR /X");
// mark: what stands before the "/" of an option ("`" in the README).
std::set<char> documented(const std::string &path, const std::string &lead, const std::string &mark = "") {
    std::set<char> letters;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, lead.size(), lead) != 0) continue;
        for (size_t at = line.find(mark + "/"); at != std::string::npos; at = line.find(mark + "/", at + 1)) {
            size_t letter = at + mark.size() + 1;
            if (letter < line.size() && line[letter] != '/' && line[letter] != ' ' && line[letter] != '`')
                letters.insert(static_cast<char>(toupper(line[letter])));
        }
    }
    return letters;
}

std::set<char> accepted_letters() {
    TempDir dir;
    std::set<char> accepted;
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ?")) {
        RunResult r = run_tamoz(dir.path(), {std::string("/") + c});
        if (r.out.find("Illegal option") == std::string::npos) accepted.insert(c);
    }
    return accepted;
}

TEST(Docs, ReadmeAndManualListTheOptionsTheProgramAccepts) {
    std::set<char> accepted = accepted_letters();
    EXPECT_EQ(accepted, (std::set<char>{'?', 'A', 'E', 'H', 'I', 'J', 'N', 'P', 'R', 'S', 'T', 'V', 'X'}));
    EXPECT_EQ(documented(source + "/README.md", "| `/", "`"), accepted);
    std::set<char> tags = documented(manual, ".B /");
    for (char c : documented(manual, ".BR /")) tags.insert(c);
    EXPECT_EQ(tags, accepted);
}

#if TAMOZ_POSIX
// What bash offers from the completion file the packages install.
std::string completed(const std::string &dir, const std::string &word) {
    return output_of("cd '" + dir + "' && bash -c 'source \"$1\"; COMP_WORDS=(tamoz \"$2\"); COMP_CWORD=1; _tamoz; "
                     "printf \"%s\\n\" \"${COMPREPLY[@]}\"' bash '" + source + "/packaging/tamoz.bash' '" + word + "'");
}

TEST(Docs, BashCompletesTheLongNamesTheOptionsAndFiles) {
    if (!have("bash") || output_of("bash -c 'compgen -W x -- x' 2>/dev/null") != "x\n") GTEST_SKIP() << "no bash with compgen";
    TempDir dir;
    write_file(dir / "game.lzh", "");
    // The long names as the program names them when one is mistyped.
    RunResult r = run_tamoz(dir.path(), {"--x"});
    std::string names = r.err.substr(r.err.find("are ") + 4);
    names = names.substr(0, names.find(" (a file")) + ", ";
    std::string listed;
    for (size_t at = 0, end; (end = names.find(", ", at)) != std::string::npos; at = end + 2)
        listed += names.substr(at, end - at) + "\n";
    EXPECT_EQ(completed(dir.path(), "--"), listed);
    EXPECT_EQ(completed(dir.path(), "--dr"), "--dry-run\n");
    EXPECT_EQ(completed(dir.path(), "ga"), "game.lzh\n");
    std::set<char> letters;
    std::string all = completed(dir.path(), "/");
    for (size_t at = 0; at < all.size(); at = all.find('\n', at) + 1)
        if (all.find('\n', at) - at <= 3) letters.insert(all[at + 1]);  // the options, not the paths
    std::set<char> accepted = accepted_letters();
    accepted.erase('?');  // a pattern for bash: /H stands for it
    EXPECT_EQ(letters, accepted);
    EXPECT_EQ(completed(dir.path(), "/T").substr(0, 11), "/T\n/T-\n/T2\n");  // then the paths that begin so, if any
}
#endif

}  // namespace
