// The folder that receives a split's outputs, held open by a handle, and the system calls made
// in it: temporaries, backups and name locks are created, renamed and removed through the handle,
// so they are found again even when the folder is moved while the split runs (on Windows the
// names go by the folder's path, and the handle tells before publishing whether it moved).
//
// Names this layer makes in an output folder (all short, so they fit wherever an output fits):
//   .extract-<pid>-<8 hex>.tmp   an output being written by process <pid>
//   .extract-<pid>-<8 hex>.bak   an earlier file of an output's name, kept while outputs are published
//   .extract-<16 hex>.lock       held (flock; on Windows opened unshared) by the split writing the output whose name hashes to it
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/sys.h"

namespace extract {

class OutputFolder {
 public:
  // Opens the folder that holds finalPath (everything up to its last separator, or "."), and removes
  // the temporaries that processes no longer running left there. Failures are reported as
  // "Unable to create output file <finalPath>: <reason>".
  static std::shared_ptr<const OutputFolder> forOutput(const std::string& finalPath);

  explicit OutputFolder(sys::Folder folder) : folder_(std::move(folder)) {}
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& path() const { return folder_.path; }

  // What stands at a name: the kind, or the failure (ENOENT: nothing).
  using Kind = sys::Kind;
  sys::Status inspect(const std::string& name, Kind* kind) const;

  // Each returns the system's status; none throws.
  sys::Status createNew(const std::string& name, sys::Handle* handle) const;  // exclusive create, for writing
  sys::Status link(const std::string& from, const std::string& to) const;
  sys::Status rename(const std::string& from, const std::string& to) const;  // replaces `to`
  sys::Status remove(const std::string& name) const;
  // Takes the lock of a lock file, creating it: its handle, EBUSY while another holds it, or the
  // failure. unlock removes the name and lets go.
  sys::Status lock(const std::string& name, sys::Handle* handle) const;
  void unlock(const std::string& name, sys::Handle handle) const noexcept;

  // True while the folder's path still leads to the folder this handle holds.
  bool stillAtPath() const;

  // Flushes the folder's entries (names made, renamed, removed) to the disk: 0 or an errno value.
  sys::Status sync() const;

  // Removes `.tmp` names whose process no longer runs.
  void removeLeftovers() const noexcept;

  // Removes `name` should the process exit (process.exit(), an uncaught exception) before
  // forget(name) is called; at exit no destructor runs and the work thread is not joined.
  void removeAtExit(const std::string& name) const;
  void forget(const std::string& name) const noexcept;

 private:
  sys::Folder folder_;
};

// The folder part of an output path: everything up to its last separator ('/', and on Windows
// '\\' too), or "." without one; and the name after it.
std::string folderOf(const std::string& finalPath);
std::string leafOf(const std::string& finalPath);

// A fresh name of this process in the folder's own format; suffix ".tmp" or ".bak".
std::string scratchName(const char* suffix);

// True when a hard link cannot be made on this file system (FAT, exFAT, some network shares).
bool linkUnsupported(int err);

// An advisory lock on one output name, held from before its temporary is created until the
// output is published or dropped. A second split writing the same name is refused at once.
class NameLock {
 public:
  NameLock() = default;
  // Throws Error (EBUSY) "Unable to create output file <finalPath>: another split is writing
  // it", or the system's reason when the lock file cannot be made.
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
