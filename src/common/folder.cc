#include "common/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "common/error.h"

namespace extract {

namespace {

constexpr char kScratchPrefix[] = ".extract-";

std::string hex(uint64_t bits, int digits) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(digits), '0');
  for (int k = digits - 1; k >= 0; --k, bits >>= 4) out[static_cast<size_t>(k)] = kHex[bits & 15];
  return out;
}

bool isHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return !text.empty();
}

bool processRuns(long pid) {
  // EPERM: it runs under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The process that made a temporary, from ".extract-<pid>-<8 hex>.tmp"; 0 for any other name.
long temporaryOwner(const std::string& name) {
  const std::string prefix = kScratchPrefix;
  const std::string suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return 0;
  }
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const size_t dash = middle.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 9 || middle.size() - dash - 1 != 8) return 0;
  const std::string pid = middle.substr(0, dash);
  if (pid.find_first_not_of("0123456789") != std::string::npos || !isHex(middle.substr(dash + 1))) return 0;
  return std::strtol(pid.c_str(), nullptr, 10);
}

// Names to remove should the process exit with splits still running. Never freed: a work thread
// may still reach it while the process exits.
struct ExitList {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> names;  // folder handle, name in it
};

ExitList& exitList() {
  static ExitList* list = new ExitList;
  return *list;
}

void removeListedAtExit() {
  ExitList& list = exitList();
  // Held to the end: a work thread still running must not publish or create anything more.
  list.mutex.lock();
  for (const auto& [fd, name] : list.names) ::unlinkat(fd, name.c_str(), 0);
  list.names.clear();
}

uint64_t nameHash(const std::string& name) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// flock is not offered by every file system; there the name is written unlocked, as before.
bool lockUnsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// ---- OutputFolder ----

std::string folderOf(const std::string& finalPath) {
  const size_t slash = finalPath.rfind('/');
  return slash == std::string::npos ? "." : finalPath.substr(0, slash + 1);
}

std::string leafOf(const std::string& finalPath) {
  const size_t slash = finalPath.rfind('/');
  return slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
}

std::shared_ptr<const OutputFolder> OutputFolder::forOutput(const std::string& finalPath) {
  const std::string path = folderOf(finalPath);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
#ifdef O_PATH
  // A folder one may write to but not list still takes outputs.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  if (fd < 0) throwSystemError("Unable to create output file", finalPath, errno);
  auto folder = std::make_shared<const OutputFolder>(fd, path);
  folder->removeLeftovers();
  return folder;
}

OutputFolder::~OutputFolder() { ::close(fd_); }

int OutputFolder::inspect(const std::string& name, Kind* kind) const {
  struct stat st;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  *kind = S_ISREG(st.st_mode) ? Kind::kFile : S_ISDIR(st.st_mode) ? Kind::kFolder : Kind::kOther;
  return 0;
}

int OutputFolder::createNew(const std::string& name, int* fd) const {
  do {
    *fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (*fd < 0 && errno == EINTR);
  return *fd < 0 ? errno : 0;
}

int OutputFolder::link(const std::string& from, const std::string& to) const {
  return ::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) == 0 ? 0 : errno;
}

int OutputFolder::rename(const std::string& from, const std::string& to) const {
  return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno;
}

int OutputFolder::remove(const std::string& name) const { return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno; }

bool OutputFolder::stillAtPath() const {
  struct stat held;
  struct stat named;
  return ::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && sameFile(held, named);
}

void OutputFolder::removeLeftovers() const noexcept {
  const int listing = ::dup(fd_);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const long owner = temporaryOwner(name);
    if (owner > 0 && owner != static_cast<long>(::getpid()) && !processRuns(owner)) stale.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) ::unlinkat(fd_, name.c_str(), 0);
}

void OutputFolder::removeAtExit(const std::string& name) const {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(removeListedAtExit); });
  ExitList& list = exitList();
  const std::lock_guard<std::mutex> hold(list.mutex);
  list.names.emplace_back(fd_, name);
}

void OutputFolder::forget(const std::string& name) const noexcept {
  ExitList& list = exitList();
  const std::lock_guard<std::mutex> hold(list.mutex);
  for (auto it = list.names.begin(); it != list.names.end(); ++it) {
    if (it->first == fd_ && it->second == name) {
      list.names.erase(it);
      return;
    }
  }
}

int OutputFolder::lock(const std::string& name, int* fd) const {
  for (int attempt = 0; attempt < 8; ++attempt) {
    do {
      *fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (*fd < 0 && errno == EINTR);
    if (*fd < 0) return errno;
    int locked;
    do {
      locked = ::flock(*fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    const int err = locked == 0 ? 0 : errno;
    if (err == EWOULDBLOCK) {
      ::close(*fd);
      *fd = -1;
      return EBUSY;
    }
    if (err != 0 && !lockUnsupported(err)) {
      ::close(*fd);
      *fd = -1;
      return err;
    }
    // The holder before us may have removed the name on release: the lock counts only on the
    // file the name still leads to.
    struct stat held;
    struct stat named;
    if (::fstat(*fd, &held) == 0 && ::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(held, named)) {
      return 0;
    }
    ::close(*fd);
    *fd = -1;
  }
  return EBUSY;
}

void OutputFolder::unlock(const std::string& name, int fd) const noexcept {
  ::unlinkat(fd_, name.c_str(), 0);  // while still held, so no one locks a name on its way out
  ::close(fd);
}

std::string scratchName(const char* suffix) {
  std::random_device device;
  return kScratchPrefix + std::to_string(::getpid()) + "-" + hex(device(), 8) + suffix;
}

bool linkUnsupported(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK || err == EXDEV; }

// ---- NameLock ----

NameLock::NameLock(std::shared_ptr<const OutputFolder> folder, const std::string& name, const std::string& finalPath)
    : folder_(std::move(folder)), lockName_(kScratchPrefix + hex(nameHash(name), 16) + ".lock") {
  const int err = folder_->lock(lockName_, &fd_);
  if (err == EBUSY) {
    throw Error("Unable to create output file " + finalPath + ": another split is writing it", EBUSY, finalPath);
  }
  if (err != 0) throwSystemError("Unable to create output file", finalPath, err);
  folder_->removeAtExit(lockName_);
}

NameLock::~NameLock() { release(); }

NameLock::NameLock(NameLock&& other) noexcept
    : folder_(std::move(other.folder_)), lockName_(std::move(other.lockName_)), fd_(std::exchange(other.fd_, -1)) {}

NameLock& NameLock::operator=(NameLock&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    lockName_ = std::move(other.lockName_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void NameLock::release() noexcept {
  if (fd_ < 0) return;
  folder_->forget(lockName_);
  folder_->unlock(lockName_, fd_);
  fd_ = -1;
}

}  // namespace extract
