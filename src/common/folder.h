// The folder that receives a split's outputs, held open by a handle, and the system calls made
// in it: temporaries, backups and name locks are created, renamed and removed through the handle,
// so they are found again even when the folder is moved while the split runs.
//
// Names this layer makes in an output folder (all short, so they fit wherever an output fits):
//   .extract-<pid>-<8 hex>.tmp   an output being written by process <pid>
//   .extract-<pid>-<8 hex>.bak   an earlier file of an output's name, kept while outputs are published
//   .extract-<16 hex>.lock       held (flock) by the split writing the output whose name hashes to it
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace extract {

class OutputFolder {
 public:
  // Opens the folder that holds finalPath (everything up to its last '/', or "."), and removes
  // the temporaries that processes no longer running left there. Failures are reported as
  // "Unable to create output file <finalPath>: <reason>".
  static std::shared_ptr<const OutputFolder> forOutput(const std::string& finalPath);

  explicit OutputFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& path() const { return path_; }

  // What stands at a name: 0 and the kind, or an errno value (ENOENT: nothing).
  enum class Kind { kFile, kFolder, kOther };
  int inspect(const std::string& name, Kind* kind) const;

  // Each returns 0 or an errno value; none throws.
  int createNew(const std::string& name, int* fd) const;  // exclusive create, for writing
  int link(const std::string& from, const std::string& to) const;
  int rename(const std::string& from, const std::string& to) const;  // replaces `to`
  int remove(const std::string& name) const;
  // Takes the advisory lock of a lock file, creating it: 0 and its handle, EBUSY while another
  // holds it, or an errno value. unlock removes the name and lets go.
  int lock(const std::string& name, int* fd) const;
  void unlock(const std::string& name, int fd) const noexcept;

  // True while the folder's path still leads to the folder this handle holds.
  bool stillAtPath() const;

  // Removes `.tmp` names whose process no longer runs.
  void removeLeftovers() const noexcept;

  // Removes `name` should the process exit (process.exit(), an uncaught exception) before
  // forget(name) is called; at exit no destructor runs and the work thread is not joined.
  void removeAtExit(const std::string& name) const;
  void forget(const std::string& name) const noexcept;

 private:
  int fd_;
  std::string path_;
};

// The folder part of an output path: everything up to its last '/', or "." without one; and
// the name after it.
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
  int fd_ = -1;
};

}  // namespace extract
