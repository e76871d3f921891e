#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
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
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throwSystemError(what, path, err);
  }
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

namespace {

std::string temporaryName(const std::string& finalPath) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string name = finalPath + ".tmp-";
  for (int i = 0; i < 2; ++i) {
    uint32_t bits = device();
    for (int k = 0; k < 8; ++k, bits >>= 4) name.push_back(kHex[bits & 15]);
  }
  return name;
}

}  // namespace

OutputFile::OutputFile(std::string finalPath, size_t bufferBytes)
    : finalPath_(std::move(finalPath)), buffer_(bufferBytes) {
  for (int attempt = 0; fd_ < 0; ++attempt) {
    tempPath_ = temporaryName(finalPath_);
    fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && !(errno == EEXIST && attempt < 8) && errno != EINTR) {
      throwSystemError("Unable to create output file", finalPath_, errno);
    }
  }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      tempPath_(std::move(other.tempPath_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      written_(other.written_),
      published_(std::exchange(other.published_, true)) {}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!published_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
  published_ = true;
}

// Hands `bytes` bytes in `left` vectors to the system, going on after partial writes.
void OutputFile::writeVectors(iovec* next, size_t left, size_t bytes) {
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
  written_ += n;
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
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) throwSystemError("Unable to close output file", finalPath_, errno);
}

void OutputFile::publish() {
  if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
    throwSystemError("Unable to replace output file", finalPath_, errno);
  }
  published_ = true;
}

void commitOutputs(std::vector<OutputFile>& outputs) {
  for (OutputFile& output : outputs) output.finish();
  for (OutputFile& output : outputs) output.publish();
}

// ---- AlignedBuffer ----

AlignedBuffer::AlignedBuffer(size_t size) {
  void* p = nullptr;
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
