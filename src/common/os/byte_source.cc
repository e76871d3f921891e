/*
 * Copies byte ranges out of memory, cut short at its end.
 */
#include "common/os/byte_source.h"

#include <cstring>

namespace extract {

size_t MemorySource::readAt(uint64_t offset, void* dst, size_t n) const {
  if (offset >= size_) return 0;
  // Cannot wrap, as offset is below size_ here; offset + n could.
  const uint64_t left = size_ - offset;
  const size_t count = n < left ? n : static_cast<size_t>(left);
  if (count > 0) std::memcpy(dst, data_ + offset, count);
  return count;
}

}  // namespace extract
