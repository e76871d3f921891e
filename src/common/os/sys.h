// The system layer: every call into the operating system's file interface goes through here,
// implemented once for POSIX (sys_posix.cc) and once for Win32 (sys_win32.cc). Paths cross it as
// UTF-8. A failure comes back as a Status: a POSIX error number named the way Node names it
// (Win32 codes mapped as Node maps them) and the system's own code for its text.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace extract {
namespace sys {

// An open file: a descriptor (POSIX) or a HANDLE (Win32); both fit and both use -1 for none.
using Handle = intptr_t;
constexpr Handle kNoHandle = -1;

struct Status {
  int errnum = 0;          // ENOENT, EACCES, ...; 0 on success
  unsigned long code = 0;  // the system's own error code (errno, or GetLastError()), for its text
  bool ok() const { return errnum == 0; }
};

// A status for a POSIX error number of the code's own (ENOMEM, EISDIR, ...).
Status fromErrno(int errnum);

// ENOTSUP or EOPNOTSUPP: one value on Linux, two on other systems.
inline bool notSupported(int errnum) {
  return errnum == ENOTSUP || errnum == EOPNOTSUPP;  // NOLINT(misc-redundant-expression)
}

// The system's text for a failure (thread-safe; UTF-8).
std::string reason(const Status& status);

// One piece of a gathering write.
struct Run {
  const void* data;
  size_t size;
};

// openRead's refusal of anything but a regular file or a folder (a FIFO, a device, a socket): an
// error number no system uses, with kNotRegularFileReason as its text.
constexpr int kNotRegularFile = -1;
constexpr const char* kNotRegularFileReason = "it is not a regular file";

// An existing regular file (a folder: EISDIR; anything else: kNotRegularFile). Opening never
// blocks, not even on a FIFO without a writer.
Status openRead(const std::string& path, Handle* out);
Status close(Handle handle);
Status fileSize(Handle handle, uint64_t* size);
// What tells one file from another: its device and inode (Windows: its volume's serial number
// and its file index). Two names of one id are hard links of one file.
struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;
};
inline bool operator==(const FileId& a, const FileId& b) { return a.device == b.device && a.index == b.index; }
Status fileId(Handle handle, FileId* id);
// The id of what the path names (ENOENT: nothing). throughLink false: a symbolic link at its last
// name (on Windows any reparse point) is not followed, and the id is the link's own.
Status fileIdOf(const std::string& path, bool throughLink, FileId* id);
// Reads up to n bytes at offset; *got is less than n only at the end of the file.
Status readAt(Handle handle, uint64_t offset, void* dst, size_t n, size_t* got);
// The first offset at or after `from` that may hold data: what lies between is a hole, which
// reads as zeros. The file's end when only a hole follows; `from` itself where the file system
// cannot tell (Windows: always).
Status dataAfter(Handle handle, uint64_t from, uint64_t* at);
// Brings the given bytes into the system's cache for a later read (Linux: reads what is not
// cached, waiting, through an open of the file that the calling thread keeps until it ends or
// reads ahead in another file; macOS: F_RDADVISE, without waiting); elsewhere nothing. Only
// advice: errors are ignored. On a disk that seeks between streams, one caller at a time.
void readIntoCache(Handle handle, uint64_t offset, uint64_t length);
// Whether readIntoCache does anything here: where it does not, no thread need call it.
#if defined(__linux__) || defined(__APPLE__)
constexpr bool kReadsIntoCache = true;
#else
constexpr bool kReadsIntoCache = false;
#endif
// While one lives, readIntoCache on the calling thread gives up before each of its pieces (1 MiB)
// once `stop` is true: a split that is cancelled or has failed need not wait for a slow card to
// read ahead what no one will read.
class ReadsIntoCacheStop {
 public:
  explicit ReadsIntoCacheStop(const std::atomic<bool>& stop) : saved_(current_) { current_ = &stop; }
  ~ReadsIntoCacheStop() { current_ = saved_; }
  ReadsIntoCacheStop(const ReadsIntoCacheStop&) = delete;
  ReadsIntoCacheStop& operator=(const ReadsIntoCacheStop&) = delete;

 private:
  friend bool readsIntoCacheStopped();
  static inline thread_local const std::atomic<bool>* current_ = nullptr;  // the calling thread's
  const std::atomic<bool>* saved_;
};
// Whether the calling thread's ReadsIntoCacheStop says stop.
inline bool readsIntoCacheStopped() {
  const std::atomic<bool>* stop = ReadsIntoCacheStop::current_;
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}
#if defined(__linux__)
// Whether the block device of a sysfs folder (/sys/dev/block/MAJOR:MINOR) is a disk that rotates
// behind a SCSI queue, or a partition of one.
bool rotatingScsiDisk(const std::string& blockDir);
#endif
// Writes every byte of the runs, in order, from offset on.
Status writeAt(Handle handle, uint64_t offset, const Run* runs, size_t count);
// The file's data, and what is needed to read it back, on the disk.
Status syncData(Handle handle);
// Sets the disk space for the file's first `bytes` aside in one go, the size unchanged (Linux;
// all but the last block, which is left to the file system's own allocation at writeback);
// elsewhere, or where the file system cannot, nothing. Only advice: writes still find a full disk.
void reserveSpace(Handle handle, uint64_t bytes);
// Starts writing the given bytes back to the disk without waiting (Linux); elsewhere nothing.
void startWriteback(Handle handle, uint64_t offset, uint64_t length);

// A folder held open, and the calls made on names in it. POSIX: the *at calls work through the
// descriptor, so names follow the folder when it moves. Windows: names are created, opened,
// linked, renamed and removed relative to the handle too (so that a junction swapped in for the
// path cannot redirect them); listing and inspecting go by the folder's path, and the handle
// tells whether that path still leads to the folder.
struct Folder {
  Handle handle = kNoHandle;
  std::string path;  // as opened, with its separator at the end or "."
};
Status openFolder(const std::string& path, Folder* out);
// The folder `name` in `parent`, never through a link: ELOOP when the name is a symbolic link (on
// Windows any reparse point, a junction too), ENOTDIR when it is something else but a folder.
Status openFolderAt(const Folder& parent, const std::string& name, Folder* out);
Status makeFolderAt(const Folder& parent, const std::string& name);    // EEXIST when a name is there
Status removeFolderAt(const Folder& parent, const std::string& name);  // only an empty one (ENOTEMPTY)
void closeFolder(Folder& folder);
// Whether the folder's path still leads to the folder held: ENOENT when it leads to another
// folder, else what looking it up failed with (ENOENT or ENOTDIR when it leads nowhere).
Status stillAtPath(const Folder& folder);
// ENAMETOOLONG for a path longer than any call by path takes (POSIX: PATH_MAX bytes with its NUL;
// Windows: 32,767 UTF-16 units in its \\?\ form); else success, whatever else may be wrong with it.
Status pathFits(const std::string& path);
// The folder's names (renames into it) on the disk. Windows: nothing to do, its file systems
// journal the names themselves.
Status syncFolder(const Folder& folder);

enum class Kind { kFile, kFolder, kOther };
Status inspectAt(const Folder& folder, const std::string& name, Kind* kind);  // ENOENT: nothing there
// A scratch file of this process: created for writing (EEXIST if anything is there, a symbolic
// link included) and held, so that no sweep removes it (POSIX: its flock; Windows: an open handle,
// which an exclusive open is refused by), for as long as the handle or a duplicate of it is open.
// EEXIST too when a sweep took the new name away before it was held: try another.
Status createNewAt(const Folder& folder, const std::string& name, Handle* out);
Status duplicate(Handle handle, Handle* out);  // another handle of the same open file, holding it too
// An existing regular file for reading (never through a symbolic link: ELOOP; anything but a
// regular file: EEXIST), held like a scratch file where no one else holds it.
Status openHeldAt(const Folder& folder, const std::string& name, Handle* out);
// A regular file in the folder opened for reading from the disk rather than from the cache, so
// that what is read back is what the disk holds. POSIX: its cached pages are dropped
// (posix_fadvise DONTNEED, macOS F_NOCACHE), which drops only pages already written back: flush
// the file first. Windows: opened unbuffered (FILE_NO_INTERMEDIATE_BUFFERING), so every read must
// start at a sector-aligned offset into a sector-aligned buffer and ask for whole sectors.
Status openUncachedAt(const Folder& folder, const std::string& name, Handle* out);
// Copies every byte of `from` (read from its start) into `to` (written from its start).
Status copyAll(Handle from, Handle to);
Status linkAt(const Folder& folder, const std::string& from, const std::string& to);    // a hard link
Status renameAt(const Folder& folder, const std::string& from, const std::string& to);  // replaces `to`
// Swaps two names in one step (Linux renameat2 RENAME_EXCHANGE, macOS RENAME_SWAP): ENOSYS,
// EINVAL or ENOTSUP where the system or the file system has no such call.
Status exchangeAt(const Folder& folder, const std::string& a, const std::string& b);
Status removeAt(const Folder& folder, const std::string& name);
// Removes a scratch file that no one holds, while holding it: EBUSY when another holds it, ENOLCK
// where the file system cannot tell (no locks), ELOOP/EEXIST for anything but a regular file.
Status removeUnheldAt(const Folder& folder, const std::string& name);
// The names in the folder (without "." and "..").
Status listAt(const Folder& folder, std::vector<std::string>* names);
// Takes the lock of a lock file, creating it (readable and writable by all, so that another user
// can take over a stale one): its handle, EBUSY while another holds it, ELOOP when the name is a
// symbolic link, EEXIST when it is anything else but a regular file, or the failure. Where the
// file system has no locks, the file is made unlocked. unlockAt removes the name and lets go.
Status lockAt(const Folder& folder, const std::string& name, Handle* out);
void unlockAt(const Folder& folder, const std::string& name, Handle handle) noexcept;

// How many files the process may have open at once, first raised to `wanted` where it is lower
// and the system lets it (POSIX: RLIMIT_NOFILE's soft limit, up to its hard limit); UINT64_MAX
// where there is no such limit (Windows: handles are bound by memory alone).
uint64_t openFilesLimit(uint64_t wanted);
// How many files the process has open now (Linux: /proc/self/fd, macOS: /dev/fd); 0 where the
// system does not tell.
uint64_t openFilesNow();

long processId();

// CPU time the calling thread has used, in nanoseconds.
uint64_t threadCpuNanoseconds();
// The cores the process may run on less the threads of the machine that run or wait to run just
// now, the caller and `ownRunning` more threads of the process's own work not counted (Linux: its
// affinity and /proc/loadavg); 0 where the system does not tell.
int coresFree(int ownRunning = 0);

// While one lives, the calling thread blocks every signal it can, so a thread started then
// inherits that: the process's signals go to its own threads, in the order they were sent.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  unsigned char saved_[128];  // the thread's earlier mask (a sigset_t where there is one)
};
// True while the process runs (also when it belongs to another user).
bool processRuns(long pid);

// Page-aligned memory; nullptr when there is none. Freed by freeAligned.
void* allocateAligned(size_t size, size_t alignment);
void freeAligned(void* p);

// 32 bits from the system's random source, for names no other process picks.
uint32_t randomBits();

// Whether c separates folders in a path on this system ('/' everywhere, '\\' too on Windows).
bool isSeparator(char c);

}  // namespace sys
}  // namespace extract
