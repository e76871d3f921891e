/*
 * Checks the log reader against byte strings built in memory: decoding the packed date code,
 * reading the date and text field, and picking the markers of a position range. logBytes lays out
 * a log image, and the tests shorten it with substr or a smaller MemorySource to get truncated
 * logs. The marker cases are plain data: markerCases feeds the parameterized MarkerRead test,
 * which runs the same read and comparison on each row.
 */
#include "recorder/log.h"

#include <gtest/gtest.h>

#include <vector>

#include "wav_bytes.h"

namespace extract {
namespace {

using testing::putU32;

// Bytes not written here stay zero. The count and the slots are independent, so a case can declare
// more or fewer markers than it stores. The string has a fixed size, so the slots must fit in it.
std::string logBytes(uint32_t dateCode, uint32_t count, const std::vector<uint32_t>& slots) {
  std::string log(kLogTextOffset + kLogTextBytes, '\0');
  putU32(log, 0, dateCode);
  putU32(log, kLogMarkerCountOffset, count);
  for (size_t i = 0; i < slots.size(); ++i) putU32(log, kLogMarkerTableOffset + 4 * i, slots[i]);
  return log;
}

struct DateCase {
  uint32_t code;
  DateTime expected;
};

// 0x56A163C0 splits into 0x56A1 for the date (43 years after 1980, month 5, day 1) and 0x63C0 for
// the time (hour 12, minute 30, seconds in steps of two). Month 13 or hour 25 comes back as
// stored.
TEST(RecorderLog, DecodesDosDateCodesWithoutValidation) {
  const DateCase cases[] = {
      {0x56A163C0, {2023, 5, 1, 12, 30, 0}},
      {0, {1980, 0, 0, 0, 0, 0}},
      {0x0000001D, {1980, 0, 0, 0, 0, 58}},      // low five bits 29: second 58
      {0xFFFFFFFF, {2107, 15, 31, 31, 63, 62}},  // every field at its widest
      {(1u << 25) | (13u << 21) | (25u << 11), {1981, 13, 0, 25, 0, 0}},
  };
  for (const DateCase& c : cases) {
    const DateTime t = t7x_decodeDateCode(c.code);
    EXPECT_EQ(std::vector<int32_t>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
              std::vector<int32_t>({c.expected.year, c.expected.month, c.expected.day, c.expected.hour,
                                    c.expected.minute, c.expected.second}))
        << std::hex << c.code;
  }
}

TEST(RecorderLog, ReadsTheDateCodeAndTextField) {
  std::string log = logBytes(0x56A163C0, 0, {});
  for (size_t i = 0; i < kLogTextBytes; ++i) log[kLogTextOffset + i] = static_cast<char>('a' + i);
  uint32_t code = 0;
  uint8_t text[kLogTextBytes] = {0};
  EXPECT_TRUE(t7x_readSeLog(MemorySource(log), code, text));
  EXPECT_EQ(code, 0x56A163C0u);
  // The text fills its 19 bytes without a terminator, so the length is passed explicitly.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), kLogTextBytes), "abcdefghijklmnopqrs");

  // A 10-byte log: the date code is there, the text field is not, nor is the marker count.
  const MemorySource tenBytes(log.data(), 10);
  uint8_t untouched[kLogTextBytes] = {7};
  // The result depends on the date code alone. The 7 shows that a missing text field leaves the
  // caller's buffer as it was.
  EXPECT_TRUE(t7x_readSeLog(tenBytes, code, untouched));
  EXPECT_EQ(untouched[0], 7);
  MarkerTable markers{};
  EXPECT_EQ(t7x_readMarkers(tenBytes, 0, 1000, markers), 0u);

  // Two bytes: false, and they land in the low bytes of the caller's value.
  code = 0xAABBCCDD;
  EXPECT_FALSE(t7x_readSeLog(MemorySource(log.data(), 2), code, text));
  // The code is stored as C0 63 A1 56, so the two bytes read replace CCDD and the upper AABB
  // survives.
  EXPECT_EQ(code, 0xAABB63C0u);
}

struct MarkerCase {
  const char* name;
  std::string log;
  uint64_t start, end;
  std::vector<uint32_t> expected;
};

std::vector<uint32_t> table(size_t n, uint32_t first) {
  std::vector<uint32_t> slots(n);
  for (size_t i = 0; i < n; ++i) slots[i] = first + static_cast<uint32_t>(i);
  return slots;
}

// For the range 200 to 400, 100 is dropped, 200 becomes 0, 399 becomes 199 and 400 is excluded. In
// the last row a start truncated to 32 bits would be 5 and wrongly match the marker at 5.
std::vector<MarkerCase> markerCases() {
  const std::string full = logBytes(0, 0xFFFFFFFF, table(125, 10));
  const std::vector<uint32_t> all125 = table(125, 10);
  // Slots 121..124 share their bytes with the text field, which the fixture leaves as written.
  const std::string cutInTable = logBytes(0, 5, {7, 8, 9, 10, 11}).substr(0, kLogMarkerTableOffset + 8);
  return {
      {"filter and sort", logBytes(0, 3, {500, 100, 300}), 0, 1000, {100, 300, 500}},
      {"relative to the start, end exclusive", logBytes(0, 4, {100, 200, 399, 400}), 200, 400, {0, 199}},
      {"count above 125 is taken as 125", full, 0, 1000, all125},
      {"count limits the slots read", logBytes(0, 2, {5, 6, 7}), 0, 1000, {5, 6}},
      {"an empty range gives none", logBytes(0, 3, {1, 2, 3}), 2, 2, {}},
      {"a reversed range gives none", logBytes(0, 3, {1, 2, 3}), 3, 1, {}},
      {"count 0 gives none", logBytes(0, 0, {1, 2, 3}), 0, 1000, {}},
      {"equal positions keep table order", logBytes(0, 3, {9, 4, 9}), 0, 10, {4, 9, 9}},
      {"a log cut inside the table: missing slots read 0 from a range at 0", cutInTable, 0, 100, {0, 0, 0, 7, 8}},
      {"a log cut inside the table: missing slots drop out of a later range", cutInTable, 1, 100, {6, 7}},
      {"a log cut before the count", logBytes(0, 3, {1, 2, 3}).substr(0, 22), 0, 100, {}},
      {"positions beyond 32 bits of range are kept apart", logBytes(0, 1, {5}), 0x100000005ull, 0x100000010ull, {}},
  };
}

// GoogleTest finds this overload by argument lookup and prints the case name instead of the
// object's raw bytes.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class MarkerRead : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerRead, KeepsSortsAndShiftsMarkersInTheRange) {
  const MarkerCase& c = GetParam();
  MarkerTable markers{};
  const uint32_t count = t7x_readMarkers(MemorySource(c.log), c.start, c.end, markers);
  std::vector<uint32_t> got;
  for (uint32_t i = 0; i < count; ++i) got.push_back(markers[i].position);
  EXPECT_EQ(got, c.expected) << c.name;
}

// Test names may not contain spaces or punctuation, so the index is used rather than the
// descriptive name.
INSTANTIATE_TEST_SUITE_P(Cases, MarkerRead, ::testing::ValuesIn(markerCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace extract
