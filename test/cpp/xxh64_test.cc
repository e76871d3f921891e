#include "common/xxh64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace extract {
namespace {

// A stream cut anywhere gives xxhsum's hash of the whole: whole stripes run apart from the
// partial ones the state keeps, so the cuts that matter fall inside, on and across a 32-byte
// stripe, with the state holding some bytes or none.
TEST(Xxh64, PiecesAnywhereGiveXxhsumsHash) {
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
  // xxhsum -H64 of these 10,000 bytes and of their first 31.
  constexpr uint64_t kWhole = 0x8d73824291c0dffdULL;
  constexpr uint64_t kFirst31 = 0xb1f705faa66f113eULL;
  const std::vector<std::vector<size_t>> cuts = {
      {10000}, {1}, {31}, {32}, {33}, {7, 25, 64, 1000}, {5, 3000, 27, 31, 4096},
  };
  for (const std::vector<size_t>& pattern : cuts) {
    Xxh64 hash;
    size_t at = 0;
    for (size_t k = 0; at < bytes.size(); ++k) {
      const size_t n = std::min(pattern[k % pattern.size()], bytes.size() - at);
      hash.update(bytes.data() + at, n);
      at += n;
    }
    EXPECT_EQ(hash.digest(), kWhole) << "pieces of " << pattern.front();
    EXPECT_EQ(hash.bytes(), 10000u);
  }
  Xxh64 shortStream;  // under one stripe: the state's buffer alone
  shortStream.update(bytes.data(), 30);
  shortStream.update(bytes.data() + 30, 1);
  EXPECT_EQ(shortStream.digest(), kFirst31);
  EXPECT_EQ(hexDigest(Xxh64().digest()), "ef46db3751d8e999");  // of no bytes
}

}  // namespace
}  // namespace extract
