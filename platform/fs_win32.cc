// File services over the wide (UTF-16) Win32 API. Names are UTF-8 inside the
// program and become absolute "\\?\" paths at the call, so that every name
// Windows can hold, of any length, can be opened, cut, stamped and moved.
#include "platform/fs.h"

#include <stdint.h>
#include <string.h>
#include <windows.h>
#include <winioctl.h>

#include <string>

#include "platform/file_block.h"
#include "platform/wide_win32.h"

const char fs_separator = '\\';

bool fs_is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

bool utf8_to_wide(const char *text, size_t length, std::wstring &out) {
    out.clear();
    if (length == 0) return true;
    if (length > INT32_MAX) return false;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), &out[0], n) == n;
}

bool wide_to_utf8(const wchar_t *text, size_t length, std::string &out) {
    out.clear();
    if (length == 0) return true;
    if (length > INT32_MAX) return false;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    return WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr) == n;
}

static bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

static wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 0x20) : c; }

// True when the last component of the name is a device: CON, PRN, AUX, NUL,
// COM1 to COM9 or LPT1 to LPT9 (also with the superscript digits), CONIN$ or
// CONOUT$, with or without an extension, trailing blanks or a stream.
static bool names_device(const std::wstring &name) {
    size_t start = name.find_last_of(L"\\/:");
    start = start == std::wstring::npos ? 0 : start + 1;
    size_t end = name.find_first_of(L".:", start);
    if (end == std::wstring::npos) end = name.size();
    while (end > start && name[end - 1] == L' ') --end;
    std::wstring base;
    for (size_t i = start; i < end; ++i) base += upper(name[i]);
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$")
        return true;
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
        wchar_t digit = base[3];
        return (digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

// True for a component that Win32 would quietly shorten or drop: one of dots
// and blanks only, other than "." and "..".
static bool has_odd_component(const std::wstring &name) {
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !is_separator(name[i])) continue;
        std::wstring part = name.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == L"." || part == L"..") continue;
        if (part.find_first_not_of(L". ") == std::wstring::npos) return true;
    }
    return false;
}

bool file_path(const char *name, std::wstring &path) {
    std::wstring wide;
    if (!name[0] || !utf8_to_wide(name, strlen(name), wide)) return false;
    // "\\.\" names a device or a pipe; "\\?\" is taken as it stands.
    if (wide.compare(0, 4, L"\\\\.\\") == 0 || wide.compare(0, 4, L"//./") == 0 || wide.compare(0, 4, L"\\??\\") == 0)
        return false;
    if (wide.compare(0, 4, L"\\\\?\\") == 0) {
        path = wide;
        return true;
    }
    // A colon anywhere but after a drive letter would name a stream of the file.
    size_t colon = wide.find(L':');
    if (colon != std::wstring::npos && (colon != 1 || wide.find(L':', 2) != std::wstring::npos)) return false;
    if (names_device(wide) || has_odd_component(wide.substr(colon == 1 ? 2 : 0))) return false;
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return false;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return false;
    full.resize(n);
    if (full.compare(0, 2, L"\\\\") == 0)
        path = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    else
        path = L"\\\\?\\" + full;
    return true;
}


// The directory form of a path: as file_path gives it, without a separator
// behind it (other than a drive's root), as CreateFileW takes a directory.
static bool directory_path(const char *name, std::wstring &path) {
    if (!file_path(name, path)) return false;
    if (path.size() > 7 && is_separator(path.back()) && path[path.size() - 2] != L':') path.pop_back();
    return true;
}

// An open file: its handle, what the open saw (its size, times and identity,
// for the check before the cut and for the times given back after it), and
// its position with one block of its bytes (platform/file_block.h), so that
// the small reads of the header reader and the locator cost no system call
// when the block holds them.
struct OpenedFile {
    bool in_use;
    HANDLE handle;
    int64_t opened_size;
    FILE_BASIC_INFO opened;  // the times as the open saw them
    FileId id;
    FileBlock bytes;
    std::wstring temporary;  // a file fs_create_temporary made: its path
};

static const int max_open_files = 4;
static OpenedFile open_files[max_open_files];
static DWORD last_error = 0;

static OpenedFile *file_of(FileHandle fh) {
    if (fh < 0 || fh >= max_open_files || !open_files[fh].in_use) return nullptr;
    return &open_files[fh];
}

// FILETIME counts 100 ns steps from 1601; whole seconds from 1970, rounded down.
static const int64_t filetime_1970 = 116444736000000000LL;
static const int64_t filetime_second = 10000000;

long long unix_of_filetime(unsigned long long ticks) {
    int64_t since_1970 = static_cast<int64_t>(ticks) - filetime_1970;
    return since_1970 >= 0 ? since_1970 / filetime_second : -((-since_1970 + filetime_second - 1) / filetime_second);
}

static FILETIME filetime_of_ticks(const LARGE_INTEGER &ticks) {
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks.QuadPart));
    t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks.QuadPart) >> 32);
    return t;
}

static bool filetime_of(int64_t unix_time, FILETIME &t) {
    if (unix_time < -filetime_1970 / filetime_second || unix_time > (INT64_MAX - filetime_1970) / filetime_second)
        return false;
    LARGE_INTEGER ticks;
    ticks.QuadPart = unix_time * filetime_second + filetime_1970;
    t = filetime_of_ticks(ticks);
    return true;
}

static bool basic_info(HANDLE h, FILE_BASIC_INFO &info) {
    return GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) != 0;
}

static const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reads at a position without moving anything the program relies on; the
// count read, 0 at the end, -1 on failure.
static long read_at(const void *file, char *to, long count, int64_t at) {
    HANDLE h = static_cast<const OpenedFile *>(file)->handle;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(static_cast<uint64_t>(at));
    where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
    DWORD got = 0;
    if (!ReadFile(h, to, static_cast<DWORD>(count), &got, &where)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
}

// A slot for a file to open, or -1.
static int free_slot() {
    int slot = 0;
    while (slot < max_open_files && open_files[slot].in_use) ++slot;
    return slot < max_open_files ? slot : -1;
}

FileHandle fs_open(const char *name, bool for_writing, bool *read_only, bool keep_access_time) {
    int slot = free_slot();
    if (slot < 0) return -1;
    if (read_only) *read_only = false;
    std::wstring path;
    if (!file_path(name, path)) return -1;
    // Decided from the name and the attributes first: no directory, no device,
    // nothing marked read-only is ever opened (but to be read for a check alone).
    DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) && read_only && !for_writing) {
        *read_only = true;
        refused &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & refused)) return -1;
    // Others may read the file while it is open, but not write it; a file
    // another program holds open for writing is refused (a sharing
    // violation), by the open for reading alone too.
    HANDLE h = CreateFileW(path.c_str(), for_writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    // A handle that may write the file's attributes can keep its reads from
    // setting the access time (all ones: "do not update").
    static const FILETIME keep = {0xFFFFFFFF, 0xFFFFFFFF};
    if (for_writing && keep_access_time) SetFileTime(h, nullptr, &keep, nullptr);
    OpenedFile &f = open_files[slot];
    BY_HANDLE_FILE_INFORMATION info;
    // The times first: wine's GetFileType sets the access time.
    if (!basic_info(h, f.opened) || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & refused)) {
        CloseHandle(h);
        return -1;
    }
    f.in_use = true;
    f.handle = h;
    f.opened_size = static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    f.id.device = info.dwVolumeSerialNumber;
    f.id.inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    block_open(f.bytes, &f, read_at, f.opened_size);
    return slot;
}

long fs_read(FileHandle fh, void *buffer, long count) {
    OpenedFile *f = file_of(fh);
    return f ? block_read(f->bytes, buffer, count) : -1;
}

const uint8_t *fs_peek(FileHandle fh, long want, int64_t *position, long *available) {
    OpenedFile *f = file_of(fh);
    if (f) return block_peek(f->bytes, want, position, available);
    *available = 0;
    return nullptr;
}

int64_t fs_seek(FileHandle fh, int64_t offset, SeekFrom from) {
    OpenedFile *f = file_of(fh);
    return f ? block_seek(f->bytes, offset, from) : -1;
}

int64_t fs_next_data(FileHandle fh, int64_t from) {
    OpenedFile *f = file_of(fh);
    if (!f || from >= f->bytes.size) return from;
    // The allocated ranges of a sparse file; a file system that keeps none
    // (FAT) refuses the question.
    FILE_ALLOCATED_RANGE_BUFFER query, range;
    query.FileOffset.QuadPart = from;
    query.Length.QuadPart = f->bytes.size - from;
    DWORD n = 0;
    if (!DeviceIoControl(f->handle, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &range, sizeof range, &n,
                         nullptr) &&
        GetLastError() != ERROR_MORE_DATA)
        return from;
    if (n < sizeof range) return f->bytes.size;  // a hole to the end
    return range.FileOffset.QuadPart > from ? range.FileOffset.QuadPart : from;
}

// True when the file is as the open saw it; else last_error tells why not.
// Changed since the open (through a mapping, or its times set by another
// program), the length found then may be no archive's end now.
static bool unchanged(const OpenedFile &f) {
    FILE_BASIC_INFO now;
    LARGE_INTEGER size;
    if (!basic_info(f.handle, now) || !GetFileSizeEx(f.handle, &size)) {
        last_error = GetLastError();
        return false;
    }
    if (size.QuadPart != f.opened_size || now.LastWriteTime.QuadPart != f.opened.LastWriteTime.QuadPart ||
        now.ChangeTime.QuadPart != f.opened.ChangeTime.QuadPart) {
        last_error = ERROR_RETRY;
        return false;
    }
    return true;
}

bool fs_unchanged(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    return f && unchanged(*f);
}

int fs_truncate(FileHandle fh, int64_t length) {
    OpenedFile *f = file_of(fh);
    if (!f || !unchanged(*f)) return -1;
    LARGE_INTEGER at;
    at.QuadPart = length;
    if (!SetFilePointerEx(f->handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(f->handle)) {
        last_error = GetLastError();
        block_cut(f->bytes, f->bytes.size);
        return -1;
    }
    block_cut(f->bytes, length);
    return 0;
}

int fs_get_mtime(FileHandle fh, int64_t *unix_time) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    *unix_time = unix_of_filetime(static_cast<uint64_t>(f->opened.LastWriteTime.QuadPart));
    return 0;
}

int fs_set_mtime(FileHandle fh, int64_t unix_time) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    FILETIME written;
    if (!filetime_of(unix_time, written)) return -1;
    // The last-write time alone: creation and access times stay as they are.
    return SetFileTime(f->handle, nullptr, nullptr, &written) ? 0 : -1;
}

int fs_restore_times(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    FILETIME accessed = filetime_of_ticks(f->opened.LastAccessTime), written = filetime_of_ticks(f->opened.LastWriteTime);
    return SetFileTime(f->handle, nullptr, &accessed, &written) ? 0 : -1;
}

FileId fs_file_id(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    return f ? f->id : FileId();
}

void fs_close(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    if (!f) return;
    CloseHandle(f->handle);
    f->in_use = false;
}

static MoveResult failed(DWORD error) {
    last_error = error;
    switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return MOVE_EXISTS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return MOVE_NO_DIRECTORY;
    case ERROR_NOT_SAME_DEVICE: return MOVE_OTHER_DEVICE;
    default: return MOVE_FAILED;
    }
}

MoveResult fs_move_into(const char *dir, const char *name, const char *from, FileId id, bool check_only) {
    std::wstring dir_path, from_path, to_path;
    std::string to = std::string(dir) + fs_separator + name;
    if (!directory_path(dir, dir_path) || !file_path(from, from_path) || !file_path(to.c_str(), to_path))
        return failed(ERROR_INVALID_NAME);
    // The directory must be one of its own: a junction or a symbolic link
    // (a reparse point) would lead elsewhere.
    DWORD attributes = GetFileAttributesW(dir_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed(GetLastError());
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return MOVE_LINK;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return failed(ERROR_DIRECTORY);
    // `from` must still be the file that was processed, and no link itself.
    attributes = GetFileAttributesW(from_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return MOVE_CHANGED;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return MOVE_LINK;
    HANDLE h = CreateFileW(from_path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return MOVE_CHANGED;
    BY_HANDLE_FILE_INFORMATION info;
    bool same = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                info.dwVolumeSerialNumber == id.device &&
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == id.inode;
    CloseHandle(h);
    if (!same) return MOVE_CHANGED;
    if (check_only) {
        if (GetFileAttributesW(to_path.c_str()) != INVALID_FILE_ATTRIBUTES) return MOVE_EXISTS;
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? MOVE_DONE : failed(error);
    }
    // Without MOVEFILE_REPLACE_EXISTING it never replaces a file, and without
    // MOVEFILE_COPY_ALLOWED it never copies one to another volume.
    return MoveFileExW(from_path.c_str(), to_path.c_str(), 0) ? MOVE_DONE : failed(GetLastError());
}

bool fs_name_taken(const char *name) {
    std::wstring path;
    return file_path(name, path) && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

FileHandle fs_create_temporary(const char *name) {
    int slot = free_slot();
    std::wstring path;
    if (slot < 0 || !file_path(name, path)) {
        last_error = slot < 0 ? ERROR_TOO_MANY_OPEN_FILES : ERROR_INVALID_NAME;
        return -1;
    }
    // A name of this process that no file has, in the directory of the name.
    std::wstring dir = path.substr(0, path.find_last_of(L'\\') + 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::wstring temporary = dir + L".tamoz-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(attempt) + L".tmp";
        HANDLE h = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
            continue;
        if (h == INVALID_HANDLE_VALUE) {
            last_error = GetLastError();
            return -1;
        }
        OpenedFile &f = open_files[slot];
        f.in_use = true;
        f.handle = h;
        f.opened_size = 0;
        basic_info(h, f.opened);
        f.id = FileId();
        f.temporary = temporary;
        block_open(f.bytes, &f, read_at, 0);
        return slot;
    }
    last_error = ERROR_FILE_EXISTS;
    return -1;
}

int fs_write(FileHandle fh, const void *bytes, long count) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    const char *p = static_cast<const char *>(bytes);
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(f->handle, p, static_cast<DWORD>(count), &written, nullptr)) {
            last_error = GetLastError();
            return -1;
        }
        if (written == 0) {
            last_error = ERROR_DISK_FULL;
            return -1;
        }
        p += written;
        count -= static_cast<long>(written);
    }
    return 0;
}

int fs_flush(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    if (FlushFileBuffers(f->handle)) return 0;
    last_error = GetLastError();
    return -1;
}

// Closes a temporary file; its path, which stays.
static std::wstring close_temporary(OpenedFile &f, DWORD *error) {
    std::wstring path = f.temporary;
    *error = CloseHandle(f.handle) ? 0 : GetLastError();
    f.in_use = false;
    f.temporary.clear();
    return path;
}

MoveResult fs_keep_temporary(FileHandle fh, const char *name) {
    OpenedFile *f = file_of(fh);
    std::wstring to;
    if (!f) return MOVE_FAILED;
    DWORD error;
    std::wstring path = close_temporary(*f, &error);
    if (error == 0 && !file_path(name, to)) error = ERROR_INVALID_NAME;
    // Without MOVEFILE_REPLACE_EXISTING it never replaces a file.
    if (error == 0 && !MoveFileExW(path.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) error = GetLastError();
    if (error == 0) return MOVE_DONE;
    DeleteFileW(path.c_str());
    last_error = error;
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MOVE_EXISTS : MOVE_FAILED;
}

void fs_remove_temporary(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    if (!f) return;
    DWORD error;
    DeleteFileW(close_temporary(*f, &error).c_str());
}

const char *fs_error_text() {
    static std::string text;
    wchar_t message[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, last_error, 0, message,
                             sizeof message / sizeof *message, nullptr);
    while (n > 0 && (message[n - 1] == L'\n' || message[n - 1] == L'\r' || message[n - 1] == L' ')) --n;
    if (n == 0 || !wide_to_utf8(message, n, text)) text = "error " + std::to_string(last_error);
    return text.c_str();
}

bool fs_is_directory(const char *path) {
    std::wstring p;
    if (!directory_path(path, p)) return false;
    // Opened, so that a junction or a symbolic link counts as what it leads to.
    HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool directory = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return directory;
}

// True when a symbolic link to a file leads to one that can be opened.
static bool leads_somewhere(const std::wstring &path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

int dir_each_entry(const char *dir, void (*found)(const char *name, bool is_directory, void *context), void *context) {
    std::wstring path;
    if (!file_path(dir, path)) return -1;
    if (!is_separator(path.back())) path += L'\\';
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW((path + L'*').c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    // As DOS's search gave them: nothing marked hidden or system, and (as on
    // POSIX) no name that begins with "."; directories that are no junction
    // or symbolic link (a reparse point leads elsewhere, perhaps in a loop).
    const DWORD skipped = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    std::string name;
    do {
        DWORD attributes = entry.dwFileAttributes;
        if ((attributes & skipped) || entry.cFileName[0] == L'.') continue;
        bool is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (is_directory || !leads_somewhere(path + entry.cFileName)) continue;
        }
        if (wide_to_utf8(entry.cFileName, wcslen(entry.cFileName), name)) found(name.c_str(), is_directory, context);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return 0;
}
