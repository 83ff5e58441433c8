// Windows' own bad input, names and output, end to end against tamoz.exe.
// run_tamoz quotes every argument: on Windows quoting decides nothing, and
// the program expands every pattern itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/wide_win32.h"
#include "support.h"

namespace {

using fixture::Entry;

std::string archive() { return fixture::level0(Entry()) + fixture::end_marker(); }

const std::string refused = "   can't open     \n";

std::wstring wide(const std::string &utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

// Devices, pipes, directories and read-only files are refused before
// anything is written; the run goes on.
TEST(Windows, DevicesDirectoriesAndReadOnlyFilesAreRefused) {
    TempDir dir;
    make_directory(dir / "sub");
    make_directory(dir / "dir.lzh");
    write_file(dir / "readonly.lzh", archive() + "dust");
    make_read_only(dir / "readonly.lzh");
    std::wstring pipe_name = L"\\\\.\\pipe\\tamoz-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::vector<std::string> names = {"NUL",         "CON",         "nul.lzh",       "COM1.txt",  "sub\\AUX.lzh",
                                      "sub/prn",     "LPT9.LZH",    "CONOUT$",       "aux .lzh",  "dir.lzh",
                                      "readonly.lzh", "missing.lzh", "\\\\.\\pipe\\tamoz-test-" +
                                                                         std::to_string(GetCurrentProcessId()),
                                      "a.lzh:stream"};
    std::vector<std::string> args = {"/A"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = run_tamoz(dir.path(), args);
    CloseHandle(pipe);
    std::string expected = banner();
    for (const std::string &n : names) expected += padded(n) + refused;
    EXPECT_EQ(r.out, expected + closing(0, static_cast<int>(names.size())));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "readonly.lzh"), archive() + "dust");
}

// A file that another program holds open for writing is refused, and left as it is.
TEST(Windows, AFileOpenForWritingElsewhereIsRefused) {
    TempDir dir;
    write_file(dir / "busy.lzh", archive() + "dust");
    write_file(dir / "free.lzh", archive() + "dust");
    HANDLE held = CreateFileW(wide(dir / "busy.lzh").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunOptions these_files;  // the handle is held on this file, not on a copy of it
    these_files.jobs_twin = false;
    RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "busy.lzh", "free.lzh"}, these_files);
    CloseHandle(held);
    int64_t n = static_cast<int64_t>(archive().size());
    EXPECT_EQ(r.out, banner() + padded("busy.lzh") + refused + padded("free.lzh") + ":  " + cut(n + 4, n) + "\n" +
                         closing(1, 2));
    EXPECT_EQ(read_file(dir / "busy.lzh"), archive() + "dust");
    EXPECT_EQ(read_file(dir / "free.lzh"), archive());
}

// Names outside any code page are given, expanded, cut, stamped and moved.
TEST(Windows, NamesOutsideTheCodePage) {
    TempDir dir;
    make_directory(dir / "EXE");
    Entry game;
    game.name = "GAME.EXE";
    const std::string bytes = fixture::level0(game) + fixture::end_marker();
    const std::string japanese = "日本語の書庫.lzh", emoji = "😀.LZH", accented = "Übersicht.lzh";
    for (const std::string &n : {japanese, emoji, accented}) write_file(dir / n, bytes + "dust");
    int64_t size = static_cast<int64_t>(bytes.size());
    std::string stamp = "    25-04-12 09:33:02 ";
    // Names are padded to 20 columns of the console: a wide character takes two.
    const std::string japanese_field = japanese + std::string(4, ' '), emoji_field = emoji + std::string(14, ' '),
                      accented_field = accented + std::string(7, ' ');
    RunResult r = run_tamoz(dir.path(), {"/A", japanese, "?.lzh", "Ü*"});
    EXPECT_EQ(r.out, banner() + japanese_field + ":  " + cut(size + 4, size) + stamp + "\n" + emoji_field + ":  " +
                         cut(size + 4, size) + stamp + "\n" + accented_field + ":  " + cut(size + 4, size) + stamp +
                         "\n" + closing(3, 3));
    for (const std::string &n : {japanese, emoji, accented}) {
        EXPECT_EQ(read_file(dir / n), bytes) << n;
        EXPECT_EQ(get_mtime(dir / n), 1744450382) << n;
    }
    r = run_tamoz(dir.path(), {"/E", "*日本*"});
    EXPECT_EQ(r.out, banner() + japanese_field + ":  " + std::string(26, ' ') + "\r\n\t\t\tmove to EXE\n" + closing(0, 1));
    EXPECT_EQ(read_file(dir / ("EXE/" + japanese)), bytes);
}

// A path of more than 260 characters works like any other.
TEST(Windows, LongPaths) {
    TempDir dir;
    std::string relative;
    for (int i = 0; i < 6; ++i) {
        relative += (i ? "\\" : "") + std::string(50, static_cast<char>('a' + i));
        make_directory(dir / relative);
    }
    std::string name = relative + "\\" + std::string(40, 'z') + ".lzh";
    ASSERT_GT((dir / name).size(), 300u);
    write_file(dir / name, archive() + "xy");
    int64_t n = static_cast<int64_t>(archive().size());
    std::string absolute = dir / name;
    for (char &c : absolute)
        if (c == '/') c = '\\';
    RunResult r = run_tamoz(dir.path(), {"/A", "/T-", name, relative + "\\*.LZH", absolute});
    EXPECT_EQ(r.out, banner() + name + ":  " + cut(n + 2, n) + "\n" + name + ":  " + std::string(26, ' ') + "\n" +
                         absolute + ":  " + std::string(26, ' ') + "\n" + closing(1, 3));
    EXPECT_EQ(read_file(dir / name), archive());
}

// The program's own expansion: files only, nothing hidden or system, no name
// beginning with "."; "\", "/" and a drive colon end the directory part;
// matches in byte order; a pattern that matches nothing is kept as typed.
TEST(Windows, Expansion) {
    TempDir dir;
    for (const char *n : {"A.LZH", "b.lzh", "C.Lzh", ".dot.lzh", "hidden.lzh", "system.lzh", "ro.lzh", "notes.txt"})
        write_file(dir / n, "x");
    SetFileAttributesW(wide(dir / "hidden.lzh").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(wide(dir / "system.lzh").c_str(), FILE_ATTRIBUTE_SYSTEM);
    make_read_only(dir / "ro.lzh");
    make_directory(dir / "dir.lzh");
    make_directory(dir / "SUB");
    write_file(dir / "SUB/B.LZH", "x");
    write_file(dir / "SUB/A.LZH", "x");
    char drive[3] = {dir.path()[0], ':', 0};
    struct {
        std::vector<std::string> args, names;
    } cases[] = {
        {{"*.LZH"}, {"A.LZH", "C.Lzh", "b.lzh", "ro.lzh"}},
        {{"?.lzh"}, {"A.LZH", "C.Lzh", "b.lzh"}},
        {{"SUB\\*.LZH"}, {"SUB\\A.LZH", "SUB\\B.LZH"}},
        {{"sub/?.lzh"}, {"sub/A.LZH", "sub/B.LZH"}},
        {{".\\SUB\\A*"}, {".\\SUB\\A.LZH"}},
        {{std::string(drive) + "*.txt"}, {std::string(drive) + "notes.txt"}},
        {{"*.ARJ", "missing\\*.LZH", "nothing?"}, {"*.ARJ", "missing\\*.LZH", "nothing?"}},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("/A");
        RunResult r = run_tamoz(dir.path(), args);
        std::vector<std::string> reported;
        std::string lines = r.out.substr(banner().size());
        for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = lines.substr(at, end - at);
            if (line.find("transact/total") != std::string::npos) continue;
            std::string name = line.substr(0, line.find("   can't open"));
            reported.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
        }
        EXPECT_EQ(reported, c.names) << c.args[0];
    }
}

// The class move goes to "HEAD\ARG"; an argument with a ".." component is never moved.
TEST(Windows, ClassMoveWithBackslashes) {
    TempDir dir;
    Entry game;
    game.name = "GAME.EXE";
    const std::string bytes = fixture::level0(game) + fixture::end_marker();
    make_directory(dir / "EXE");
    make_directory(dir / "EXE/arc");
    make_directory(dir / "arc");
    make_directory(dir / "sub");
    write_file(dir / "arc/a.lzh", bytes);
    write_file(dir / "up.lzh", bytes);
    RunResult r = run_tamoz(dir.path(), {"/E", "/A", "/T-", "arc\\a.lzh"});
    EXPECT_EQ(r.out, banner() + padded("arc\\a.lzh") + ":  " + std::string(26, ' ') + "\n\t\t\tmove to EXE\n" +
                         closing(0, 1));
    EXPECT_EQ(read_file(dir / "EXE/arc/a.lzh"), bytes);
    r = run_tamoz(dir / "sub", {"/E", "/A", "/T-", "..\\up.lzh", "sub\\..\\..\\up.lzh"});
    EXPECT_TRUE(exists(dir / "up.lzh"));
    const std::string outside = ":  " + std::string(26, ' ') + "\n\t\t\tnot moved to EXE: the path leads out of it\n";
    EXPECT_EQ(r.out, banner() + padded("..\\up.lzh") + outside + padded("sub\\..\\..\\up.lzh") + outside + closing(0, 2));
}

// Redirected, the report is bytes with CRLF line ends, as the DOS program wrote them.
TEST(Windows, RedirectedOutputHasCrlfLineEnds) {
    TempDir dir;
    write_file(dir / "a.lzh", archive());
    RunResult r = run_tamoz(dir.path(), {"/T-", "a.lzh", "missing"});
    std::string expected = "\r\nadjust LHa filesize <<< Tamoz >>> version2.1  for Windows\r\n" + padded("a.lzh") + ":  " +
                           std::string(26, ' ') + "\r" + padded("missing") + "   can't open     \r\n" +
                           "\t\t\t\t\ttransact/total :  0 /  2\t\r\n";
    EXPECT_EQ(r.raw_out, expected);
}

// An archive beyond 4 GiB, in a sparse file, is cut at the exact byte.
TEST(Windows, ArchiveBeyondFourGiB) {
    TempDir dir;
    Entry big;
    big.data = "";
    big.packed_size = 0xFFFFFFFEu;  // the entry's data runs past 4 GiB
    std::string head = fixture::level0(big);
    int64_t second_at = static_cast<int64_t>(head.size()) + 0xFFFFFFFELL;
    std::string tail = fixture::level0(Entry()) + fixture::end_marker();
    int64_t end = second_at + static_cast<int64_t>(tail.size());
    const std::string name = "大きい.lzh";
    write_file(dir / name, head);
    try {
        resize_file(dir / name, second_at);
        write_file_at(dir / name, second_at, tail + std::string(700, '\x1a'));
    } catch (const std::exception &e) {
        GTEST_SKIP() << "the disk cannot hold a sparse file of 4 GiB here: " << e.what();
    }
    RunResult r = run_tamoz(dir.path(), {"/A", "/T-", name});
    EXPECT_EQ(r.out, banner() + name + std::string(10, ' ') + ":  " + cut(end + 700, end) + "\n" + closing(1, 1));
    EXPECT_EQ(file_size(dir / name), end);
}

// A program started without standard handles still runs, and its output goes nowhere.
TEST(Windows, StartedWithoutStandardHandles) {
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;  // all three absent
    std::wstring command = L"\"" + wide(CONSOLE_PROBE) + L"\" whole text";
    PROCESS_INFORMATION process;
    ASSERT_TRUE(CreateProcessW(wide(CONSOLE_PROBE).c_str(), &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS,
                               nullptr, nullptr, &start, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD status = 99;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(status, 0u);
}

// Runs tamoz in dir with these standard output and error handles (nullptr:
// none) and no standard input, under TZ=UTC0 alone; its exit status.
DWORD run_with_handles(const std::string &dir, const std::vector<std::string> &args, HANDLE out, HANDLE err) {
    std::wstring program = wide(tamoz_program()), command = L"\"" + program + L"\"";
    for (const std::string &a : args) command += L" \"" + wide(a) + L"\"";
    wchar_t environment[] = L"TZ=UTC0\0";
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE, DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT,
                        environment, wide(dir).c_str(), &start, &process)) {
        ADD_FAILURE() << "CreateProcessW: " << GetLastError();
        return 99;
    }
    DWORD status = 99;
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

HANDLE inheritable(const std::string &path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

const int64_t old_mtime = 946684800;  // 2000-01-01 00:00:00 UTC
const std::string entry_stamp = "    25-04-12 09:33:02 ";

// Empty and short files hold no archive; a sparse file of 6 GiB holds none
// in its first bytes either. Nothing of them changes.
TEST(Windows, EmptyShortAndSparseFilesAreLeftAlone) {
    TempDir dir;
    write_file(dir / "empty.lzh", "");
    write_file(dir / "short.lzh", archive().substr(0, 19));
    write_file(dir / "sparse.lzh", "");
    resize_file(dir / "sparse.lzh", 6LL << 30);
    RunResult r = run_tamoz(dir.path(), {"/A", "empty.lzh", "short.lzh", "sparse.lzh"});
    EXPECT_EQ(r.out, banner() + padded("empty.lzh") + "\n" + padded("short.lzh") + "\n" + padded("sparse.lzh") + "\n" +
                         closing(0, 3));
    EXPECT_EQ(read_file(dir / "short.lzh"), archive().substr(0, 19));
    EXPECT_EQ(file_size(dir / "sparse.lzh"), 6LL << 30);
}

// The dry run opens each file for reading alone, and refuses what the real
// run refuses: the read-only attribute, and a file that another program
// holds open for writing. A file that another program only reads, letting
// nobody write it, the real run cannot open; the dry run reads it.
TEST(Windows, DryRunOpensForReadingAlone) {
    TempDir dir;
    const std::string dusty = archive() + "dust";
    const std::vector<std::string> names = {"readonly.lzh", "written.lzh", "read.lzh", "free.lzh"};
    for (const std::string &n : names) {
        write_file(dir / n, dusty);
        set_mtime(dir / n, old_mtime);
    }
    make_read_only(dir / "readonly.lzh");
    HANDLE writer = CreateFileW(wide(dir / "written.lzh").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE reader = CreateFileW(wide(dir / "read.lzh").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::vector<std::string> args = {"/A"};
    args.insert(args.end(), names.begin(), names.end());
    auto before = snapshot(dir.path());
    args.push_back("/N");
    RunOptions these_files;  // the handles are held on these files, not on copies of them
    these_files.jobs_twin = false;
    RunResult dry = run_tamoz(dir.path(), args, these_files);
    EXPECT_EQ(snapshot(dir.path()), before);
    args.pop_back();
    RunResult real = run_tamoz(dir.path(), args, these_files);
    CloseHandle(writer);
    CloseHandle(reader);
    int64_t n = static_cast<int64_t>(archive().size());
    std::string refusals = padded("readonly.lzh") + refused + padded("written.lzh") + refused;
    std::string repaired = ":  " + cut(n + 4, n) + entry_stamp + "\n";
    EXPECT_EQ(dry.out, banner() + refusals + padded("read.lzh") + repaired + padded("free.lzh") + repaired +
                           closing(2, 4) + "dry run (/N): nothing was changed\n");
    EXPECT_EQ(real.out, banner() + refusals + padded("read.lzh") + refused + padded("free.lzh") + repaired + closing(1, 4));
    EXPECT_EQ(read_file(dir / "free.lzh"), archive());
    for (const char *kept : {"readonly.lzh", "written.lzh", "read.lzh"}) EXPECT_EQ(read_file(dir / kept), dusty) << kept;
}

// /S enters no directory marked hidden or system (nor one whose name begins
// with "."); with /E a file found by /S goes into the class directory beside it.
TEST(Windows, RecursiveWalkAndClassDirectoriesBesideTheFiles) {
    TempDir dir;
    Entry game;
    game.name = "GAME.EXE";
    const std::string bytes = fixture::level0(game) + fixture::end_marker();
    for (const char *d : {"sub", "sub\\EXE", "sub\\deeper", "hidden", "system", ".dot"}) make_directory(dir / d);
    for (const char *f : {"top.lzh", "sub\\a.lzh", "sub\\deeper\\b.lzh", "hidden\\h.lzh", "system\\s.lzh", ".dot\\d.lzh"})
        write_file(dir / f, bytes);
    ASSERT_TRUE(SetFileAttributesW(wide(dir / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(wide(dir / "system").c_str(), FILE_ATTRIBUTE_SYSTEM));
    const std::string blank = ":  " + std::string(26, ' ') + "\n";
    RunResult r = run_tamoz(dir.path(), {"/S", "/E", "/A", "/T-", "*.lzh"});
    EXPECT_EQ(r.out, banner() + padded("top.lzh") + blank + padded("sub\\a.lzh") + blank + "\t\t\tmove to EXE\n" +
                         padded("sub\\deeper\\b.lzh") + blank + closing(0, 3));
    EXPECT_EQ(read_file(dir / "sub/EXE/a.lzh"), bytes);
    EXPECT_TRUE(exists(dir / "top.lzh"));  // no EXE beside it
    EXPECT_TRUE(exists(dir / "sub/deeper/b.lzh"));
    // A hidden directory given by name is walked, as a directory given is.
    r = run_tamoz(dir.path(), {"/S", "/A", "/T-", "hidden"});
    EXPECT_EQ(r.out, banner() + padded("hidden\\h.lzh") + blank + closing(0, 1));
}

// A junction or a symbolic link to a directory leads elsewhere: /S does not
// enter it, and as a class directory it is refused (the file stays).
TEST(Windows, LinksToDirectoriesAreNeitherEnteredNorMovedInto) {
    TempDir dir;
    Entry game;
    game.name = "GAME.EXE";
    const std::string bytes = fixture::level0(game) + fixture::end_marker();
    make_directory(dir / "tree");
    make_directory(dir / "away");
    write_file(dir / "away/far.lzh", bytes);
    write_file(dir / "tree/game.lzh", bytes);
    if (!make_directory_link(dir / "tree/link", "../away") || !make_directory_link(dir / "tree/EXE", "../away"))
        GTEST_SKIP() << "neither a junction nor a symbolic link to a directory can be made here";
    const std::string blank = ":  " + std::string(26, ' ') + "\n";
    RunResult r = run_tamoz(dir / "tree", {"/S", "/A", "/T-", "*.lzh"});
    EXPECT_EQ(r.out, banner() + padded("game.lzh") + blank + closing(0, 1));
    r = run_tamoz(dir / "tree", {"/E", "/A", "/T-", "game.lzh"});
    EXPECT_EQ(r.out, banner() + padded("game.lzh") + blank + "\t\t\tnot moved to EXE: a link is in the way\n" + closing(0, 1));
    r = run_tamoz(dir / "tree", {"--json", "/E", "/T-", "game.lzh"});
    EXPECT_NE(r.out.find("\"class\": \"EXE\", \"moved_to\": null, \"moved_to_path\": null, \"move_error\": \"link\""),
              std::string::npos) << r.out;
    EXPECT_TRUE(exists(dir / "tree/game.lzh"));
    EXPECT_FALSE(exists(dir / "away/game.lzh"));
}

// A file that another program holds open, letting others read and write it
// but not delete or rename it, is processed but not moved: the report gives
// the system's words for the refusal, without a line end.
TEST(Windows, AMoveRefusedBySharingIsReportedInTheSystemsWords) {
    TempDir dir;
    make_directory(dir / "EXE");
    Entry game;
    game.name = "GAME.EXE";
    const std::string bytes = fixture::level0(game) + fixture::end_marker();
    write_file(dir / "game.lzh", bytes);
    HANDLE held = CreateFileW(wide(dir / "game.lzh").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunOptions this_file;  // the handle is held on this file, not on a copy of it
    this_file.jobs_twin = false;
    RunResult dos = run_tamoz(dir.path(), {"/E", "/A", "/T-", "game.lzh"}, this_file);
    RunResult json = run_tamoz(dir.path(), {"--json", "/E", "/T-", "game.lzh"}, this_file);
    CloseHandle(held);
    const std::string key = "\"move_error\": \"";
    size_t at = json.out.find(key);
    ASSERT_NE(at, std::string::npos) << json.out;
    std::string words = json.out.substr(at + key.size(), json.out.find('"', at + key.size()) - at - key.size());
    EXPECT_FALSE(words.empty());
    EXPECT_EQ(dos.out, banner() + padded("game.lzh") + ":  " + std::string(26, ' ') + "\n\t\t\tnot moved to EXE: " + words +
                           "\n" + closing(0, 1));
    EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << words;
    EXPECT_NE(words, "exists");
    EXPECT_NE(words, "no-directory");
    EXPECT_TRUE(exists(dir / "game.lzh"));
    EXPECT_FALSE(exists(dir / "EXE/game.lzh"));
}

// Right before the move, the argument must still name the file that was
// processed: a file put in its place meanwhile is not moved.
TEST(Windows, AFileReplacedBeforeTheMoveStays) {
    TempDir dir;
    make_directory(dir / "EXE");
    const std::string exe = dir / "EXE", from = dir / "a.lzh";
    write_file(from, "processed");
    write_file(dir / "b.lzh", "put in its place");
    FileHandle fh = fs_open(from.c_str(), false);
    ASSERT_GE(fh, 0);
    FileId id = fs_file_id(fh);
    fs_close(fh);
    ASSERT_TRUE(MoveFileExW(wide(dir / "b.lzh").c_str(), wide(from).c_str(), MOVEFILE_REPLACE_EXISTING));
    for (bool check_only : {true, false}) EXPECT_EQ(fs_move_into(exe.c_str(), "a.lzh", from.c_str(), id, check_only), MOVE_CHANGED);
    EXPECT_EQ(read_file(from), "put in its place");
    EXPECT_FALSE(exists(dir / "EXE/a.lzh"));
    fh = fs_open(from.c_str(), false);
    id = fs_file_id(fh);
    fs_close(fh);
    EXPECT_EQ(fs_move_into(exe.c_str(), "a.lzh", from.c_str(), id, true), MOVE_DONE);
    EXPECT_TRUE(exists(from));
    EXPECT_EQ(fs_move_into(exe.c_str(), "a.lzh", from.c_str(), id, false), MOVE_DONE);
    EXPECT_EQ(read_file(dir / "EXE/a.lzh"), "put in its place");
    EXPECT_FALSE(exists(from));
}

// The EXT column of /A2 is converted as the entry's name beside it is (from
// code page 932), and padded to three columns of the console.
TEST(Windows, ExtensionColumnAsTheName) {
    if (GetACP() == 932) GTEST_SKIP() << "redirected output is code page 932 here (Cp932.JsonStaysUtf8 shows it)";
    TempDir dir;
    Entry e;
    std::string bytes;
    for (const char *name : {"A.\x83Q", "B.\x83Q\x81"}) {  // A.ゲ, and ゲ with half a character behind it
        e.name = name;
        bytes += fixture::level0(e);
    }
    write_file(dir / "a.lzh", bytes + fixture::end_marker());
    RunResult r = run_tamoz(dir.path(), {"/A2", "/T-", "a.lzh"});
    EXPECT_NE(r.out.find(" ゲ  250412 093302  4:A.ゲ\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" ゲ\xef\xbf\xbd 250412 093302  5:B."), std::string::npos) << r.out;
}

// A file whose times another program sets while the run has it open is not
// cut (nobody else may write it meanwhile, but its times can be set).
TEST(Windows, AFileChangedWhileOpenIsNotCut) {
    TempDir dir;
    const std::string path = dir / "a.lzh", dusty = archive() + "dust";
    const int64_t end = static_cast<int64_t>(archive().size());
    write_file(path, dusty);
    FileHandle fh = fs_open(path.c_str(), true);
    ASSERT_GE(fh, 0);
    HANDLE other = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    FILETIME later;
    GetSystemTimeAsFileTime(&later);
    later.dwHighDateTime += 1;  // some seven minutes on
    EXPECT_TRUE(SetFileTime(other, nullptr, nullptr, &later));
    CloseHandle(other);
    EXPECT_EQ(fs_truncate(fh, end), -1);
    fs_close(fh);
    EXPECT_EQ(read_file(path), dusty);
    fh = fs_open(path.c_str(), true);
    EXPECT_EQ(fs_truncate(fh, end), 0);
    fs_close(fh);
    EXPECT_EQ(read_file(path), archive());
}

// --json into a file: UTF-8 whatever the code page (names of files and of
// entries, the latter converted from code page 932), each line ended by CRLF.
// A file's path is always text (converted from UTF-16); an entry's exact name
// in code page 932 is given in base64.
TEST(Windows, JsonWithJapaneseNamesRedirected) {
    if (GetACP() == 932) GTEST_SKIP() << "redirected output is code page 932 here";
    TempDir dir;
    make_directory(dir / "EXE");
    Entry game;
    game.name = "\x83Q\x81[\x83\x80.EXE";  // ゲーム.EXE in code page 932
    const std::string bytes = fixture::level0(game) + fixture::end_marker();
    const std::string name = "日本語の書庫.lzh";
    write_file(dir / name, bytes + "dust");
    set_mtime(dir / name, old_mtime);
    RunResult r = run_tamoz(dir.path(), {"--json", "/A2", "/E", name});
    EXPECT_EQ(r.raw_out,
              "{\"file\": \"" + name + "\", \"path\": {\"text\": \"" + name + "\"}, \"found\": \"plain\", \"start\": 0, "
              "\"headers\": [{\"start\": 0, \"data\": 34, "
              "\"next\": 38, \"original\": 4, \"packed\": 4, \"os\": \"?\", \"level\": 0, \"method\": \"0\", \"method_id\": \"-lh0-\", \"crc\": 1704, "
              "\"ext\": \"EXE\", \"time\": \"2025-04-12 09:33:02\", \"name\": \"ゲーム.EXE\", "
              "\"name_path\": {\"bytes\": \"g1GBW4OALkVYRQ==\"}, \"check\": null, \"past_damage\": false, \"unused_bytes\": null}], \"entries\": 1, \"status\": \"ok\", "
              "\"reason\": null, \"header_status\": null, \"dust\": 4, \"dust_action\": \"cut\", \"newest\": \"2025-04-12 09:33:02\", "
              "\"stamp_action\": \"set\", \"class\": \"EXE\", \"moved_to\": \"EXE\\\\" + name + "\", "
              "\"moved_to_path\": {\"text\": \"EXE\\\\" + name + "\"}, \"move_error\": null, "
              "\"check\": \"unchecked\", \"damaged_entries\": 0, \"end_marker\": true, \"outcome\": \"changed\", "
              "\"only_any_system\": false, \"salvage\": null, \"result\": 1}\r\n"
              "{\"transacted\": 1, \"total\": 1, \"summary\": {\"files\": 1, \"fine\": 0, \"changed\": 1, \"no_archive\": 0, "
              "\"salvaged\": 0, \"look\": 0, \"damaged\": 0, \"only_any_system\": 0, \"directories_unread\": 0, "
              "\"lists_unread\": 0}, \"status\": 0}\r\n");
    EXPECT_EQ(read_file(dir / ("EXE/" + name)), bytes);
}

// A report that cannot be written fails the run, with a word on standard
// error; the files are processed all the same.
TEST(Windows, UnwritableReportFailsTheRun) {
    TempDir dir, io;
    write_file(dir / "a.lzh", archive() + "dust");
    write_file(io / "out", "");
    HANDLE out = inheritable(io / "out", GENERIC_READ, OPEN_EXISTING);  // no writing through it
    HANDLE err = inheritable(io / "err", GENERIC_WRITE, CREATE_ALWAYS);
    DWORD status = run_with_handles(dir.path(), {"/T-", "a.lzh"}, out, err);
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(read_file(io / "err"), "tamoz: the report could not be written: Permission denied\n");
    EXPECT_EQ(read_file(dir / "a.lzh"), archive());
}

// Started without standard handles (by a service, say), the run never lets
// an archive take their place: the listing of a long archive fills the
// output buffer while the archive is open.
TEST(Windows, NoStandardHandlesNeverReachAnArchive) {
    TempDir dir;
    std::string many;
    for (int i = 0; i < 2000; ++i) many += fixture::level0(Entry());
    many += fixture::end_marker();
    write_file(dir / "many.lzh", many + "dust");
    write_file(dir / "small.lzh", archive() + "dust");
    EXPECT_EQ(run_with_handles(dir.path(), {"/P-", "/A2", "/T-", "many.lzh", "small.lzh"}, nullptr, nullptr), 0u);
    EXPECT_EQ(read_file(dir / "many.lzh"), many);
    EXPECT_EQ(read_file(dir / "small.lzh"), archive());
}

// The absolute "\\?\" form of a path, which takes every name as it stands.
std::string verbatim(const std::string &path) {
    std::wstring full;
    EXPECT_TRUE(file_path(path.c_str(), full)) << path;
    std::string out;
    wide_to_utf8(full.data(), full.size(), out);
    return out;
}

// Win32 strips the dots and blanks that end a name: "t.lzh." would be t.lzh.
// A name listed so is taken as it stands, through the directory's "\\?\"
// path (and shown so); typed, it is refused, so that the other file is never
// the one cut.
TEST(Windows, NamesEndingInADotOrABlank) {
    TempDir dir;
    const std::string a = archive(), base = verbatim(dir.path());
    write_file(dir / "t.lzh", a + "dust");
    write_file(base + "\\t.lzh.", a + "other dust");
    write_file(base + "\\u.lzh ", a + "xy");
    if (!exists(base + "\\t.lzh.") || !exists(base + "\\u.lzh ") || read_file(dir / "t.lzh") != a + "dust")
        GTEST_SKIP() << "the file system here makes no names that end in a dot or a blank";
    RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "t.lzh.", "u.lzh ", "t.lzh..", "sub./t.lzh"});
    EXPECT_EQ(r.out, banner() + padded("t.lzh.") + refused + padded("u.lzh ") + refused + padded("t.lzh..") + refused +
                         padded("sub./t.lzh") + refused + closing(0, 4));
    EXPECT_EQ(read_file(dir / "t.lzh"), a + "dust");
    int64_t n = static_cast<int64_t>(a.size());
    r = run_tamoz(dir.path(), {"/A", "/T-", "?.lzh*"});
    EXPECT_EQ(r.out, banner() + padded("t.lzh") + ":  " + cut(n + 4, n) + "\n" + base + "\\t.lzh.:  " + cut(n + 10, n) + "\n" +
                         base + "\\u.lzh :  " + cut(n + 2, n) + "\n" + closing(3, 3));
    for (const std::string &name : {dir / "t.lzh", base + "\\t.lzh.", base + "\\u.lzh "}) EXPECT_EQ(read_file(name), a) << name;
    // The walk of /S the same, also below a directory whose name ends so.
    make_directory(base + "\\sub.");
    write_file(base + "\\sub.\\v.lzh", a + "z");
    r = run_tamoz(dir.path(), {"/S", "/A", "/T-", "*"});
    EXPECT_EQ(r.out, banner() + padded("t.lzh") + ":  " + std::string(26, ' ') + "\n" + base + "\\t.lzh.:  " +
                         std::string(26, ' ') + "\n" + base + "\\u.lzh :  " + std::string(26, ' ') + "\n" + base +
                         "\\sub.\\v.lzh:  " + cut(n + 1, n) + "\n" + closing(1, 4));
    EXPECT_EQ(read_file(base + "\\sub.\\v.lzh"), a);
}

// A file is checked on the handle that is then reopened for reading and
// writing: a symbolic link given by name stands for its file, which must
// pass the checks itself (a read-only file behind a link is refused). The
// rules for streams and devices hold for "\\?\" names as well.
TEST(Windows, LinksStreamsAndDevicesByTheirHandles) {
    TempDir dir;
    const std::string a = archive(), base = verbatim(dir.path());
    write_file(dir / "ro.lzh", a + "dust");
    make_read_only(dir / "ro.lzh");
    write_file(dir / "rw.lzh", a + "dust");
    write_file(base + "\\AUX.lzh", a + "dust");
    bool links = make_file_link(dir / "to-ro.lzh", "ro.lzh") && make_file_link(dir / "to-rw.lzh", "rw.lzh");
    std::vector<std::string> names = {base + "\\rw.lzh:stream", base + "\\rw.lzh::$DATA", base + "\\AUX.lzh", base + "\\nul",
                                      "\\\\?\\GLOBALROOT\\Device\\Null", std::string("\\\\?\\") + base.substr(4, 2)};
    if (links) names.push_back("to-ro.lzh");
    std::vector<std::string> args = {"/A", "/T-"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = run_tamoz(dir.path(), args);
    std::string expected = banner();
    for (const std::string &name : names) expected += padded(name) + refused;
    EXPECT_EQ(r.out, expected + closing(0, static_cast<int>(names.size())));
    EXPECT_EQ(read_file(dir / "ro.lzh"), a + "dust");
    EXPECT_EQ(read_file(dir / "rw.lzh"), a + "dust");
    if (exists(base + "\\AUX.lzh")) {
        EXPECT_EQ(read_file(base + "\\AUX.lzh"), a + "dust");
    }
    int64_t n = static_cast<int64_t>(a.size());
    r = run_tamoz(dir.path(), {"/A", "/T-", base + "\\rw.lzh"});  // a "\\?\" name of a file is taken as it stands
    EXPECT_EQ(r.out, banner() + base + "\\rw.lzh:  " + cut(n + 4, n) + "\n" + closing(1, 1));
    if (!links) {
        std::cout << "[ note     ] no symbolic link to a file can be made here: none was tried\n";
        return;
    }
    write_file(dir / "rw.lzh", a + "dust");
    r = run_tamoz(dir.path(), {"/A", "/T-", "to-rw.lzh"});
    EXPECT_EQ(r.out, banner() + padded("to-rw.lzh") + ":  " + cut(n + 4, n) + "\n" + closing(1, 1));
    EXPECT_EQ(read_file(dir / "rw.lzh"), a);
}

// /S processes no symbolic link to a file (it may lead out of the tree), and
// a file moved into the class directory, whatever the case of its name on
// disk ("exe" for EXE), is not met again.
TEST(Windows, WalkSkipsLinksAndKnowsClassDirectoriesByIdentity) {
    TempDir dir;
    Entry game;
    game.name = "GAME.EXE";
    const std::string bytes = fixture::level0(game) + fixture::end_marker();
    for (const char *d : {"away", "tree", "tree\\exe"}) make_directory(dir / d);
    write_file(dir / "away/far.lzh", bytes + "dust");
    write_file(dir / "tree/game.lzh", bytes);
    bool link = make_file_link(dir / "tree/far.lzh", "../away/far.lzh");
    const std::string blank = ":  " + std::string(26, ' ') + "\n";
    RunResult r = run_tamoz(dir / "tree", {"/S", "/E", "/A", "/T-", "*.lzh"});
    EXPECT_EQ(r.out, banner() + padded("game.lzh") + blank + "\t\t\tmove to EXE\n" + closing(0, 1));
    EXPECT_EQ(read_file(dir / "tree/exe/game.lzh"), bytes);
    EXPECT_EQ(read_file(dir / "away/far.lzh"), bytes + "dust");
    if (!link) std::cout << "[ note     ] no symbolic link to a file can be made here: the walk met none\n";
}

// Every directory below the class directory is held and checked: for
// sub\game.lzh a link EXE\sub -> ..\..\outside would take the file out of the tree.
TEST(Windows, NoReparsePointBelowTheClassDirectory) {
    TempDir dir;
    Entry game;
    game.name = "GAME.EXE";
    const std::string bytes = fixture::level0(game) + fixture::end_marker();
    for (const char *d : {"outside", "work", "work\\EXE", "work\\sub"}) make_directory(dir / d);
    write_file(dir / "work/sub/game.lzh", bytes);
    if (!make_directory_link(dir / "work/EXE/sub", "../../outside"))
        GTEST_SKIP() << "neither a junction nor a symbolic link to a directory can be made here";
    RunResult r = run_tamoz(dir / "work", {"--json", "/E", "/T-", "sub\\game.lzh"});
    EXPECT_NE(r.out.find("\"class\": \"EXE\", \"moved_to\": null, \"moved_to_path\": null, \"move_error\": \"link\""),
              std::string::npos)
        << r.out;
    r = run_tamoz(dir / "work", {"--json", "/E", "/T-", "/N", "sub\\game.lzh"});
    EXPECT_NE(r.out.find("\"move_error\": \"link\""), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "work/sub/game.lzh"), bytes);
    EXPECT_FALSE(exists(dir / "outside/game.lzh"));
}

// A deep tree is walked with no recursion, and "\\?\" paths take it whole:
// 10,000 levels on Windows. Under wine, whose paths end at the host's
// PATH_MAX and whose every open looks up each component again, 300 (paths of
// 600 characters, far beyond MAX_PATH).
TEST(Windows, DeepTree) {
    TempDir dir;
    const int depth = under_wine() ? 300 : 10000;
    std::string relative = "d";
    for (int level = 1; level < depth; ++level) relative += "\\d";
    ASSERT_TRUE(make_directories(dir / relative));
    const std::string dusty = archive() + "dust";
    write_file(dir / "d/a.lzh", dusty);
    write_file(dir / (relative + "\\a.lzh"), dusty);
    RunResult r = run_tamoz(dir.path(), {"/S", "/A", "/T-", "*.lzh"});
    int64_t n = static_cast<int64_t>(archive().size());
    EXPECT_EQ(r.out, banner() + padded("d\\a.lzh") + ":  " + cut(n + 4, n) + "\n" + relative + "\\a.lzh:  " + cut(n + 4, n) +
                         "\n" + closing(2, 2));
    EXPECT_EQ(read_file(dir / (relative + "\\a.lzh")), archive());
    EXPECT_EQ(r.err, "tamoz: 2 files: 2 cut or stamped, 0 fine, 0 damaged, 0 salvaged, 0 to look at\n");
    remove_all(dir / "d");
}

// Run only under the ANSI code page 932 (see tests/CMakeLists.txt): redirected
// output is then code page 932, with "?" for what it cannot hold.
TEST(Cp932, RedirectedOutput) {
    if (GetACP() != 932) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 932";
    TempDir dir;
    RunOptions options;
    options.program = CONSOLE_PROBE;
    for (const char *mode : {"whole", "bytes"}) {
        RunResult r = run_tamoz(dir.path(), {mode, "漢字 ｶﾅ\n", "表\\x", "é"}, options);
        EXPECT_EQ(r.out, "\x8a\xbf\x8e\x9a \xb6\xc5\n\x95\\\\x?[3|end]\n") << mode;
    }
}

// JSON stays UTF-8 under the ANSI code page 932, where the console report
// goes out in code page 932.
TEST(Cp932, JsonStaysUtf8) {
    if (GetACP() != 932) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 932";
    TempDir dir;
    Entry game;
    game.name = "\x83Q\x81[\x83\x80.EXE";  // ゲーム.EXE in code page 932
    write_file(dir / "a.lzh", fixture::level0(game) + fixture::end_marker());
    RunResult r = run_tamoz(dir.path(), {"--json", "/A2", "/T-", "a.lzh"});
    EXPECT_NE(r.raw_out.find("\"name\": \"ゲーム.EXE\""), std::string::npos) << r.raw_out;
    RunResult dos = run_tamoz(dir.path(), {"/A2", "/T-", "a.lzh"});
    EXPECT_NE(dos.raw_out.find(" 10:\x83Q\x81[\x83\x80.EXE\r\n"), std::string::npos) << dos.raw_out;
    // The EXT column as the name beside it: code page 932 bytes, padded to three columns.
    game.name = "A.\x83Q";  // A.ゲ
    write_file(dir / "b.lzh", fixture::level0(game) + fixture::end_marker());
    dos = run_tamoz(dir.path(), {"/A2", "/T-", "b.lzh"});
    EXPECT_NE(dos.raw_out.find(" \x83Q  250412 093302  4:A.\x83Q\r\n"), std::string::npos) << dos.raw_out;
}

}  // namespace
