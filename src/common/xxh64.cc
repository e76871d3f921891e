#include "common/xxh64.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace extract {

namespace {

XXH64_state_t* stateOf(unsigned char* storage) { return reinterpret_cast<XXH64_state_t*>(storage); }

}  // namespace

Xxh64::Xxh64() {
  static_assert(sizeof(XXH64_state_t) <= sizeof state_ && alignof(XXH64_state_t) <= 8, "XXH64 state does not fit");
  XXH64_reset(stateOf(state_), 0);
}

void Xxh64::update(const void* data, size_t n) {
  if (n == 0) return;
  XXH64_update(stateOf(state_), data, n);
  bytes_ += n;
}

uint64_t Xxh64::digest() const { return XXH64_digest(reinterpret_cast<const XXH64_state_t*>(state_)); }

std::string hexDigest(uint64_t digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, digest >>= 4) hex[static_cast<size_t>(i)] = kDigits[digest & 15];
  return hex;
}

}  // namespace extract
