#include "common/job/input_hashes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace extract {
namespace {

uint64_t hashOf(const std::string& bytes, size_t from, size_t to) {
  Xxh64 hash;
  hash.update(bytes.data() + from, to - from);
  return hash.digest();
}

// The copy hands over stretches in file order, a stretch twice where two ranges share a block,
// and leaves gaps between cuts apart: the hash covers one unbroken range all the same.
TEST(InputHashes, OneUnbrokenRangeOverGapsAndRepeats) {
  TempDir dir;
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  std::vector<InputFile> files;
  for (const char* name : {"a", "b"}) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    files.emplace_back(path, "recording file");
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  struct Case {
    InputHashing mode;
    uint64_t offset, length;
  };
  for (const Case& c : {Case{InputHashing::kRead, 100, 3210}, Case{InputHashing::kWhole, 0, 5000}}) {
    InputHashes hashes(files, c.mode);
    hashes.add(0, 100, data + 100, 500);
    hashes.add(0, 400, data + 400, 300);    // its first 200 bytes again
    hashes.add(0, 3000, data + 3000, 310);  // 2,300 bytes apart
    hashes.finish(2);
    const std::vector<InputHash> result = hashes.result();
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].offset, c.offset);
    EXPECT_EQ(result[0].bytes, c.length);
    EXPECT_EQ(result[0].xxh64, hashOf(bytes, c.offset, c.offset + c.length));
    // A file the split did not read: nothing, or all of it.
    EXPECT_EQ(result[1].bytes, c.mode == InputHashing::kWhole ? 5000u : 0u);
    EXPECT_EQ(result[1].xxh64, hashOf(bytes, 0, result[1].bytes));
  }
}

TEST(HashLane, HashesInOrderAndRethrowsWhatAHashThrew) {
  std::vector<uint64_t> seen;  // read once the lane is done: later batches may be under way
  std::atomic<uint64_t> done{0};
  {
    HashLane lane([&](uint64_t batch) {
      seen.push_back(batch);
      done.store(batch + 1);
    });
    for (int i = 0; i < 5; ++i) lane.submit();
    lane.waitFor(2);
    EXPECT_GE(done.load(), 3u);
    lane.waitForAll();
  }
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  HashLane failing([](uint64_t batch) {
    if (batch == 1) throw std::runtime_error("read failed");
  });
  failing.submit();
  failing.submit();
  failing.submit();
  EXPECT_THROW(failing.waitForAll(), std::runtime_error);
  EXPECT_THROW(failing.waitFor(0), std::runtime_error);
}

}  // namespace
}  // namespace extract
