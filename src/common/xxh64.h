// XXH64 (seed 0), the 64-bit xxHash, streamed: the hash the outputs and inputs of a split are
// proven by, printed as xxhsum prints it. The vendored third_party/xxhash/xxhash.h does the work,
// inlined into xxh64.cc alone, which runs the stripes of long updates itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace extract {

class Xxh64 {
 public:
  Xxh64();
  // Bytes in the order they lie in the file hashed.
  void update(const void* data, size_t n);
  uint64_t digest() const;
  uint64_t bytes() const { return bytes_; }

 private:
  alignas(8) unsigned char state_[96];  // XXH64_state_t, whose size xxh64.cc checks
  uint64_t bytes_ = 0;
};

// 16 lowercase hex digits, the most significant first.
std::string hexDigest(uint64_t digest);

}  // namespace extract
