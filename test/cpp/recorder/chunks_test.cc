#include "recorder/chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "recorder/probe.h"
#include "wav_bytes.h"

namespace extract {
namespace {

using testing::chunk;
using testing::counting;
using testing::fmtBody;
using testing::rf64;
using testing::riff;

struct WalkCase {
  const char* name;
  std::string file;
  uint64_t dataOffset;  // 0: no `data`
  bool fmtFound;
  uint16_t channels, bits;  // expected fmt values (the presets 9 / 99 when not found)
  std::optional<std::string> bext, ixml;
};

std::vector<WalkCase> walkCases() {
  const std::string fmt16 = chunk("fmt ", fmtBody(1, 8, 48000, 24));
  // clang-format off
  return {
      {"data first gives offset 20", riff({chunk("data", counting(6))}), 20, false, 9, 99, {}, {}},
      {"an odd 3-byte chunk is skipped with its pad",
       riff({chunk("junk", "abc"), fmt16, chunk("data", counting(4))}), 12 + 12 + 24 + 8, true, 8, 24, {}, {}},
      // A writer that left out the pad byte: the walk goes on behind the body where the padded
      // position holds no header and that does.
      {"an odd chunk without its pad byte", riff({chunk("bext", "abc", -1, false), fmt16, chunk("data", counting(4))}),
       12 + 11 + 24 + 8, true, 8, 24, "abc", {}},
      {"an odd data chunk without its pad byte", riff({fmt16, chunk("data", counting(3), -1, false), chunk("iXML", "<x/>")}),
       12 + 24 + 8, true, 8, 24, {}, "<x/>"},
      {"a size of 0xFFFFFFFF skips 0: the next header is read from its body",
       riff({chunk("junk", chunk("data", counting(2)), 0xFFFFFFFF)}), 12 + 8 + 8, false, 9, 99, {}, {}},
      {"fmt of 16 bytes: its extension read takes the next id and is discarded",
       riff({fmt16, chunk("iXML", "<x/>"), chunk("data", "")}), 12 + 24 + 12 + 8, true, 8, 24, {}, "<x/>"},
      {"no bext but iXML", riff({fmt16, chunk("iXML", "<BWF/>"), chunk("data", "")}), 12 + 24 + 14 + 8, true, 8, 24,
       {}, "<BWF/>"},
      {"no data", riff({fmt16, chunk("bext", "b")}), 0, true, 8, 24, "b", {}},
      {"only the first bext counts", riff({chunk("bext", "one"), chunk("bext", "second"), chunk("data", "")}),
       12 + 12 + 14 + 8, false, 9, 99, "one", {}},
      {"a bext of size 0 is found and empty", riff({chunk("bext", ""), chunk("data", "")}), 12 + 8 + 8, false, 9,
       99, "", {}},
      {"a bext running past the end is not taken", riff({chunk("data", ""), chunk("bext", "short", 700)}), 20,
       false, 9, 99, {}, {}},
      {"a 602-byte bext is taken at its stored length, not with the next chunk's bytes",
       riff({chunk("bext", counting(602)), chunk("iXML", counting(2000, 7)), chunk("data", "")}),
       12 + 610 + 2008 + 8, false, 9, 99, counting(602), counting(2000, 7)},
      {"a file too short for any chunk", "RIFF\x04", 0, false, 9, 99, {}, {}},
      {"a data size of 0 holds the rest of the file: the walk stops there",
       riff({fmt16, chunk("data", counting(4), 0), chunk("iXML", "<x/>")}), 12 + 24 + 8, true, 8, 24, {}, {}},
      {"a data size of 0xFFFFFFFF holds the rest of the file: the walk stops there",
       riff({chunk("data", counting(4), 0xFFFFFFFF), chunk("bext", "b")}), 20, false, 9, 99, {}, {}},
      {"a data size past the end holds the rest of the file: the walk stops there",
       riff({chunk("data", counting(4), 100), chunk("bext", "b")}), 20, false, 9, 99, {}, {}},
      {"RF64: the ds64 data size skips the audio to the chunks behind it",
       rf64(6, {fmt16, chunk("data", counting(6), 0xFFFFFFFF), chunk("iXML", "<x/>")}), 12 + 36 + 24 + 8, true, 8,
       24, {}, "<x/>"},
      {"BW64 reads its ds64 like RF64", rf64(6, {chunk("data", counting(6), 0xFFFFFFFF), chunk("bext", "b")}, "BW64"),
       12 + 36 + 8, false, 9, 99, "b", {}},
      {"a ds64 in a RIFF form is not taken", rf64(6, {chunk("data", counting(6), 0xFFFFFFFF), chunk("bext", "b")}, "RIFF"),
       12 + 36 + 8, false, 9, 99, {}, {}},
      {"case matters in ids", riff({chunk("DATA", ""), chunk("Fmt ", fmtBody(1, 2, 1, 8))}), 0, false, 9, 99, {},
       {}},
      // Zero headers name nothing and skip nothing: the walk goes on 8 bytes later, however long the run.
      {"a run of zeros is stepped over to the chunk behind it",
       riff({chunk("data", "ab"), std::string(4096, '\0'), chunk("iXML", "<x/>")}), 20, false, 9, 99, {}, "<x/>"},
      {"a run of zeros longer than a window and a large read",
       riff({fmt16, std::string((size_t{3} << 20) + 8, '\0'), chunk("bext", "b"), chunk("data", "")}),
       12 + 24 + (size_t{3} << 20) + 8 + 10 + 8, true, 8, 24, "b", {}},
      {"a run ends at a header whose size alone is not zero",
       riff({chunk("data", "ab"), std::string(20, '\0') + std::string("\x04\0\0\0", 4) + "abcd", chunk("iXML", "<y/>")}),
       20, false, 9, 99, {}, "<y/>"},
      {"a run of zeros to the end, with a header cut short", riff({chunk("data", "ab"), std::string(8 * 1000 + 5, '\0')}),
       20, false, 9, 99, {}, {}},
  };
  // clang-format on
}

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ChunkWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ChunkWalk, FindsWhatTheFileHolds) {
  const WalkCase& c = GetParam();
  const MemorySource source(c.file);
  EXPECT_EQ(t7x_findDataChunk(source).offset, c.dataOffset);
  uint16_t tag = 7, channels = 9, bits = 99;
  uint32_t rate = 5;
  EXPECT_EQ(t7x_parseFmtChunk(source, tag, channels, rate, bits), c.fmtFound);
  EXPECT_EQ(channels, c.channels);
  EXPECT_EQ(bits, c.bits);
  EXPECT_EQ(rate, c.fmtFound ? 48000u : 5u);
  EXPECT_EQ(tag, c.fmtFound ? 1 : 7);
  EXPECT_EQ(t7x_readBextBody(source), c.bext);
  EXPECT_EQ(t7x_readIxmlBody(source), c.ixml);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkWalk, ::testing::ValuesIn(walkCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ChunkWalk, DataChunkKeepsItsDeclaredSize) {
  const std::string file = riff({chunk("data", counting(10)), chunk("junk", "xy")});
  const DataChunk data = t7x_findDataChunk(MemorySource(file));
  EXPECT_EQ(data.offset, 20u);
  EXPECT_EQ(data.declaredSize, 10u);
  EXPECT_EQ(data.size, 10u);
  EXPECT_FALSE(data.runsToEnd);
}

// What the size declares (none for 0 and an unknown 0xFFFFFFFF), and where bytes behind a data
// chunk that ends within the file are no chunk header: what tells a cut-short file and a size
// short of its audio from a whole one.
TEST(ChunkWalk, DataSizeAgainstWhatFollows) {
  const std::string fmt16 = chunk("fmt ", fmtBody(1, 2, 48000, 16));
  const std::string stray("\x88\xdc\x01\x02\x03\x04\x05\x06", 8);
  const struct {
    const char* name;
    std::string file;
    std::optional<uint64_t> declared;
    bool runsToEnd;
    uint64_t stray;
  } rows[] = {
      {"whole, a chunk behind", riff({fmt16, chunk("data", counting(8)), chunk("iXML", "<x/>")}), 8, false, 0},
      {"size 0", riff({fmt16, chunk("data", counting(8), 0)}), std::nullopt, true, 0},
      {"size 0xFFFFFFFF without ds64", riff({fmt16, chunk("data", counting(8), 0xFFFFFFFF)}), std::nullopt, true, 0},
      {"ds64 size", rf64(8, {fmt16, chunk("data", counting(8), 0xFFFFFFFF)}), 8, false, 0},
      // RF64/BW64: ds64 rules whatever the 32-bit field holds, so nothing behind its size is stray.
      {"ds64 size over a field short of it", rf64(8, {fmt16, chunk("data", counting(8), 4)}), 8, false, 0},
      {"ds64 size over a field of 0", rf64(8, {fmt16, chunk("data", counting(8), 0)}), 8, false, 0},
      {"ds64 size over a field past the end", rf64(8, {fmt16, chunk("data", counting(8), 16)}), 8, false, 0},
      {"BW64: ds64 size over a field short of it", rf64(8, {fmt16, chunk("data", counting(8), 4)}, "BW64"), 8, false,
       0},
      {"ds64 size 0 leaves the field", rf64(0, {fmt16, chunk("data", counting(8))}), 8, false, 0},
      {"a ds64 too short for its data size leaves the size unknown",
       rf64(8, {fmt16, chunk("data", counting(8), 0xFFFFFFFF)}, "RF64", 12), std::nullopt, true, 0},
      {"a ds64 too short for its data size, a field", rf64(8, {fmt16, chunk("data", counting(8), 4)}, "RF64", 12),
       std::nullopt, true, 0},
      {"a RIFF file keeps its field over a ds64", rf64(8, {fmt16, chunk("data", counting(8), 4)}, "RIFF"), 4, false, 0},
      {"size past the end", riff({fmt16, chunk("data", counting(8), 100)}), 100, true, 0},
      {"size short of the audio", riff({fmt16, chunk("data", counting(4) + stray, 4)}), 4, false, 12 + 24 + 8 + 4},
      {"zeros behind, then no chunk", riff({fmt16, chunk("data", counting(4) + std::string(16, '\0') + stray, 4)}), 4,
       false, 12 + 24 + 8 + 4 + 16},
  };
  for (const auto& row : rows) {
    const ChunkLayout layout = t7x_walkChunks(MemorySource(row.file));
    EXPECT_EQ(layout.data.declaredBytes, row.declared) << row.name;
    EXPECT_EQ(layout.data.runsToEnd, row.runsToEnd) << row.name;
    EXPECT_EQ(layout.strayAfterData, row.stray) << row.name;
  }
}

// Where the walk finds a chunk running past the end of the file before the data chunk, and where
// it goes on behind an odd body: behind the pad byte unless that holds no plausible header and the
// unpadded position does.
TEST(ChunkWalk, TellsAChunkPastTheEndAndStepsOverMissingPadBytes) {
  const std::string fmt16 = chunk("fmt ", fmtBody(1, 2, 48000, 16));
  const struct {
    const char* name;
    std::string file;
    const char* pastEnd;  // its id; nullptr: none
    uint64_t dataOffset;
  } rows[] = {
      {"a bext past the end before the data chunk", riff({fmt16, chunk("bext", "b", 700), chunk("data", "ab")}), "bext",
       0},
      {"an iXML past the end behind a padded odd chunk",
       riff({fmt16, chunk("junk", "abc"), chunk("iXML", "<x/>", 900)}), "iXML", 0},
      {"a chunk past the end behind the data chunk is none of its concern",
       riff({fmt16, chunk("data", "ab"), chunk("iXML", "<x/>", 900)}), nullptr, 12 + 24 + 8},
      {"a padded odd chunk before a data chunk running past the end",
       riff({fmt16, chunk("junk", "abc"), chunk("data", "ab", 900)}), nullptr, 12 + 24 + 12 + 8},
      {"a pad byte that is not zero", riff({fmt16, chunk("junk", "abc", -1, false) + "d", chunk("data", "ab")}),
       nullptr, 12 + 24 + 12 + 8},
      {"no pad byte before a chunk past the end: the unpadded position is no plausible header",
       riff({fmt16, chunk("junk", "abc", -1, false), chunk("LIST", "INFOab", 900)}), nullptr, 0},
  };
  for (const auto& row : rows) {
    const ChunkLayout layout = t7x_walkChunks(MemorySource(row.file));
    EXPECT_EQ(layout.pastEnd ? std::string(layout.pastEnd->id, 4) : std::string(), row.pastEnd ? row.pastEnd : "")
        << row.name;
    EXPECT_EQ(layout.data.offset, row.dataOffset) << row.name;
  }
}

TEST(ChunkWalk, LayoutTellsTheForm) {
  const struct {
    std::string file;
    RiffForm form;
    bool wave;
  } rows[] = {
      {riff({}), RiffForm::kRiff, true},
      {rf64(0, {}), RiffForm::kRf64, true},
      {rf64(0, {}, "BW64"), RiffForm::kBw64, true},
      {std::string("RIFX\0\0\0\0WAVE", 12), RiffForm::kOther, true},
      {std::string("RIFF\0\0\0\0AVI ", 12), RiffForm::kRiff, false},
      {"RIFF", RiffForm::kOther, false},
  };
  for (const auto& row : rows) {
    const ChunkLayout layout = t7x_walkChunks(MemorySource(row.file));
    EXPECT_EQ(layout.form, row.form) << row.file;
    EXPECT_EQ(layout.waveType, row.wave) << row.file;
  }
}

TEST(ChunkWalk, HeaderReaderTellsACleanEndFromACutHeader) {
  const std::string file = riff({chunk("data", "ab")});
  const MemorySource source(file);
  ChunkHeader header;
  ChunkHeaderReader reader(source);
  EXPECT_EQ(reader.read(12, header), HeaderRead::kHeader);
  EXPECT_EQ(reader.read(file.size(), header), HeaderRead::kEnd);
  EXPECT_EQ(reader.read(file.size() - 3, header), HeaderRead::kCut);
  EXPECT_EQ(reader.read(12, header), HeaderRead::kHeader);  // back again, after a window at the end
  EXPECT_EQ(std::string(header.id, 4), "data");
}

// A source that counts its reads.
class CountingSource : public MemorySource {
 public:
  using MemorySource::MemorySource;
  size_t readAt(uint64_t offset, void* dst, size_t n) const override {
    ++reads;
    return MemorySource::readAt(offset, dst, n);
  }
  mutable size_t reads = 0;
};

// Headers come through a window: walking 2 MiB of empty chunks takes a few dozen reads, not one per
// 8 bytes (262,144).
TEST(ChunkWalk, ManySmallChunksTakeFewReads) {
  std::string file = riff({});
  for (int i = 0; i < (2 << 20) / 8; ++i) file += chunk("junk", "");
  file += chunk("iXML", "<x/>");
  const CountingSource source(file);
  EXPECT_EQ(t7x_readIxmlBody(source), "<x/>");
  EXPECT_LT(source.reads, 40u);
}

// A file made far larger than its chunks (its tail all zeros, never written): the walk reads the
// tail in large pieces, once, and finds the chunk at its end; a tail the source knows for a hole
// it does not read at all.
class ZeroTailSource : public ByteSource {
 public:
  ZeroTailSource(std::string head, uint64_t size, std::string last, bool knowsHole)
      : head_(std::move(head)), size_(size), last_(std::move(last)), knowsHole_(knowsHole) {}
  uint64_t size() const override { return size_; }
  size_t readAt(uint64_t offset, void* dst, size_t n) const override {
    ++reads;
    if (offset == 0) ++readsAtStart;
    if (offset >= size_) return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    auto* out = static_cast<char*>(dst);
    for (size_t i = 0; i < count; ++i) {
      const uint64_t at = offset + i;
      out[i] = at < head_.size() ? head_[at] : at >= lastStart() ? last_[at - lastStart()] : '\0';
    }
    bytesRead += count;
    return count;
  }
  uint64_t dataAfter(uint64_t offset) const override {
    // The hole as a file system keeps it: in whole 4 KiB blocks.
    const uint64_t holeEnd = lastStart() / 4096 * 4096;
    return knowsHole_ && offset >= head_.size() && offset < holeEnd ? holeEnd : offset;
  }
  mutable size_t reads = 0, readsAtStart = 0;
  mutable uint64_t bytesRead = 0;

 private:
  uint64_t lastStart() const { return size_ - last_.size(); }
  std::string head_;
  uint64_t size_;
  std::string last_;
  bool knowsHole_;
};

TEST(ChunkWalk, ALongRunOfZerosIsReadInLargePiecesOnceAndItsHolesNotAtAll) {
  const std::string head = riff({chunk("fmt ", fmtBody(1, 2, 48000, 16)), chunk("data", counting(64))});
  const std::string ixml = chunk("iXML", "<end/>");
  const uint64_t size = head.size() + (uint64_t{64} << 20) + ixml.size();  // the chunk on the walk's 8-byte grid
  for (const bool knowsHole : {false, true}) {
    const ZeroTailSource source(head, size, ixml, knowsHole);
    const ChunkLayout layout = t7x_walkChunks(source);
    ASSERT_TRUE(layout.ixml.has_value()) << knowsHole;
    EXPECT_EQ(layout.ixml->bodyOffset, size - 6) << knowsHole;
    EXPECT_EQ(t7x_readChunkBody(source, *layout.ixml), "<end/>") << knowsHole;
    EXPECT_EQ(layout.data.size, 64u) << knowsHole;
    EXPECT_EQ(source.readsAtStart, 1u) << knowsHole;  // one walk
    if (knowsHole) {
      EXPECT_LE(source.reads, 6u);
      EXPECT_LE(source.bytesRead, 2 * ChunkHeaderReader::kWindowBytes + ChunkHeaderReader::kZeroRunReadBytes);
    } else {
      // 64 KiB windows a step, as before, took 1,024 reads of it; 1 MiB pieces take 64.
      EXPECT_LE(source.reads, size / ChunkHeaderReader::kZeroRunReadBytes + 8);
      EXPECT_LE(source.bytesRead, size + 2 * ChunkHeaderReader::kWindowBytes);
    }

    source.readsAtStart = 0;
    const RecordingProbe probe = t7x_probeRecording(source, "REC.WAV");  // a probe walks once too
    EXPECT_EQ(probe.ixml, "<end/>") << knowsHole;
    EXPECT_EQ(probe.fileBytes, size) << knowsHole;
    EXPECT_EQ(probe.chunks.ixml->bodyOffset, size - 6) << knowsHole;
    EXPECT_EQ(source.readsAtStart, 1u) << knowsHole;
  }
}

// A fmt body cut short keeps the caller's values for the fields the file no longer holds.
TEST(ChunkWalk, FmtCutShortKeepsPresetsOfMissingFields) {
  const std::string whole = riff({chunk("fmt ", fmtBody(3, 2, 44100, 32))});
  const std::string cut = whole.substr(0, 12 + 8 + 8);  // tag, channels, rate only
  uint16_t tag = 0, channels = 0, bits = 24;
  uint32_t rate = 0;
  EXPECT_TRUE(t7x_parseFmtChunk(MemorySource(cut), tag, channels, rate, bits));
  EXPECT_EQ(tag, 3);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(bits, 24);
}

// Cut a valid file at every length: each reader either finds its chunk whole or reports it absent.
TEST(ChunkWalk, EveryCutOfAValidFileReadsCleanly) {
  const std::string body = counting(37);
  const std::string whole = riff({chunk("fmt ", fmtBody(1, 2, 48000, 16)), chunk("bext", counting(13)),
                                  chunk("iXML", counting(9, 50)), chunk("data", body)});
  const uint64_t dataOffset = t7x_findDataChunk(MemorySource(whole)).offset;
  ASSERT_GT(dataOffset, 0u);
  for (size_t length = 0; length <= whole.size(); ++length) {
    const std::string cut = whole.substr(0, length);
    const MemorySource source(cut);
    const uint64_t offset = t7x_findDataChunk(source).offset;
    EXPECT_TRUE(offset == 0 || offset == dataOffset) << length;
    EXPECT_EQ(offset != 0, length >= dataOffset) << length;
    const auto bext = t7x_readBextBody(source);
    EXPECT_TRUE(!bext || *bext == counting(13)) << length;
    const auto ixml = t7x_readIxmlBody(source);
    EXPECT_TRUE(!ixml || *ixml == counting(9, 50)) << length;
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    t7x_parseFmtChunk(source, tag, channels, rate, bits);
    EXPECT_TRUE(channels == 0 || channels == 2) << length;
  }
}

// The marker and text chunks are found wherever they lie, the first of each kind; every chunk the
// walk keeps nothing of is named once, in the file's order, and a marker or text chunk that cannot
// be taken whole is named among them.
TEST(ChunkWalk, FindsTheMarkerAndTextChunksAndNamesTheOthers) {
  const std::string fmt16 = chunk("fmt ", fmtBody(1, 2, 48000, 16));
  const std::string cue = chunk("cue ", std::string(4, '\0'));
  const std::string adtl = chunk("LIST", "adtl");
  const std::string info = chunk("LIST", "INFO" + chunk("INAM", std::string("ab\0", 3)));
  const std::string file = riff({chunk("JUNK", "pad"), fmt16, chunk("minf", "x"), info, chunk("data", counting(4)), cue,
                                 chunk("LIST", "exif"), adtl, chunk("minf", "y"), chunk("cue ", ""),
                                 chunk("LIST", "INFO"), chunk("elm1", "z")});
  const ChunkLayout layout = t7x_walkChunks(MemorySource(file));
  const auto at = [&](const std::string& chunkBytes) { return file.find(chunkBytes) + 8; };
  ASSERT_TRUE(layout.cue && layout.adtl && layout.info);
  EXPECT_EQ(layout.cue->bodyOffset, at(cue));
  EXPECT_EQ(layout.adtl->bodyOffset, at(adtl));
  EXPECT_EQ(layout.info->bodyOffset, at(info));
  EXPECT_EQ(layout.info->size, 16u);
  EXPECT_EQ(layout.others, (std::vector<std::string>{"JUNK", "minf", "LIST", "elm1"}));

  // Bodies past the end of the file, or larger than a copy takes, or a LIST too short for its type.
  const std::string large(kMaxCopiedChunkBytes + 1, 'a');
  const struct {
    std::string file;
    std::vector<std::string> others;
  } untaken[] = {
      {riff({fmt16, chunk("data", "ab"), chunk("cue ", "short", 100)}), {"cue "}},
      {riff({fmt16, chunk("data", "ab"), chunk("LIST", "adtl" + large)}), {"LIST"}},
      {riff({fmt16, chunk("data", "ab"), chunk("LIST", "IN")}), {"LIST"}},
  };
  for (const auto& row : untaken) {
    const ChunkLayout found = t7x_walkChunks(MemorySource(row.file));
    EXPECT_FALSE(found.cue || found.adtl || found.info);
    EXPECT_EQ(found.others, row.others);
  }

  // However many distinct ids a file holds, only the first few are named.
  std::string many;
  for (int i = 0; i < 1000; ++i) {
    char id[5] = {'k', static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26 % 26), 'z', 0};
    many += chunk(id, "");
  }
  EXPECT_EQ(t7x_walkChunks(MemorySource(riff({many}))).others.size(), kMaxOtherChunkIds);
}

}  // namespace
}  // namespace extract
