// Positional reads over a file or a piece of memory, so the format readers can be driven from a
// file in the engine and from memory in tests and fuzzers alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/os/files.h"

namespace extract {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Copies up to n bytes from offset into dst; returns fewer only at the end of the source.
  virtual size_t readAt(uint64_t offset, void* dst, size_t n) const = 0;
  // The first offset at or after `offset` that may hold a byte other than zero: a source that
  // knows where it holds only zeros (a file's holes) lets a reader of zeros skip them.
  virtual uint64_t dataAfter(uint64_t offset) const { return offset; }
  // Fetches [offset, offset + length) so that a later readAt need not wait for it (this may
  // wait for the reads itself); a source at hand already does nothing.
  virtual void readAhead(uint64_t /*offset*/, uint64_t /*length*/) const {}
};

// Bytes held elsewhere; the caller keeps them alive for the source's lifetime.
class MemorySource : public ByteSource {
 public:
  MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit MemorySource(const std::string& bytes) : MemorySource(bytes.data(), bytes.size()) {}

  uint64_t size() const override { return size_; }
  size_t readAt(uint64_t offset, void* dst, size_t n) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// An open InputFile, at the length it had when opened. Read errors throw, and so does a file cut
// since it was opened.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const InputFile& file) : file_(&file) {}

  uint64_t size() const override { return file_->size(); }
  size_t readAt(uint64_t offset, void* dst, size_t n) const override { return file_->readAt(offset, dst, n); }
  uint64_t dataAfter(uint64_t offset) const override { return file_->dataAfter(offset); }
  void readAhead(uint64_t offset, uint64_t length) const override { file_->readAhead(offset, length); }
  const std::string& path() const { return file_->path(); }
  const char* role() const { return file_->role(); }
  const char* run() const { return file_->run(); }

 private:
  const InputFile* file_;
};

}  // namespace extract
