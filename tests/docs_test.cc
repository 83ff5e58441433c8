// Installation, the manual page, and what README and manual say of the options.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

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
    // Debian's copyright file and changelog belong to the Debian package alone.
    EXPECT_FALSE(exists(stage / "usr/local/share/doc/tamoz/copyright"));
    EXPECT_FALSE(exists(stage / "usr/local/share/doc/tamoz/changelog.Debian.gz"));
}

#endif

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

TEST(Docs, ReadmeAndManualListTheOptionsTheProgramAccepts) {
    TempDir dir;
    std::set<char> accepted;
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ?")) {
        RunResult r = run_tamoz(dir.path(), {std::string("/") + c});
        if (r.out.find("Illegal option") == std::string::npos) accepted.insert(c);
    }
    EXPECT_EQ(accepted, (std::set<char>{'?', 'A', 'E', 'H', 'I', 'J', 'N', 'P', 'R', 'S', 'T', 'V', 'X'}));
    EXPECT_EQ(documented(source + "/README.md", "| `/", "`"), accepted);
    std::set<char> tags = documented(manual, ".B /");
    for (char c : documented(manual, ".BR /")) tags.insert(c);
    EXPECT_EQ(tags, accepted);
}

}  // namespace
