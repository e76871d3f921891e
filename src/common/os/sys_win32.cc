// The system layer on Windows: UTF-8 paths become UTF-16 for the wide calls, positional reads and
// writes go through OVERLAPPED offsets, names in an output folder are opened, renamed and linked
// relative to its handle (ntdll's calls, which take a root directory), a lock is a file opened
// with no sharing, and Win32 error codes are named the way Node names them.
#define _CRT_RAND_S  // rand_s in <stdlib.h>
#include "common/os/sys.h"

#include <windows.h>
#include <winternl.h>

#include <malloc.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_MOD_NOT_FOUND, ENOENT},
    {ERROR_ACCESS_DENIED, EPERM},
    {ERROR_NOACCESS, EACCES},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_CANNOT_MAKE, ENOSPC},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_INVALID_DATA, EINVAL},
    {ERROR_NO_UNICODE_TRANSLATION, EINVAL},
    {ERROR_CRC, EIO},
    {ERROR_IO_DEVICE, EIO},
    {ERROR_OPEN_FAILED, EIO},
    {ERROR_READ_FAULT, EIO},
    {ERROR_WRITE_FAULT, EIO},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_INVALID_FUNCTION, ENOTSUP},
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
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &(*out)[0],
                             n) == n;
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
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(status.code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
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

namespace {

Status idOf(HANDLE h, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return lastError();
  *id = FileId{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return {};
}

}  // namespace

Status fileId(Handle handle, FileId* id) { return idOf(native(handle), id); }

Status fileIdOf(const std::string& path, bool throughLink, FileId* id) {
  std::wstring wide;
  if (!widePath(path, &wide)) return lastError();
  // Attributes alone: no share mode of another's open stands in the way. A folder opens too.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (throughLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  const Status known = idOf(h, id);
  CloseHandle(h);
  return known;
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
    done += r;
    // Short only at the end of a file; reading on would ask an unbuffered handle for an
    // unaligned offset.
    if (r < step) break;
  }
  *got = done;
  return {};
}

// The cache manager's own read-ahead follows a sequential reader; there is no call for ranges
// ahead of it on a plain handle.
void readIntoCache(Handle, uint64_t, uint64_t) {}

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

Status stillAtPath(const Folder& folder) {
  std::wstring wide;
  if (!widePath(folder.path, &wide)) return lastError();
  HANDLE named = openFolderHandle(wide);
  if (named == INVALID_HANDLE_VALUE) {
    // A folder removed while its handle is held waits for the handle to close, and an open of it
    // meanwhile is refused as access denied: the folder is gone.
    return GetLastError() == ERROR_ACCESS_DENIED ? fromErrno(ENOENT) : lastError();
  }
  const bool same = sameFolder(native(folder.handle), named);
  CloseHandle(named);
  return same ? Status{} : fromErrno(ENOENT);
}

Status pathFits(const std::string& path) {
  constexpr size_t kLongPathLimit = 32767;  // a UNICODE_STRING's length, in UTF-16 units
  std::wstring wide;
  // A name over 255 units or text that is not UTF-8 is the call's to refuse; only the length is told here.
  if (!widePath(path, &wide) && !widen(path, &wide)) return {};
  return wide.size() <= kLongPathLimit ? Status{} : fromCode(ERROR_FILENAME_EXCED_RANGE);
}

Status syncFolder(const Folder&) { return {}; }

Status inspectAt(const Folder& folder, const std::string& name, Kind* kind) {
  std::wstring wide;
  if (!widePathAt(folder, name, &wide)) return lastError();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
  *kind = (attributes & FILE_ATTRIBUTE_DIRECTORY)                                 ? Kind::kFolder
          : (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ? Kind::kOther
                                                                                  : Kind::kFile;
  return {};
}

namespace {

// Names in an output folder are opened relative to the folder's handle (NtCreateFile's root
// directory), and renamed and linked relative to it, so that a junction or link swapped in for the
// folder's path cannot send them elsewhere. ntdll is always loaded; its calls are looked up once.
using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
using RtlNtStatusToDosErrorCall = ULONG(NTAPI*)(NTSTATUS);

struct NtCalls {
  NtCreateFileCall createFile = nullptr;
  NtSetInformationFileCall setInformation = nullptr;
  RtlNtStatusToDosErrorCall toDosError = nullptr;
};

const NtCalls& ntCalls() {
  static const NtCalls calls = [] {
    NtCalls found;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      found.createFile =
          reinterpret_cast<NtCreateFileCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
      found.setInformation = reinterpret_cast<NtSetInformationFileCall>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
      found.toDosError = reinterpret_cast<RtlNtStatusToDosErrorCall>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return found;
  }();
  return calls;
}

constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056L);  // STATUS_DELETE_PENDING

Status fromNtStatus(NTSTATUS status) {
  const NtCalls& nt = ntCalls();
  return fromCode(nt.toDosError ? nt.toDosError(status) : ERROR_INVALID_FUNCTION);
}

// A name (no separators) for the calls that take one relative to a folder.
bool relativeName(const std::string& name, std::wstring* out) {
  if (!widen(name, out)) return false;
  if (out->size() > 255) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);  // as widePath says it
    return false;
  }
  if (out->empty() || out->find_first_of(L"\\/") != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

// Opens `name` in the folder; never through a reparse point at the name itself (it is opened as
// what it is). *ntStatus: the system's own answer, for the few that matter as such.
Status openAt(const Folder& folder, const std::string& name, ACCESS_MASK access, ULONG share, ULONG disposition,
              ULONG options, HANDLE* out, NTSTATUS* ntStatus = nullptr) {
  std::wstring wide;
  if (!relativeName(name, &wide)) return lastError();
  const NtCalls& nt = ntCalls();
  if (!nt.createFile) return fromCode(ERROR_INVALID_FUNCTION);
  UNICODE_STRING text;
  text.Buffer = &wide[0];
  text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, native(folder.handle), nullptr);
  IO_STATUS_BLOCK io;
  std::memset(&io, 0, sizeof io);
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      nt.createFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                    options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (ntStatus) *ntStatus = status;
  if (!NT_SUCCESS(status)) return fromNtStatus(status);
  *out = h;
  return {};
}

// Renames (FileRenameInformation) or links (FileLinkInformation) the open file to `to` in the
// folder, relative to its handle.
Status nameAt(HANDLE file, const Folder& folder, const std::string& to, FILE_INFORMATION_CLASS what, bool replace) {
  std::wstring wide;
  if (!relativeName(to, &wide)) return lastError();
  const NtCalls& nt = ntCalls();
  if (!nt.setInformation) return fromCode(ERROR_INVALID_FUNCTION);
  // FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout.
  struct NameInformation {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
  };
  const size_t bytes = sizeof(NameInformation) + wide.size() * sizeof(wchar_t);
  std::string buffer(bytes, '\0');
  auto* info = reinterpret_cast<NameInformation*>(&buffer[0]);
  info->replaceIfExists = replace ? TRUE : FALSE;
  info->rootDirectory = native(folder.handle);
  info->fileNameLength = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  std::memcpy(info->fileName, wide.data(), wide.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io;
  std::memset(&io, 0, sizeof io);
  const NTSTATUS status = nt.setInformation(file, &io, info, static_cast<ULONG>(bytes), what);
  if (!NT_SUCCESS(status)) return fromNtStatus(status);
  return {};
}

// ELOOP for a reparse point (a symbolic link, a junction), EEXIST for anything else but a file.
Status checkRegular(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return lastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fromErrno(ELOOP);
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return fromErrno(EEXIST);
  return {};
}

// What stands at a name that should be a regular file: nothing (ENOENT), or as checkRegular.
Status checkRegularAt(const Folder& folder, const std::string& name) {
  HANDLE h = INVALID_HANDLE_VALUE;
  const Status opened = openAt(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, &h);
  if (!opened.ok()) return opened;
  const Status regular = checkRegular(h);
  CloseHandle(h);
  return regular;
}

constexpr ULONG kFile = FILE_NON_DIRECTORY_FILE;

}  // namespace

Status createNewAt(const Folder& folder, const std::string& name, Handle* out) {
  // An open handle holds it: the sweep's exclusive open is refused while one is open.
  HANDLE h = INVALID_HANDLE_VALUE;
  const Status created = openAt(folder, name, GENERIC_WRITE, kShareAll, FILE_CREATE, kFile, &h);
  if (!created.ok()) return created;
  *out = reinterpret_cast<Handle>(h);
  return {};
}

Status duplicate(Handle handle, Handle* out) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), native(handle), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return lastError();
  }
  *out = reinterpret_cast<Handle>(copy);
  return {};
}

namespace {

#ifndef FILE_NO_INTERMEDIATE_BUFFERING
#define FILE_NO_INTERMEDIATE_BUFFERING 0x00000008
#endif

// An existing regular file in the folder for reading, opened with the create options given.
Status openRegularAt(const Folder& folder, const std::string& name, ULONG options, Handle* out) {
  HANDLE h = INVALID_HANDLE_VALUE;
  const Status opened = openAt(folder, name, GENERIC_READ, kShareAll, FILE_OPEN, kFile | options, &h);
  if (opened.code == ERROR_ACCESS_DENIED) {
    const Status found = checkRegularAt(folder, name);
    if (!found.ok()) return found;
  }
  if (!opened.ok()) return opened;
  const Status regular = checkRegular(h);
  if (!regular.ok()) {
    CloseHandle(h);
    return regular;
  }
  *out = reinterpret_cast<Handle>(h);
  return {};
}

}  // namespace

Status openHeldAt(const Folder& folder, const std::string& name, Handle* out) {
  return openRegularAt(folder, name, 0, out);
}

Status openUncachedAt(const Folder& folder, const std::string& name, Handle* out) {
  return openRegularAt(folder, name, FILE_NO_INTERMEDIATE_BUFFERING, out);
}

Status copyAll(Handle from, Handle to) {
  constexpr DWORD kPiece = DWORD{1} << 20;
  void* buffer = std::malloc(kPiece);
  if (buffer == nullptr) return fromErrno(ENOMEM);
  Status status;
  for (uint64_t done = 0;;) {
    size_t got = 0;
    status = readAt(from, done, buffer, kPiece, &got);
    if (!status.ok() || got == 0) break;
    const Run run{buffer, got};
    status = writeAt(to, done, &run, 1);
    if (!status.ok()) break;
    done += got;
  }
  std::free(buffer);
  return status;
}

Status linkAt(const Folder& folder, const std::string& from, const std::string& to) {
  HANDLE h = INVALID_HANDLE_VALUE;
  const Status opened = openAt(folder, from, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, kFile, &h);
  if (!opened.ok()) return opened;
  const Status linked = nameAt(h, folder, to, FileLinkInformation, false);
  CloseHandle(h);
  return linked;
}

Status renameAt(const Folder& folder, const std::string& from, const std::string& to) {
  HANDLE h = INVALID_HANDLE_VALUE;
  const Status opened = openAt(folder, from, DELETE, kShareAll, FILE_OPEN, kFile, &h);
  if (!opened.ok()) return opened;
  const Status renamed = nameAt(h, folder, to, FileRenameInformation, true);
  CloseHandle(h);
  return renamed;
}

Status exchangeAt(const Folder&, const std::string&, const std::string&) { return fromErrno(ENOSYS); }

Status removeAt(const Folder& folder, const std::string& name) {
  HANDLE h = INVALID_HANDLE_VALUE;
  const Status opened = openAt(folder, name, DELETE, kShareAll, FILE_OPEN, kFile, &h);
  if (!opened.ok()) return opened;
  BOOLEAN remove = TRUE;  // FILE_DISPOSITION_INFORMATION
  IO_STATUS_BLOCK io;
  std::memset(&io, 0, sizeof io);
  const NTSTATUS answer = ntCalls().setInformation(h, &io, &remove, sizeof remove, FileDispositionInformation);
  CloseHandle(h);
  return NT_SUCCESS(answer) ? Status{} : fromNtStatus(answer);
}

Status removeUnheldAt(const Folder& folder, const std::string& name) {
  // Opened with no sharing, it is held by no one else: removed when this handle closes.
  HANDLE h = INVALID_HANDLE_VALUE;
  const Status opened = openAt(folder, name, DELETE, 0, FILE_OPEN, kFile | FILE_DELETE_ON_CLOSE, &h);
  if (opened.code == ERROR_SHARING_VIOLATION) return fromErrno(EBUSY);
  if (!opened.ok()) return opened;
  CloseHandle(h);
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
  // (EBUSY). Delete-on-close removes the name when the holder lets go or its process ends; until
  // the last handle is closed the name is delete-pending, and opening it fails: still held.
  const Status found = checkRegularAt(folder, name);
  if (found.errnum == ELOOP || found.errnum == EEXIST) return found;
  for (int attempt = 0;; ++attempt) {
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS answer = 0;
    const Status opened = openAt(folder, name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_OPEN_IF,
                                 kFile | FILE_DELETE_ON_CLOSE, &h, &answer);
    if (answer == kDeletePending) {
      if (attempt < 8) continue;
      return fromErrno(EBUSY);
    }
    if (!opened.ok()) return opened;
    *out = reinterpret_cast<Handle>(h);
    return {};
  }
}

void unlockAt(const Folder&, const std::string&, Handle handle) noexcept { CloseHandle(native(handle)); }

uint64_t openFilesLimit(uint64_t /*wanted*/) { return UINT64_MAX; }

uint64_t openFilesNow() { return 0; }

long processId() { return static_cast<long>(GetCurrentProcessId()); }

uint64_t threadCpuNanoseconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  const auto hundreds = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return (hundreds(kernel) + hundreds(user)) * 100;
}

// The processor queue length is a performance counter, not a plain call: not asked for.
int coresFree(int /*ownRunning*/) { return 0; }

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

}  // namespace sys
}  // namespace extract
