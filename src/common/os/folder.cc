#include "common/os/folder.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/os/sys.h"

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

// The process that made a scratch file, from ".extract-<pid>-<8 hex>.tmp" (or ".bak"); 0 for any
// other name.
long scratchOwner(const std::string& name) {
  const std::string prefix = kScratchPrefix;
  constexpr size_t kSuffix = 4;  // ".tmp", ".bak"
  if (name.size() <= prefix.size() + kSuffix || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string suffix = name.substr(name.size() - kSuffix);
  if (suffix != ".tmp" && suffix != ".bak") return 0;
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix);
  const size_t dash = middle.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 9 || middle.size() - dash - 1 != 8) return 0;
  const std::string pid = middle.substr(0, dash);
  if (pid.find_first_not_of("0123456789") != std::string::npos || !isHex(middle.substr(dash + 1))) return 0;
  return std::strtol(pid.c_str(), nullptr, 10);
}

// ".extract-<16 hex>.lock"
bool isLockName(const std::string& name) {
  const std::string prefix = kScratchPrefix;
  const std::string suffix = ".lock";
  return name.size() == prefix.size() + 16 + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && isHex(name.substr(prefix.size(), 16));
}

// Names this process holds, in every folder; those marked are removed should the process exit
// with splits still running. Never freed: a work thread may still reach it while the process exits.
struct HeldName {
  sys::Folder folder;
  std::string name;
  bool removeAtExit;
};
struct ExitList {
  std::mutex mutex;
  std::vector<HeldName> names;
};

ExitList& exitList() {
  static ExitList* list = new ExitList;
  return *list;
}

bool heldHere(const std::string& name) {
  ExitList& list = exitList();
  const std::lock_guard<std::mutex> hold(list.mutex);
  for (const HeldName& held : list.names) {
    if (held.name == name) return true;  // the random part makes a name of another folder unlikely
  }
  return false;
}

void listHeld(const sys::Folder& folder, const std::string& name, bool removeAtExit);

// Publishing under way, and whether the process is exiting. Never freed, as the list.
struct PublishGate {
  std::mutex mutex;
  std::condition_variable idle;
  int active = 0;
  bool exiting = false;
};

PublishGate& publishGate() {
  static PublishGate* gate = new PublishGate;
  return *gate;
}

void removeListedAtExit() {
#ifndef _WIN32
  // Windows has ended the other threads by the time an addon's exit handlers run: a publish they
  // left is beyond help, and waiting for it would never end. (The JavaScript exit hook waited.)
  stopPublishingForExit();
#endif
  ExitList& list = exitList();
  // Held to the end: a work thread still running must not create anything more.
  list.mutex.lock();
  for (const HeldName& held : list.names) {
    if (held.removeAtExit) sys::removeAt(held.folder, held.name);
  }
  list.names.clear();
}

OutputFolder::FaultHook& faultHook() {
  static auto* hook = new OutputFolder::FaultHook;  // never freed, as the list
  return *hook;
}

// The test's failure for a call, or none.
bool injected(const char* call, const std::string& name, sys::Status* status) {
  const OutputFolder::FaultHook& hook = faultHook();
  if (!hook) return false;
  *status = hook(call, name);
  return !status->ok();
}

uint64_t nameHash(const std::string& name) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  for (const char c : name) {
    h ^= static_cast<uint8_t>(c);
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

std::shared_ptr<const OutputFolder> OutputFolder::below(const std::shared_ptr<const OutputFolder>& parent,
                                                        const std::string& folderPath, const std::string& finalPath,
                                                        bool durable) {
  const std::string shown = folderPath.substr(0, folderPath.size() - 1);  // without its separator
  const std::string name = leafOf(shown);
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
    auto folder = std::make_shared<const OutputFolder>(std::move(held), parent, name);
    if (durable) {
      const sys::Status synced = parent->sync();
      if (!synced.ok()) throwSystemError("Unable to flush output folder to the disk", parent->path(), synced);
    }
    return folder;
  }
}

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
      walk(finalPath);
      found = opened_.find(key);
    } else {
      found = opened_.emplace(key, Opened{OutputFolder::forOutput(finalPath), true}).first;
    }
  }
  Opened& opened = found->second;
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
  if (finalPath.compare(0, base.size(), base) != 0 || (!base.empty() && !sys::isSeparator(base.back()))) outside();
  // Every folder one name below the last, checked before any is made.
  for (size_t from = base.size(), end = from; end < finalPath.size(); ++end) {
    if (!sys::isSeparator(finalPath[end])) continue;
    const std::string name = finalPath.substr(from, end - from);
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

sys::Status OutputFolder::inspect(const std::string& name, Kind* kind) const {
  return sys::inspectAt(folder_, name, kind);
}

sys::Status OutputFolder::createNew(const std::string& name, sys::Handle* handle) const {
  sys::Status status;
  return injected("create", name, &status) ? status : sys::createNewAt(folder_, name, handle);
}

sys::Status OutputFolder::openHeld(const std::string& name, sys::Handle* handle) const {
  return sys::openHeldAt(folder_, name, handle);
}

sys::Status OutputFolder::openUncached(const std::string& name, sys::Handle* handle) const {
  return sys::openUncachedAt(folder_, name, handle);
}

sys::Status OutputFolder::link(const std::string& from, const std::string& to) const {
  sys::Status status;
  return injected("link", from, &status) ? status : sys::linkAt(folder_, from, to);
}

sys::Status OutputFolder::rename(const std::string& from, const std::string& to) const {
  sys::Status status;
  return injected("rename", from, &status) ? status : sys::renameAt(folder_, from, to);
}

sys::Status OutputFolder::exchange(const std::string& a, const std::string& b) const {
  sys::Status status;
  return injected("exchange", a, &status) ? status : sys::exchangeAt(folder_, a, b);
}

sys::Status OutputFolder::remove(const std::string& name) const {
  sys::Status status;
  return injected("remove", name, &status) ? status : sys::removeAt(folder_, name);
}

sys::Status OutputFolder::sync() const {
  sys::Status status;
  return injected("sync", folder_.path, &status) ? status : sys::syncFolder(folder_);
}

void OutputFolder::setFaultHook(FaultHook hook) { faultHook() = std::move(hook); }

sys::Status OutputFolder::stillAtPath() const { return sys::stillAtPath(folder_); }

// A leftover goes only when no process holds it: a live split elsewhere (another PID namespace,
// another machine on a shared folder) holds its own, whatever its pid says here. A `.bak` is never
// the only copy of a name's file (the name holds the earlier file or its replacement at every
// instant), so one left by a run that died is removed, not put back: putting it back could replace
// what a later run published under that name.
void OutputFolder::removeLeftovers() const noexcept {
  std::vector<std::string> names;
  if (!sys::listAt(folder_, &names).ok()) return;
  const long self = sys::processId();
  for (const std::string& name : names) {
    const long owner = scratchOwner(name);
    if ((owner == 0 && !isLockName(name)) || heldHere(name)) continue;
    const sys::Status removed = sys::removeUnheldAt(folder_, name);
    // Without locks only the pid is left to go by (and a lock file means nothing there). A name
    // of this process's own pid that it does not hold is a dead predecessor's (a container's
    // first process has the same pid each time).
    if (removed.errnum == ENOLCK && owner > 0 && (owner == self || !sys::processRuns(owner))) {
      sys::removeAt(folder_, name);
    }
  }
}

void OutputFolder::removeAtExit(const std::string& name) const { listHeld(folder_, name, true); }

void OutputFolder::keepAtExit(const std::string& name) const { listHeld(folder_, name, false); }

void OutputFolder::forget(const std::string& name) const noexcept {
  ExitList& list = exitList();
  const std::lock_guard<std::mutex> hold(list.mutex);
  for (auto it = list.names.begin(); it != list.names.end(); ++it) {
    if (it->folder.handle == folder_.handle && it->name == name) {
      list.names.erase(it);
      return;
    }
  }
}

namespace {

void listHeld(const sys::Folder& folder, const std::string& name, bool removeAtExit) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(removeListedAtExit); });
  ExitList& list = exitList();
  const std::lock_guard<std::mutex> hold(list.mutex);
  list.names.push_back(HeldName{folder, name, removeAtExit});
}

}  // namespace

// ---- Publishing ----

Publishing::Publishing() {
  PublishGate& gate = publishGate();
  const std::lock_guard<std::mutex> hold(gate.mutex);
  if (gate.exiting) throw Cancelled();
  ++gate.active;
}

Publishing::~Publishing() {
  PublishGate& gate = publishGate();
  {
    const std::lock_guard<std::mutex> hold(gate.mutex);
    --gate.active;
  }
  gate.idle.notify_all();
}

void stopPublishingForExit() noexcept {
  PublishGate& gate = publishGate();
  std::unique_lock<std::mutex> hold(gate.mutex);
  gate.exiting = true;
  gate.idle.wait(hold, [&] { return gate.active == 0; });
}

sys::Status OutputFolder::lock(const std::string& name, sys::Handle* handle) const {
  return sys::lockAt(folder_, name, handle);
}

void OutputFolder::unlock(const std::string& name, sys::Handle handle) const noexcept {
  sys::unlockAt(folder_, name, handle);
}

std::string scratchName(const char* suffix) {
  return kScratchPrefix + std::to_string(sys::processId()) + "-" + hex(sys::randomBits(), 8) + suffix;
}

bool linkUnsupported(int err) {
  return err == EPERM || sys::notSupported(err) || err == ENOSYS || err == EMLINK || err == EXDEV;
}

// ---- NameLock ----

NameLock::NameLock(std::shared_ptr<const OutputFolder> folder, const std::string& name, const std::string& finalPath)
    : folder_(std::move(folder)), lockName_(kScratchPrefix + hex(nameHash(name), 16) + ".lock") {
  folder_->removeAtExit(lockName_);  // before it is made: the sweep of a split of this process leaves it alone
  const sys::Status locked = folder_->lock(lockName_, &fd_);
  if (locked.ok()) return;
  folder_->forget(lockName_);
  const std::string what = "Unable to create output file " + finalPath + ": ";
  if (locked.errnum == EBUSY) throw Error(what + "another split is writing it", EBUSY, finalPath);
  if (locked.errnum == ELOOP)
    throw Error(what + "its lock file " + lockName_ + " is a symbolic link", ELOOP, finalPath);
  if (locked.errnum == EEXIST) {
    throw Error(what + "its lock file " + lockName_ + " is not a regular file", EEXIST, finalPath);
  }
  // A lock file that is there but may not be opened (another user's, made private) is not the
  // folder's fault: say which file.
  OutputFolder::Kind kind = OutputFolder::Kind::kFile;
  if ((locked.errnum == EACCES || locked.errnum == EPERM) && folder_->inspect(lockName_, &kind).ok()) {
    throw Error(what + "its lock file " + lockName_ + " cannot be opened: " + sys::reason(locked), locked.errnum,
                finalPath);
  }
  throwSystemError("Unable to create output file", finalPath, locked);
}

NameLock::~NameLock() { release(); }

NameLock::NameLock(NameLock&& other) noexcept
    : folder_(std::move(other.folder_)),
      lockName_(std::move(other.lockName_)),
      fd_(std::exchange(other.fd_, sys::kNoHandle)) {}

NameLock& NameLock::operator=(NameLock&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    lockName_ = std::move(other.lockName_);
    fd_ = std::exchange(other.fd_, sys::kNoHandle);
  }
  return *this;
}

void NameLock::release() noexcept {
  if (fd_ == sys::kNoHandle) return;
  folder_->forget(lockName_);
  folder_->unlock(lockName_, fd_);
  fd_ = sys::kNoHandle;
}

}  // namespace extract
