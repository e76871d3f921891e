#include "common/xxh64.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>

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
  bytes_ += n;
  XXH64_state_t* const state = stateOf(state_);
  const auto* p = static_cast<const xxh_u8*>(data);
  // The library's update stores its four accumulators back to the state after every stripe and
  // loads them again for the next (10 GB/s here, where its one-shot hash runs at 16 GB/s): the
  // whole stripes run here with the accumulators in registers, the same rounds in the same
  // order, and the library keeps the partial stripes on either side.
  if (state->memsize != 0) {
    const size_t fill = std::min<size_t>(n, 32 - state->memsize);
    XXH64_update(state, p, fill);
    p += fill;
    n -= fill;
  }
  const size_t stripes = n / 32 * 32;
  if (stripes != 0) {
    xxh_u64 v0 = state->v[0];
    xxh_u64 v1 = state->v[1];
    xxh_u64 v2 = state->v[2];
    xxh_u64 v3 = state->v[3];
    for (const xxh_u8* const end = p + stripes; p != end; p += 32) {
      v0 = XXH64_round(v0, XXH_readLE64(p));
      v1 = XXH64_round(v1, XXH_readLE64(p + 8));
      v2 = XXH64_round(v2, XXH_readLE64(p + 16));
      v3 = XXH64_round(v3, XXH_readLE64(p + 24));
    }
    state->v[0] = v0;
    state->v[1] = v1;
    state->v[2] = v2;
    state->v[3] = v3;
    state->total_len += stripes;
    n -= stripes;
  }
  if (n != 0) XXH64_update(state, p, n);
}

uint64_t Xxh64::digest() const { return XXH64_digest(reinterpret_cast<const XXH64_state_t*>(state_)); }

std::string hexDigest(uint64_t digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, digest >>= 4) hex[static_cast<size_t>(i)] = kDigits[digest & 15];
  return hex;
}

}  // namespace extract
