// File services over the wide (UTF-16) Win32 API. Names are UTF-8 inside the
// program and become absolute "\\?\" paths at the call, so that every name
// Windows can hold, of any length, can be opened, cut, stamped and moved.
#include "platform/fs.h"

#include <stdint.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "platform/wide_win32.h"

const char path_separators[] = "\\/:";
const bool utf8_file_names = true;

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

// An open file: its handle, the program's position in it, its size and
// modification time as taken when it was opened (kept up to date by the cut
// and the stamp), and one block of its bytes, so that the small reads of the
// header reader and the locator cost no system call when the block holds them.
struct OpenedFile {
    bool in_use;
    HANDLE handle;
    int64_t position, size, mtime;
    bool mtime_known;
    int64_t block_at;
    long block_length;
    char block[4096];
};

static const int max_open_files = 4;
static OpenedFile open_files[max_open_files];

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

static int64_t unix_of(const FILETIME &t) {
    return unix_of_filetime(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

static bool filetime_of(int64_t unix_time, FILETIME &t) {
    if (unix_time < -filetime_1970 / filetime_second || unix_time > (INT64_MAX - filetime_1970) / filetime_second)
        return false;
    uint64_t ticks = static_cast<uint64_t>(unix_time * filetime_second + filetime_1970);
    t.dwLowDateTime = static_cast<DWORD>(ticks);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

FileHandle fs_open(const char *name) {
    int slot = 0;
    while (slot < max_open_files && open_files[slot].in_use) ++slot;
    if (slot == max_open_files) return -1;
    std::wstring path;
    if (!file_path(name, path)) return -1;
    // Decided from the name and the attributes first: no directory, no device,
    // nothing marked read-only is ever opened for writing.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY)))
        return -1;
    // Others may read the file while it is open, but not write it; a file
    // another program holds open for writing is refused (a sharing violation).
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY)) ||
        !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        return -1;
    }
    OpenedFile &f = open_files[slot];
    f.in_use = true;
    f.handle = h;
    f.position = 0;
    f.size = size.QuadPart;
    f.mtime = unix_of(info.ftLastWriteTime);
    f.mtime_known = true;
    f.block_at = 0;
    f.block_length = 0;
    return slot;
}

// Reads at a position without moving anything the program relies on; the
// count read, 0 at the end, -1 on failure.
static long read_at(HANDLE h, char *to, long count, int64_t at) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(static_cast<uint64_t>(at));
    where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
    DWORD got = 0;
    if (!ReadFile(h, to, static_cast<DWORD>(count), &got, &where)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
}

long fs_read(FileHandle fh, void *buffer, long count) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    char *to = static_cast<char *>(buffer);
    long done = 0;
    while (done < count && f->position < f->size) {
        int64_t in_block = f->position - f->block_at;
        if (in_block >= 0 && in_block < f->block_length) {
            long n = static_cast<long>(f->block_length - in_block);
            if (n > count - done) n = count - done;
            memcpy(to + done, f->block + in_block, static_cast<size_t>(n));
            f->position += n;
            done += n;
            continue;
        }
        long n;
        if (count - done >= static_cast<long>(sizeof f->block)) {  // a large read goes straight to the caller
            n = read_at(f->handle, to + done, count - done, f->position);
            if (n > 0) {
                f->position += n;
                done += n;
            }
        } else {
            int64_t at = f->position - f->position % static_cast<int64_t>(sizeof f->block);  // aligned blocks
            n = read_at(f->handle, f->block, sizeof f->block, at);
            f->block_at = at;
            f->block_length = n > 0 ? n : 0;
            if (n > 0 && f->block_length <= f->position - at) n = 0;  // the file ends before the position
        }
        if (n < 0) return -1;
        if (n == 0) break;
    }
    return done;
}

int64_t fs_seek(FileHandle fh, int64_t offset, SeekFrom from) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    int64_t base = from == FS_SET ? 0 : from == FS_CUR ? f->position : f->size;
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    f->position = base + offset;
    return f->position;
}

int fs_truncate(FileHandle fh, int64_t length) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    f->block_length = 0;
    f->mtime_known = false;
    LARGE_INTEGER at;
    at.QuadPart = length;
    if (!SetFilePointerEx(f->handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(f->handle)) return -1;
    f->size = length;
    return 0;
}

int fs_get_mtime(FileHandle fh, int64_t *unix_time) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    if (!f->mtime_known) {
        FILETIME written;
        if (!GetFileTime(f->handle, nullptr, nullptr, &written)) return -1;
        f->mtime = unix_of(written);
        f->mtime_known = true;
    }
    *unix_time = f->mtime;
    return 0;
}

int fs_set_mtime(FileHandle fh, int64_t unix_time) {
    OpenedFile *f = file_of(fh);
    if (!f) return -1;
    f->mtime_known = false;
    FILETIME written;
    if (!filetime_of(unix_time, written)) return -1;
    // The last-write time alone: creation and access times stay as they are.
    return SetFileTime(f->handle, nullptr, nullptr, &written) ? 0 : -1;
}

void fs_close(FileHandle fh) {
    OpenedFile *f = file_of(fh);
    if (!f) return;
    CloseHandle(f->handle);
    f->in_use = false;
}

int fs_rename_noreplace(const char *from, const char *to) {
    std::wstring from_path, to_path;
    if (!file_path(from, from_path) || !file_path(to, to_path)) return -1;
    // Without MOVEFILE_REPLACE_EXISTING it never replaces a file, and without
    // MOVEFILE_COPY_ALLOWED it never copies one to another volume.
    return MoveFileExW(from_path.c_str(), to_path.c_str(), 0) ? 0 : -1;
}

int dir_each_file(const char *dir, void (*found)(const char *name, void *context), void *context) {
    std::wstring pattern;
    if (!file_path(dir, pattern)) return -1;
    if (!is_separator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    // Files only, as DOS's search gave them: no directory, nothing marked
    // hidden or system, and (as on POSIX) no name that begins with ".".
    const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    std::string name;
    do {
        if ((entry.dwFileAttributes & skipped) || entry.cFileName[0] == L'.') continue;
        if (wide_to_utf8(entry.cFileName, wcslen(entry.cFileName), name)) found(name.c_str(), context);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return 0;
}
