// Files with RAII and reasons: every open, read, write and close either works or throws an Error
// that names the file and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/os/folder.h"
#include "common/os/sys.h"
#include "common/xxh64.h"

namespace extract {

class AlignedBuffer;

// A file opened for reading. `role` names it in messages ("session file", "recording file"), and
// `run` what reads it ("split", "scan"). Only a regular file opens. Its length is taken at the
// open: bytes that were there then and are no longer (the file was cut or rewritten while read)
// are an error, never a short read.
class InputFile {
 public:
  InputFile() = default;
  // Throws "Unable to open <role> <path>: ...".
  InputFile(const std::string& path, const char* role, const char* run = "split");
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool isOpen() const { return fd_ != sys::kNoHandle; }
  const std::string& path() const { return path_; }
  const char* role() const { return role_; }
  const char* run() const { return run_; }
  uint64_t size() const { return size_; }  // the file's length in bytes when it was opened
  sys::FileId id() const;                  // throws "Unable to read <role> <path>: ..."

  // Reads up to n bytes at offset; returns fewer only past the length the file had when opened.
  // Throws when the file no longer holds bytes it had then.
  size_t readAt(uint64_t offset, void* dst, size_t n) const;
  // The first offset at or after `offset` that may hold a byte other than zero (holes skipped);
  // `offset` itself where that cannot be told.
  uint64_t dataAfter(uint64_t offset) const;
  // Brings [offset, offset + length) into the system's cache; may wait for the reads.
  void readAhead(uint64_t offset, uint64_t length) const { sys::readIntoCache(fd_, offset, length); }

 private:
  sys::Handle fd_ = sys::kNoHandle;
  std::string path_;
  const char* role_ = "file";
  const char* run_ = "split";
  uint64_t size_ = 0;
};

// The error of an input that holds fewer bytes than it did when the split (or scan: `run`) began.
[[noreturn]] void throwInputShrank(const char* role, const std::string& path, const char* run);
// Throws that error unless the file holds at least the bytes it was found to hold before.
void checkInputLength(const InputFile& file, uint64_t knownBytes);

// An output file written under a temporary name in the folder of its final name. finish()
// flushes and closes it, publish() renames it over the final name; until then an earlier file of
// the final name is untouched, and the destructor of an unpublished file removes the temporary.
// From creation to destruction the output holds the lock of its final name.
class OutputFile {
 public:
  // Headers and trailers, one write each (audio goes by writeRuns); small, since a split into many
  // cuts holds thousands of outputs at once.
  static constexpr size_t kDefaultBuffer = size_t{4} << 10;
  // Files an output holds open from its creation to its end, whatever its state: its name's lock,
  // and its temporary (written, then held after finish) or, once published, the earlier file's
  // backup.
  static constexpr uint64_t kFilesHeld = 2;

  // Throws when the final name is held by another split, is a folder or anything but a regular
  // file, is longer than the system takes, or the temporary cannot be created.
  explicit OutputFile(const std::string& finalPath, size_t bufferBytes = kDefaultBuffer);
  OutputFile(std::string finalPath, std::shared_ptr<const OutputFolder> folder, size_t bufferBytes = kDefaultBuffer);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return finalPath_; }
  const OutputFolder* folder() const { return folder_.get(); }
  uint64_t bytesWritten() const { return written_; }

  // From now on every byte written is hashed (XXH64) as it is handed over, in file order: set
  // before the first write. writeRuns hashes on the thread that calls it, while its runs are
  // still in that core's cache.
  void hashWrites() { hash_.emplace(); }
  // The hash of every byte written, when hashWrites() was called.
  std::optional<uint64_t> digest() const;
  // The finished output read back from the disk (not the cache: sys::openUncachedAt) and hashed,
  // a piece of `buffer` at a time; throws "Unable to verify output file <path>: ..." when it
  // cannot be read or differs from what was written. Only after finish(), with hashWrites().
  void verifyOnDisk(AlignedBuffer& buffer) const;

  void write(const void* data, size_t n);
  void writeZeros(size_t n);
  // Several runs in order, handed to the system in one gathering write (no copy through the
  // buffer): a batch's blocks of one channel.
  using Run = sys::Run;
  void writeRuns(const Run* runs, size_t count);
  void flush();
  // The output will hold at least `bytes` (from its start): the file system may set that space
  // aside at once rather than block by block as the writes come. Never more than it will hold,
  // since space set aside past the end stays taken. Not for a durable output: ext4 marks space
  // set aside as unwritten and converts it as each write reaches the disk, which made durable
  // splits 8-10 % slower than letting it allocate at writeback.
  void reserve(uint64_t bytes);
  // Asks the system to start writing what has been written so far to the disk, in pieces of a
  // few MB, without waiting for it: a durable output's final flush then finds little left to do.
  void startWriteback();
  void finish(bool durable = false);  // flush (durable: to the disk too) and close; throws on any failure

  // Throws unless publish() can go ahead: the folder is still where its path says (else
  // "its folder was moved or removed during the split", ENOENT, or why its path cannot be looked
  // up), and the final name is free or a regular file.
  void checkPublishable() const;
  // Renames over the final name (after finish), keeping an earlier file of that name under a
  // backup name until dropBackup(); revert() puts it back (or removes the output when there was
  // none). An output published and never reverted drops its backup when destroyed. The name
  // holds the earlier file or the output at every instant: the backup is a hard link made
  // before the rename, or where the file system has none (FAT, exFAT; another user's file under
  // fs.protected_hardlinks), the earlier file itself swapped out by a rename-exchange, or else a
  // copy of it made before the rename.
  void publish();
  void revert() noexcept;
  void dropBackup() noexcept;
  // commitOutputs removes this output instead of publishing it (a silent channel left out).
  void discardAtCommit() { discardAtCommit_ = true; }
  bool discardsAtCommit() const { return discardAtCommit_; }

 private:
  void checkReplaceable(const char* what) const;
  void writeAll(const uint8_t* data, size_t n);
  void writeOut(const Run* runs, size_t count);
  void discard() noexcept;
  bool keepEarlierFile();
  void removeBackup() noexcept;   // removes the backup name and lets go of it
  void releaseBackup() noexcept;  // lets go of the backup's handle

  std::string finalPath_;
  std::shared_ptr<const OutputFolder> folder_;
  std::string name_;        // the final name in the folder
  std::string tempName_;    // the temporary's name in the folder
  std::string backupName_;  // the earlier file's name while publishing, or empty
  NameLock lock_;
  sys::Handle fd_ = sys::kNoHandle;
  sys::Handle held_ = sys::kNoHandle;        // after finish(), holds the temporary until it is published or removed
  sys::Handle backupHeld_ = sys::kNoHandle;  // holds the backup (where it could be had) until it goes
  uint64_t position_ = 0;                    // where the next write goes
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  uint64_t writebackFrom_ = 0;  // where the next startWriteback() begins
  bool published_ = false;
  bool discardAtCommit_ = false;
  std::optional<Xxh64> hash_;

  friend void commitOutputs(std::vector<OutputFile>& outputs, const std::function<void()>& beforePublish, bool durable,
                            bool verify);
};

// Throws Error (EEXIST) "Unable to create output file <path>: it would be written over the input
// file <input>" when a final path names one of the inputs, the open ones or those read by path
// already (a recording's log): the same file, also under another name (a hard link). A symbolic
// link at the final path is none of them: publishing replaces the link, never what it leads to.
void refuseOutputsOverInputs(const std::vector<std::string>& finalPaths, const std::vector<InputFile>& inputs,
                             const std::vector<std::string>& readInputs);

// One output per final path; the outputs of one folder share its handle, opened and swept once.
// Folders made for them (plan.makeFolders) go again, deepest first, when the outputs are let go
// and nothing is left in them. Before anything is made, throws Error when a path is longer than
// the system takes (sys::pathFits, ENAMETOOLONG) or when the outputs would need more files open
// at once than the process may have (sys::openFilesLimit, EMFILE).
std::vector<OutputFile> createOutputs(const std::vector<std::string>& finalPaths, const FolderPlan& plan = {});

// Finishes every output, calls beforePublish (which may throw to stop the call), then publishes
// them all or none: every name is checked before the first rename, and when a rename fails the
// outputs already published are reverted, so a failed call leaves every earlier file as it was.
// Those marked discardAtCommit are removed instead, once the others are published. Durable: every
// output is on the disk before it is renamed, and its folder after the renames and before any
// backup is dropped (a folder that cannot be flushed reverts them all), so that a power cut after
// the return loses nothing. Once the renames begin they end, or are reverted, before the process
// exits (Publishing). Verify (outputs that hash their writes): each is flushed to the disk, and
// after beforePublish read back from it and compared (verifyOnDisk) before any name is replaced.
void commitOutputs(std::vector<OutputFile>& outputs, const std::function<void()>& beforePublish = {},
                   bool durable = false, bool verify = false);

// A zero-filled, page-aligned byte buffer (aligned reads from the page cache are much faster).
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(size_t size);  // throws Error (ENOMEM) when it cannot be had
  ~AlignedBuffer();
  AlignedBuffer(AlignedBuffer&& other) noexcept;
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace extract
