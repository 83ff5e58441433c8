// File services over the wide (UTF-16) Win32 API. Names are UTF-8 inside the
// program and become absolute "\\?\" paths at the call, so that every name
// Windows can hold, of any length, can be opened, cut, stamped and moved.
#include "platform/fs.h"

#include <stdint.h>
#include <string.h>
#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "platform/file_block.h"
#include "platform/wide_win32.h"

const char fs_separator = '\\';

bool fs_is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

bool fs_is_relative(const char *path) { return path[0] != '\\' && path[0] != '/' && !(path[0] && path[1] == ':'); }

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

// True for a name that Win32 would change when it makes a full path of it:
// it strips the dots and blanks at the end of a component (other than "."
// and ".."), so that "t.lzh." would name t.lzh.
static bool ends_oddly(const std::wstring &part) {
    return !part.empty() && part != L"." && part != L".." && (part.back() == L'.' || part.back() == L' ');
}

static bool has_odd_component(const std::wstring &name) {
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !is_separator(name[i])) continue;
        if (ends_oddly(name.substr(start, i - start))) return true;
        start = i + 1;
    }
    return false;
}

static bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// The absolute "\\?\" path of a name typed or composed, which Win32 would
// normalise: refused when normalising would change what it names.
static bool full_path(const std::wstring &wide, std::wstring &path) {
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

bool file_path(const char *name, std::wstring &path) {
    std::wstring wide;
    if (!name[0] || !utf8_to_wide(name, strlen(name), wide)) return false;
    // "\\.\" names a device or a pipe.
    if (wide.compare(0, 4, L"\\\\.\\") == 0 || wide.compare(0, 4, L"//./") == 0 || wide.compare(0, 4, L"\\??\\") == 0)
        return false;
    if (wide.compare(0, 4, L"\\\\?\\") == 0) {
        // Taken as it stands, but only a drive's or a share's path, and under
        // the same rules: no stream, no device ("\\?\C:\CON" is one too).
        size_t rest = wide.size() > 7 && is_letter(wide[4]) && wide[5] == L':' && wide[6] == L'\\' ? 7
                      : wide.compare(4, 4, L"UNC\\") == 0                                         ? 8
                                                                                                 : 0;
        if (rest == 0 || wide.size() <= rest || wide.find(L':', rest) != std::wstring::npos || names_device(wide)) return false;
        path = wide;
        return true;
    }
    return full_path(wide, path);
}

bool fs_listed_path(const char *directory, const char *name, std::string &path) {
    std::wstring wide_name, wide_directory, full;
    if (!utf8_to_wide(name, strlen(name), wide_name) || !ends_oddly(wide_name)) return false;
    if (strncmp(directory, "\\\\?\\", 4) == 0) return false;  // taken as it stands already
    if (!utf8_to_wide(directory, strlen(directory), wide_directory)) return false;
    if (wide_directory.empty()) wide_directory = L".";
    if (!full_path(wide_directory, full)) return false;
    if (!is_separator(full.back())) full += L'\\';
    if (!wide_to_utf8(full.data(), full.size(), path)) return false;
    path += name;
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
    std::wstring temporary, keep_as;  // a file fs_create_temporary made: its path, and the path it is to take
    bool doomed = false;              // it is deleted when its handle closes
};

static OpenFiles<OpenedFile> open_files;
static thread_local DWORD last_error = 0;

static OpenedFile *file_of(FileHandle fh) { return open_files.of(fh); }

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

static thread_local OpenRefusal last_refusal = REFUSED_NOTHING;

OpenRefusal fs_open_refusal() { return last_refusal; }

// A refusal of the open, and why.
static bool refused(OpenRefusal why, DWORD error = 0) {
    last_refusal = why;
    if (error) last_error = error;
    return false;
}

// Why an open failed with the system's `error`.
static bool refused_for(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
        error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME || error == ERROR_INVALID_DRIVE)
        return refused(REFUSED_MISSING, error);
    if (error == ERROR_WRITE_PROTECT) return refused(REFUSED_READ_ONLY, error);
    return refused(REFUSED_OTHER, error);
}

// What may be opened: a file on a disk, with none of the attributes refused
// (a directory, a device, the read-only mark). times: as they were before
// anything read the file (wine's GetFileType sets the access time).
static bool may_open(HANDLE h, DWORD refused_attributes, FILE_BASIC_INFO &times, BY_HANDLE_FILE_INFORMATION &info) {
    if (!basic_info(h, times) || !GetFileInformationByHandle(h, &info)) return refused_for(GetLastError());
    DWORD refused_here = info.dwFileAttributes & refused_attributes;
    if (refused_here & FILE_ATTRIBUTE_DIRECTORY) return refused(REFUSED_DIRECTORY);
    if ((refused_here & FILE_ATTRIBUTE_DEVICE) || GetFileType(h) != FILE_TYPE_DISK) return refused(REFUSED_NOT_REGULAR);
    if (refused_here) return refused(REFUSED_READ_ONLY);
    return true;
}

// A handle for reading the attributes of what the path names, which the open
// then reopens: what is checked is what is opened. The name itself is opened
// first, not what it may lead to. A symbolic link given by name stands for
// the file it leads to, as on POSIX; another name surrogate (a junction) is
// refused; any other reparse point (deduplicated or cloud files) is opened
// through the system's filter, which gives the file's data.
static HANDLE open_to_check(const std::wstring &path, DWORD refused_attributes, FILE_BASIC_INFO &times,
                            BY_HANDLE_FILE_INFORMATION &info) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A directory is refused so (it opens only with backup semantics).
        DWORD error = GetLastError(), attributes = GetFileAttributesW(path.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            refused(REFUSED_DIRECTORY, error);
        else refused_for(error);
        return h;
    }
    if (!may_open(h, refused_attributes, times, info)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return h;
    FILE_ATTRIBUTE_TAG_INFO tag;
    bool known = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0;
    CloseHandle(h);
    if (!known || (IsReparseTagNameSurrogate(tag.ReparseTag) && tag.ReparseTag != IO_REPARSE_TAG_SYMLINK)) {
        refused(REFUSED_NOT_REGULAR);
        return INVALID_HANDLE_VALUE;
    }
    h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        refused_for(GetLastError());
        return h;
    }
    if (!may_open(h, refused_attributes, times, info)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

static FileId id_of(const BY_HANDLE_FILE_INFORMATION &info) {
    FileId id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return id;
}

// The open itself, into the slot taken for it.
static bool open_into(OpenedFile &f, const char *name, bool for_writing, bool *read_only, bool keep_access_time) {
    if (read_only) *read_only = false;
    std::wstring path;
    if (!file_path(name, path)) {  // no UTF-8 (no name Windows holds), or a device, a stream
        std::wstring wide;
        return refused(name[0] && utf8_to_wide(name, strlen(name), wide) ? REFUSED_NOT_REGULAR : REFUSED_MISSING,
                       ERROR_INVALID_NAME);
    }
    // No directory, no device, nothing marked read-only is ever opened (but
    // to be read for a check alone).
    DWORD refused_attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
    if (read_only && !for_writing) refused_attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE checked = open_to_check(path, refused_attributes, f.opened, info);
    if (checked == INVALID_HANDLE_VALUE) return false;
    if (read_only) *read_only = !for_writing && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    // Others may read the file while it is open, but not write it; a file
    // another program holds open for writing is refused (a sharing
    // violation), by the open for reading alone too.
    HANDLE h = ReOpenFile(checked, for_writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, 0);
    DWORD error = GetLastError();
    CloseHandle(checked);
    if (h == INVALID_HANDLE_VALUE) return refused_for(error);
    last_refusal = REFUSED_NOTHING;
    // A handle that may write the file's attributes can keep its reads from
    // setting the access time (all ones: "do not update").
    static const FILETIME keep = {0xFFFFFFFF, 0xFFFFFFFF};
    if (for_writing && keep_access_time) SetFileTime(h, nullptr, &keep, nullptr);
    f.handle = h;
    f.opened_size = static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    f.id = id_of(info);
    block_open(f.bytes, &f, read_at, f.opened_size);
    return true;
}

FileHandle fs_open(const char *name, bool for_writing, bool *read_only, bool keep_access_time) {
    FileHandle fh = open_files.take();
    if (fh < 0) {
        if (read_only) *read_only = false;
        refused(REFUSED_OTHER, ERROR_TOO_MANY_OPEN_FILES);
        return -1;
    }
    if (open_into(open_files[fh], name, for_writing, read_only, keep_access_time)) return fh;
    open_files.give_back(fh);
    return -1;
}

FileHandle fs_open_memory(const void *bytes, int64_t size, bool peeks) {
    FileHandle fh = open_files.take();
    if (fh < 0) return -1;
    OpenedFile &f = open_files[fh];
    f.handle = INVALID_HANDLE_VALUE;
    f.opened_size = size;
    f.opened = {};
    f.id = FileId();
    block_open_memory(f.bytes, bytes, size, peeks);
    return fh;
}

long fs_read(FileHandle fh, void *buffer, long count) {
    OpenedFile *f = file_of(fh);
    return f ? block_read(f->bytes, buffer, count) : -1;
}

void fs_note_reads(FileHandle fh, ReadNote note, void *data) {
    OpenedFile *f = file_of(fh);
    if (f) block_note_reads(f->bytes, note, data);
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
    if (!f || from >= f->bytes.size || f->bytes.in_memory) return from;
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
    if (f.bytes.in_memory) return true;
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
    if (f->bytes.in_memory) return block_cut_memory(f->bytes, length);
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
    *unix_time = f->bytes.in_memory ? 0 : unix_of_filetime(static_cast<uint64_t>(f->opened.LastWriteTime.QuadPart));
    return 0;
}

int fs_set_mtime(FileHandle fh, int64_t unix_time) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    if (f->bytes.in_memory) return 0;
    FILETIME written;
    if (!filetime_of(unix_time, written)) {
        last_error = ERROR_INVALID_PARAMETER;
        return -1;
    }
    // The last-write time alone: creation and access times stay as they are.
    if (SetFileTime(f->handle, nullptr, nullptr, &written)) return 0;
    last_error = GetLastError();
    return -1;
}

int fs_restore_times(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    if (f->bytes.in_memory) return 0;
    FILETIME accessed = filetime_of_ticks(f->opened.LastAccessTime), written = filetime_of_ticks(f->opened.LastWriteTime);
    return SetFileTime(f->handle, nullptr, &accessed, &written) ? 0 : -1;
}

FileId fs_file_id(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    return f ? f->id : FileId();
}

Identity fs_identity(const char *name, FileId *id) {
    std::wstring path;
    if (!file_path(name, path)) return NAMES_NOTHING;  // a name no file can have
    // Opened for its attributes alone, sharing everything: no other open is in its way.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
                       error == ERROR_FILENAME_EXCED_RANGE
                   ? NAMES_NOTHING
                   : NOT_KNOWN;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!known) return NOT_KNOWN;
    *id = id_of(info);
    return NAMES_A_FILE;
}

void fs_close(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    if (!f) return;
    if (!f->bytes.in_memory) CloseHandle(f->handle);
    open_files.give_back(fh);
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

// True when the name is a reparse point. Asked of the name besides the
// handle: wine shows a symbolic link of the host as one by its name alone.
static bool named_reparse_point(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens the directory at path, never through a reparse point (a junction or
// a symbolic link would lead elsewhere), and holds it: without sharing its
// deletion, so that nobody renames it away until it is closed. On failure
// INVALID_HANDLE_VALUE, *result telling why.
static HANDLE hold_directory(const std::wstring &path, MoveResult *result) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *result = failed(GetLastError());
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) *result = failed(GetLastError());
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || named_reparse_point(path)) *result = MOVE_LINK;
    else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) *result = failed(ERROR_DIRECTORY);
    else return h;
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
}

// The move once every directory on the way is held.
static MoveResult move_held(const std::wstring &from_path, const std::wstring &to_path, FileId id, bool check_only) {
    // `from` must still be the file that was processed, and no link itself.
    DWORD attributes = GetFileAttributesW(from_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return MOVE_CHANGED;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return MOVE_LINK;
    HANDLE h = CreateFileW(from_path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return MOVE_CHANGED;
    BY_HANDLE_FILE_INFORMATION info;
    bool same = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                same_file(id_of(info), id);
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

MoveResult fs_move_into(const char *dir, const char *name, const char *from, FileId id, bool check_only) {
    std::wstring dir_path, from_path, to_path, wide_name;
    std::string to = std::string(dir) + fs_separator + name;
    if (!directory_path(dir, dir_path) || !file_path(from, from_path) || !file_path(to.c_str(), to_path) ||
        !utf8_to_wide(name, strlen(name), wide_name))
        return failed(ERROR_INVALID_NAME);
    // The class directory and every directory below it on the way to the
    // file's place, each held as it is checked: none may be a reparse point.
    MoveResult result = MOVE_DONE;
    std::vector<HANDLE> held;
    std::wstring path = dir_path;
    HANDLE h = hold_directory(path, &result);
    if (h != INVALID_HANDLE_VALUE) held.push_back(h);
    size_t start = 0;
    for (size_t i = 0; h != INVALID_HANDLE_VALUE && i < wide_name.size(); ++i) {
        if (!is_separator(wide_name[i])) continue;
        std::wstring part = wide_name.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == L".") continue;
        path += L'\\';
        path += part;
        h = hold_directory(path, &result);
        if (h != INVALID_HANDLE_VALUE) held.push_back(h);
    }
    if (h != INVALID_HANDLE_VALUE) result = move_held(from_path, path + L'\\' + wide_name.substr(start), id, check_only);
    for (HANDLE d : held) CloseHandle(d);
    return result;
}

bool fs_name_taken(const char *name) {
    std::wstring path;
    return file_path(name, path) && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The new temporary file, into the slot taken for it.
static bool create_into(OpenedFile &f, const char *name) {
    std::wstring path;
    if (!file_path(name, path)) {
        last_error = ERROR_INVALID_NAME;
        return false;
    }
    // A name of this process that no file has, in the directory of the name.
    std::wstring dir = path.substr(0, path.find_last_of(L'\\') + 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::wstring temporary = dir + L".tamoz-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(attempt) + L".tmp";
        HANDLE h = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
            continue;
        if (h == INVALID_HANDLE_VALUE) {
            last_error = GetLastError();
            return false;
        }
        // Marked to be deleted when its handle closes, however the program
        // ends (killed too), until fs_keep_temporary takes the mark away.
        FILE_DISPOSITION_INFO doomed = {TRUE};
        f.doomed = SetFileInformationByHandle(h, FileDispositionInfo, &doomed, sizeof doomed) != 0;
        f.handle = h;
        f.opened_size = 0;
        basic_info(h, f.opened);
        f.id = FileId();
        f.temporary = temporary;
        f.keep_as = path;
        block_open(f.bytes, &f, read_at, 0);
        return true;
    }
    last_error = ERROR_FILE_EXISTS;
    return false;
}

FileHandle fs_create_temporary(const char *name) {
    FileHandle fh = open_files.take();
    if (fh < 0) {
        last_error = ERROR_TOO_MANY_OPEN_FILES;
        return -1;
    }
    if (create_into(open_files[fh], name)) return fh;
    open_files.give_back(fh);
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

// Closes a temporary file: 0, or the close's error.
static DWORD close_temporary(OpenedFile &f) { return CloseHandle(f.handle) ? 0 : GetLastError(); }

// Gives the open temporary file the name it was made for, through its
// handle, never replacing a file. 0 or the error.
static DWORD rename_open(OpenedFile &f) {
    size_t bytes = sizeof(FILE_RENAME_INFO) + f.keep_as.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(bytes, 0);
    FILE_RENAME_INFO *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(f.keep_as.size() * sizeof(wchar_t));
    memcpy(rename->FileName, f.keep_as.c_str(), f.keep_as.size() * sizeof(wchar_t));
    return SetFileInformationByHandle(f.handle, FileRenameInfo, rename, static_cast<DWORD>(bytes)) ? 0 : GetLastError();
}

MoveResult fs_keep_temporary(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    if (!f) return MOVE_FAILED;
    // The name given while the handle is open and the file still marked,
    // then the mark taken away: a run killed between the two leaves the file
    // under its new name to be deleted, so that nothing is left, or only a
    // whole file. Where the system renames no marked file, the mark is taken
    // away first; where it renames no open file, the file is renamed by its
    // name once closed.
    FILE_DISPOSITION_INFO kept = {FALSE};
    DWORD error = rename_open(*f);
    bool renamed = error == 0, exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    if (!exists) {
        error = !f->doomed || SetFileInformationByHandle(f->handle, FileDispositionInfo, &kept, sizeof kept) ? 0 : GetLastError();
        if (error == 0) f->doomed = false;
        if (error == 0 && !renamed) {
            DWORD again = rename_open(*f);
            renamed = again == 0;
            if (again == ERROR_ALREADY_EXISTS || again == ERROR_FILE_EXISTS) error = again;
        }
    }
    DWORD closed = close_temporary(*f);
    if (error == 0) error = closed;
    // Without MOVEFILE_REPLACE_EXISTING it never replaces a file.
    if (error == 0 && !renamed && !MoveFileExW(f->temporary.c_str(), f->keep_as.c_str(), MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != 0) {
        DeleteFileW(f->temporary.c_str());
        if (renamed) DeleteFileW(f->keep_as.c_str());  // (its mark could not be taken away)
        last_error = error;
    }
    f->temporary.clear();
    f->keep_as.clear();
    open_files.give_back(fh);
    return error == 0 ? MOVE_DONE : error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MOVE_EXISTS : MOVE_FAILED;
}

void fs_remove_temporary(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    if (!f) return;
    close_temporary(*f);
    DeleteFileW(f->temporary.c_str());
    f->temporary.clear();
    f->doomed = false;
    f->keep_as.clear();
    open_files.give_back(fh);
}

// The streams open, by number (used by one thread).
static std::vector<HANDLE> streams;

int fs_stream_open(const char *name) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring path;
    if (strcmp(name, "-") != 0) {
        if (!file_path(name, path)) {
            last_error = ERROR_INVALID_NAME;
            return -1;
        }
        // No FILE_FLAG_BACKUP_SEMANTICS: a directory is refused.
        h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        last_error = h == nullptr ? ERROR_INVALID_HANDLE : GetLastError();
        return -1;
    }
    streams.push_back(h);
    return static_cast<int>(streams.size() - 1);
}

long fs_stream_read(int stream, void *buffer, long count) {
    if (stream < 0 || static_cast<size_t>(stream) >= streams.size() || !streams[stream]) {
        last_error = ERROR_INVALID_HANDLE;
        return -1;
    }
    DWORD got = 0;
    if (!ReadFile(streams[stream], buffer, static_cast<DWORD>(count), &got, nullptr)) {
        DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;  // the writer is done
        last_error = error;
        return -1;
    }
    return static_cast<long>(got);
}

void fs_stream_close(int stream) {
    if (stream < 0 || static_cast<size_t>(stream) >= streams.size() || !streams[stream]) return;
    if (streams[stream] != GetStdHandle(STD_INPUT_HANDLE)) CloseHandle(streams[stream]);  // standard input stays
    streams[stream] = nullptr;
}

const char *fs_error_text() {
    static thread_local std::string text;
    wchar_t message[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, last_error, 0, message,
                             sizeof message / sizeof *message, nullptr);
    while (n > 0 && (message[n - 1] == L'\n' || message[n - 1] == L'\r' || message[n - 1] == L' ')) --n;
    if (n == 0 || !wide_to_utf8(message, n, text)) text = "error " + std::to_string(last_error);
    return text.c_str();
}

int fs_make_directories(const char *dir) {
    std::wstring path;
    if (!directory_path(dir, path)) {
        last_error = ERROR_INVALID_NAME;
        return -1;
    }
    // Past the "\\?\" prefix and the root ("C:\" or "UNC\server\share\").
    size_t root_end = path.compare(0, 8, L"\\\\?\\UNC\\") == 0 ? path.find(L'\\', path.find(L'\\', 8) + 1) : 6;
    if (root_end == std::wstring::npos) return 0;
    for (size_t at = root_end + 2; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != L'\\') continue;
        std::wstring part = path.substr(0, at);
        if (CreateDirectoryW(part.c_str(), nullptr)) continue;
        DWORD error = GetLastError();
        DWORD attributes = GetFileAttributesW(part.c_str());
        if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        last_error = error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error;
        return -1;
    }
    return 0;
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

// The descent of /S: the "\\?\" path of the directory it is in, and a handle to
// every directory on the way down from where it began, held so that nobody
// deletes or renames them meanwhile: the path keeps naming the directories
// whose identities the descent keeps.
struct TreeLevel {
    HANDLE handle;
    size_t length;  // of tree_path
};
static std::wstring tree_path;
static std::vector<TreeLevel> tree_levels;

// Enters the directory at tree_path; flags: FILE_FLAG_OPEN_REPARSE_POINT
// below where the descent began, where no reparse point is entered. (wine shows
// a link of the host as one only by its name: tree_entries, which lists
// none, keeps the descent from it there.)
static bool tree_into(size_t above, DWORD flags, FileId *id) {
    HANDLE h = CreateFileW(tree_path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = ERROR_DIRECTORY;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(flags && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        tree_levels.push_back({h, tree_path.size()});
        *id = id_of(info);
        return true;
    }
    if (h == INVALID_HANDLE_VALUE) error = GetLastError();
    else CloseHandle(h);
    last_error = error;
    tree_path.resize(above);
    return false;
}

bool tree_begin(const char *path, FileId *id) {
    tree_end();
    if (!directory_path(path, tree_path)) {
        last_error = ERROR_INVALID_NAME;
        return false;
    }
    return tree_into(0, 0, id);
}

bool tree_down(const char *name, FileId *id) {
    std::wstring wide;
    if (tree_levels.empty() || !utf8_to_wide(name, strlen(name), wide)) {
        last_error = ERROR_INVALID_NAME;
        return false;
    }
    size_t above = tree_path.size();
    if (!is_separator(tree_path.back())) tree_path += L'\\';
    tree_path += wide;
    return tree_into(above, FILE_FLAG_OPEN_REPARSE_POINT, id);
}

bool tree_up(FileId above) {
    if (tree_levels.size() < 2) return false;
    CloseHandle(tree_levels.back().handle);
    tree_levels.pop_back();
    tree_path.resize(tree_levels.back().length);
    BY_HANDLE_FILE_INFORMATION info;
    FileId id = GetFileInformationByHandle(tree_levels.back().handle, &info) ? id_of(info) : FileId();
    return same_file(id, above);
}

int tree_entries(void (*found)(const char *name, bool is_directory, void *context), void *context) {
    if (tree_levels.empty()) return -1;
    // Listed through the directory's handle: no path is looked up again.
    static DWORD buffer[16384];  // 64 KiB, aligned as the entries need
    HANDLE h = tree_levels.back().handle;
    // As DOS's search gave them: nothing marked hidden or system, and (as on
    // POSIX) no name that begins with "."; no reparse point at all.
    const DWORD skipped = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    std::string name;
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(h, kind, buffer, sizeof buffer)) {
            last_error = GetLastError();
            return last_error == ERROR_NO_MORE_FILES ? 0 : -1;
        }
        for (const char *at = reinterpret_cast<const char *>(buffer);;) {
            const FILE_ID_BOTH_DIR_INFO *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            size_t length = entry->FileNameLength / sizeof(wchar_t);
            if (!(entry->FileAttributes & skipped) && length > 0 && entry->FileName[0] != L'.' &&
                wide_to_utf8(entry->FileName, length, name))
                found(name.c_str(), (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, context);
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

bool tree_identity(const char *name, FileId *id) {
    std::wstring wide, path = tree_path;
    if (!utf8_to_wide(name, strlen(name), wide)) return false;
    if (!is_separator(path.back())) path += L'\\';
    path += wide;
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool directory = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !named_reparse_point(path);
    CloseHandle(h);
    if (directory) *id = id_of(info);
    return directory;
}

void tree_end() {
    for (const TreeLevel &level : tree_levels) CloseHandle(level.handle);
    tree_levels.clear();
    tree_path.clear();
}
