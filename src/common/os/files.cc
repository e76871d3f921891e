#include "common/os/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/job/workers.h"
#include "common/os/sys.h"

namespace extract {

// ---- InputFile ----

InputFile::InputFile(const std::string& path, const char* role, const char* run) : path_(path), role_(role), run_(run) {
  const sys::Status opened = sys::openRead(path, &fd_);
  if (!opened.ok()) throwSystemError(std::string("Unable to open ") + role, path, opened);
  const sys::Status sized = sys::fileSize(fd_, &size_);
  if (!sized.ok()) {
    sys::close(std::exchange(fd_, sys::kNoHandle));
    throwSystemError(std::string("Unable to read ") + role, path, sized);
  }
}

InputFile::~InputFile() {
  if (fd_ != sys::kNoHandle) sys::close(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, sys::kNoHandle)),
      path_(std::move(other.path_)),
      role_(other.role_),
      run_(other.run_),
      size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ != sys::kNoHandle) sys::close(fd_);
    fd_ = std::exchange(other.fd_, sys::kNoHandle);
    path_ = std::move(other.path_);
    role_ = other.role_;
    run_ = other.run_;
    size_ = other.size_;
  }
  return *this;
}

sys::FileId InputFile::id() const {
  sys::FileId id;
  const sys::Status known = sys::fileId(fd_, &id);
  if (!known.ok()) throwSystemError(std::string("Unable to read ") + role_, path_, known);
  return id;
}

size_t InputFile::readAt(uint64_t offset, void* dst, size_t n) const {
  size_t got = 0;
  const sys::Status status = sys::readAt(fd_, offset, dst, n, &got);
  if (!status.ok()) throwSystemError(std::string("Unable to read ") + role_, path_, status);
  // A short read before the length of the open: the file was cut since.
  if (got < n && offset + got < size_) throwInputShrank(role_, path_, run_);
  return got;
}

uint64_t InputFile::dataAfter(uint64_t offset) const {
  uint64_t at = offset;
  // Only advice: where it fails, the bytes are read instead.
  if (!sys::dataAfter(fd_, offset, &at).ok() || at < offset) return offset;
  return at;
}

// EIO as for a write the system takes nothing of: the read came short of what the file held.
void throwInputShrank(const char* role, const std::string& path, const char* run) {
  throw Error(std::string("Unable to read ") + role + " " + path + ": it is shorter than when the " + run +
                  " began (changed during the " + run + "?)",
              EIO, path);
}

void checkInputLength(const InputFile& file, uint64_t knownBytes) {
  if (file.size() < knownBytes) throwInputShrank(file.role(), file.path(), file.run());
}

// ---- OutputFile ----

namespace {

constexpr size_t kSyncWorkers = 8;

}  // namespace

OutputFile::OutputFile(const std::string& finalPath, size_t bufferBytes)
    : OutputFile(finalPath, OutputFolder::forOutput(finalPath), bufferBytes) {}

OutputFile::OutputFile(std::string finalPath, std::shared_ptr<const OutputFolder> folder, size_t bufferBytes)
    : finalPath_(std::move(finalPath)), folder_(std::move(folder)), name_(leafOf(finalPath_)), buffer_(bufferBytes) {
  checkReplaceable("Unable to create output file");
  lock_ = NameLock(folder_, name_, finalPath_);
  for (int attempt = 0;; ++attempt) {
    tempName_ = scratchName(".tmp");
    folder_->removeAtExit(tempName_);  // before it is made: the sweep of a split of this process leaves it alone
    const sys::Status created = folder_->createNew(tempName_, &fd_);
    if (created.ok()) break;
    folder_->forget(tempName_);
    tempName_.clear();
    if (created.errnum != EEXIST || attempt >= 8) throwSystemError("Unable to create output file", finalPath_, created);
  }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      tempName_(std::move(other.tempName_)),
      backupName_(std::move(other.backupName_)),
      lock_(std::move(other.lock_)),
      fd_(std::exchange(other.fd_, sys::kNoHandle)),
      held_(std::exchange(other.held_, sys::kNoHandle)),
      backupHeld_(std::exchange(other.backupHeld_, sys::kNoHandle)),
      position_(other.position_),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      written_(other.written_),
      writebackFrom_(other.writebackFrom_),
      published_(std::exchange(other.published_, true)),
      discardAtCommit_(other.discardAtCommit_),
      hash_(other.hash_) {}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
  if (!folder_) return;  // moved from
  if (published_) {
    dropBackup();
  } else if (!tempName_.empty()) {
    folder_->remove(tempName_);  // still held, by fd_ or held_
    folder_->forget(tempName_);
  }
  if (fd_ != sys::kNoHandle) sys::close(std::exchange(fd_, sys::kNoHandle));
  if (held_ != sys::kNoHandle) sys::close(std::exchange(held_, sys::kNoHandle));
  releaseBackup();
  published_ = true;
}

// Hands the runs to the system after what was written so far.
void OutputFile::writeOut(const Run* runs, size_t count) {
  const sys::Status status = sys::writeAt(fd_, position_, runs, count);
  if (!status.ok()) throwSystemError("Unable to write output file", finalPath_, status);
  for (size_t i = 0; i < count; ++i) position_ += runs[i].size;
}

void OutputFile::writeAll(const uint8_t* data, size_t n) {
  const Run run{data, n};
  writeOut(&run, 1);
}

void OutputFile::write(const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  written_ += n;
  if (hash_) hash_->update(bytes, n);
  if (used_ + n <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, bytes, n);
    used_ += n;
    return;
  }
  flush();
  if (n >= buffer_.size()) {
    writeAll(bytes, n);
  } else {
    std::memcpy(buffer_.data(), bytes, n);
    used_ = n;
  }
}

void OutputFile::writeRuns(const Run* runs, size_t count) {
  flush();
  for (size_t i = 0; i < count; ++i) {
    written_ += runs[i].size;
    if (hash_) hash_->update(runs[i].data, runs[i].size);
  }
  writeOut(runs, count);
}

void OutputFile::writeZeros(size_t n) {
  static const uint8_t kZeros[4096] = {0};
  while (n > 0) {
    const size_t step = n < sizeof kZeros ? n : sizeof kZeros;
    write(kZeros, step);
    n -= step;
  }
}

void OutputFile::flush() {
  if (used_ > 0) {
    writeAll(buffer_.data(), used_);
    used_ = 0;
  }
}

void OutputFile::reserve(uint64_t bytes) { sys::reserveSpace(fd_, bytes); }

void OutputFile::startWriteback() {
  constexpr uint64_t kWritebackPiece = uint64_t{4} << 20;  // large writes suit disks best
  if (written_ - writebackFrom_ < kWritebackPiece) return;
  // Advice only: a failure here shows again, with its reason, in the final flush.
  sys::startWriteback(fd_, writebackFrom_, written_ - writebackFrom_);
  writebackFrom_ = written_;
}

void OutputFile::finish(bool durable) {
  flush();
  if (durable) {
    const sys::Status synced = sys::syncData(fd_);
    if (!synced.ok()) throwSystemError("Unable to flush output file to the disk", finalPath_, synced);
  }
  // The close says what the writes could not (NFS writes back then), and it would let go of the
  // temporary: a duplicate, taken only now so that an output holds one handle of it at a time,
  // holds it up to its rename.
  const sys::Status duplicated = sys::duplicate(fd_, &held_);
  if (!duplicated.ok()) throwSystemError("Unable to close output file", finalPath_, duplicated);
  const sys::Status closed = sys::close(std::exchange(fd_, sys::kNoHandle));
  if (!closed.ok()) throwSystemError("Unable to close output file", finalPath_, closed);
}

std::optional<uint64_t> OutputFile::digest() const {
  if (!hash_) return std::nullopt;
  return hash_->digest();
}

void OutputFile::verifyOnDisk(AlignedBuffer& buffer) const {
  const auto fail = [&](const std::string& reason) {
    throw Error("Unable to verify output file " + finalPath_ + ": " + reason, 0, finalPath_);
  };
  sys::Handle handle = sys::kNoHandle;
  const sys::Status opened = folder_->openUncached(tempName_, &handle);
  if (!opened.ok()) throwSystemError("Unable to verify output file", finalPath_, opened);
  Xxh64 hash;
  sys::Status read;
  for (;;) {
    size_t got = 0;
    // Whole pieces of an aligned buffer: what an unbuffered read takes.
    read = sys::readAt(handle, hash.bytes(), buffer.data(), buffer.size(), &got);
    if (!read.ok() || got == 0) break;
    hash.update(buffer.data(), got);
    if (got < buffer.size()) break;
  }
  sys::close(handle);
  if (!read.ok()) throwSystemError("Unable to verify output file", finalPath_, read);
  if (hash.bytes() != written_) {
    fail("the disk holds " + std::to_string(hash.bytes()) + " bytes of the " + std::to_string(written_) + " written");
  }
  if (hash.digest() != hash_->digest()) {
    fail("what the disk holds differs from what was written (xxh64 " + hexDigest(hash.digest()) + ", written " +
         hexDigest(hash_->digest()) + ")");
  }
}

void OutputFile::checkReplaceable(const char* what) const {
  OutputFolder::Kind kind = OutputFolder::Kind::kFile;
  const sys::Status inspected = folder_->inspect(name_, &kind);
  if (inspected.errnum == ENOENT) return;
  if (!inspected.ok()) throwSystemError(what, finalPath_, inspected);
  if (kind == OutputFolder::Kind::kFolder) throwSystemError("Unable to replace output file", finalPath_, EISDIR);
  if (kind == OutputFolder::Kind::kOther) {
    throw Error("Unable to replace output file " + finalPath_ + ": it is not a regular file", EEXIST, finalPath_);
  }
}

void OutputFile::checkPublishable() const {
  const sys::Status there = folder_->stillAtPath();
  if (there.errnum == ENOENT || there.errnum == ENOTDIR) {
    throw Error("Unable to replace output file " + finalPath_ + ": its folder was moved or removed during the split",
                ENOENT, finalPath_);
  }
  if (!there.ok()) throwSystemError("Unable to replace output file", finalPath_, there);
  checkReplaceable("Unable to replace output file");
}

namespace {

// No rename-exchange on this system or file system.
bool exchangeUnsupported(int err) { return err == EINVAL || err == ENOSYS || sys::notSupported(err); }

}  // namespace

// Keeps the earlier file of the final name under a backup name, if there is one; true when that
// put the output in its place as well (a rename-exchange). The backup is held (where it can be)
// until it goes, so that the sweep of another split does not take it away while this one may
// still need it.
bool OutputFile::keepEarlierFile() {
  for (int attempt = 0;; ++attempt) {
    const std::string backup = scratchName(".bak");
    folder_->keepAtExit(backup);
    const sys::Status linked = folder_->link(name_, backup);
    if (linked.ok()) {
      backupName_ = backup;  // held once the output is in place: Windows replaces no file held open
      return false;
    }
    folder_->forget(backup);
    if (linked.errnum == ENOENT) return false;  // none, or gone meanwhile: nothing to keep
    if (linkUnsupported(linked.errnum)) break;
    if (linked.errnum != EEXIST || attempt >= 8) throwSystemError("Unable to replace output file", finalPath_, linked);
  }
  sys::Handle earlier = sys::kNoHandle;
  const sys::Status opened = folder_->openHeld(name_, &earlier);
  if (opened.errnum == ENOENT) return false;
  // No hard link: the output and the earlier file trade names in one step, where the system can.
  const sys::Status swapped = folder_->exchange(tempName_, name_);
  if (swapped.ok()) {
    backupHeld_ = earlier;
    backupName_ = tempName_;
    folder_->forget(tempName_);
    folder_->keepAtExit(backupName_);  // it holds the earlier file now
    return true;
  }
  if (!exchangeUnsupported(swapped.errnum)) {
    if (earlier != sys::kNoHandle) sys::close(earlier);
    if (swapped.errnum == ENOENT) return false;
    throwSystemError("Unable to replace output file", finalPath_, swapped);
  }
  // Else a copy, made before the rename, so that the name is never without a file.
  if (!opened.ok()) throwSystemError("Unable to replace output file", finalPath_, opened);
  std::string backup;
  sys::Status made;
  for (int attempt = 0;; ++attempt) {
    backup = scratchName(".bak");
    folder_->keepAtExit(backup);
    made = folder_->createNew(backup, &backupHeld_);
    if (made.ok() || made.errnum != EEXIST || attempt >= 8) break;
    folder_->forget(backup);
  }
  if (made.ok()) {
    backupName_ = backup;
    made = sys::copyAll(earlier, backupHeld_);
    if (!made.ok()) removeBackup();
  } else {
    folder_->forget(backup);
  }
  sys::close(earlier);  // before the rename: Windows replaces no file held open
  if (!made.ok()) throwSystemError("Unable to replace output file", finalPath_, made);
  return false;
}

void OutputFile::removeBackup() noexcept {
  folder_->remove(backupName_);
  folder_->forget(backupName_);
  backupName_.clear();
  releaseBackup();
}

void OutputFile::releaseBackup() noexcept {
  if (backupHeld_ != sys::kNoHandle) sys::close(std::exchange(backupHeld_, sys::kNoHandle));
}

void OutputFile::publish() {
  if (!keepEarlierFile()) {
    const sys::Status renamed = folder_->rename(tempName_, name_);
    if (!renamed.ok()) {
      if (!backupName_.empty()) removeBackup();  // a link or a copy: the name still holds the earlier file
      throwSystemError("Unable to replace output file", finalPath_, renamed);
    }
    folder_->forget(tempName_);
    if (!backupName_.empty() && backupHeld_ == sys::kNoHandle) folder_->openHeld(backupName_, &backupHeld_);
  }
  sys::close(std::exchange(held_, sys::kNoHandle));
  published_ = true;
}

void OutputFile::revert() noexcept {
  if (!published_) return;
  if (backupName_.empty()) {
    folder_->remove(name_);
  } else if (folder_->rename(backupName_, name_).ok()) {
    folder_->forget(backupName_);
    backupName_.clear();
  }
  // A backup that could not be put back stays where it is, holding the earlier file, until the
  // next split's sweep.
  releaseBackup();
  published_ = false;
  tempName_.clear();
}

void OutputFile::dropBackup() noexcept {
  if (published_ && !backupName_.empty()) removeBackup();
  releaseBackup();
}

void refuseOutputsOverInputs(const std::vector<std::string>& finalPaths, const std::vector<InputFile>& inputs,
                             const std::vector<std::string>& readInputs) {
  struct Input {
    sys::FileId id;
    const std::string* path;
  };
  std::optional<std::vector<Input>> known;  // looked at once a final path holds something
  for (const std::string& finalPath : finalPaths) {
    sys::FileId output;
    // Nothing there, or nothing that can be looked at: creating the output says why.
    if (!sys::fileIdOf(finalPath, false, &output).ok()) continue;
    if (!known) {
      known.emplace();
      for (const InputFile& input : inputs) known->push_back({input.id(), &input.path()});
      for (const std::string& path : readInputs) {
        sys::FileId id;
        if (sys::fileIdOf(path, true, &id).ok()) known->push_back({id, &path});  // else no file to lose
      }
    }
    for (const Input& input : *known) {
      if (input.id == output) {
        throw Error(
            "Unable to create output file " + finalPath + ": it would be written over the input file " + *input.path,
            EEXIST, finalPath);
      }
    }
  }
}

namespace {

// Files a split opens beside its outputs and their folders, on top of those open before it: a
// reading worker's read-ahead, the outputs read back to verify them, a moment's handles while
// finishing and publishing.
constexpr uint64_t kFilesBesideOutputs = 16;

// Refuses outputs that would need more files open at once than the process may have: they would
// fail part way, once most of them were created.
void checkOpenFilesFor(const std::vector<std::string>& finalPaths) {
  std::set<std::string> folders;
  for (const std::string& path : finalPaths) folders.insert(folderOf(path));
  const uint64_t outputs = finalPaths.size();
  const uint64_t needed = sys::openFilesNow() + outputs * OutputFile::kFilesHeld + folders.size() + kFilesBesideOutputs;
  const uint64_t limit = sys::openFilesLimit(needed);
  if (needed <= limit) return;
  throw Error("The call has " + std::to_string(outputs) + " outputs, which need " + std::to_string(needed) +
                  " files open at once, and this process may have " + std::to_string(limit) +
                  " open: split fewer cuts or channels per call, or raise the limit of open files (ulimit -n)",
              EMFILE);
}

}  // namespace

std::vector<OutputFile> createOutputs(const std::vector<std::string>& finalPaths, const FolderPlan& plan) {
  // Made through the folders' handles, an output may lie at a path longer than the system takes,
  // which then fails where the path itself is needed: publishing looks the folder up by it, and
  // the caller opens the output by it. Refused before any folder is made.
  for (const std::string& path : finalPaths) {
    const sys::Status fits = sys::pathFits(path);
    if (!fits.ok()) throwSystemError("Unable to create output file", path, fits);
  }
  checkOpenFilesFor(finalPaths);
  std::vector<OutputFile> outputs;
  outputs.reserve(finalPaths.size());
  OutputFolders folders(plan);
  for (const std::string& path : finalPaths) outputs.emplace_back(path, folders.forOutput(path));
  return outputs;
}

void commitOutputs(std::vector<OutputFile>& outputs, const std::function<void()>& beforePublish, bool durable,
                   bool verify) {
  const auto verified = [&](const OutputFile& output) {
    return verify && output.hash_ && !output.discardAtCommit_;  // one to be removed is not proven
  };
  // Flushes to the disk and reads from it wait for the disk: side by side, the file system
  // commits them together and the disk's queue is kept full.
  const int workers = durable || verify ? static_cast<int>(std::min<size_t>(outputs.size(), kSyncWorkers)) : 1;
  {
    WorkerCrew crew(workers);
    crew.run(static_cast<int>(outputs.size()), [&](int i, int) {
      OutputFile& output = outputs[static_cast<size_t>(i)];
      // One to be removed need not reach the disk; one read back from it must be there first.
      output.finish((durable && !output.discardAtCommit_) || verified(output));
    });
  }
  if (beforePublish) beforePublish();
  if (verify) {
    constexpr size_t kReadBackPiece = size_t{4} << 20;  // large reads suit disks best
    std::vector<AlignedBuffer> buffers;
    WorkerCrew crew(workers);
    for (int w = 0; w < crew.size(); ++w) buffers.emplace_back(kReadBackPiece);
    crew.run(static_cast<int>(outputs.size()), [&](int i, int worker) {
      const OutputFile& output = outputs[static_cast<size_t>(i)];
      if (verified(output)) output.verifyOnDisk(buffers[static_cast<size_t>(worker)]);
    });
  }
  // Nothing is replaced unless every name can take its output.
  for (const OutputFile& output : outputs) {
    if (!output.discardAtCommit_) output.checkPublishable();
  }
  const Publishing publishing;  // from the first rename to the last, the process stays
  size_t published = 0;
  const auto revertPublished = [&] {
    while (published > 0) outputs[--published].revert();  // a discarded one was never published
  };
  try {
    for (; published < outputs.size(); ++published) {
      if (!outputs[published].discardAtCommit_) outputs[published].publish();
    }
  } catch (...) {
    revertPublished();
    throw;
  }
  if (durable) {
    // The renames on the disk, each folder once, before any earlier file is let go: a folder that
    // cannot be flushed leaves the call failed, so it must leave every earlier file as it was.
    std::vector<const OutputFolder*> folders;
    for (const OutputFile& output : outputs) {
      const OutputFolder* folder = output.folder();
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    for (const OutputFolder* folder : folders) {
      const sys::Status synced = folder->sync();
      if (!synced.ok()) {
        revertPublished();
        throwSystemError("Unable to flush output folder to the disk", folder->path(), synced);
      }
    }
  }
  // Removals need not reach the disk: a backup or temporary a power cut brings back is a leftover
  // that the next split's sweep removes.
  for (OutputFile& output : outputs) {
    if (output.discardAtCommit_) {
      output.discard();
    } else {
      output.dropBackup();
    }
  }
}

// ---- AlignedBuffer ----

AlignedBuffer::AlignedBuffer(size_t size) {
  const size_t rounded = (size + 4095) / 4096 * 4096;
  void* p = sys::allocateAligned(rounded ? rounded : 4096, 4096);
  if (!p) {
    throw Error("Unable to allocate a buffer of " + std::to_string(size) + " bytes: " + systemReason(ENOMEM), ENOMEM);
  }
  std::memset(p, 0, rounded);
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
}

AlignedBuffer::~AlignedBuffer() { sys::freeAligned(data_); }

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
  if (this != &other) {
    sys::freeAligned(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace extract
