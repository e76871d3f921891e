/*
 * Keeps output folders open and works on names inside them: temporaries, locks, renames and
 * clean-up. OutputFolders caches opened folders by path and, where the plan asks for it, makes
 * missing ones from the base downwards, one step at a time through OutputFolder::below. Scratch
 * names carry the process number, which lets a later run remove temporaries of a process that has
 * ended. Temporaries and locks in use also stand on one process-wide list that is removed at exit;
 * a name must be forgotten before its folder is closed, because the list holds the folder's
 * handle.
 */
#include "common/folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/sys.h"

namespace extract {

namespace {

constexpr char kScratchPrefix[] = ".extract-";

// Keeps the lowest bits, four to a digit, padded with zeros: hex(0x1a2b, 8) gives 00001a2b.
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
  // For .extract-4312-00ab12cd.tmp the middle is 4312-00ab12cd, with the dash at 4 and eight
  // digits after it, so 4312 is returned. At most nine digits pass, which fits a 32-bit long.
  // Backups and locks end differently and give 0, so the sweep leaves them alone.
  if (dash == std::string::npos || dash == 0 || dash > 9 || middle.size() - dash - 1 != 8) return 0;
  const std::string pid = middle.substr(0, dash);
  if (pid.find_first_not_of("0123456789") != std::string::npos || !isHex(middle.substr(dash + 1))) return 0;
  return std::strtol(pid.c_str(), nullptr, 10);
}

// Names to remove should the process exit with splits still running. Never freed: a work thread
// may still reach it while the process exits.
struct ExitList {
  std::mutex mutex;
  std::vector<std::pair<sys::Folder, std::string>> names;  // the folder, a name in it
};

ExitList& exitList() {
  static ExitList* list = new ExitList;
  return *list;
}

void removeListedAtExit() {
  ExitList& list = exitList();
  // Held to the end: a work thread still running must not publish or create anything more.
  list.mutex.lock();
  for (const auto& [folder, name] : list.names) sys::removeAt(folder, name);
  list.names.clear();
}

// Depends on the bytes alone, so two processes writing one name arrive at the same lock name.
uint64_t nameHash(const std::string& name) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Where the last separator is ('/', and on Windows '\\' too), or npos.
size_t lastSeparator(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (sys::isSeparator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

}  // namespace

// ---- OutputFolder ----

std::string folderOf(const std::string& finalPath) {
  // The separator stays on: out/a.wav gives out/, /a.wav gives / and a bare a.wav gives a single
  // dot. OutputFolders uses these as keys.
  const size_t slash = lastSeparator(finalPath);
  return slash == std::string::npos ? "." : finalPath.substr(0, slash + 1);
}

std::string leafOf(const std::string& finalPath) {
  const size_t slash = lastSeparator(finalPath);
  return slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
}

std::shared_ptr<const OutputFolder> OutputFolder::forOutput(const std::string& finalPath) {
  sys::Folder held;
  const sys::Status opened = sys::openFolder(folderOf(finalPath), &held);
  if (!opened.ok()) throwSystemError("Unable to create output file", finalPath, opened);
  auto folder = std::make_shared<const OutputFolder>(std::move(held));
  folder->removeLeftovers();
  return folder;
}

std::shared_ptr<const OutputFolder> OutputFolder::below(std::shared_ptr<const OutputFolder> parent,
                                                       const std::string& folderPath, const std::string& finalPath,
                                                       bool durable) {
  // folderPath must end in a separator, as the keys built by walk do.
  const std::string shown = folderPath.substr(0, folderPath.size() - 1);  // without its separator
  const std::string name = leafOf(shown);
  // Throws whatever the status, so the code after a call to it can count on an open folder.
  const auto refuse = [&](const sys::Status& status) {
    if (status.errnum == ELOOP) {
      throw Error("Unable to create output file " + finalPath + ": " + shown +
                      " is a symbolic link, and outputs are not written through links",
                  ELOOP, finalPath);
    }
    if (status.errnum == ENOTDIR) {
      throw Error("Unable to make the output folder " + shown + ": a file of that name is in the way", EEXIST, shown);
    }
    throwSystemError("Unable to create output file", finalPath, status);
  };
  for (int attempt = 0;; ++attempt) {
    sys::Folder held;
    const sys::Status opened = sys::openFolderAt(parent->folder_, name, &held);
    if (opened.ok()) {
      held.path = folderPath;  // as the outputs' paths spell it
      return std::make_shared<const OutputFolder>(std::move(held));
    }
    if (opened.errnum != ENOENT) refuse(opened);
    const sys::Status made = sys::makeFolderAt(parent->folder_, name);
    if (made.errnum == EEXIST && attempt < 8) continue;  // another made it meanwhile: open that
    if (!made.ok()) throwSystemError("Unable to make the output folder", shown, made);
    const sys::Status reopened = sys::openFolderAt(parent->folder_, name, &held);
    if (!reopened.ok()) refuse(reopened);  // replaced as soon as made
    held.path = folderPath;
    // Given its parent and name, the object removes the folder again in its destructor if it is
    // still empty. It is built before the sync so that a failed sync undoes the new folder too.
    auto folder = std::make_shared<const OutputFolder>(std::move(held), parent, name);
    if (durable) {
      // The new folder's entry lives in its parent, so the parent is what gets flushed.
      const sys::Status synced = parent->sync();
      if (!synced.ok()) throwSystemError("Unable to flush output folder to the disk", parent->path(), synced);
    }
    return folder;
  }
}

// madeIn_ keeps the parent open until this has run, so nested new folders are removed from the
// deepest up.
OutputFolder::~OutputFolder() {
  sys::closeFolder(folder_);
  if (madeIn_) sys::removeFolderAt(madeIn_->folder_, madeName_);  // fails unless empty, as meant
}

// ---- OutputFolders ----

std::shared_ptr<const OutputFolder> OutputFolders::forOutput(const std::string& finalPath) {
  const std::string key = folderOf(finalPath);
  auto found = opened_.find(key);
  if (found == opened_.end()) {
    if (plan_.makeFolders) {
      // walk either throws or leaves an entry under key, so the second find succeeds.
      walk(finalPath);
      found = opened_.find(key);
    } else {
      found = opened_.emplace(key, Opened{OutputFolder::forOutput(finalPath), true}).first;
    }
  }
  Opened& opened = found->second;
  // Folders that walk merely passed through are not searched for leftovers; the sweep waits until
  // an output lands in one, and then runs once.
  if (!opened.swept) {
    opened.folder->removeLeftovers();
    opened.swept = true;
  }
  return opened.folder;
}

// Opens base as given, then each folder of finalPath below it from its parent's handle; each
// goes into opened_.
void OutputFolders::walk(const std::string& finalPath) {
  const std::string& base = plan_.base;
  const auto outside = [&] {
    throw Error("Unable to create output file " + finalPath + ": it does not lie below the output folder " + base,
                EINVAL, finalPath);
  };
  // A base that is not empty must end in a separator: with base out, the path output/a.wav would
  // pass the prefix test.
  if (finalPath.compare(0, base.size(), base) != 0 || (!base.empty() && !sys::isSeparator(base.back()))) outside();
  // Every folder one name below the last, checked before any is made.
  for (size_t from = base.size(), end = from; end < finalPath.size(); ++end) {
    if (!sys::isSeparator(finalPath[end])) continue;
    const std::string name = finalPath.substr(from, end - from);
    // With base out/, the path out/a/../b.wav is refused at its second name, before out/a is made.
    // An empty name, as in a//b, is refused too, and so is a leading separator when base is empty.
    if (name.empty() || name == "." || name == "..") outside();
    from = end + 1;
  }
  const std::string baseKey = base.empty() ? "." : base;
  auto at = opened_.find(baseKey);
  if (at == opened_.end()) {
    sys::Folder held;
    const sys::Status opened = sys::openFolder(baseKey, &held);
    if (!opened.ok()) throwSystemError("Unable to create output file", finalPath, opened);
    at = opened_.emplace(baseKey, Opened{std::make_shared<const OutputFolder>(std::move(held))}).first;
  }
  std::shared_ptr<const OutputFolder> folder = at->second.folder;
  // For out/x/y/a.wav below out/ this opens out/x/, then out/x/y/ from it, and stops at a.wav.
  // Folders already cached are reused, so outputs side by side share one handle.
  for (size_t from = base.size();;) {
    size_t end = from;
    while (end < finalPath.size() && !sys::isSeparator(finalPath[end])) ++end;
    if (end == finalPath.size()) return;  // the output's own name
    const std::string key = finalPath.substr(0, end + 1);
    at = opened_.find(key);
    if (at == opened_.end()) {
      at = opened_.emplace(key, Opened{OutputFolder::below(folder, key, finalPath, plan_.durable)}).first;
    }
    folder = at->second.folder;
    from = end + 1;
  }
}

// This and the short calls below pass on the system's status unjudged; the caller decides which
// failures are fine, such as ENOENT for a name not yet taken.
sys::Status OutputFolder::inspect(const std::string& name, Kind* kind) const { return sys::inspectAt(folder_, name, kind); }

sys::Status OutputFolder::createNew(const std::string& name, sys::Handle* handle) const {
  return sys::createNewAt(folder_, name, handle);
}

sys::Status OutputFolder::link(const std::string& from, const std::string& to) const {
  return sys::linkAt(folder_, from, to);
}

sys::Status OutputFolder::rename(const std::string& from, const std::string& to) const {
  return sys::renameAt(folder_, from, to);
}

sys::Status OutputFolder::remove(const std::string& name) const { return sys::removeAt(folder_, name); }

sys::Status OutputFolder::sync() const { return sys::syncFolder(folder_); }

bool OutputFolder::stillAtPath() const { return sys::stillAtPath(folder_); }

void OutputFolder::removeLeftovers() const noexcept {
  std::vector<std::string> names;
  // A folder that cannot be listed is left unswept, and the split goes on.
  if (!sys::listAt(folder_, &names).ok()) return;
  const long self = sys::processId();
  for (const std::string& name : names) {
    const long owner = temporaryOwner(name);
    // This process's own temporaries may belong to a split still running. If a dead owner's number
    // is in use again by another process, the file simply stays.
    if (owner > 0 && owner != self && !sys::processRuns(owner)) sys::removeAt(folder_, name);
  }
}

void OutputFolder::removeAtExit(const std::string& name) const {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(removeListedAtExit); });
  ExitList& list = exitList();
  const std::lock_guard<std::mutex> hold(list.mutex);
  list.names.emplace_back(folder_, name);
}

void OutputFolder::forget(const std::string& name) const noexcept {
  ExitList& list = exitList();
  const std::lock_guard<std::mutex> hold(list.mutex);
  for (auto it = list.names.begin(); it != list.names.end(); ++it) {
    // Both must match, as lock names can repeat from folder to folder. A name not on the list is
    // ignored.
    if (it->first.handle == folder_.handle && it->second == name) {
      list.names.erase(it);
      return;
    }
  }
}

sys::Status OutputFolder::lock(const std::string& name, sys::Handle* handle) const {
  return sys::lockAt(folder_, name, handle);
}

void OutputFolder::unlock(const std::string& name, sys::Handle handle) const noexcept {
  sys::unlockAt(folder_, name, handle);
}

std::string scratchName(const char* suffix) {
  // temporaryOwner parses this form, so the two must change together.
  return kScratchPrefix + std::to_string(sys::processId()) + "-" + hex(sys::randomBits(), 8) + suffix;
}

bool linkUnsupported(int err) {
  // ENOTSUP and EOPNOTSUPP are one value on some systems and two on others. ENOENT and EEXIST are
  // left out, since OutputFile::publish handles them itself.
  return err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EMLINK || err == EXDEV;
}

// ---- NameLock ----

NameLock::NameLock(std::shared_ptr<const OutputFolder> folder, const std::string& name, const std::string& finalPath)
    : folder_(std::move(folder)), lockName_(kScratchPrefix + hex(nameHash(name), 16) + ".lock") {
  // Two names with the same hash would share a lock, and the second would be refused as busy.
  const sys::Status locked = folder_->lock(lockName_, &fd_);
  if (locked.errnum == EBUSY) {
    throw Error("Unable to create output file " + finalPath + ": another split is writing it", EBUSY, finalPath);
  }
  if (!locked.ok()) throwSystemError("Unable to create output file", finalPath, locked);
  // Listed only once the lock is held: a refused lock belongs to another split, and its file must
  // outlive this process's exit.
  folder_->removeAtExit(lockName_);
}

NameLock::~NameLock() { release(); }

NameLock::NameLock(NameLock&& other) noexcept
    : folder_(std::move(other.folder_)), lockName_(std::move(other.lockName_)), fd_(std::exchange(other.fd_, sys::kNoHandle)) {}

NameLock& NameLock::operator=(NameLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up before the other's is taken over, or its handle would be
    // lost.
    release();
    folder_ = std::move(other.folder_);
    lockName_ = std::move(other.lockName_);
    fd_ = std::exchange(other.fd_, sys::kNoHandle);
  }
  return *this;
}

void NameLock::release() noexcept {
  if (fd_ == sys::kNoHandle) return;
  // Forgotten before unlocking: another split may take the same lock name at once, and an exit in
  // between would remove its file.
  folder_->forget(lockName_);
  folder_->unlock(lockName_, fd_);
  fd_ = sys::kNoHandle;
}

}  // namespace extract
