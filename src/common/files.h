// Files with RAII and reasons: every open, read, write and close either works or throws an Error
// that names the file and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct iovec;  // <sys/uio.h>

namespace extract {

// A file opened for reading. `role` names it in messages ("session file", "recording file").
class InputFile {
 public:
  InputFile() = default;
  InputFile(const std::string& path, const char* role);  // throws "Unable to open <role> <path>: ..."
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  uint64_t size() const;  // the file's length in bytes

  // Reads up to n bytes at offset; returns fewer only at the end of the file.
  size_t readAt(uint64_t offset, void* dst, size_t n) const;

 private:
  int fd_ = -1;
  std::string path_;
  const char* role_ = "file";
};

// An output file written under a temporary name beside its final name. finish() flushes and
// closes it, publish() renames it over the final name; until then an earlier file of the final
// name is untouched, and the destructor of an unpublished file removes the temporary.
class OutputFile {
 public:
  static constexpr size_t kDefaultBuffer = size_t{64} << 10;  // headers and trailers; audio goes by writeRuns

  explicit OutputFile(std::string finalPath, size_t bufferBytes = kDefaultBuffer);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return finalPath_; }
  uint64_t bytesWritten() const { return written_; }

  void write(const void* data, size_t n);
  void writeZeros(size_t n);
  // Several runs in order, handed to the system in one gathering write (no copy through the
  // buffer): a batch's blocks of one channel.
  struct Run {
    const void* data;
    size_t size;
  };
  void writeRuns(const Run* runs, size_t count);
  void flush();
  void finish();   // flush and close; throws on any failure
  void publish();  // rename over the final name (after finish)

 private:
  void writeAll(const uint8_t* data, size_t n);
  void writeVectors(::iovec* next, size_t left, size_t bytes);
  void discard() noexcept;

  std::string finalPath_;
  std::string tempPath_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  bool published_ = false;
};

// Finishes every output, then publishes them all: no output appears under its final name
// unless all of them were written completely.
void commitOutputs(std::vector<OutputFile>& outputs);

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
