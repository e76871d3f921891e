/*
 * Pins down, byte by byte, the headers put in front of mono outputs and the metadata bodies they
 * carry. The first tests build a raw header from a bext body, an iXML body and a frame count, and
 * check offsets, sizes and the switch to RF64. The FormIxml tests fill an iXML template whose
 * slots hold sample counts, sync points or values. The rest cover the Promise API's frames, where
 * a header and a trailer surround the audio, along with the format choice and the bext description
 * they depend on. Expected offsets are worked out by hand from the chunk sizes, so changing one
 * chunk's layout moves many of them.
 */
#include "recorder/header.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/le.h"
#include "common/os/byte_source.h"
#include "recorder/markers.h"
#include "wav_bytes.h"

namespace extract {
namespace {

using testing::chunk;
using testing::counting;
using testing::extensibleBody;
using testing::fmtBody;
using testing::riff;
using testing::u16At;
using testing::u32At;

constexpr bool kMacos = EXTRACT_RECORDER_MACOS != 0;

// Chains the body builders and the header writer as an output would use them. The defaults
// describe ten seconds at 48 kHz and 24 bits, with no markers and a start at frame 0.
std::string header(const std::optional<std::string>& bext, const std::optional<std::string>& ixml,
                   uint64_t frames = 480000, uint16_t bits = 24, uint64_t markerBytes = 0,
                   const std::string& reference = "56A163C0", uint64_t startFrame = 0) {
  std::string out;
  t7x_writeOutputHeader(out, 1, 48000, bits, frames, t7x_outputBextBody(bext, reference, startFrame),
                        t7x_outputIxmlBody(ixml), markerBytes);
  return out;
}

TEST(OutputHeader, TenSecondsAt48kHz24BitWithRecorderSizedBodies) {
  const std::string out = header(counting(617), counting(475, 3));
  // 12 bytes of form header, 26 of fmt, 626 of bext (8 + 617 + 1 pad), 484 of iXML (8 + 475 + 1
  // pad) and 8 of data header.
  ASSERT_EQ(out.size(), 1156u);
  EXPECT_EQ(out.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 1,156 - 8 + 1,440,000 of audio.
  EXPECT_EQ(u32At(out, 4), 1441148u);
  EXPECT_EQ(out.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32At(out, 16), 18u);
  EXPECT_EQ(u16At(out, 20), 1);        // format tag
  EXPECT_EQ(u16At(out, 22), 1);        // mono
  EXPECT_EQ(u32At(out, 24), 48000u);   // rate
  EXPECT_EQ(u32At(out, 28), 144000u);  // bytes per second
  EXPECT_EQ(u16At(out, 32), 3);        // block align
  EXPECT_EQ(u16At(out, 34), 24);       // bits
  EXPECT_EQ(u16At(out, 36), 0);        // extension size
  EXPECT_EQ(out.substr(38, 4), "bext");
  // The stored size stays 617 although the chunk occupies 618 bytes, so a reader has to add the
  // pad byte itself.
  EXPECT_EQ(u32At(out, 42), 617u);
  EXPECT_EQ(out[46 + 617], '\0');  // pad
  EXPECT_EQ(out.substr(664, 4), "iXML");
  EXPECT_EQ(u32At(out, 668), 475u);
  EXPECT_EQ(out.substr(672, 475), counting(475, 3));
  EXPECT_EQ(out.substr(1148, 4), "data");
  EXPECT_EQ(u32At(out, 1152), 1440000u);
  EXPECT_EQ(t7x_outputHeaderBytes(617, 475), 1156u);
}

// The last RIFF size a plain file holds stays RIFF; one frame more makes RF64 with ds64 right after
// WAVE, 0xFFFFFFFF in both 32-bit sizes, and every other chunk as before, 36 bytes on.
TEST(OutputHeader, PastWhatARiffSizeHoldsTheFormIsRf64) {
  // A header for zero frames measures the fixed part and later serves as the reference for the
  // chunks that must not change.
  const std::string riff = header(counting(617), counting(475, 3), 0, 16, 2);
  const uint64_t room = 0xFFFFFFFFull - (riff.size() - 8) - 2;  // 2 bytes of markers
  // The fixed part leaves 4,294,966,145 bytes, so 2,147,483,072 frames of 2 bytes fit, for a RIFF
  // size of 4,294,967,294. One more frame makes it 4,294,967,296, just past 32 bits.
  const uint64_t fits = room / 2;
  EXPECT_EQ(header(counting(617), counting(475, 3), fits, 16, 2).substr(0, 4), "RIFF");
  const uint64_t frames = fits + 1;
  const std::string out = header(counting(617), counting(475, 3), frames, 16, 2);
  ASSERT_EQ(out.size(), riff.size() + 36);
  EXPECT_EQ(out.substr(0, 4), "RF64");
  EXPECT_EQ(u32At(out, 4), 0xFFFFFFFFu);
  EXPECT_EQ(out.substr(8, 8), "WAVEds64");
  EXPECT_EQ(u32At(out, 16), 28u);
  // The ds64 header is at 12 and its 28-byte body at 20: three 64-bit values, then the 32-bit
  // table length at 44. With the 8-byte chunk header that makes the 36 extra bytes.
  const auto* ds64 = reinterpret_cast<const uint8_t*>(out.data()) + 20;
  EXPECT_EQ(readU64LE(ds64), out.size() - 8 + frames * 2 + 2);  // RIFF size: the file less 8 bytes
  EXPECT_EQ(readU64LE(ds64 + 8), frames * 2);                   // data size
  EXPECT_EQ(readU64LE(ds64 + 16), frames);                      // sample count
  EXPECT_EQ(u32At(out, 44), 0u);                                // table length
  // From byte 48 on, the chunks repeat the plain header from byte 12. Its last four bytes, the
  // data size, are cut off and replaced by 0xFFFFFFFF.
  EXPECT_EQ(out.substr(48), riff.substr(12, riff.size() - 16) + std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(out.substr(out.size() - 8, 4), "data");
}

TEST(OutputHeader, BodiesKeepTheirStoredLength) {
  // A 603-byte bext gets its pad byte and iXML follows at 650; a 2,000-byte iXML is not cut.
  const std::string out = header(counting(603), counting(2000, 9));
  EXPECT_EQ(u32At(out, 42), 603u);
  EXPECT_EQ(out.substr(650, 4), "iXML");
  EXPECT_EQ(u32At(out, 654), 2000u);
  EXPECT_EQ(out.substr(658, 2000), counting(2000, 9));
  // 62 is the header with both bodies empty: 12 + 26 and three chunk headers of 8. The bext counts
  // 604 with its pad byte.
  EXPECT_EQ(out.size(), 62u + 604u + 2000u);
  EXPECT_EQ(u32At(out, 4), out.size() - 8 + 1440000u);
}

TEST(OutputHeader, RecordingWithoutBextOrIxml) {
  const std::string out = header(std::nullopt, std::nullopt);
  // Here both chunks are still written, only empty; the other variant fills in zeroed bodies of
  // 617 and 475 bytes.
  if (kMacos) {
    ASSERT_EQ(out.size(), 62u);
    EXPECT_EQ(u32At(out, 42), 0u);
    EXPECT_EQ(out.substr(46, 4), "iXML");
    EXPECT_EQ(u32At(out, 50), 0u);
    EXPECT_EQ(out.substr(54, 4), "data");
  } else {
    // Zeroed stand-ins of the recorder's sizes, the bext stamped.
    ASSERT_EQ(out.size(), 1156u);
    // 46 is where the bext body starts in the header, and 256 and 288 are Originator and
    // OriginatorReference within it. The explicit lengths keep the trailing NUL in the comparison.
    EXPECT_EQ(out.substr(46 + 256, 4), std::string("T7X\0", 4));
    EXPECT_EQ(out.substr(46 + 288, 9), std::string("56A163C0\0", 9));
    EXPECT_EQ(out.substr(672, 475), std::string(475, '\0'));
  }
}

TEST(OutputHeader, LinuxVariantStampsOriginatorFieldsOnly) {
  std::string bext = counting(700);
  const std::string out = header(bext, std::nullopt, 480000, 24, 0, "ABCDE");
  const std::string written = out.substr(46, 700);
  if (kMacos) {
    EXPECT_EQ(written, bext);
    return;
  }
  std::string expected = bext;
  // Both 32-byte fields are cleared before stamping, so nothing of a longer old name remains
  // behind "T7X" or "ABCDE".
  expected.replace(256, 64, std::string(64, '\0'));
  expected.replace(256, 3, "T7X");
  expected.replace(288, 5, "ABCDE");
  EXPECT_EQ(written, expected);
  EXPECT_EQ(bext, counting(700));  // the recording's body is left as it was
}

TEST(OutputHeader, ShortBextIsWidenedToTheFixedPartInTheLinuxVariant) {
  const std::string out = header(counting(100), std::string("<x/>"));
  const uint32_t written = u32At(out, 42);
  // 602 bytes is the part of a bext before its coding history. A 100-byte body ends ahead of the
  // stamped fields, so it has to grow before they can be written.
  EXPECT_EQ(written, kMacos ? 100u : 602u);
  EXPECT_EQ(out.substr(46, 100), counting(100));
  if (!kMacos) {
    // The gap from the end of the short body to Originator at 256 is 156 bytes, and it must be
    // zeros.
    EXPECT_EQ(out.substr(46 + 100, 156), std::string(156, '\0'));
  }
}

TEST(OutputHeader, TimeReferenceMovesWithTheStart) {
  std::string bext(602, '\0');
  // TimeReference is a 64-bit little-endian sample count at byte 338 of the body.
  writeU64LE(reinterpret_cast<uint8_t*>(&bext[338]), 1000);
  const struct {
    uint64_t startFrame;
    uint64_t expected;
  } cases[] = {{0, 1000}, {48000 * 5, 241000}, {0x100000000ull, 0x100000000ull + 1000}};
  for (const auto& c : cases) {
    const std::string out = header(bext, std::nullopt, 10, 24, 0, "X", c.startFrame);
    EXPECT_EQ(readU64LE(reinterpret_cast<const uint8_t*>(out.data()) + 46 + 338), c.expected) << c.startFrame;
  }
  // A body that stops short of the field is left as it is there.
  const std::string out = header(counting(340), std::nullopt, 10, 24, 0, "X", 480);
  EXPECT_EQ(u32At(out, 42), 340u);
  EXPECT_EQ(out.substr(46 + 320, 20), counting(340).substr(320));
}

// `at` and `length` give the range of the template's text to replace, and `samples` is the full
// 64-bit count even when the slot shows one half of it. `high` picks the upper 32 bits, `width`
// the least number of digits and `negative` the signed form.
IxmlSlot numberSlot(IxmlSlot::Kind kind, uint64_t at, uint64_t length, uint64_t samples, bool high, uint32_t width = 0,
                    bool negative = false) {
  IxmlSlot slot;
  slot.kind = kind;
  slot.at = at;
  slot.length = length;
  slot.samples = samples;
  slot.high = high;
  slot.width = width;
  slot.negative = negative;
  return slot;
}

TEST(FormIxml, EachCountMovesOnWithTheStartAndTheRestStays) {
  using Kind = IxmlSlot::Kind;
  // "<H> 1 </H><L>4294967295</L>": 2^32 + 2^32 - 1 samples, its high half written with spaces.
  IxmlForm form{
      "<H> 1 </H><L>4294967295</L>|",
      {numberSlot(Kind::kCount, 3, 3, 0x1FFFFFFFFull, true), numberSlot(Kind::kCount, 13, 10, 0x1FFFFFFFFull, false)}};
  // Ten zero-padded digits keep their width; a LOW written signed keeps that form.
  IxmlForm wide{"<H>0000000000</H><L>-1944591466</L>",
                {numberSlot(Kind::kCount, 3, 10, 2350375830u, true, 10),
                 numberSlot(Kind::kCount, 20, 11, 2350375830u, false, 10, true)}};
  // The table holds references, so both forms must outlive it.
  const struct {
    const IxmlForm& form;
    uint64_t startFrame;
    const char* body;
  } cases[] = {
      {form, 0, "<H> 1 </H><L>4294967295</L>|"},           // the first frame: the text as it is
      {form, 1, "<H>2</H><L>0</L>|"},                      // the low half carries into the high half
      {form, 0xFFFFFFFE00000001ull, "<H>0</H><L>0</L>|"},  // past 2^64 the count wraps, as its halves do
      {wide, 0, "<H>0000000000</H><L>-1944591466</L>"},
      {wide, 10, "<H>0000000000</H><L>-1944591456</L>"},
      {wide, 2000000000, "<H>0000000001</H><L>0055408534</L>"},  // past 2^32: positive again, width kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t7x_formIxmlBody(c.form, c.startFrame, {}), c.body) << c.startFrame;
    // The byte count comes from a separate function, which must agree with the text actually
    // built, digits that appear or vanish included.
    EXPECT_EQ(t7x_formIxmlBytes(c.form, c.startFrame, {}), std::string(c.body).size()) << c.startFrame;
  }
  const IxmlForm plain{"<BWFXML/>", {}};
  EXPECT_EQ(t7x_formIxmlBody(plain, 480, {}), plain.text);
}

TEST(FormIxml, ACountAtARateOfItsOwnMovesOnByTheStartInThatRate) {
  using Kind = IxmlSlot::Kind;
  // Each form holds one low-half count of 28,800,000; only the two rates differ from row to row.
  const auto at = [](uint32_t countRate, uint32_t frameRate) {
    IxmlForm form{"<L>28800000</L>", {numberSlot(Kind::kCount, 3, 8, 28800000, false)}};
    form.slots[0].countRate = countRate;
    form.slots[0].frameRate = frameRate;
    return form;
  };
  const struct {
    IxmlForm form;
    uint64_t startFrame;
    const char* body;
  } cases[] = {
      {at(8000, 48000), 48000, "<L>28808000</L>"},  // one second of 48 kHz frames, 8000 at 8 kHz
      {at(8000, 48000), 3, "<L>28800001</L>"},      // half a count rounds up
      {at(8000, 48000), 2, "<L>28800000</L>"},      // a third rounds down
      {at(96000, 48000), 5, "<L>28800010</L>"},
      {at(48000, 48000), 7, "<L>28800007</L>"},
      {at(0, 0), 7, "<L>28800007</L>"},                                    // no rate of its own: the file's frames
      {at(8000, 48000), 48000ull * 86400 * 1000000, "<L>2351920128</L>"},  // 10^6 days: no 64-bit overflow
  };
  for (const auto& c : cases) EXPECT_EQ(t7x_formIxmlBody(c.form, c.startFrame, {}), c.body) << c.startFrame;
}

TEST(FormIxml, SyncPointsBeforeTheStartGoAndTheRestMoveBack) {
  using Kind = IxmlSlot::Kind;
  // "<C>2</C>[ <P>100</P>][ <P>900</P>]": points at 100 and 900 of list 0, each range taking the
  // space in front of it.
  const std::string text = "<C>2</C> <P>100</P> <P>900</P>";
  // The point count is a slot too, so it can be rewritten when points are dropped.
  IxmlSlot count = numberSlot(Kind::kPointCount, 3, 1, 2, false, 1);
  IxmlSlot first;
  first.kind = Kind::kPoint;
  // The range runs from the space at 8 through the closing tag: 1 + 10 bytes. Taking the space
  // along leaves no gaps once a point is removed.
  first.at = 8;
  first.length = 11;
  first.samples = 100;
  IxmlSlot second = first;
  second.at = 19;
  second.samples = 900;
  const IxmlForm form{text,
                      {count, first, numberSlot(Kind::kOffset, 12, 3, 100, false, 3), second,
                       numberSlot(Kind::kOffset, 23, 3, 900, false, 3)},
                      0,
                      0,
                      0,
                      1};
  const struct {
    uint64_t startFrame;
    const char* body;
  } cases[] = {
      {0, "<C>2</C> <P>100</P> <P>900</P>"},
      {100, "<C>2</C> <P>000</P> <P>800</P>"},
      {101, "<C>1</C> <P>799</P>"},
      {901, "<C>0</C>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t7x_formIxmlBody(form, c.startFrame, {}), c.body) << c.startFrame;
    EXPECT_EQ(t7x_formIxmlBytes(form, c.startFrame, {}), std::string(c.body).size()) << c.startFrame;
  }
}

TEST(FormIxml, ValuesFillTheirSlotsAndTheBodyIsPaddedBackToTheRecordingsLength) {
  // Neither value slot sets a length: the text is inserted at the position and replaces nothing.
  // `index` says which entry of the value list goes in.
  IxmlSlot name;
  name.kind = IxmlSlot::Kind::kValue;
  name.at = 3;
  IxmlSlot uid = name;
  uid.at = 10;
  uid.index = 1;
  const IxmlForm form{"<N></N><U></U>", {name, uid}, 24, ' ', 2, 0};
  const std::vector<std::string> shortValues{"A.WAV", "7"};
  // The filled text has 14 + 5 + 1 = 20 bytes, so four spaces bring it to the 24 the form asks
  // for.
  EXPECT_EQ(t7x_formIxmlBody(form, 0, shortValues), "<N>A.WAV</N><U>7</U>    ");
  EXPECT_EQ(t7x_formIxmlBytes(form, 0, shortValues), 24u);
  // A longer body takes the room it needs.
  const std::vector<std::string> longValues{"A_LONGER_NAME.WAV", "7"};
  EXPECT_EQ(t7x_formIxmlBody(form, 0, longValues), "<N>A_LONGER_NAME.WAV</N><U>7</U>");
  // 14 + 17 + 1 = 32 bytes exceeds 24, so the length is a minimum: nothing is padded and nothing
  // is cut.
  EXPECT_EQ(t7x_formIxmlBytes(form, 0, longValues), 32u);
  const IxmlForm nulPadded{"<N></N>", {name}, 12, '\0', 1, 0};
  // The length has to be given, since a plain literal would end at the first NUL.
  EXPECT_EQ(t7x_formIxmlBody(nulPadded, 5, {"A"}), std::string("<N>A</N>\0\0\0\0", 12));
}

TEST(OutputHeader, RiffSizeCountsPadByteAndMarkers) {
  // 8-bit, 3 frames: 3 data bytes, one pad byte, 70 marker bytes.
  const std::string out = header(std::string("b"), std::string("ix"), 3, 8, 70);
  // The data size counts the audio alone; the pad byte and the markers enter only the RIFF size.
  EXPECT_EQ(u32At(out, out.size() - 4), 3u);
  EXPECT_EQ(u32At(out, 4), out.size() - 8 + 3 + 1 + 70);
  EXPECT_EQ(u16At(out, 32), 1);
  EXPECT_EQ(u32At(out, 28), 48000u);
}

TEST(OutputHeader, DataBytesSaturateRatherThanWrap) {
  EXPECT_EQ(t7x_outputDataBytes(480000, 24), 1440000u);
  // Seven bits make zero whole bytes per sample, so the result is 0.
  EXPECT_EQ(t7x_outputDataBytes(10, 7), 0u);
  // Four bytes a frame would take this past 64 bits. Wrapping would give a small size that looks
  // valid, whereas the maximum stays too large for any limit check.
  EXPECT_EQ(t7x_outputDataBytes(UINT64_MAX / 2, 32), UINT64_MAX);
}

TEST(OutputFormatTag, ExtensibleRecordingsGiveTheSubFormatsPlainTag) {
  const struct {
    const char* what;
    std::string fmt;
    uint16_t tag;
  } rows[] = {
      {"plain PCM", fmtBody(1, 2, 48000, 24), 1},
      {"plain float", fmtBody(3, 2, 48000, 32), 3},
      {"extensible PCM", extensibleBody(2, 48000, 24, 1), 1},
      {"extensible float", extensibleBody(2, 48000, 32, 3), 3},
      {"extensible with a GUID of another family: kept", extensibleBody(2, 48000, 24, 1, false), 0xFFFE},
      {"extensible cut before its sub-format: kept", extensibleBody(2, 48000, 24, 1).substr(0, 30), 0xFFFE},
  };
  for (const auto& row : rows) {
    const std::string file = riff({chunk("fmt ", row.fmt), chunk("data", counting(12))});
    const MemorySource source(file);
    // The second argument is the tag as stored in the first two bytes of the fmt body, before an
    // extensible one is resolved.
    EXPECT_EQ(t7x_outputFormatTag(source, readU16LE(reinterpret_cast<const uint8_t*>(row.fmt.data()))), row.tag)
        << row.what;
  }
}

// ---- Outputs of the Promise API ----

OutputFormat plainFormat(uint16_t tag, uint16_t bits) {
  OutputFormat format;
  format.formatTag = tag;
  format.bitsPerSample = bits;
  return format;
}

struct HeaderChunk {
  std::string id;
  // As stored, so without the pad byte; in an RF64 header the `data` entry reads 0xFFFFFFFF.
  uint32_t size;
  size_t body;  // offset in the header
};

// The header's chunks from behind WAVE through the `data` header, each skipped with its pad byte.
std::vector<HeaderChunk> chunksOf(const std::string& header) {
  std::vector<HeaderChunk> found;
  for (size_t at = 12; at + 8 <= header.size();) {
    found.push_back({header.substr(at, 4), u32At(header, at + 4), at + 8});
    // The string ends with the `data` chunk's own header, so there is no body to step over.
    if (found.back().id == "data") break;
    at += 8 + found.back().size + (found.back().size & 1u);
  }
  return found;
}

std::vector<std::string> idsOf(const std::string& header) {
  std::vector<std::string> ids;
  for (const HeaderChunk& c : chunksOf(header)) ids.push_back(c.id);
  return ids;
}

std::string twoMarkers(uint64_t frames) {
  const t7x_marker_t markers[] = {{10}, {2000}};
  std::string out;
  // The frame count given here has to match the output's, because tests compare this block with
  // what the output carries.
  t7x_writeMarkerChunks(out, markers, 2, true, frames);
  return out;
}

TEST(MonoOutputFrame, ChunksAreTheRecordingsAndFactComesWithEveryFormatButPcm) {
  const std::optional<std::string> none;
  const struct {
    const char* what;
    OutputFormat format;
    std::optional<std::string> bext, ixml;
    std::vector<std::string> ids;
  } rows[] = {
      {"24-bit PCM", plainFormat(1, 24), counting(603), counting(475, 3), {"fmt ", "bext", "iXML", "data"}},
      {"float", plainFormat(3, 32), counting(602), counting(10), {"fmt ", "fact", "bext", "iXML", "data"}},
      {"no bext, no iXML", plainFormat(1, 16), none, none, {"fmt ", "data"}},
      {"empty bodies are no chunks", plainFormat(3, 32), std::string(), std::string(), {"fmt ", "fact", "data"}},
  };
  for (const auto& row : rows) {
    const OutputFrame frame = t7x_monoOutputFrame(row.format, 48000, 7, row.bext, row.ixml, twoMarkers(7));
    EXPECT_EQ(idsOf(frame.header), row.ids) << row.what;
    // Seven frames of 24 bits are 21 bytes, an odd count, so that row's trailer opens with a pad
    // byte. The float and 16-bit rows give 28 and 14 and need none.
    const uint64_t dataBytes = 7u * row.format.bitsPerSample / 8;
    EXPECT_EQ(u32At(frame.header, 4), frame.header.size() - 8 + dataBytes + frame.trailer.size()) << row.what;
    EXPECT_EQ(frame.trailer, std::string(dataBytes & 1u, '\0') + twoMarkers(7)) << row.what;
    for (const HeaderChunk& c : chunksOf(frame.header)) {
      if (c.id == "fact") {
        EXPECT_EQ(u32At(frame.header, c.body), 7u) << row.what;
      }
      if (c.id == "bext") {
        EXPECT_EQ(frame.header.substr(c.body, c.size), *row.bext) << row.what;
      }
      if (c.id == "iXML") {
        EXPECT_EQ(frame.header.substr(c.body, c.size), *row.ixml) << row.what;
      }
    }
  }
  // Plain PCM with both bodies: the bytes of the raw function's header.
  std::string raw;
  // The raw function takes just the markers' length, for the RIFF size, while the frame takes
  // their bytes.
  t7x_writeOutputHeader(raw, 1, 48000, 24, 7, counting(603), counting(475, 3), twoMarkers(7).size());
  EXPECT_EQ(t7x_monoOutputFrame(plainFormat(1, 24), 48000, 7, counting(603), counting(475, 3), twoMarkers(7)).header,
            raw);
}

TEST(MonoOutputFrame, ExtensibleFmtCarriesValidBitsMaskAndSubFormat) {
  const std::string fmt = extensibleBody(4, 96000, 32, 1, true, 24, 0x33);
  const std::string file = riff({chunk("fmt ", fmt), chunk("data", counting(16))});
  const MemorySource source(file);
  // The tag passed in is the plain one the sub-format stands for; the source still holds the full
  // fmt chunk to read the rest from.
  const OutputFormat recording = t7x_readOutputFormat(source, 1, 32);
  const OutputFrame frame =
      t7x_monoOutputFrame(t7x_channelFormat(recording, 2), 96000, 5, std::nullopt, std::nullopt, std::string());
  ASSERT_EQ(idsOf(frame.header), (std::vector<std::string>{"fmt ", "fact", "data"}));
  const std::string& h = frame.header;
  EXPECT_EQ(u32At(h, 16), 40u);
  EXPECT_EQ(u16At(h, 20), 0xFFFE);
  EXPECT_EQ(u16At(h, 22), 1);  // mono
  EXPECT_EQ(u32At(h, 24), 96000u);
  EXPECT_EQ(u32At(h, 28), 384000u);  // bytes per second
  EXPECT_EQ(u16At(h, 32), 4);        // block align
  EXPECT_EQ(u16At(h, 34), 32);       // container bits
  EXPECT_EQ(u16At(h, 36), 22);       // extension size
  EXPECT_EQ(u16At(h, 38), 24);       // valid bits
  // 0x33 has bits 0, 1, 4 and 5 set. Channel index 2 takes the third set bit, bit 4, which is
  // 0x10.
  EXPECT_EQ(u32At(h, 40), 0x10u);    // the third channel's speaker in 0x33
  // The output's fmt body starts at 20, so its sub-format is at 44. All sixteen bytes are copied
  // from the recording's.
  EXPECT_EQ(h.substr(44, 16), fmt.substr(24, 16));
  EXPECT_EQ(u32At(h, 68), 5u);  // fact: frames
}

TEST(OutputFormat, ExtensibleOnlyWhereTheValidBitsAreFewerThanTheContainer) {
  const struct {
    const char* what;
    std::string fmt;
    uint16_t tag, bits;  // as the header takes them from the sub-format
    int32_t channel;
    uint16_t expectedTag;
    uint32_t expectedMask;
  } rows[] = {
      {"24 in 32, first channel", extensibleBody(6, 48000, 32, 1, true, 24, 0x3F), 1, 32, 0, 0xFFFE, 0x1},
      {"24 in 32, sixth channel", extensibleBody(6, 48000, 32, 1, true, 24, 0x3F), 1, 32, 5, 0xFFFE, 0x20},
      {"a mask with gaps", extensibleBody(3, 48000, 32, 1, true, 20, 0x60C), 1, 32, 2, 0xFFFE, 0x200},
      {"a channel the mask names no speaker for", extensibleBody(6, 48000, 32, 1, true, 24, 0x3), 1, 32, 2, 0xFFFE, 0},
      {"no mask", extensibleBody(2, 48000, 24, 1, true, 20, 0), 1, 24, 1, 0xFFFE, 0},
      {"all bits valid", extensibleBody(2, 48000, 24, 1), 1, 24, 0, 1, 0},
      {"float, all bits valid", extensibleBody(2, 48000, 32, 3), 3, 32, 0, 3, 0},
      {"valid bits 0", extensibleBody(2, 48000, 32, 1, true, 0), 1, 32, 0, 1, 0},
      {"more valid bits than the container", extensibleBody(2, 48000, 16, 1, true, 24), 1, 16, 0, 1, 0},
      {"plain PCM", fmtBody(1, 2, 48000, 24), 1, 24, 0, 1, 0},
  };
  for (const auto& row : rows) {
    const std::string file = riff({chunk("fmt ", row.fmt), chunk("data", counting(12))});
    const MemorySource source(file);
    const OutputFormat format = t7x_channelFormat(t7x_readOutputFormat(source, row.tag, row.bits), row.channel);
    EXPECT_EQ(format.formatTag, row.expectedTag) << row.what;
    EXPECT_EQ(format.bitsPerSample, row.bits) << row.what;
    EXPECT_EQ(format.channelMask, row.expectedMask) << row.what;
    if (row.expectedTag == 0xFFFE) {
      // Valid bits are at byte 18 of the fmt body and the sub-format at 24; both are compared with
      // the recording's own bytes.
      EXPECT_EQ(format.validBits, u16At(row.fmt, 18)) << row.what;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(format.subFormat.data()), 16), row.fmt.substr(24))
          << row.what;
    }
  }
}

// 24-bit audio of an odd byte count past 4 GiB, odd bext and iXML bodies, markers: RF64 whose
// chunks are all even-sized, the markers ahead of `data`, only the pad byte behind the audio.
TEST(MonoOutputFrame, Rf64KeepsEveryChunkEvenAndTheMarkersAheadOfData) {
  // Three bytes a frame give 6 more than a 32-bit size can hold, and the odd total calls for a pad
  // byte behind the audio.
  const uint64_t frames = 1431655767;  // 4,294,967,301 bytes
  const std::string markers = twoMarkers(frames);
  const struct {
    const char* what;
    std::string ixml;
    char fill;
  } rows[] = {
      {"an iXML ending in text takes a space", "<BWFXML/>", ' '},
      {"an iXML padded with NULs takes a NUL", std::string("<BWFXML/>\0\0", 11), '\0'},
  };
  for (const auto& row : rows) {
    // The bext of 603 bytes and the iXML of 9 or 11 are all odd. Each is lengthened by one byte
    // that counts in its stored size, rather than followed by an uncounted pad.
    const OutputFrame frame = t7x_monoOutputFrame(plainFormat(1, 24), 48000, frames, counting(603), row.ixml, markers);
    const std::string& h = frame.header;
    ASSERT_EQ(h.substr(0, 4), "RF64") << row.what;
    EXPECT_EQ(idsOf(h), (std::vector<std::string>{"ds64", "fmt ", "bext", "iXML", "cue ", "LIST", "data"})) << row.what;
    for (const HeaderChunk& c : chunksOf(h)) {
      if (c.id != "data") {
        EXPECT_EQ(c.size % 2, 0u) << row.what << ": " << c.id;
      }
      if (c.id == "bext") {
        EXPECT_EQ(h.substr(c.body, c.size), counting(603) + std::string(1, '\0')) << row.what;
      }
      if (c.id == "iXML") {
        EXPECT_EQ(h.substr(c.body, c.size), row.ixml + row.fill) << row.what;
      }
    }
    // The markers end right before the 8-byte `data` header, so the trailer is left with the
    // audio's pad byte.
    EXPECT_EQ(h.substr(h.size() - 8 - markers.size(), markers.size()), markers) << row.what;
    EXPECT_EQ(u32At(h, h.size() - 4), 0xFFFFFFFFu) << row.what;
    EXPECT_EQ(frame.trailer, std::string(1, '\0')) << row.what;
    const auto* ds64 = reinterpret_cast<const uint8_t*>(h.data()) + 20;
    EXPECT_EQ(readU64LE(ds64), h.size() - 8 + frames * 3 + 1) << row.what;  // RIFF size: the file less 8
    EXPECT_EQ(readU64LE(ds64 + 8), frames * 3) << row.what;
    EXPECT_EQ(readU64LE(ds64 + 16), frames) << row.what;
  }
  // More frames than fact holds: fact says 0xFFFFFFFF, ds64 the count.
  const uint64_t many = 0x100000001ull;
  // With no bext, iXML or markers, fact is the third chunk, behind ds64 and fmt.
  const OutputFrame frame = t7x_monoOutputFrame(plainFormat(3, 32), 48000, many, std::nullopt, std::nullopt, "");
  ASSERT_EQ(idsOf(frame.header), (std::vector<std::string>{"ds64", "fmt ", "fact", "data"}));
  EXPECT_EQ(u32At(frame.header, chunksOf(frame.header)[2].body), 0xFFFFFFFFu);
  EXPECT_EQ(readU64LE(reinterpret_cast<const uint8_t*>(frame.header.data()) + 36), many);
}

// A bext of 700 bytes: the description, then numbered bytes from Originator on.
std::string bextWith(const std::string& description) {
  std::string bext = counting(700);
  // Replacing exactly 256 bytes keeps the total at 700. The description must not be longer than
  // that, or the unsigned subtraction wraps.
  bext.replace(0, 256, description + std::string(256 - description.size(), '\0'));
  return bext;
}

TEST(MonoBextBody, TheDescriptionNamesTheOutputAndItsOwnTrackOnly) {
  const std::string crlf =
      "sSPEED=023.976-ND\r\nsTAKE=1\r\nsFILENAME=A101_1.WAV\r\nsTAPE=18Y12M31\r\n"
      "sTRK1=MKH516 A\r\nsTRK2=Boom\r\nsNOTE=\r\n";
  const std::string longName(240, 'n');
  const struct {
    const char* what;
    std::string description, fileName;
    int32_t track;
    std::string expected;
  } rows[] = {
      {"a recorder's CRLF lines, track 2", crlf, "A101_1_2.WAV", 2,
       "sSPEED=023.976-ND\r\nsTAKE=1\r\nsFILENAME=A101_1_2.WAV\r\nsTAPE=18Y12M31\r\nsTRK2=Boom\r\nsNOTE=\r\n"},
      {"LF lines, the last one unterminated", "sFILENAME=X.WAV\nsTRK1=Lav\nsTRK2=Boom", "X_1.WAV", 1,
       "sFILENAME=X_1.WAV\nsTRK1=Lav\n"},
      {"tracks by number, not by prefix", "sTRK1=a\r\nsTRK10=b\r\nsTRK100=c\r\n", "T.WAV", 10, "sTRK10=b\r\n"},
      {"a name too long for the field: its line goes", crlf, longName, 1,
       "sSPEED=023.976-ND\r\nsTAKE=1\r\nsTAPE=18Y12M31\r\nsTRK1=MKH516 A\r\nsNOTE=\r\n"},
      {"a description filling the field", "sFILENAME=" + std::string(246, 'x'), "short.WAV", 1, "sFILENAME=short.WAV"},
  };
  for (const auto& row : rows) {
    const std::string bext = bextWith(row.description.substr(0, 256));
    const std::string out = t7x_monoBextBody(bext, 0, row.fileName, row.track);
    ASSERT_EQ(out.size(), bext.size()) << row.what;
    // The space freed by shorter text is filled with zeros, so nothing of the old description
    // remains behind the new one.
    EXPECT_EQ(out.substr(0, 256), row.expected + std::string(256 - row.expected.size(), '\0')) << row.what;
    EXPECT_EQ(out.substr(256), bext.substr(256)) << row.what;  // Originator on, byte for byte
  }
}

TEST(MonoBextBody, WithoutALineToChangeTheBodyIsTheRecordingsButTimeReference) {
  // Bytes behind the description's NUL are the recording's too.
  std::string other = bextWith("scene 4 take 2");
  other[200] = 'Q';
  // Already names the right file and holds only track 2, so an edit would change nothing. The Q
  // behind the NUL shows whether the field was rewritten regardless.
  std::string own = bextWith("sFILENAME=A_2.WAV\r\nsTRK2=Boom\r\n");
  own[250] = 'Q';
  for (const std::string& bext : {other, own, counting(100), std::string()}) {
    EXPECT_EQ(t7x_monoBextBody(bext, 0, "A_2.WAV", 2), bext);
  }
  std::string moved = t7x_monoBextBody(other, 480, "A_2.WAV", 2);
  EXPECT_EQ(readU64LE(reinterpret_cast<const uint8_t*>(moved.data()) + 338),
            readU64LE(reinterpret_cast<const uint8_t*>(other.data()) + 338) + 480);
  // Putting the old TimeReference back lets one comparison cover the rest of the body.
  moved.replace(338, 8, other.substr(338, 8));
  EXPECT_EQ(moved, other);
  // A body shorter than the description field keeps its length.
  const std::string shortBody = "sFILENAME=A.WAV\nsTRK1=x\nsTRK2=y\n" + std::string(18, '\0');
  // The lines shrink from 32 to 26 bytes, so 24 zeros replace the 18 and the body stays at 50.
  EXPECT_EQ(t7x_monoBextBody(shortBody, 0, "A_2.WAV", 2), "sFILENAME=A_2.WAV\nsTRK2=y\n" + std::string(24, '\0'));
}

}  // namespace
}  // namespace extract
