// The system layer on POSIX systems (Linux, macOS): descriptors, pread, pwritev, the *at calls
// through a folder's descriptor, flock.
#include "common/os/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>    // SYS_renameat2, syscall
#include <sys/sysmacros.h>  // major, minor
#endif
#if defined(__APPLE__)
#include <stdio.h>  // renameatx_np
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace extract {
namespace sys {

namespace {

Status lastError() { return Status{errno, static_cast<unsigned long>(errno)}; }

// strerror_r comes in a GNU form (returns char*) and an XSI form (returns int); overloads pick
// whichever the C library declares.
[[maybe_unused]] const char* reasonFrom(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* reasonFrom(const char* result, const char*) { return result; }

int descriptor(Handle handle) { return static_cast<int>(handle); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// flock is not offered by every file system; there the name is written unlocked.
bool lockUnsupported(int err) { return err == ENOLCK || notSupported(err) || err == ENOSYS || err == EINVAL; }

int openAt(int at, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Takes the file's flock without waiting: 0, EWOULDBLOCK while another holds it, or the failure.
// Where flock is emulated by byte-range locks (NFS) an exclusive lock needs a descriptor open for
// writing: a read-only one is opened again for writing then, replacing *fd.
int lockNow(int at, const std::string& name, int* fd) {
  for (bool reopened = false;; reopened = true) {
    int locked;
    do {
      locked = ::flock(*fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) return 0;
    const int err = errno;
    if (err != EBADF || reopened) return err;
    const int writable = openAt(at, name, O_RDWR | O_NONBLOCK);
    if (writable < 0) return err;
    ::close(*fd);
    *fd = writable;
  }
}

// True while the name in the folder still leads to the open file.
bool nameLeadsTo(int at, const std::string& name, int fd) {
  struct stat held;
  struct stat named;
  return ::fstat(fd, &held) == 0 && ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(held, named);
}

// Opens an existing file that should be a regular one, for reading, without following a link
// and without blocking on a FIFO: ELOOP for a symbolic link, EEXIST for anything else.
Status openRegularAt(int at, const std::string& name, int* out) {
  struct stat st;
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
  if (S_ISLNK(st.st_mode)) return fromErrno(ELOOP);
  if (!S_ISREG(st.st_mode)) return fromErrno(EEXIST);  // never opened: a device may act on it
  const int fd = openAt(at, name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return errno == EMLINK ? fromErrno(ELOOP) : lastError();  // EMLINK: the BSDs' O_NOFOLLOW
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fromErrno(EEXIST);
  }
  *out = fd;
  return {};
}

}  // namespace

Status fromErrno(int errnum) { return Status{errnum, static_cast<unsigned long>(errnum)}; }

std::string reason(const Status& status) {
  if (status.errnum == kNotRegularFile) return kNotRegularFileReason;
  const int errnum = static_cast<int>(status.code ? status.code : static_cast<unsigned long>(status.errnum));
  char buffer[256] = {0};
  const char* text = reasonFrom(strerror_r(errnum, buffer, sizeof buffer), buffer);
  return text ? std::string(text) : "Unknown error " + std::to_string(errnum);
}

Status openRead(const std::string& path, Handle* out) {
  // O_NONBLOCK: a FIFO without a writer would block the open for good. It matters to nothing but
  // such files, and is taken off again once the file is known to be regular. O_NOCTTY: a terminal
  // named here must not become the process's own.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lastError();
  struct stat st;
  Status refused;
  if (::fstat(fd, &st) != 0) {
    refused = lastError();
  } else if (S_ISDIR(st.st_mode)) {
    refused = fromErrno(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    refused = Status{kNotRegularFile, 0};  // a FIFO, a device, a socket: reads that block or never end
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refused = lastError();
  }
  if (!refused.ok()) {
    ::close(fd);
    return refused;
  }
  *out = fd;
  return {};
}

Status close(Handle handle) {
  // After EINTR the descriptor is gone all the same (Linux, macOS): nothing to retry.
  if (::close(descriptor(handle)) != 0 && errno != EINTR) return lastError();
  return {};
}

Status fileSize(Handle handle, uint64_t* size) {
  struct stat st;
  if (::fstat(descriptor(handle), &st) != 0) return lastError();
  *size = static_cast<uint64_t>(st.st_size);
  return {};
}

namespace {

FileId idOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

Status fileId(Handle handle, FileId* id) {
  struct stat st;
  if (::fstat(descriptor(handle), &st) != 0) return lastError();
  *id = idOf(st);
  return {};
}

Status fileIdOf(const std::string& path, bool throughLink, FileId* id) {
  struct stat st;
  if (::fstatat(AT_FDCWD, path.c_str(), &st, throughLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return lastError();
  *id = idOf(st);
  return {};
}

Status readAt(Handle handle, uint64_t offset, void* dst, size_t n, size_t* got) {
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n) {
    if (offset + done > static_cast<uint64_t>(INT64_MAX)) break;  // beyond any file: end of data
    const ssize_t r = ::pread(descriptor(handle), out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return lastError();
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return {};
}

Status dataAfter(Handle handle, uint64_t from, uint64_t* at) {
  *at = from;
#ifdef SEEK_DATA
  if (from > static_cast<uint64_t>(INT64_MAX)) return {};
  // Moves the descriptor's position, which nothing here reads by: every read is positional.
  const off_t found = ::lseek(descriptor(handle), static_cast<off_t>(from), SEEK_DATA);
  if (found >= 0) {
    *at = static_cast<uint64_t>(found);
  } else if (errno == ENXIO) {  // a hole to the end, or `from` is past the end
    struct stat st;
    if (::fstat(descriptor(handle), &st) != 0) return lastError();
    if (static_cast<uint64_t>(st.st_size) > from) *at = static_cast<uint64_t>(st.st_size);
  } else if (errno != EINVAL && !notSupported(errno)) {
    return lastError();
  }
#else
  (void)handle;
#endif
  return {};
}

#if defined(__linux__)
namespace {

// The calling thread's own open of the file behind a descriptor, and whether the device it lies
// on seeks between streams, both found when the thread first reads ahead in that file. The system
// keeps its read-ahead state per open file: reads of one thread through a descriptor of its own
// look sequential to it, where reads of many threads through one look random.
class OwnDescriptor {
 public:
  OwnDescriptor() = default;
  ~OwnDescriptor() { drop(); }
  OwnDescriptor(const OwnDescriptor&) = delete;
  OwnDescriptor& operator=(const OwnDescriptor&) = delete;

  // The thread's own descriptor of what `fd` is open on, or `fd` itself when it cannot be opened.
  int of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fd;
    if (!known_ || st.st_dev != dev_ || st.st_ino != ino_) {
      drop();
      known_ = true;
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      seeks_ = rotatingScsiDisk("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                std::to_string(minor(st.st_dev)));
      const int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
      struct stat ownSt;
      if (own >= 0 && ::fstat(own, &ownSt) == 0 && ownSt.st_dev == st.st_dev && ownSt.st_ino == st.st_ino) {
        fd_ = own;
      } else if (own >= 0) {
        ::close(own);
      }
    }
    return fd_ >= 0 ? fd_ : fd;
  }
  // Whether the device of the file last given to of() reads one stream well and several only by
  // seeking: a disk that rotates behind a SCSI queue (SATA and USB disks, most USB card readers).
  // Virtual disks say they rotate too, but have no SCSI queue.
  bool seeks() const { return seeks_; }

 private:
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  bool known_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool seeks_ = false;
};

// Whether [offset, offset + length) is in the system's cache already. Asked by cachestat (Linux
// 6.5; its number is the same on every architecture), which neither reads (a read, even one that
// must not wait, sets the system's read-ahead going) nor maps (an unmap interrupts every core the
// process runs on); before it, by a read of the first byte that must not wait.
bool cachedAlready(int fd, uint64_t offset, uint64_t length) {
  struct Range {
    uint64_t offset;
    uint64_t length;
  };
  struct Counts {
    uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
  };
  constexpr long kCachestat = 451;
  static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const Range range{offset, length};
  Counts counts{};
  if (::syscall(kCachestat, fd, &range, &counts, 0) == 0) {
    return counts.cached >= (offset + length + page - 1) / page - offset / page;
  }
#if defined(RWF_NOWAIT)
  uint8_t first = 0;
  iovec probe{&first, 1};
  return ::preadv2(fd, &probe, 1, static_cast<off_t>(offset), RWF_NOWAIT) == 1;
#else
  return false;
#endif
}

}  // namespace

bool rotatingScsiDisk(const std::string& blockDir) {
  const auto firstByte = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '\0';
    char c = '\0';
    if (::read(fd, &c, 1) != 1) c = '\0';
    ::close(fd);
    return c;
  };
  struct stat st;
  const std::string disk = ::stat((blockDir + "/partition").c_str(), &st) == 0 ? blockDir + "/.." : blockDir;
  return firstByte(disk + "/queue/rotational") == '1' && firstByte(disk + "/device/queue_depth") != '\0';
}
#endif

void readIntoCache(Handle handle, uint64_t offset, uint64_t length) {
  if (offset > static_cast<uint64_t>(INT64_MAX) || length == 0) return;
  length = std::min<uint64_t>(length, static_cast<uint64_t>(INT64_MAX) - offset);
#if defined(__APPLE__)
  radvisory advice{static_cast<off_t>(offset), static_cast<int>(std::min<uint64_t>(length, INT_MAX))};
  ::fcntl(descriptor(handle), F_RDADVISE, &advice);
#elif defined(__linux__)
  thread_local OwnDescriptor own;
  const int fd = own.of(descriptor(handle));
  if (cachedAlready(fd, offset, length)) return;  // a warm input: nothing to copy
  // Read, not advised: the system's read-ahead behind a sequential reader fills the cache in
  // large pieces, where WILLNEED fills it a page at a time (about 1 s of one core for 3.7 GB,
  // which held a cold read near 3 GB/s on a virtio disk). A range is read whole once any of it
  // is missing: skipping what the system's read-ahead has under way would end its sequence.
  constexpr size_t kPiece = size_t{1} << 20;
  // One range at a time on a disk that seeks: each is read in order whole, and the threads that
  // read ahead take turns.
  static std::mutex oneStream;
  std::unique_lock<std::mutex> turn(oneStream, std::defer_lock);
  if (own.seeks()) turn.lock();
  thread_local std::unique_ptr<uint8_t[]> scratch;
  if (!scratch) scratch.reset(new (std::nothrow) uint8_t[kPiece]);
  if (!scratch) return;
  for (uint64_t done = 0; done < length && !readsIntoCacheStopped(); done += kPiece) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, length - done));
    ssize_t r = 0;
    do {
      r = ::pread(fd, scratch.get(), n, static_cast<off_t>(offset + done));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return;  // only advice: the fills' own reads report what is wrong
  }
#else
  (void)handle;
#endif
}

Status writeAt(Handle handle, uint64_t offset, const Run* runs, size_t count) {
  constexpr size_t kMaxVectors = 64;  // well inside every system's IOV_MAX
  iovec vectors[kMaxVectors];
  size_t next = 0;  // first run not yet handed over whole
  size_t skip = 0;  // bytes of runs[next] already written
  while (next < count) {
    size_t n = 0;
    size_t bytes = 0;
    for (; n < kMaxVectors && next + n < count; ++n) {
      const Run& run = runs[next + n];
      const size_t from = n == 0 ? skip : 0;
      vectors[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(run.data) + from);
      vectors[n].iov_len = run.size - from;
      bytes += run.size - from;
    }
#if defined(__APPLE__)
    // pwritev needs macOS 11; output files are written front to back, so the position serves.
    if (::lseek(descriptor(handle), static_cast<off_t>(offset), SEEK_SET) < 0) return lastError();
    const ssize_t r = ::writev(descriptor(handle), vectors, static_cast<int>(n));
#else
    const ssize_t r = ::pwritev(descriptor(handle), vectors, static_cast<int>(n), static_cast<off_t>(offset));
#endif
    if (r < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (r == 0 && bytes > 0) return fromErrno(EIO);
    // Skip what went out and go on with the rest.
    size_t done = static_cast<size_t>(r);
    offset += done;
    while (next < count && done >= runs[next].size - skip) {
      done -= runs[next].size - skip;
      skip = 0;
      ++next;
    }
    skip += done;
  }
  return {};
}

Status syncData(Handle handle) {
  for (;;) {
#if defined(__APPLE__)
    const int r = ::fsync(descriptor(handle));  // macOS has no fdatasync; fsync is its call for this
#else
    const int r = ::fdatasync(descriptor(handle));
#endif
    if (r == 0) return {};
    if (errno != EINTR) return lastError();
  }
}

void reserveSpace(Handle handle, uint64_t bytes) {
#if defined(__linux__)
  // All but the block that holds the last byte. At a file's last close ext4 drops its block
  // preallocation under the lock that writeback takes to mark set-aside blocks written, unless a
  // block of the file still waits for delayed allocation; mounted with `discard`, writeback holds
  // that lock through synchronous discards, and closing 32 outputs just written took up to 0.15 s.
  struct stat st {};
  const uint64_t block =
      ::fstat(descriptor(handle), &st) == 0 && st.st_blksize > 0 ? static_cast<uint64_t>(st.st_blksize) : 4096;
  const uint64_t reserved = bytes > 0 ? (bytes - 1) / block * block : 0;
  if (reserved > 0 && reserved <= static_cast<uint64_t>(INT64_MAX)) {
    ::fallocate(descriptor(handle), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(reserved));
  }
#else
  (void)handle;
  (void)bytes;
#endif
}

void startWriteback(Handle handle, uint64_t offset, uint64_t length) {
#if defined(__linux__)
  ::sync_file_range(descriptor(handle), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)handle;
  (void)offset;
  (void)length;
#endif
}

Status openFolder(const std::string& path, Folder* out) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
#ifdef O_PATH
  // A folder one may write to but not list still takes outputs.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  if (fd < 0) return lastError();
  out->handle = fd;
  out->path = path;
  return {};
}

Status openFolderAt(const Folder& parent, const std::string& name, Folder* out) {
  const int at = descriptor(parent.handle);
  int fd;
  do {
    fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
#endif
  if (fd < 0) {
    const Status failure = lastError();
    // Systems differ in what O_NOFOLLOW | O_DIRECTORY answers for a link (ELOOP, ENOTDIR, EMLINK):
    // what stands at the name tells.
    struct stat st;
    if (failure.errnum != ENOENT && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return fromErrno(ELOOP);
      if (!S_ISDIR(st.st_mode)) return fromErrno(ENOTDIR);
    }
    return failure;
  }
  out->handle = fd;
  out->path = (parent.path == "." ? std::string() : parent.path) + name + '/';
  return {};
}

Status makeFolderAt(const Folder& parent, const std::string& name) {
  if (::mkdirat(descriptor(parent.handle), name.c_str(), 0777) != 0) return lastError();
  return {};
}

Status removeFolderAt(const Folder& parent, const std::string& name) {
  if (::unlinkat(descriptor(parent.handle), name.c_str(), AT_REMOVEDIR) != 0) return lastError();
  return {};
}

void closeFolder(Folder& folder) {
  if (folder.handle != kNoHandle) ::close(descriptor(folder.handle));
  folder.handle = kNoHandle;
}

Status stillAtPath(const Folder& folder) {
  struct stat held;
  struct stat named;
  if (::fstat(descriptor(folder.handle), &held) != 0 || ::stat(folder.path.c_str(), &named) != 0) return lastError();
  return sameFile(held, named) ? Status{} : fromErrno(ENOENT);
}

Status pathFits(const std::string& path) { return path.size() < PATH_MAX ? Status{} : fromErrno(ENAMETOOLONG); }

Status syncFolder(const Folder& folder) {
  while (::fsync(descriptor(folder.handle)) != 0) {
    if (errno == EINTR) continue;
    // Some file systems keep no folder data of their own to flush (EINVAL); a folder this process
    // may not read is held by a path-only handle, which cannot be flushed (EBADF).
    if (errno == EINVAL || errno == EBADF) return {};
    return lastError();
  }
  return {};
}

Status inspectAt(const Folder& folder, const std::string& name, Kind* kind) {
  struct stat st;
  if (::fstatat(descriptor(folder.handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
  *kind = S_ISREG(st.st_mode) ? Kind::kFile : S_ISDIR(st.st_mode) ? Kind::kFolder : Kind::kOther;
  return {};
}

Status createNewAt(const Folder& folder, const std::string& name, Handle* out) {
  const int at = descriptor(folder.handle);
  int fd = openAt(at, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return lastError();
  const int err = lockNow(at, name, &fd);
  // A sweep that found the name before the lock was taken holds it now, or has removed it.
  if (err == EWOULDBLOCK || (err == 0 && !nameLeadsTo(at, name, fd))) {
    ::close(fd);
    return fromErrno(EEXIST);
  }
  if (err != 0 && !lockUnsupported(err)) {
    ::unlinkat(at, name.c_str(), 0);
    ::close(fd);
    return fromErrno(err);
  }
  *out = fd;
  return {};
}

Status duplicate(Handle handle, Handle* out) {
  const int fd = ::fcntl(descriptor(handle), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return lastError();
  *out = fd;
  return {};
}

Status openHeldAt(const Folder& folder, const std::string& name, Handle* out) {
  const int at = descriptor(folder.handle);
  int fd = -1;
  const Status opened = openRegularAt(at, name, &fd);
  if (!opened.ok()) return opened;
  lockNow(at, name, &fd);  // best effort: a file another holds (or no lock here) is read all the same
  *out = fd;
  return {};
}

Status openUncachedAt(const Folder& folder, const std::string& name, Handle* out) {
  int fd = -1;
  const Status opened = openRegularAt(descriptor(folder.handle), name, &fd);
  if (!opened.ok()) return opened;
#if defined(F_NOCACHE)
  ::fcntl(fd, F_NOCACHE, 1);
#elif defined(POSIX_FADV_DONTNEED)
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  *out = fd;
  return {};
}

Status copyAll(Handle from, Handle to) {
  const int in = descriptor(from);
  const int out = descriptor(to);
  off_t done = 0;
#if defined(__linux__)
  // In the kernel, without a round trip through this process's memory.
  for (;;) {
    off_t inAt = done;
    off_t outAt = done;
    const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, size_t{1} << 30, 0);
    if (n == 0) return {};
    if (n > 0) {
      done += n;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && !notSupported(errno)) return lastError();
    break;  // not between these files: by hand
  }
#endif
  constexpr size_t kPiece = size_t{1} << 20;
  void* buffer = std::malloc(kPiece);
  if (buffer == nullptr) return fromErrno(ENOMEM);
  Status status;
  for (;;) {
    const ssize_t n = ::pread(in, buffer, kPiece, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) status = lastError();
      break;
    }
    const Run run{buffer, static_cast<size_t>(n)};
    status = writeAt(to, static_cast<uint64_t>(done), &run, 1);
    if (!status.ok()) break;
    done += n;
  }
  std::free(buffer);
  return status;
}

Status linkAt(const Folder& folder, const std::string& from, const std::string& to) {
  const int at = descriptor(folder.handle);
  if (::linkat(at, from.c_str(), at, to.c_str(), 0) != 0) return lastError();
  return {};
}

Status renameAt(const Folder& folder, const std::string& from, const std::string& to) {
  const int at = descriptor(folder.handle);
  if (::renameat(at, from.c_str(), at, to.c_str()) != 0) return lastError();
  return {};
}

Status exchangeAt(const Folder& folder, const std::string& a, const std::string& b) {
  const int at = descriptor(folder.handle);
#if defined(__linux__) && defined(SYS_renameat2)
  constexpr unsigned kRenameExchange = 1u << 1;  // RENAME_EXCHANGE, which older C libraries do not name
  if (::syscall(SYS_renameat2, at, a.c_str(), at, b.c_str(), kRenameExchange) != 0) return lastError();
  return {};
#elif defined(__APPLE__)
  if (::renameatx_np(at, a.c_str(), at, b.c_str(), RENAME_SWAP) != 0) return lastError();
  return {};
#else
  (void)at;
  (void)a;
  (void)b;
  return fromErrno(ENOSYS);
#endif
}

Status removeUnheldAt(const Folder& folder, const std::string& name) {
  const int at = descriptor(folder.handle);
  int fd = -1;
  const Status opened = openRegularAt(at, name, &fd);
  if (!opened.ok()) return opened;
  const int err = lockNow(at, name, &fd);
  Status status;
  if (err == EWOULDBLOCK) {
    status = fromErrno(EBUSY);
  } else if (err != 0) {
    status = fromErrno(lockUnsupported(err) ? ENOLCK : err);
  } else if (nameLeadsTo(at, name, fd) && ::unlinkat(at, name.c_str(), 0) != 0) {
    status = lastError();  // removed while held: a holder that let go since then has removed it itself
  }
  ::close(fd);
  return status;
}

Status removeAt(const Folder& folder, const std::string& name) {
  if (::unlinkat(descriptor(folder.handle), name.c_str(), 0) != 0) return lastError();
  return {};
}

Status listAt(const Folder& folder, std::vector<std::string>* names) {
  const int listing = ::dup(descriptor(folder.handle));
  if (listing < 0) return lastError();
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const Status failure = lastError();
    ::close(listing);
    return failure;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(dir);
  return {};
}

Status lockAt(const Folder& folder, const std::string& name, Handle* out) {
  const int at = descriptor(folder.handle);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Read-only is enough for flock, so a lock file another user made can be taken over; made
    // readable by all (the umask would cut that), so that this one can be in turn.
    int fd = openAt(at, name, O_RDONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      ::fchmod(fd, 0666);
    } else if (errno == EEXIST) {
      const Status opened = openRegularAt(at, name, &fd);
      if (opened.errnum == ENOENT) continue;  // its holder removed it in between
      if (!opened.ok()) return opened;
    } else {
      return lastError();
    }
    const int err = lockNow(at, name, &fd);
    if (err == EWOULDBLOCK) {
      ::close(fd);
      return fromErrno(EBUSY);
    }
    if (err != 0 && !lockUnsupported(err)) {
      ::close(fd);
      return fromErrno(err);
    }
    // The holder before us may have removed the name on release: the lock counts only on the
    // file the name still leads to.
    if (nameLeadsTo(at, name, fd)) {
      *out = fd;
      return {};
    }
    ::close(fd);
  }
  return fromErrno(EBUSY);
}

void unlockAt(const Folder& folder, const std::string& name, Handle handle) noexcept {
  ::unlinkat(descriptor(folder.handle), name.c_str(), 0);  // while still held, so no one locks a name on its way out
  ::close(descriptor(handle));
}

uint64_t openFilesLimit(uint64_t wanted) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  if (limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                      : std::min(static_cast<rlim_t>(wanted), limit.rlim_max);
    // Refused past a bound of the system's own (Linux's nr_open, macOS's maxfilesperproc): as it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t openFilesNow() {
#if defined(__linux__)
  const char* listing = "/proc/self/fd";
#elif defined(__APPLE__)
  const char* listing = "/dev/fd";
#else
  const char* listing = nullptr;
#endif
  DIR* dir = listing ? ::opendir(listing) : nullptr;
  if (dir == nullptr) return 0;
  uint64_t open = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++open;
  }
  ::closedir(dir);
  return open > 0 ? open - 1 : 0;  // the listing's own
}

long processId() { return static_cast<long>(::getpid()); }

uint64_t threadCpuNanoseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

int coresFree(int ownRunning) {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int cores = CPU_COUNT(&set);
  // "0.52 0.61 0.70 3/412 1234": the fourth field counts the runnable threads, the reader's own.
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* field = text;
  for (int spaces = 0; spaces < 3 && field != nullptr; ++spaces) {
    field = std::strchr(field, ' ');
    if (field != nullptr) ++field;
  }
  if (field == nullptr) return 0;
  const long runnable = std::strtol(field, nullptr, 10);
  if (runnable < 1) return 0;
  const long others = std::max<long>(0, runnable - 1 - std::max(0, ownRunning));
  return std::max(1, cores - static_cast<int>(std::min<long>(others, cores)));
#else
  (void)ownRunning;
  return 0;
#endif
}

static_assert(sizeof(sigset_t) <= 128, "SignalsBlocked keeps a sigset_t");

SignalsBlocked::SignalsBlocked() {
  sigset_t all;
  sigfillset(&all);  // a macro in macOS's signal.h: no :: before it
  ::pthread_sigmask(SIG_BLOCK, &all, reinterpret_cast<sigset_t*>(saved_));
}

SignalsBlocked::~SignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

bool processRuns(long pid) {
  // EPERM: it runs under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void* allocateAligned(size_t size, size_t alignment) {
  void* p = nullptr;
#ifdef MADV_HUGEPAGE
  // The channel buffers of a split (several MB) on 2 MB pages where the system allows them: each
  // batch is written and then copied into the page cache, 4 KB pages cost a translation miss
  // every 4 KB of both. At most one page's rounding is wasted; the advice is best-effort.
  constexpr size_t kHuge = size_t{2} << 20;
  if (size >= kHuge && alignment <= kHuge) {
    const size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
    if (::posix_memalign(&p, kHuge, rounded) != 0) return nullptr;
    ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
  }
#endif
  return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void freeAligned(void* p) { std::free(p); }

uint32_t randomBits() {
  uint32_t bits = 0;
  if (::getentropy(&bits, sizeof bits) != 0) {
    // Only when no random source is there at all: fall back to the time and the stack's address.
    bits = static_cast<uint32_t>(::time(nullptr)) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&bits));
  }
  return bits;
}

bool isSeparator(char c) { return c == '/'; }

}  // namespace sys
}  // namespace extract
