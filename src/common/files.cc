/*
 * Reads inputs by offset and writes outputs so that an earlier file is replaced only once its
 * successor is complete. An OutputFile locks its final name, writes to a temporary in the same
 * folder, then goes through finish, publish and dropBackup, or revert if a later output fails.
 * commitOutputs runs those steps over a whole set made by createOutputs, after the caller's
 * writes. An output destroyed before it is published takes its temporary with it.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/error.h"

namespace extract {

// ---- InputFile ----

InputFile::InputFile(const std::string& path, const char* role) : path_(path), role_(role) {
  const std::string what = std::string("Unable to open ") + role;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwSystemError(what, path, errno);
  // A constructor that throws runs no destructor, so fd_ is set last and the failure paths close
  // fd themselves.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throwSystemError(what, path, err);
  }
  // Opening a folder for reading succeeds on POSIX systems, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throwSystemError(what, path, EISDIR);
  }
  fd_ = fd;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), role_(other.role_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    role_ = other.role_;
  }
  return *this;
}

uint64_t InputFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) throwSystemError(std::string("Unable to read ") + role_, path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

// pread leaves the descriptor's position alone, so reads at different offsets do not disturb each
// other. Short reads are continued, so a result below n means end of data.
size_t InputFile::readAt(uint64_t offset, void* dst, size_t n) const {
  auto* out = static_cast<uint8_t*>(dst);
  size_t got = 0;
  while (got < n) {
    if (offset + got > static_cast<uint64_t>(INT64_MAX)) break;  // beyond any file: end of data
    const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      throwSystemError(std::string("Unable to read ") + role_, path_, errno);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// ---- OutputFile ----

OutputFile::OutputFile(std::string finalPath, size_t bufferBytes)
    : OutputFile(finalPath, OutputFolder::forOutput(finalPath), bufferBytes) {}

OutputFile::OutputFile(std::string finalPath, std::shared_ptr<const OutputFolder> folder, size_t bufferBytes)
    : finalPath_(std::move(finalPath)), folder_(std::move(folder)), name_(leafOf(finalPath_)), buffer_(bufferBytes) {
  // The name is checked and locked before the temporary is made, so a refused output leaves no
  // temporary behind.
  checkReplaceable("Unable to create output file");
  lock_ = NameLock(folder_, name_, finalPath_);
  for (int attempt = 0;; ++attempt) {
    tempName_ = scratchName(".tmp");
    const int err = folder_->createNew(tempName_, &fd_);
    if (err == 0) break;
    // A name already taken is tried again with fresh random digits, nine tries in all.
    if (err != EEXIST || attempt >= 8) throwSystemError("Unable to create output file", finalPath_, err);
  }
  folder_->removeAtExit(tempName_);
}

// The source is left with no folder and no descriptor, so its destructor has nothing to undo.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      tempName_(std::move(other.tempName_)),
      backupName_(std::move(other.backupName_)),
      movedAside_(other.movedAside_),
      lock_(std::move(other.lock_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      written_(other.written_),
      published_(std::exchange(other.published_, true)),
      discardAtCommit_(other.discardAtCommit_) {}

OutputFile::~OutputFile() { discard(); }

// The destructor runs this before lock_ is released, so the temporary goes while the name is still
// held. A published output loses its backup instead. After revert tempName_ is empty, so nothing
// is removed.
void OutputFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!folder_) return;  // moved from
  if (published_) {
    dropBackup();
  } else if (!tempName_.empty()) {
    folder_->remove(tempName_);
    folder_->forget(tempName_);
  }
  published_ = true;
}

// Hands `bytes` bytes in `left` vectors to the system, going on after partial writes.
void OutputFile::writeVectors(iovec* next, size_t left, size_t bytes) {
  // With vectors of 100 and 50 bytes and a write of 120, the first is passed over and the second
  // moves on by 20, leaving 30. The caller's vectors are changed on the way.
  while (bytes > 0) {
    const ssize_t r = ::writev(fd_, next, static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      throwSystemError("Unable to write output file", finalPath_, errno);
    }
    // Skip what went out and go on with the rest.
    size_t done = static_cast<size_t>(r);
    bytes -= done;
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

void OutputFile::writeAll(const uint8_t* data, size_t n) {
  iovec vector{const_cast<uint8_t*>(data), n};
  writeVectors(&vector, 1, n);
}

void OutputFile::write(const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Counts bytes accepted, which may still be waiting in the buffer.
  written_ += n;
  if (used_ + n <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, bytes, n);
    used_ += n;
    return;
  }
  // With a 65536-byte buffer holding 60000, another 10000 forces the 60000 out and then waits in
  // the buffer. A piece at least as large as the buffer goes straight out.
  flush();
  if (n >= buffer_.size()) {
    writeAll(bytes, n);
  } else {
    std::memcpy(buffer_.data(), bytes, n);
    used_ = n;
  }
}

void OutputFile::writeRuns(const Run* runs, size_t count) {
  // Buffered bytes come earlier in the file, so they must go first.
  flush();
  constexpr size_t kMaxVectors = 64;  // well inside every system's IOV_MAX
  iovec vectors[kMaxVectors];
  while (count > 0) {
    size_t n = 0;
    size_t bytes = 0;
    for (; n < count && n < kMaxVectors; ++n) {
      vectors[n].iov_base = const_cast<void*>(runs[n].data);
      vectors[n].iov_len = runs[n].size;
      bytes += runs[n].size;
    }
    runs += n;
    count -= n;
    written_ += bytes;
    writeVectors(vectors, n, bytes);
  }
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

void OutputFile::finish() {
  flush();
  // fd_ is cleared before close, so the destructor cannot close the same number again if this
  // throws. EINTR is not retried: on Linux the descriptor is already gone, and another thread may
  // have been given its number.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) throwSystemError("Unable to close output file", finalPath_, errno);
}

// A missing name is fine; a folder or special file there is refused. Asked at creation and again
// before publishing, as the name can change in between.
void OutputFile::checkReplaceable(const char* what) const {
  OutputFolder::Kind kind = OutputFolder::Kind::kFile;
  const int err = folder_->inspect(name_, &kind);
  if (err == ENOENT) return;
  if (err != 0) throwSystemError(what, finalPath_, err);
  if (kind == OutputFolder::Kind::kFolder) throwSystemError("Unable to replace output file", finalPath_, EISDIR);
  if (kind == OutputFolder::Kind::kOther) {
    throw Error("Unable to replace output file " + finalPath_ + ": it is not a regular file", EEXIST, finalPath_);
  }
}

void OutputFile::checkPublishable() const {
  if (!folder_->stillAtPath()) {
    throw Error("Unable to replace output file " + finalPath_ + ": its folder was moved or removed during the split",
                ENOENT, finalPath_);
  }
  checkReplaceable("Unable to replace output file");
}

void OutputFile::publish() {
  // The earlier file stays reachable under a backup name: a hard link, or where the file system
  // has none, the file itself moved aside.
  for (int attempt = 0; backupName_.empty(); ++attempt) {
    // Linking keeps the final name present throughout; moving aside leaves it missing until the
    // rename below. ENOENT means there was nothing to keep, and backupName_ stays empty, which
    // tells revert to delete the new file.
    const std::string backup = scratchName(".bak");
    int err = folder_->link(name_, backup);
    movedAside_ = linkUnsupported(err);
    if (movedAside_) err = folder_->rename(name_, backup);
    if (err == ENOENT) break;  // no earlier file
    if (err == 0) {
      backupName_ = backup;
    } else if (err != EEXIST || attempt >= 8) {
      throwSystemError("Unable to replace output file", finalPath_, err);
    }
  }
  const int err = folder_->rename(tempName_, name_);
  if (err != 0) {
    // The new file did not take the name, so the backup is undone: moved back, or the extra link
    // removed. The temporary is left for discard.
    if (!backupName_.empty() && (movedAside_ ? folder_->rename(backupName_, name_) : folder_->remove(backupName_)) == 0) {
      backupName_.clear();
    }
    throwSystemError("Unable to replace output file", finalPath_, err);
  }
  folder_->forget(tempName_);
  published_ = true;
}

void OutputFile::revert() noexcept {
  if (!published_) return;
  if (backupName_.empty()) {
    folder_->remove(name_);
  } else if (folder_->rename(backupName_, name_) == 0) {
    backupName_.clear();
  }
  // A backup that could not be put back stays where it is: it holds the earlier file.
  published_ = false;
  // publish has already used up the temporary, so discard must find none to remove.
  tempName_.clear();
}

void OutputFile::dropBackup() noexcept {
  if (!published_ || backupName_.empty()) return;
  folder_->remove(backupName_);
  backupName_.clear();
}

std::vector<OutputFile> createOutputs(const std::vector<std::string>& finalPaths) {
  std::vector<OutputFile> outputs;
  outputs.reserve(finalPaths.size());
  std::shared_ptr<const OutputFolder> folder;
  for (const std::string& path : finalPaths) {
    // Neighbouring paths in one folder share its handle; a list that alternates between folders
    // opens them anew at each change.
    if (!folder || folder->path() != folderOf(path)) folder = OutputFolder::forOutput(path);
    outputs.emplace_back(path, folder);
  }
  return outputs;
}

void commitOutputs(std::vector<OutputFile>& outputs, const std::function<void()>& beforePublish) {
  // Failed last writes and closes show up here, while the final names are still untouched.
  for (OutputFile& output : outputs) output.finish();
  if (beforePublish) beforePublish();
  // Nothing is replaced unless every name can take its output.
  for (const OutputFile& output : outputs) {
    if (!output.discardAtCommit_) output.checkPublishable();
  }
  size_t published = 0;
  try {
    // If output 2 throws, published is 2 and the catch block reverts 1, then 0. Output 2 has dealt
    // with its own backup inside publish.
    for (; published < outputs.size(); ++published) {
      if (!outputs[published].discardAtCommit_) outputs[published].publish();
    }
  } catch (...) {
    while (published > 0) outputs[--published].revert();  // a discarded one was never published
    throw;
  }
  // Backups go after the last publish, since until then revert may need them.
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
  void* p = nullptr;
  // A size of 5000 is allocated as 8192, while size() reports 5000. Zero still gets one page, so
  // data() is not null.
  const size_t rounded = (size + 4095) / 4096 * 4096;
  if (::posix_memalign(&p, 4096, rounded ? rounded : 4096) != 0) {
    throw Error("Unable to allocate a buffer of " + std::to_string(size) + " bytes: " +
                    systemReason(ENOMEM),
                ENOMEM);
  }
  std::memset(p, 0, rounded);
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
}

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace extract
