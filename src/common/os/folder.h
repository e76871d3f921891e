// The folder that receives a split's outputs, held open by a handle, and the system calls made
// in it: temporaries, backups and name locks are created, renamed and removed through the handle,
// so they are found again even when the folder is moved while the split runs (on Windows the
// listing goes by the folder's path, and the handle tells before publishing whether it moved).
//
// Names this layer makes in an output folder (all short, so they fit wherever an output fits):
//   .extract-<pid>-<8 hex>.tmp   an output being written by process <pid> (after a rename-exchange,
//                                the earlier file of its name until the outputs are published)
//   .extract-<pid>-<8 hex>.bak   an earlier file of an output's name, kept while outputs are published
//   .extract-<16 hex>.lock       held (flock; on Windows opened unshared) by the split writing the output whose name hashes to it
// The process that made a .tmp or .bak holds it (flock; Windows: keeps it open) from its creation
// until it is renamed or removed, so that the sweep of another split, also one in another PID
// namespace or on another machine sharing the folder, can tell it from a leftover.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/os/sys.h"

namespace extract {

class OutputFolder {
 public:
  // Opens the folder that holds finalPath (everything up to its last separator, or "."), and removes
  // the temporaries that processes no longer running left there. Failures are reported as
  // "Unable to create output file <finalPath>: <reason>".
  static std::shared_ptr<const OutputFolder> forOutput(const std::string& finalPath);
  // The folder at folderPath (ending in its separator), a name in `parent`: made when missing
  // (durable: flushed into the parent at once), never entered through a link. A symbolic link
  // there is refused as "Unable to create output file <finalPath>: <folder> is a symbolic link,
  // ...", a file as "Unable to make the output folder <folder>: a file of that name is in the way".
  // No sweep: the caller sweeps the folders that take outputs.
  static std::shared_ptr<const OutputFolder> below(const std::shared_ptr<const OutputFolder>& parent,
                                                   const std::string& folderPath, const std::string& finalPath,
                                                   bool durable);

  explicit OutputFolder(sys::Folder folder) : folder_(std::move(folder)) {}
  // A folder this split made as `name` in `parent`: removed again when let go while still empty
  // (the split failed, or every output in it was left out).
  OutputFolder(sys::Folder folder, std::shared_ptr<const OutputFolder> parent, std::string name)
      : folder_(std::move(folder)), madeIn_(std::move(parent)), madeName_(std::move(name)) {}
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& path() const { return folder_.path; }

  // What stands at a name: the kind, or the failure (ENOENT: nothing).
  using Kind = sys::Kind;
  sys::Status inspect(const std::string& name, Kind* kind) const;

  // Each returns the system's status; none throws.
  sys::Status createNew(const std::string& name, sys::Handle* handle) const;     // exclusive, held (sys::createNewAt)
  sys::Status openHeld(const std::string& name, sys::Handle* handle) const;      // sys::openHeldAt
  sys::Status openUncached(const std::string& name, sys::Handle* handle) const;  // sys::openUncachedAt
  sys::Status link(const std::string& from, const std::string& to) const;
  sys::Status rename(const std::string& from, const std::string& to) const;  // replaces `to`
  sys::Status exchange(const std::string& a, const std::string& b) const;    // sys::exchangeAt
  sys::Status remove(const std::string& name) const;
  // Takes the lock of a lock file, creating it: its handle, EBUSY while another holds it, or the
  // failure. unlock removes the name and lets go.
  sys::Status lock(const std::string& name, sys::Handle* handle) const;
  void unlock(const std::string& name, sys::Handle handle) const noexcept;

  // Whether the folder's path still leads to the folder this handle holds (sys::stillAtPath).
  sys::Status stillAtPath() const;

  // Flushes the folder's entries (names made, renamed, removed) to the disk: 0 or an errno value.
  sys::Status sync() const;

  // Removes the `.tmp`, `.bak` and `.lock` names that no process holds. Where the file system has
  // no locks, a `.tmp` or `.bak` goes when its process no longer runs.
  void removeLeftovers() const noexcept;

  // Names this process holds: the sweep leaves them alone (where locks are emulated per process,
  // as on NFS, this process's own locks do not keep it out). One listed by removeAtExit is removed
  // should the process exit (process.exit(), an uncaught exception) before forget(name) is called;
  // at exit no destructor runs and the work thread is not joined.
  void removeAtExit(const std::string& name) const;
  void keepAtExit(const std::string& name) const;
  void forget(const std::string& name) const noexcept;

  // Tests only: called before each call that changes the folder's names or flushes it ("create",
  // "link", "rename", "exchange", "remove", "sync"), with the name it acts on (the first); a failure
  // it returns is returned instead of making the call. Empty: none.
  using FaultHook = std::function<sys::Status(const char* call, const std::string& name)>;
  static void setFaultHook(FaultHook hook);

 private:
  sys::Folder folder_;
  std::shared_ptr<const OutputFolder> madeIn_;  // the parent of a folder this split made, else null
  std::string madeName_;
};

// How a split's output folders are reached. With makeFolders, every output path lies below `base`
// (a folder's path ending in its separator, opened as given: the caller's own), and the folders
// between the two are walked one by one from it, made where missing, never through a link.
// Without, each output's folder is opened as its path gives it.
struct FolderPlan {
  std::string base;
  bool makeFolders = false;
  bool durable = false;  // a folder made is on the disk in its parent before anything goes in it
};

// The folders of one split's outputs: each opened, and swept of leftovers, once however its
// outputs are ordered, so that the outputs of one folder share one handle.
class OutputFolders {
 public:
  explicit OutputFolders(FolderPlan plan) : plan_(std::move(plan)) {}
  // Throws as forOutput and below do.
  std::shared_ptr<const OutputFolder> forOutput(const std::string& finalPath);

 private:
  struct Opened {
    std::shared_ptr<const OutputFolder> folder;
    bool swept = false;
  };
  void walk(const std::string& finalPath);

  FolderPlan plan_;
  std::map<std::string, Opened> opened_;  // by the folder's path as the output paths spell it
};

// The folder part of an output path: everything up to its last separator ('/', and on Windows
// '\\' too), or "." without one; and the name after it.
std::string folderOf(const std::string& finalPath);
std::string leafOf(const std::string& finalPath);

// A fresh name of this process in the folder's own format; suffix ".tmp" or ".bak".
std::string scratchName(const char* suffix);

// True when a hard link cannot be made on this file system (FAT, exFAT, some network shares).
bool linkUnsupported(int err);

// While one lives, this thread is publishing outputs: the process does not go down before it
// ends (the JavaScript exit hook, and then the handler at exit, wait for it), so that no exit
// leaves a set of outputs half renamed. Throws Cancelled once the process is exiting.
class Publishing {
 public:
  Publishing();
  ~Publishing();
  Publishing(const Publishing&) = delete;
  Publishing& operator=(const Publishing&) = delete;
};

// Lets no publishing begin from now on and waits for those under way to end: for the process's
// exit. Returns at once on a second call.
void stopPublishingForExit() noexcept;

// An advisory lock on one output name, held from before its temporary is created until the
// output is published or dropped. A second split writing the same name is refused at once.
class NameLock {
 public:
  NameLock() = default;
  // Throws Error (EBUSY) "Unable to create output file <finalPath>: another split is writing
  // it", says what stands at the lock file's name when it is not a regular file, or gives the
  // system's reason when the lock file cannot be made or opened.
  NameLock(std::shared_ptr<const OutputFolder> folder, const std::string& name, const std::string& finalPath);
  ~NameLock();
  NameLock(NameLock&& other) noexcept;
  NameLock& operator=(NameLock&& other) noexcept;
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;

 private:
  void release() noexcept;

  std::shared_ptr<const OutputFolder> folder_;
  std::string lockName_;
  sys::Handle fd_ = sys::kNoHandle;
};

}  // namespace extract
