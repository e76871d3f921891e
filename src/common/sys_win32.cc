// The system layer on Windows: UTF-8 paths become UTF-16 for the wide calls, positional reads and
// writes go through OVERLAPPED offsets, a finished output replaces an earlier one with
// MoveFileExW, a lock is a file opened with no sharing, and Win32 error codes are named the way
// Node names them.
#define _CRT_RAND_S  // rand_s in <stdlib.h>
#include "common/sys.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

namespace extract {
namespace sys {

namespace {

struct ErrorName {
  DWORD code;
  int errnum;
};

// Win32 codes and the POSIX names Node gives them; any other code carries no name.
const ErrorName kErrorNames[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},       {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},         {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},        {ERROR_MOD_NOT_FOUND, ENOENT},
    {ERROR_ACCESS_DENIED, EPERM},         {ERROR_NOACCESS, EACCES},
    {ERROR_SHARING_VIOLATION, EBUSY},     {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_ALREADY_EXISTS, EEXIST},       {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},  {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP}, {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},     {ERROR_CANNOT_MAKE, ENOSPC},
    {ERROR_WRITE_PROTECT, EROFS},         {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},     {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_INVALID_PARAMETER, EINVAL},    {ERROR_INVALID_DATA, EINVAL},
    {ERROR_NO_UNICODE_TRANSLATION, EINVAL}, {ERROR_CRC, EIO},
    {ERROR_IO_DEVICE, EIO},               {ERROR_OPEN_FAILED, EIO},
    {ERROR_READ_FAULT, EIO},              {ERROR_WRITE_FAULT, EIO},
    {ERROR_NOT_SUPPORTED, ENOTSUP},       {ERROR_INVALID_FUNCTION, ENOTSUP},
    {ERROR_TOO_MANY_LINKS, EMLINK},
};

constexpr int kUnnamed = -1;  // a failure without a POSIX name

Status fromCode(DWORD code) {
  for (const ErrorName& entry : kErrorNames) {
    if (entry.code == code) return Status{entry.errnum, code};
  }
  return Status{kUnnamed, code};
}

Status lastError() { return fromCode(GetLastError()); }

HANDLE native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// UTF-8 to UTF-16; false (with the thread's last error set) for text that is not UTF-8.
bool widen(const std::string& text, std::wstring* out) {
  out->clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &(*out)[0], n) == n;
}

// A path for the wide calls. One longer than the classic limit (MAX_PATH, less room for a file
// name in a folder) is made absolute and given the \\?\ prefix, which lifts the limit; the
// prefix turns off the system's own clean-up, which is done first: separators here, '.' and
// '..' by GetFullPathNameW.
bool widePath(const std::string& path, std::wstring* out) {
  if (!widen(path, out)) return false;
  // A name over 255 UTF-16 units is refused by the file systems (NTFS, exFAT, FAT's long names)
  // in ways that differ; say so in one way.
  size_t run = 0;
  for (wchar_t c : *out) {
    run = c == L'/' || c == L'\\' ? 0 : run + 1;
    if (run > 255) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
  }
  constexpr size_t kClassicLimit = MAX_PATH - 12;
  if (out->size() < kClassicLimit || out->compare(0, 4, L"\\\\?\\") == 0) return true;
  // One '\\' for every run of separators, but the two that open a \\server\share path.
  std::wstring clean;
  clean.reserve(out->size());
  for (size_t i = 0; i < out->size(); ++i) {
    const wchar_t c = (*out)[i] == L'/' ? L'\\' : (*out)[i];
    if (c == L'\\' && i > 1 && !clean.empty() && clean.back() == L'\\') continue;
    clean.push_back(c);
  }
  *out = clean;
  const DWORD n = GetFullPathNameW(out->c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(out->c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) return false;
  full.resize(got);
  if (full.compare(0, 2, L"\\\\") == 0) {
    *out = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\... -> \\?\UNC\server\share\...
  } else {
    *out = L"\\\\?\\" + full;
  }
  return true;
}

std::string narrow(const wchar_t* text, int length) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
  return out;
}

// Others may read, write, rename and delete the file while it is open, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED where;
  std::memset(&where, 0, sizeof where);
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

constexpr size_t kMaxTransfer = size_t{1} << 30;  // ReadFile and WriteFile take a DWORD count

}  // namespace

Status fromErrno(int errnum) { return Status{errnum, 0}; }

std::string reason(const Status& status) {
  if (status.errnum == kNotRegularFile) return kNotRegularFileReason;
  if (status.code == 0) {
    const char* text = std::strerror(status.errnum);  // the C runtime keeps its buffer per thread
    return text ? std::string(text) : "Unknown error " + std::to_string(status.errnum);
  }
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(status.code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? narrow(buffer, static_cast<int>(length)) : std::string();
  if (buffer) LocalFree(buffer);
  // One line like strerror's: no line break and no full stop at the end.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "Windows error " + std::to_string(status.code) : text;
}

Status openRead(const std::string& path, Handle* out) {
  std::wstring wide;
  if (!widePath(path, &wide)) return lastError();
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is told apart as EISDIR.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  // A pipe or a console blocks or reads without end: only a file on a disk (or a folder) is
  // opened. Opening one does not block: a pipe without a free instance fails at once.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Status{kNotRegularFile, 0};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    const Status failure = lastError();
    CloseHandle(h);
    return failure;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(h);
    return fromErrno(EISDIR);
  }
  *out = reinterpret_cast<Handle>(h);
  return {};
}

namespace {

Status createNewWide(const std::wstring& wide, Handle* out) {
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  *out = reinterpret_cast<Handle>(h);
  return {};
}

}  // namespace

Status createNew(const std::string& path, Handle* out) {
  std::wstring wide;
  if (!widePath(path, &wide)) return lastError();
  return createNewWide(wide, out);
}

Status close(Handle handle) {
  if (!CloseHandle(native(handle))) return lastError();
  return {};
}

Status fileSize(Handle handle, uint64_t* size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(native(handle), &length)) return lastError();
  *size = static_cast<uint64_t>(length.QuadPart);
  return {};
}

Status dataAfter(Handle, uint64_t from, uint64_t* at) {
  *at = from;  // the allocated ranges (FSCTL_QUERY_ALLOCATED_RANGES) are not asked for
  return {};
}

Status readAt(Handle handle, uint64_t offset, void* dst, size_t n, size_t* got) {
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n) {
    if (offset + done > static_cast<uint64_t>(INT64_MAX)) break;  // beyond any file: end of data
    OVERLAPPED where = at(offset + done);
    const size_t step = n - done < kMaxTransfer ? n - done : kMaxTransfer;
    DWORD r = 0;
    if (!ReadFile(native(handle), out + done, static_cast<DWORD>(step), &r, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      *got = done;
      return lastError();
    }
    if (r == 0) break;
    done += r;
  }
  *got = done;
  return {};
}

Status writeAt(Handle handle, uint64_t offset, const Run* runs, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(runs[i].data);
    size_t left = runs[i].size;
    while (left > 0) {
      OVERLAPPED where = at(offset);
      const size_t step = left < kMaxTransfer ? left : kMaxTransfer;
      DWORD wrote = 0;
      if (!WriteFile(native(handle), bytes, static_cast<DWORD>(step), &wrote, &where)) return lastError();
      if (wrote == 0) return fromCode(ERROR_WRITE_FAULT);
      bytes += wrote;
      left -= wrote;
      offset += wrote;
    }
  }
  return {};
}

Status syncData(Handle handle) {
  if (!FlushFileBuffers(native(handle))) return lastError();
  return {};
}

void reserveSpace(Handle, uint64_t) {}

void startWriteback(Handle, uint64_t, uint64_t) {}

Status replace(const std::string& from, const std::string& to) {
  std::wstring wideFrom;
  std::wstring wideTo;
  if (!widePath(from, &wideFrom) || !widePath(to, &wideTo)) return lastError();
  if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) return lastError();
  return {};
}

Status remove(const std::string& path) {
  std::wstring wide;
  if (!widePath(path, &wide)) return lastError();
  if (!DeleteFileW(wide.c_str())) return lastError();
  return {};
}

namespace {

// A name in the folder, by the folder's path. (GetFinalPathNameByHandleW would follow a folder
// that moved, but Wine answers with the old path, so it could not be tested here.)
bool widePathAt(const Folder& folder, const std::string& name, std::wstring* out) {
  return widePath(folder.path == "." ? name : folder.path + name, out);
}

bool sameFolder(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x;
  BY_HANDLE_FILE_INFORMATION y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// A folder's handle that lets others rename, move and remove the folder while it is held.
HANDLE openFolderHandle(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

}  // namespace

Status openFolder(const std::string& path, Folder* out) {
  std::wstring wide;
  if (!widePath(path, &wide)) return lastError();
  HANDLE h = openFolderHandle(wide);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return fromErrno(ENOTDIR);
  }
  out->handle = reinterpret_cast<Handle>(h);
  out->path = path;
  return {};
}

Status openFolderAt(const Folder& parent, const std::string& name, Folder* out) {
  std::wstring wide;
  if (!widePathAt(parent, name, &wide)) return lastError();
  // The reparse point itself is opened, not what it leads to, so that it can be refused.
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(h, &info);
  const Status refused = !known                                                   ? lastError()
                         : (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fromErrno(ELOOP)
                         : !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)    ? fromErrno(ENOTDIR)
                                                                                  : Status{};
  if (!refused.ok()) {
    CloseHandle(h);
    return refused;
  }
  out->handle = reinterpret_cast<Handle>(h);
  out->path = (parent.path == "." ? std::string() : parent.path) + name + '\\';
  return {};
}

Status makeFolderAt(const Folder& parent, const std::string& name) {
  std::wstring wide;
  if (!widePathAt(parent, name, &wide)) return lastError();
  if (!CreateDirectoryW(wide.c_str(), nullptr)) return lastError();
  return {};
}

Status removeFolderAt(const Folder& parent, const std::string& name) {
  std::wstring wide;
  if (!widePathAt(parent, name, &wide)) return lastError();
  if (!RemoveDirectoryW(wide.c_str())) return lastError();
  return {};
}

void closeFolder(Folder& folder) {
  if (folder.handle != kNoHandle) CloseHandle(native(folder.handle));
  folder.handle = kNoHandle;
}

bool stillAtPath(const Folder& folder) {
  std::wstring wide;
  if (!widePath(folder.path, &wide)) return false;
  HANDLE named = openFolderHandle(wide);
  if (named == INVALID_HANDLE_VALUE) return false;
  const bool same = sameFolder(native(folder.handle), named);
  CloseHandle(named);
  return same;
}

Status syncFolder(const Folder&) { return {}; }

Status inspectAt(const Folder& folder, const std::string& name, Kind* kind) {
  std::wstring wide;
  if (!widePathAt(folder, name, &wide)) return lastError();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
  *kind = (attributes & FILE_ATTRIBUTE_DIRECTORY)       ? Kind::kFolder
          : (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ? Kind::kOther
                                                                                 : Kind::kFile;
  return {};
}

Status createNewAt(const Folder& folder, const std::string& name, Handle* out) {
  std::wstring wide;
  if (!widePathAt(folder, name, &wide)) return lastError();
  return createNewWide(wide, out);
}

Status linkAt(const Folder& folder, const std::string& from, const std::string& to) {
  std::wstring wideFrom;
  std::wstring wideTo;
  if (!widePathAt(folder, from, &wideFrom) || !widePathAt(folder, to, &wideTo)) return lastError();
  if (!CreateHardLinkW(wideTo.c_str(), wideFrom.c_str(), nullptr)) return lastError();
  return {};
}

Status renameAt(const Folder& folder, const std::string& from, const std::string& to) {
  std::wstring wideFrom;
  std::wstring wideTo;
  if (!widePathAt(folder, from, &wideFrom) || !widePathAt(folder, to, &wideTo)) return lastError();
  if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) return lastError();
  return {};
}

Status removeAt(const Folder& folder, const std::string& name) {
  std::wstring wide;
  if (!widePathAt(folder, name, &wide)) return lastError();
  if (!DeleteFileW(wide.c_str())) return lastError();
  return {};
}

Status listAt(const Folder& folder, std::vector<std::string>* names) {
  std::wstring pattern;
  if (!widePathAt(folder, "*", &pattern)) return lastError();
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? Status{} : lastError();
  }
  do {
    const std::string name = narrow(entry.cFileName, static_cast<int>(wcslen(entry.cFileName)));
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return {};
}

Status lockAt(const Folder& folder, const std::string& name, Handle* out) {
  // Opened with no sharing, the file is the lock: a second opener gets a sharing violation
  // (EBUSY). Delete-on-close removes the name when the holder lets go or its process ends.
  std::wstring wide;
  if (!widePathAt(folder, name, &wide)) return lastError();
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  *out = reinterpret_cast<Handle>(h);
  return {};
}

void unlockAt(const Folder&, const std::string&, Handle handle) noexcept { CloseHandle(native(handle)); }

long processId() { return static_cast<long>(GetCurrentProcessId()); }

uint64_t threadCpuNanoseconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  const auto hundreds = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return (hundreds(kernel) + hundreds(user)) * 100;
}

// Windows sends no POSIX signals to threads: nothing to block.
SignalsBlocked::SignalsBlocked() : saved_{} {}
SignalsBlocked::~SignalsBlocked() = default;

bool processRuns(long pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // it runs under another user
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

void* allocateAligned(size_t size, size_t alignment) { return _aligned_malloc(size, alignment); }

void freeAligned(void* p) { _aligned_free(p); }

uint32_t randomBits() {
  unsigned int bits = 0;
  if (rand_s(&bits) != 0) bits = GetTickCount() ^ static_cast<unsigned int>(reinterpret_cast<uintptr_t>(&bits));
  return bits;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char preferredSeparator() { return '\\'; }

}  // namespace sys
}  // namespace extract
