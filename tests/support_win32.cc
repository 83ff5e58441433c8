// Test support on Windows: scratch directories, files, and runs of the built
// program through CreateProcessW. Names are UTF-8, as inside the program, and
// become the same absolute "\\?\" paths at every call, so that tests reach
// every name the program can (long ones, names outside the code page).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <winioctl.h>

#include <map>
#include <stdexcept>

#include "platform/wide_win32.h"
#include "support.h"

namespace {

// The test process, like the program, writes its standard error as bytes
// (the death tests compare the program's "\r\n").
const int binary_stderr = _setmode(2, _O_BINARY);

std::wstring widened(const std::string &text);

// A name as the program takes it; a "\\?\" name exactly as it stands (tests
// make files the program must refuse, such as AUX.lzh).
std::wstring path_of(const std::string &name) {
    // The first four characters are the prefix itself, and such a name goes round file_path, which
    // might rewrite or refuse it.
    if (name.compare(0, 4, "\\\\?\\") == 0) return widened(name);
    std::wstring path;
    if (!file_path(name.c_str(), path)) throw std::runtime_error("no file path: " + name);
    return path;
}

std::wstring widened(const std::string &text) {
    std::wstring wide;
    if (!utf8_to_wide(text.data(), text.size(), wide)) throw std::runtime_error("no UTF-8: " + text);
    return wide;
}

std::string narrowed(const std::wstring &text) {
    std::string out;
    wide_to_utf8(text.data(), text.size(), out);
    return out;
}

HANDLE open_file(const std::string &name, DWORD access, DWORD disposition) {
    // Sharing read, write and delete lets the program or another handle open, change or remove the
    // file while this one is open. A failure comes back as INVALID_HANDLE_VALUE and is the
    // caller's to check.
    return CreateFileW(path_of(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes the bytes at the handle's current position. On failure it closes the handle before it
// throws, so a caller closes h only after a normal return.
void write_all(HANDLE h, const std::string &bytes, const std::string &name) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        // WriteFile counts in a DWORD, so at most 1 GiB goes out per call: 2.5 GiB takes calls of
        // 1, 1 and 0.5 GiB.
        DWORD chunk = bytes.size() - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size() - done);
        // A write that succeeds with no bytes counts as a failure, otherwise the loop would never
        // end.
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr) || n == 0) {
            CloseHandle(h);
            throw std::runtime_error("cannot write " + name);
        }
        done += n;
    }
}

// The Unix epoch as a FILETIME, which counts steps of 100 nanoseconds from the start of 1601.
const int64_t filetime_1970 = 116444736000000000LL;

FILETIME filetime_of(int64_t unix_time) {
    // One second is 10000000 ticks, so time 1 becomes 116444736010000000. The sum is made in
    // signed numbers, so times before 1970 work too: -1 becomes 116444735990000000.
    uint64_t ticks = static_cast<uint64_t>(unix_time * 10000000 + filetime_1970);
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

// wine's own functions, which name the host's files; null outside wine.
typedef char *(CDECL *UnixName)(const wchar_t *);
typedef wchar_t *(CDECL *DosName)(const char *);
// Looked up once, when the test process starts. GetProcAddress gives null where kernel32 has no
// such export, and that null is how the rest of the file knows it is not under wine.
const UnixName unix_name = reinterpret_cast<UnixName>(
    reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
const DosName dos_name = reinterpret_cast<DosName>(
    reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));

// Under wine, the host's name of a file; "" elsewhere.
std::string host_path(const std::wstring &path) {
    // Callers take the empty string as the sign to use the Windows calls instead of the host's
    // programs.
    if (!unix_name) return "";
    char *name = unix_name(path.c_str());
    std::string host = name ? name : "";
    // The name was allocated on the process heap by wine, so it is freed there, after the copy
    // into host is made.
    HeapFree(GetProcessHeap(), 0, name);
    return host;
}

bool is_reparse_point(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass as a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_gone(const std::wstring &path) { return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; }

// Waits (a bounded time) until done(path) holds: wine reports the end of a
// program of the host before the program has ended.
bool wait_until(const std::wstring &path, bool (*done)(const std::wstring &)) {
    // At most 100 naps of 50 ms, about five seconds. The condition is tested before the first nap,
    // so a path that is already as wanted costs no time.
    for (int i = 0; i < 100 && !done(path); ++i) Sleep(50);
    // Asked once more, so a change during the last nap still counts.
    return done(path);
}

std::wstring quoted(const std::wstring &arg);

// Under wine, runs a program of the host with these arguments.
bool run_on_host(const char *program, const std::vector<std::string> &args) {
    // CreateProcessW needs the Windows form of the program's path, while the command line below
    // keeps the host's form as its first argument.
    wchar_t *dos = dos_name ? dos_name(program) : nullptr;
    if (!dos) return false;
    std::wstring command = quoted(widened(program));
    for (const std::string &a : args) command += L" " + quoted(widened(a));
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION process;
    // The command line is passed as a writable buffer because CreateProcessW may change it in
    // place.
    bool started = CreateProcessW(dos, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process);
    HeapFree(GetProcessHeap(), 0, dos);
    if (!started) return false;
    // Waits ten seconds at most and does not look at the exit code. A result of true means only
    // that the program was started, so callers check the effect on the file system with
    // wait_until.
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// A link alone, never what it leads to. (wine's RemoveDirectoryW would
// remove the directory a link of the host leads to, and leave the link.)
void remove_link(const std::wstring &path) {
    std::string host = host_path(path);
    if (!host.empty()) {
        if (run_on_host("/bin/rm", {"-f", "--", host})) wait_until(path, is_gone);
    } else if (!RemoveDirectoryW(path.c_str())) {
        // RemoveDirectoryW takes junctions and links to directories but refuses a link to a file,
        // which is removed here.
        DeleteFileW(path.c_str());
    }
}

// Removes a directory and everything in it, read-only files too.
void remove_tree(const std::wstring &dir) {
    // Failures on single entries are passed over, and the removal goes on with the rest. A
    // directory that cannot be listed still gets the final RemoveDirectoryW.
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on
            // to the next entry.
            if (name == L"." || name == L"..") continue;
            std::wstring path = dir + L"\\" + name;
            // DeleteFileW refuses a file with the read-only attribute, so the attributes are reset
            // first.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            // Tested before the directory attribute because a junction carries both: recursing
            // into it would empty the directory it leads to, which may lie outside this tree.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                remove_link(path);
            } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    // Comes after FindClose, since an open search handle can keep the directory from going away,
    // and after the loop, since only an empty directory can be removed.
    RemoveDirectoryW(dir.c_str());
}

// One argument of a command line, quoted so that the C runtime's splitting
// gives it back as it is.
std::wstring quoted(const std::wstring &arg) {
    // Backslashes are counted and held back until the next character shows what they mean, because
    // the C runtime treats them specially only before a quote. The outer quotes are written even
    // when not needed, so an empty argument survives as "".
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote: a\"b has one
        // backslash, so three are written, then the quote. Before other characters they stay as
        // they are: a\b is unchanged.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE inheritable(const std::string &name, DWORD access, DWORD disposition) {
    // The TRUE makes the handle inheritable. A child gets it only if CreateProcessW is also told
    // to inherit handles.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateFileW(path_of(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + name);
    return h;
}

}  // namespace

TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    // When the buffer is too small, GetTempPathW returns the size it needs, which is more than
    // MAX_PATH, and leaves no usable path.
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary directory");
    // Shared by all TempDir objects of the process, so directories alive at the same time get
    // different names. The process id in the name keeps parallel test processes apart.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = narrowed(base) + "tamoz-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(++counter);
        for (char &c : candidate)
            if (c == '\\') c = '/';
        // CreateDirectoryW fails on a name that exists, so success proves the directory is new. A
        // leftover of an earlier process with the same id only costs another attempt.
        if (CreateDirectoryW(path_of(candidate).c_str(), nullptr)) {
            path_ = candidate;
            // Paired with the call with false in the destructor. Both come only after path_ is
            // set.
            scratch_directory(path_, true);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    scratch_directory(path_, false);
    remove_tree(path_);
}

void remove_tree(const std::string &dir) {
    std::wstring path = path_of(dir);
    // The wide string picks the overload in the unnamed namespace above, so this is not a call to
    // itself.
    remove_tree(path);
    // Under wine, a link of the host whose directory is gone is left (wine
    // names it but cannot remove it): the host removes what is left.
    std::string host = host_path(path);
    // The host's rm runs only if something is left and the path has a host name, so outside wine
    // the first pass is the only one.
    if (!is_gone(path) && !host.empty() && run_on_host("/bin/rm", {"-rf", "--", host})) wait_until(path, is_gone);
}

void write_file(const std::string &path, const std::string &bytes) {
    // CREATE_ALWAYS empties a file that exists, so nothing of its old contents stays behind a
    // shorter new one.
    HANDLE h = open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
    write_all(h, bytes, path);
    CloseHandle(h);
}

std::string read_file(const std::string &path) {
    HANDLE h = open_file(path, GENERIC_READ, OPEN_EXISTING);
    // A file that cannot be opened reads the same as an empty one. Use exists or file_size to tell
    // them apart.
    if (h == INVALID_HANDLE_VALUE) return "";
    std::string bytes;
    char buffer[65536];
    DWORD n;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    CloseHandle(h);
    return bytes;
}

void set_mtime(const std::string &path, int64_t unix_time) {
    // The right to write attributes is enough to set times, and it is granted for read-only files
    // too. Directories cannot be opened this way, as CreateFileW would need
    // FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = open_file(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING);
    FILETIME t = filetime_of(unix_time);
    // Sets the last access time as well as the modification time. The null leaves the creation
    // time alone.
    bool set = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, &t, &t);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!set) throw std::runtime_error("SetFileTime " + path);
}

int64_t get_mtime(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path_of(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. A high half of 1 and a low half of 0 give 4294967296 ticks.
    return unix_of_filetime(static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                            data.ftLastWriteTime.dwLowDateTime);
}

// True for directories and links as well as files. A link is asked about itself, so one whose
// target is missing still exists.
bool exists(const std::string &path) { return GetFileAttributesW(path_of(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void make_directory(const std::string &path) {
    if (!CreateDirectoryW(path_of(path).c_str(), nullptr)) throw std::runtime_error("CreateDirectoryW " + path);
}

void make_read_only(const std::string &path) {
    std::wstring p = path_of(path);
    DWORD attributes = GetFileAttributesW(p.c_str());
    // The flag is added to the attributes already there, so a hidden file, say, stays hidden.
    if (attributes == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(p.c_str(), attributes | FILE_ATTRIBUTE_READONLY))
        throw std::runtime_error("SetFileAttributesW " + path);
}

void resize_file(const std::string &path, int64_t size) {
    HANDLE h = open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    DWORD n;
    // Must come before the size changes, so that the added range can stay a hole and a huge test
    // file takes little disk space. The result is ignored, since the file gets its size either
    // way.
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr);  // where the file system has it
    LARGE_INTEGER at;
    at.QuadPart = size;
    // SetEndOfFile puts the end at the file pointer, so the pointer is moved first. This grows or
    // cuts the file.
    bool done = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    if (!done) throw std::runtime_error("SetEndOfFile " + path);
}

void write_file_at(const std::string &path, int64_t offset, const std::string &bytes) {
    // OPEN_EXISTING keeps the bytes around the written range. With resize_file a test can put a
    // few bytes far into a large file without writing the rest.
    HANDLE h = open_file(path, GENERIC_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
        CloseHandle(h);
        throw std::runtime_error("SetFilePointerEx " + path);
    }
    // On failure write_all closes h itself, so the close below runs only after success.
    write_all(h, bytes, path);
    CloseHandle(h);
}

int64_t file_size(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path_of(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    // The size comes in two 32-bit halves: 5 GiB is a high half of 1 and a low half of 1073741824.
    return static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
}

int64_t get_atime(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path_of(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return unix_of_filetime(static_cast<uint64_t>(data.ftLastAccessTime.dwHighDateTime) << 32 |
                            data.ftLastAccessTime.dwLowDateTime);
}

namespace {

// A junction (a mount point), which every user may make: an empty directory
// given a reparse point that names the target's absolute path.
bool make_junction(const std::wstring &link, const std::wstring &target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    // The target must be a "\\?\" path, as path_of makes them: its four-character prefix is cut
    // off and the one that reparse points use is put in its place.
    std::wstring substitute = L"\\??\\" + target.substr(4);  // "\\?\C:\..." as "\??\C:\..."
    std::vector<char> buffer(sizeof(DWORD) + 4 * sizeof(WORD) + 2 * sizeof(WORD) + (substitute.size() + 2) * 2);
    WORD *fields = reinterpret_cast<WORD *>(buffer.data() + sizeof(DWORD));
    *reinterpret_cast<DWORD *>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    // The length leaves out the tag, itself and the reserved field, 8 bytes together: 28 in the
    // example of 36.
    fields[0] = static_cast<WORD>(buffer.size() - 8);               // ReparseDataLength
    fields[2] = 0;                                                  // SubstituteNameOffset
    fields[3] = static_cast<WORD>(substitute.size() * 2);           // SubstituteNameLength
    // The print name is empty but still needs its place, just after the substitute name's
    // terminator: 16 + 2 = 18 in the example.
    fields[4] = static_cast<WORD>(substitute.size() * 2 + 2);       // PrintNameOffset
    fields[5] = 0;                                                  // PrintNameLength
    memcpy(&fields[6], substitute.c_str(), substitute.size() * 2);  // the path buffer, both names ended by 0
    // The first flag is what lets CreateFileW open a directory, and the second opens the directory
    // itself instead of following a reparse point.
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD n;
    bool made = h != INVALID_HANDLE_VALUE && DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                                             static_cast<DWORD>(buffer.size()), nullptr, 0, &n, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // The attribute is read back, so a call that reports success without a visible link does not
    // count.
    if (made && is_reparse_point(link)) return true;
    // Takes the empty directory away again, so that the caller can try another kind of link under
    // the same name.
    RemoveDirectoryW(link.c_str());
    return false;
}

}  // namespace

bool make_directory_link(const std::string &link, const std::string &target) {
    // The target is relative to the link's directory, but a junction needs an absolute path: link
    // a/b/l with target t leads to a/b/t. A link without a separator gives an empty parent, as
    // npos + 1 is 0.
    std::string parent = link.substr(0, link.find_last_of("/\\") + 1);
    std::wstring link_path = path_of(link), target_path = path_of(parent + target);
    if (make_junction(link_path, target_path)) return true;
    // A symbolic link, where the system lets this user make one (developer mode).
    if (CreateSymbolicLinkW(link_path.c_str(), widened(target).c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        is_reparse_point(link_path))
        return true;
    // Under wine, which makes neither: ln -s of the host.
    std::string host_link = host_path(link_path), host_target = target;
    for (char &c : host_target)
        if (c == '\\') c = '/';
    // The start of ln proves little, so the link must also become visible to Windows calls before
    // this counts as success.
    return !host_link.empty() && run_on_host("/bin/ln", {"-s", "--", host_target, host_link}) &&
           wait_until(link_path, is_reparse_point);
}

bool under_wine() { return unix_name != nullptr; }

bool make_directories(const std::string &path) {
    std::wstring whole = path_of(path);
    std::string host = host_path(whole);
    if (!host.empty()) return run_on_host("/bin/mkdir", {"-p", "--", host}) && wait_until(whole, [](const std::wstring &p) {
                                  return !is_gone(p);
                              });
    // In \\?\C:\a\b the drive's root ends at index 6, so the search from 7 finds the backslash
    // after a and makes \\?\C:\a first. Results are ignored here because parents often exist
    // already; a real failure shows in the last call.
    for (size_t at = whole.find(L'\\', 7); at != std::wstring::npos; at = whole.find(L'\\', at + 1))
        CreateDirectoryW(whole.substr(0, at).c_str(), nullptr);
    return CreateDirectoryW(whole.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

void remove_all(const std::string &path) {
    std::wstring whole = path_of(path);
    std::string host = host_path(whole);
    // Under wine the host removes the tree first, and the entry-by-entry way is the fallback. The
    // string overload of remove_tree goes in the opposite order.
    if (!host.empty() && run_on_host("/bin/rm", {"-rf", "--", host}) && wait_until(whole, is_gone)) return;
    remove_tree(whole);
}

// No junction is tried here, since a junction can lead only to a directory.
bool make_file_link(const std::string &link, const std::string &target) {
    std::wstring link_path = path_of(link);
    if (CreateSymbolicLinkW(link_path.c_str(), widened(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        is_reparse_point(link_path))
        return true;
    std::string host_link = host_path(link_path), host_target = target;
    for (char &c : host_target)
        if (c == '\\') c = '/';
    if (host_link.empty() || !run_on_host("/bin/ln", {"-s", "--", host_target, host_link})) return false;
    if (wait_until(link_path, is_reparse_point)) return true;
    // wine shows a link of the host to a file as the file itself: no link then.
    if (run_on_host("/bin/rm", {"-f", "--", host_link})) wait_until(link_path, is_gone);
    return false;
}

namespace {

void add_below(const std::string &dir, const std::string &prefix, std::map<std::string, std::string> &all) {
    WIN32_FIND_DATAW entry;
    // The prefix is empty or ends in "/", and that slash is dropped for the search: dir d with
    // prefix a/b/ lists d/a/b, and a file f there gets the key a/b/f.
    std::string where = prefix.empty() ? dir : dir + "/" + prefix.substr(0, prefix.size() - 1);
    HANDLE search = FindFirstFileW((path_of(where) + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = narrowed(entry.cFileName);
        if (name == "." || name == "..") continue;
        std::string path = prefix + name;
        int64_t mtime = unix_of_filetime(static_cast<uint64_t>(entry.ftLastWriteTime.dwHighDateTime) << 32 |
                                         entry.ftLastWriteTime.dwLowDateTime);
        // Comes before the directory test, so links are recorded and not entered. A link that
        // leads back up the tree cannot cause endless recursion.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            all[path] = std::to_string(mtime) + ":link";
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The final slash marks a directory, so an empty directory shows too. Its time is left
            // out, because it changes when entries are added or removed.
            all[path + "/"] = "";
            add_below(dir, path + "/", all);
        } else {
            all[path] = std::to_string(mtime) + ":" + read_file(dir + "/" + path);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

}  // namespace

// Meant for comparing the maps from before and after an action: a difference is a file added,
// removed, changed or given a new modification time. A missing directory gives an empty map, like
// an empty one.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> all;
    add_below(dir, "", all);
    return all;
}

std::string tamoz_program() {
    const char *program = getenv("TAMOZ_TEST_PROGRAM");
    // A variable that is set but empty counts as not set.
    return program && *program ? program : TAMOZ_BIN;
}

// _putenv_s removes a variable when given an empty value, so null and "" both unset it.
void set_env(const char *name, const char *value) { _putenv_s(name, value ? value : ""); }

// Starts the program as run_tamoz does, its standard streams the files in,
// out and err of io; the process's handle.
static PROCESS_INFORMATION start_process(const TempDir &io, const std::string &dir, const std::vector<std::string> &args,
                                         const RunOptions &options) {
    write_file(io / "in", options.input);
    write_file(io / "out", "");
    write_file(io / "err", "");
    std::string program = options.program.empty() ? tamoz_program() : options.program;
    std::wstring command = quoted(widened(program));
    for (const std::string &a : args) command += L" " + quoted(widened(a));
    std::wstring environment;
    for (const std::string &e : options.env) environment += widened(e) + L'\0';
    environment += L'\0';
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inheritable(io / "in", GENERIC_READ, OPEN_EXISTING);
    start.hStdOutput = inheritable(io / "out", GENERIC_WRITE, OPEN_EXISTING);
    start.hStdError = inheritable(io / "err", GENERIC_WRITE, OPEN_EXISTING);
    PROCESS_INFORMATION process;
    std::wstring directory = widened(dir);
    // No console: the program's standard streams are the three files.
    // wine now and then refuses a start while the machine is busy: tried again.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt) Sleep(250);
        started = CreateProcessW(widened(program).c_str(), &command[0], nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, &environment[0], directory.c_str(),
                                 &start, &process);
        if (!started) error = GetLastError();
    }
    CloseHandle(start.hStdInput);
    CloseHandle(start.hStdOutput);
    CloseHandle(start.hStdError);
    if (!started)
        throw std::runtime_error("CreateProcessW failed for " + program + " (error " + std::to_string(error) + ")");
    return process;
}

static std::map<int, PROCESS_INFORMATION> started_processes;

int start_tamoz(const TempDir &io, const std::string &dir, const std::vector<std::string> &args,
                const RunOptions &options) {
    PROCESS_INFORMATION process = start_process(io, dir, args, options);
    started_processes[static_cast<int>(process.dwProcessId)] = process;
    return static_cast<int>(process.dwProcessId);
}

int64_t monotonic_ns() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<int64_t>(static_cast<double>(now.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart));
}

void kill_tamoz_after(int pid, int64_t delay_ns, int) {
    PROCESS_INFORMATION process = started_processes[pid];
    started_processes.erase(pid);
    Sleep(static_cast<DWORD>(delay_ns / 1000000));
    TerminateProcess(process.hProcess, 128 + 9);  // as abrupt as SIGKILL: nothing of the program runs
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

RunResult run_tamoz_once(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options) {
    TempDir io;
    PROCESS_INFORMATION process = start_process(io, dir, args, options);
    RunResult r;
    // A hung run fails the test instead of hanging it (as SIGALRM does on POSIX).
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 128 + 14);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    r.status = static_cast<int>(status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::string out = r.raw_out = read_file(io / "out");
    for (size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1))
        if (at == 0 || out[at - 1] != '\r') {
            ADD_FAILURE() << "a bare line feed at byte " << at << " of the output";
            break;
        }
    for (size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos;) out.erase(at, 1);
    r.out = out;
    r.err = read_file(io / "err");
    return r;
}

bool rename_directory(const std::string &from, const std::string &to) {
    // Without flags the move neither replaces an existing target nor copies to another volume; it
    // just fails.
    return MoveFileExW(path_of(from).c_str(), path_of(to).c_str(), 0) != 0;
}

int64_t wall_clock() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Uses the same conversion as get_mtime, so the two can be compared directly.
    return unix_of_filetime(static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

namespace {

// The larger files of a tree are not copied for a twin: wine keeps no holes,
// so a sparse file would be written out whole.
const int64_t largest_copied = 64 << 20;

// A file's bytes through a handle that may also give its access time back
// (reading sets it where the volume keeps it); empty on failure.
bool read_keeping_access_time(const std::wstring &path, void (*take)(const char *, DWORD, void *), void *context) {
    // Attribute writing is asked for along with reading, because the same handle sets the access
    // time at the end. A file that does not grant both fails here.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME accessed;
    bool done = GetFileTime(h, nullptr, &accessed, nullptr);
    // One buffer serves all calls, so take must not call back into this function, and two threads
    // must not use it at once.
    static char buffer[1 << 16];
    DWORD n;
    while (done && ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) take(buffer, n, context);
    // The time is put back even after a failed read, which is why done stands on the right of &&.
    // Failing to put it back makes the whole call fail.
    done = SetFileTime(h, nullptr, &accessed, nullptr) && done;
    CloseHandle(h);
    return done;
}

// The context must point to a std::string, as copy_entry passes it.
void append_to(const char *bytes, DWORD n, void *to) { static_cast<std::string *>(to)->append(bytes, n); }

bool copy_entry(const std::wstring &from, const std::wstring &to) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;  // a link: not copied
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Fails if the target exists, as CREATE_NEW does for files below, so a copy never mixes
        // with older contents. After a failure the part already copied stays for the caller to
        // remove.
        if (!CreateDirectoryW(to.c_str(), nullptr)) return false;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &entry);
        bool done = true;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = entry.cFileName;
                // Once an entry fails, done stays false and the loop ends, so one link or one file
                // that is too large makes the whole copy fail.
                if (name != L"." && name != L"..") done = done && copy_entry(from + L"\\" + name, to + L"\\" + name);
            } while (done && FindNextFileW(search, &entry));
            FindClose(search);
        }
        // Attributes go on after the contents are in place. The directory's times are not copied.
        return done && SetFileAttributesW(to.c_str(), data.dwFileAttributes);
    }
    int64_t size = static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    if (size > largest_copied) return false;
    std::string bytes;
    if (!read_keeping_access_time(from, append_to, &bytes)) return false;
    HANDLE h = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    // Files over largest_copied were refused above, so the size fits a DWORD and a single write is
    // enough.
    bool done = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
                                  n == bytes.size());
    // Set after the write, which would otherwise renew the modification time. Placed left of && so
    // that it runs even if the write failed.
    done = SetFileTime(h, &data.ftCreationTime, &data.ftLastAccessTime, &data.ftLastWriteTime) && done;
    CloseHandle(h);
    return SetFileAttributesW(to.c_str(), data.dwFileAttributes) && done;
}

// FNV-1a over the bytes read.
void hash_into(const char *bytes, DWORD n, void *into) {
    // The running hash lives with the caller, so the result does not depend on how the file was
    // split into reads. The multiplication wraps at 64 bits, as the hash intends.
    uint64_t &hash = *static_cast<uint64_t *>(into);
    for (DWORD i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
}

// root: the directory's "\\?\" path, which takes every listed name as it stands.
void summarize(const std::wstring &root, const std::string &prefix, int64_t from, int64_t to,
               std::map<std::string, std::string> &all) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = narrowed(entry.cFileName), path = prefix + name;
        if (name == "." || name == "..") continue;
        std::wstring where = root + L"\\" + entry.cFileName;
        uint64_t ticks = static_cast<uint64_t>(entry.ftLastWriteTime.dwHighDateTime) << 32 | entry.ftLastWriteTime.dwLowDateTime;
        int64_t mtime = unix_of_filetime(ticks);
        // Times within the run, both ends included, become fixed words, so two runs at different
        // moments give equal summaries. With from 100 and to 105, a file of second 105 is "during
        // the run", while one of 106 shows its exact ticks.
        std::string when = mtime >= from && mtime <= to ? "during the run" : std::to_string(ticks);
        int64_t size = static_cast<int64_t>(static_cast<uint64_t>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow);
        std::string line = "attributes " + std::to_string(entry.dwFileAttributes) + ", " + std::to_string(size) +
                           " bytes, modified " + when + ", ";
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            all[path] = line + "link";
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Neither size nor time is listed for a directory, since both can differ between trees
            // with the same contents.
            all[path + "/"] = "attributes " + std::to_string(entry.dwFileAttributes);
            summarize(where, path + "/", from, to, all);
        } else {
            // The starting value of 64-bit FNV-1a, set anew for each file, so an empty file shows
            // as cbf29ce484222325.
            uint64_t hash = 14695981039346656037ull;
            bool read = read_keeping_access_time(where, hash_into, &hash);
            char digest[32];
            snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
            // A file that could not be read still gets its line, so it is not mistaken for a
            // missing one.
            all[path] = line + (read ? digest : "unreadable");
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

}  // namespace

bool copy_tree(const std::string &from, const std::string &to) { return copy_entry(path_of(from), path_of(to)); }

std::map<std::string, std::string> tree_summary(const std::string &dir, int64_t from, int64_t to) {
    std::map<std::string, std::string> all;
    summarize(path_of(dir), "", from, to, all);
    return all;
}

std::string banner() { return "\nadjust LHa filesize <<< Tamoz >>> version2.1  for Windows\n"; }

// Depends only on the system's ANSI code page, not on the options. 932 is the Japanese one,
// Shift_JIS.
bool prints_utf8(const RunOptions &) { return GetACP() != 932; }

std::string output_of(const std::string &command) {
    std::string out;
    // The command goes through the command interpreter, and "rb" keeps its output free of line end
    // translation. A command that cannot be started gives "", and the exit status is dropped.
    if (FILE *p = _wpopen(widened(command).c_str(), L"rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        _pclose(p);
    }
    return out;
}

bool have(const char *program) {
    wchar_t found[MAX_PATH];
    // ".exe" is added only to a name without an extension. A path too long for the buffer still
    // returns its length, so it counts as found.
    return SearchPathW(nullptr, widened(program).c_str(), L".exe", MAX_PATH, found, nullptr) > 0;
}

std::string lhasa_corpus_dir() {
    std::string dir = std::string(TAMOZ_SOURCE_DIR) + "/../shared/corpus/lhasa/archives";
    // Looks for a file deep inside, so a directory that is there but not filled counts as absent.
    return exists(dir + "/lha213/sfx.exe") ? dir : "";
}

std::string corpus_dir() {
    std::string dir = std::string(TAMOZ_SOURCE_DIR) + "/../shared/corpus/libarchive";
    return exists(dir) ? dir : "";
}
// Matches RunResult::out, from which run_tamoz_once has taken the carriage returns.
const std::string captured_line_end = "\n";
