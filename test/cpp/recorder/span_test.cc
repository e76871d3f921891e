/*
 * Checks how the audio of several WAV files is joined into one run of bytes. A table row for each
 * file says where its audio lies and how many bytes come before it in the run, and a cursor made
 * of a file index and a position in that file's audio moves along those rows. The tests build
 * files in memory, open the table over them, place a cursor by offset or by hand, and compare what
 * a read returns with numbered bytes. Rows point to their sources, so the sources have to outlive
 * the table.
 */
#include "recorder/span.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "common/error.h"

#include "wav_bytes.h"

namespace extract {
namespace {

using testing::chunk;
using testing::counting;
using testing::rf64;
using testing::riff;

struct SizeCase {
  const char* name;
  std::string file;
  // The offset counts from the file's start: 12 bytes of form and 8 of chunk header put the audio
  // at 20, and a ds64 chunk of 8 + 28 bytes moves it to 56.
  uint64_t dataOffset, dataSize;
};

TEST(SpanFileTable, AudioIsTheDeclaredSizeWhenUsableElseToTheEnd) {
  const std::string audio = counting(10);
  // An 8-byte header, three body bytes and a pad byte make 12, so a size that runs to the end
  // takes in 10 + 12 = 22 bytes.
  const std::string trailer = chunk("junk", "xyz");
  const SizeCase cases[] = {
      {"declared size stops before a trailing chunk", riff({chunk("data", audio), trailer}), 20, 10},
      {"declared 0 runs to the end", riff({chunk("data", audio, 0), trailer}), 20, 10 + trailer.size()},
      {"declared 0xFFFFFFFF runs to the end", riff({chunk("data", audio, 0xFFFFFFFF)}), 20, 10},
      {"declared past the end runs to the end", riff({chunk("data", audio, 4000)}), 20, 10},
      {"declared to exactly the end", riff({chunk("data", audio)}), 20, 10},
      {"no data chunk holds no audio", riff({chunk("fmt ", counting(16))}), 0, 0},
      {"RF64: the ds64 data size stops before a trailing chunk", rf64(10, {chunk("data", audio, 0xFFFFFFFF), trailer}),
       12 + 36 + 8, 10},
      {"RF64: a ds64 data size of 0 runs to the end", rf64(0, {chunk("data", audio, 0xFFFFFFFF), trailer}), 12 + 36 + 8,
       10 + trailer.size()},
      {"RF64: a ds64 data size past the end runs to the end, whatever the 32-bit size says",
       rf64(999, {chunk("data", audio, 4), trailer}), 12 + 36 + 8, 10 + trailer.size()},
      {"a data header at the very end holds none", riff({chunk("data", "", 0)}), 20, 0},
  };
  for (const SizeCase& c : cases) {
    const MemorySource source(c.file);
    // 77 stands for the bytes of earlier files; it has to come back unchanged even where the file
    // holds no audio.
    const SpanFile row = t7x_spanFile(source, 77);
    EXPECT_EQ(row.dataOffset, c.dataOffset) << c.name;
    EXPECT_EQ(row.dataSize, c.dataSize) << c.name;
    EXPECT_EQ(row.cumulativeStart, 77u) << c.name;
  }
}

// Keeps the ranges it is asked to fetch ahead.
class AskedSource : public MemorySource {
 public:
  using MemorySource::MemorySource;
  // The method is const, so the list it fills has to be mutable.
  void readAhead(uint64_t offset, uint64_t length) const override { asked.emplace_back(offset, length); }
  mutable std::vector<std::pair<uint64_t, uint64_t>> asked;
};

// Three files whose audio bytes are numbered on across the files.
class ThreeFiles : public ::testing::Test {
 protected:
  // The byte at offset n of the joined audio has the value n: the files start at 0, 100 and 150,
  // and the total of 230 stays below 256, so no value comes twice. The junk chunk behind the audio
  // would show in a read that ran past the declared size.
  void SetUp() override {
    uint8_t first = 0;
    for (size_t size : {100, 50, 80}) {
      files_.push_back(riff({chunk("data", counting(size, first)), chunk("junk", "after")}));
      first = static_cast<uint8_t>(first + size);
    }
    // Runs once files_ is full, so no source is built on a string that a later push_back could
    // move.
    for (const std::string& f : files_) sources_.push_back(std::make_unique<AskedSource>(f));
    std::vector<const ByteSource*> pointers;
    for (const auto& s : sources_) pointers.push_back(s.get());
    span_ = t7x_openSpan(pointers);
  }
  // The buffer starts as 0x55, so zeros behind the audio were written by the read and not left
  // over.
  std::string read(SpanCursor& cursor, size_t length, uint64_t* got = nullptr) {
    std::string out(length, '\x55');
    const uint64_t n = t7x_readAcrossFiles(span_, cursor, reinterpret_cast<uint8_t*>(out.data()), length);
    if (got) *got = n;
    return out;
  }
  std::vector<std::string> files_;
  std::vector<std::unique_ptr<AskedSource>> sources_;
  std::vector<SpanFile> span_;
};

TEST_F(ThreeFiles, TableCountsEachFilesAudio) {
  ASSERT_EQ(span_.size(), 3u);
  EXPECT_EQ(span_[1].cumulativeStart, 100u);
  EXPECT_EQ(span_[2].cumulativeStart, 150u);
  EXPECT_EQ(span_[2].dataSize, 80u);
}

TEST_F(ThreeFiles, ReadCrossesBothBoundaries) {
  // 10 bytes come from file 0, all 50 from file 1 and 40 from file 2, which is where the cursor
  // stops.
  SpanCursor cursor{0, 90};
  uint64_t got = 0;
  EXPECT_EQ(read(cursor, 100, &got), counting(100, 90));
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(cursor.file, 2u);
  EXPECT_EQ(cursor.position, 40u);
}

TEST_F(ThreeFiles, PastTheEndComesZeroFilled) {
  // Offset 200 is position 50 of file 2, so only 30 of the 50 bytes exist. The return value counts
  // those alone, though the rest of the buffer is zeroed too. The cursor then rests one past the
  // last file.
  SpanCursor cursor = t7x_locateSpanOffset(span_, 200);
  uint64_t got = 0;
  EXPECT_EQ(read(cursor, 50, &got), counting(30, 200) + std::string(20, '\0'));
  EXPECT_EQ(got, 30u);
  EXPECT_EQ(cursor.file, 3u);
  EXPECT_EQ(read(cursor, 5, &got), std::string(5, '\0'));
  EXPECT_EQ(got, 0u);
}

TEST_F(ThreeFiles, LocatingOffsets) {
  // A boundary belongs to the later file: 99 is the last byte of file 0, 100 the first of file 1.
  // From 230 on, the answer is file 3, position 0, however large the offset.
  const struct {
    uint64_t offset;
    size_t file;
    uint64_t position;
  } cases[] = {{0, 0, 0}, {99, 0, 99}, {100, 1, 0}, {150, 2, 0}, {229, 2, 79}, {230, 3, 0}, {UINT64_MAX, 3, 0}};
  for (const auto& c : cases) {
    const SpanCursor cursor = t7x_locateSpanOffset(span_, c.offset);
    EXPECT_EQ(cursor.file, c.file) << c.offset;
    EXPECT_EQ(cursor.position, c.position) << c.offset;
  }
  SpanCursor atFile2 = t7x_locateSpanOffset(span_, 150);
  EXPECT_EQ(read(atFile2, 3), counting(3, 150));
}

// Each file is asked for its own share of the range, at the place its audio lies; past the end
// no file is asked.
TEST_F(ThreeFiles, ReadAheadAsksEachFileForItsShare) {
  using Asked = std::vector<std::pair<uint64_t, uint64_t>>;
  t7x_readAheadAcrossFiles(span_, 90, 100);
  // Offset plus length would wrap round 64 bits here, yet the request must come down to the 30
  // bytes left after 200.
  t7x_readAheadAcrossFiles(span_, 200, UINT64_MAX);
  t7x_readAheadAcrossFiles(span_, 230, 10);
  // The three files share one chunk layout, so the first one's data offset serves for all.
  const uint64_t data = span_[0].dataOffset;
  EXPECT_EQ(sources_[0]->asked, (Asked{{data + 90, 10}}));
  EXPECT_EQ(sources_[1]->asked, (Asked{{data, 50}}));
  EXPECT_EQ(sources_[2]->asked, (Asked{{data, 40}, {data + 50, 30}}));
}

TEST_F(ThreeFiles, ZeroLengthRequestMovesNothing) {
  SpanCursor cursor{1, 7};
  EXPECT_EQ(t7x_readAcrossFiles(span_, cursor, nullptr, 0), 0u);
  EXPECT_EQ(cursor.file, 1u);
  EXPECT_EQ(cursor.position, 7u);
}

TEST(SpanRead, EmptyFilesArePassedOverAndAnEmptyListGivesZeros) {
  const std::string empty = "";
  const std::string noAudio = riff({chunk("data", "")});
  const std::string audio = riff({chunk("data", "abc")});
  // An empty file, a data chunk of size 0, then 3 bytes: all three rows start at 0, and offset 0
  // has to find the one that holds a byte.
  const MemorySource a(empty), b(noAudio), c(audio);
  const std::vector<SpanFile> span = t7x_openSpan({&a, &b, &c});
  SpanCursor cursor = t7x_locateSpanOffset(span, 0);
  EXPECT_EQ(cursor.file, 2u);
  std::string out(5, 'x');
  EXPECT_EQ(t7x_readAcrossFiles(span, cursor, reinterpret_cast<uint8_t*>(out.data()), 5), 3u);
  EXPECT_EQ(out, std::string("abc\0\0", 5));

  const std::vector<SpanFile> none;
  SpanCursor nowhere = t7x_locateSpanOffset(none, 0);
  std::string zeros(4, 'x');
  EXPECT_EQ(t7x_readAcrossFiles(none, nowhere, reinterpret_cast<uint8_t*>(zeros.data()), 4), 0u);
  EXPECT_EQ(zeros, std::string(4, '\0'));
}

// A file that holds less than its table row says has shrunk since it was walked: going on with the
// next file would shift every later byte, so the read fails instead.
TEST(SpanRead, AFileEndingEarlyFails) {
  const std::string first = riff({chunk("data", "abcdef")});
  const std::string second = riff({chunk("data", "XYZ")});
  const MemorySource a(first), b(second);
  std::vector<SpanFile> span = t7x_openSpan({&a, &b});
  // The row still promises 6 bytes, but the source now ends after 2 of them.
  const MemorySource shrunk(first.data(), first.size() - 4);
  span[0].source = &shrunk;
  SpanCursor cursor{0, 0};
  std::string out(6, 'x');
  try {
    t7x_readAcrossFiles(span, cursor, reinterpret_cast<uint8_t*>(out.data()), 6);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("it is shorter than when the split began"), std::string::npos) << e.what();
  }
}

// The layouts of earlier walks make the same rows as walking again.
TEST(SpanFileTable, LayoutsGiveTheRowsOfAWalk) {
  const std::string first = riff({chunk("fmt ", "0123456789abcdef"), chunk("data", "abcdef")});
  // A declared 0 makes the row depend on the file's real length: XYZ and its pad byte, 4 bytes.
  const std::string second = riff({chunk("data", "XYZ", 0)});
  const MemorySource a(first), b(second);
  const std::vector<SpanFile> walked = t7x_openSpan({&a, &b});
  const std::vector<SpanFile> given = t7x_openSpan({&a, &b}, {t7x_walkChunks(a), t7x_walkChunks(b)});
  ASSERT_EQ(given.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(given[i].dataOffset, walked[i].dataOffset) << i;
    EXPECT_EQ(given[i].dataSize, walked[i].dataSize) << i;
    EXPECT_EQ(given[i].cumulativeStart, walked[i].cumulativeStart) << i;
  }
}

}  // namespace
}  // namespace extract
