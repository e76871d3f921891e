#include "recorder/header.h"

#include <gtest/gtest.h>

#include "common/byte_source.h"
#include "common/le.h"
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
  ASSERT_EQ(out.size(), 1156u);
  EXPECT_EQ(out.substr(0, 4), "RIFF");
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
  const std::string riff = header(counting(617), counting(475, 3), 0, 16, 2);
  const uint64_t room = 0xFFFFFFFFull - (riff.size() - 8) - 2;  // 2 bytes of markers
  const uint64_t fits = room / 2;
  EXPECT_EQ(header(counting(617), counting(475, 3), fits, 16, 2).substr(0, 4), "RIFF");
  const uint64_t frames = fits + 1;
  const std::string out = header(counting(617), counting(475, 3), frames, 16, 2);
  ASSERT_EQ(out.size(), riff.size() + 36);
  EXPECT_EQ(out.substr(0, 4), "RF64");
  EXPECT_EQ(u32At(out, 4), 0xFFFFFFFFu);
  EXPECT_EQ(out.substr(8, 8), "WAVEds64");
  EXPECT_EQ(u32At(out, 16), 28u);
  const auto* ds64 = reinterpret_cast<const uint8_t*>(out.data()) + 20;
  EXPECT_EQ(readU64LE(ds64), out.size() - 8 + frames * 2 + 2);  // RIFF size: the file less 8 bytes
  EXPECT_EQ(readU64LE(ds64 + 8), frames * 2);                   // data size
  EXPECT_EQ(readU64LE(ds64 + 16), frames);                      // sample count
  EXPECT_EQ(u32At(out, 44), 0u);                                // table length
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
  EXPECT_EQ(out.size(), 62u + 604u + 2000u);
  EXPECT_EQ(u32At(out, 4), out.size() - 8 + 1440000u);
}

TEST(OutputHeader, RecordingWithoutBextOrIxml) {
  const std::string out = header(std::nullopt, std::nullopt);
  if (kMacos) {
    ASSERT_EQ(out.size(), 62u);
    EXPECT_EQ(u32At(out, 42), 0u);
    EXPECT_EQ(out.substr(46, 4), "iXML");
    EXPECT_EQ(u32At(out, 50), 0u);
    EXPECT_EQ(out.substr(54, 4), "data");
  } else {
    // Zeroed stand-ins of the recorder's sizes, the bext stamped.
    ASSERT_EQ(out.size(), 1156u);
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
  expected.replace(256, 64, std::string(64, '\0'));
  expected.replace(256, 3, "T7X");
  expected.replace(288, 5, "ABCDE");
  EXPECT_EQ(written, expected);
  EXPECT_EQ(bext, counting(700));  // the recording's body is left as it was
}

TEST(OutputHeader, ShortBextIsWidenedToTheFixedPartInTheLinuxVariant) {
  const std::string out = header(counting(100), std::string("<x/>"));
  const uint32_t written = u32At(out, 42);
  EXPECT_EQ(written, kMacos ? 100u : 602u);
  EXPECT_EQ(out.substr(46, 100), counting(100));
  if (!kMacos) {
    EXPECT_EQ(out.substr(46 + 100, 156), std::string(156, '\0'));
  }
}

TEST(OutputHeader, TimeReferenceMovesWithTheStart) {
  std::string bext(602, '\0');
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

IxmlSlot numberSlot(IxmlSlot::Kind kind, uint64_t at, uint64_t length, uint64_t samples, bool high,
                    uint32_t width = 0, bool negative = false) {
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
  IxmlForm form{"<H> 1 </H><L>4294967295</L>|", {numberSlot(Kind::kCount, 3, 3, 0x1FFFFFFFFull, true),
                                                  numberSlot(Kind::kCount, 13, 10, 0x1FFFFFFFFull, false)}};
  // Ten zero-padded digits keep their width; a LOW written signed keeps that form.
  IxmlForm wide{"<H>0000000000</H><L>-1944591466</L>", {numberSlot(Kind::kCount, 3, 10, 2350375830u, true, 10),
                                                        numberSlot(Kind::kCount, 20, 11, 2350375830u, false, 10, true)}};
  const struct {
    const IxmlForm& form;
    uint64_t startFrame;
    const char* body;
  } cases[] = {
      {form, 0, "<H> 1 </H><L>4294967295</L>|"},  // the first frame: the text as it is
      {form, 1, "<H>2</H><L>0</L>|"},             // the low half carries into the high half
      {form, 0xFFFFFFFE00000001ull, "<H>0</H><L>0</L>|"},  // past 2^64 the count wraps, as its halves do
      {wide, 0, "<H>0000000000</H><L>-1944591466</L>"},
      {wide, 10, "<H>0000000000</H><L>-1944591456</L>"},
      {wide, 2000000000, "<H>0000000001</H><L>0055408534</L>"},  // past 2^32: positive again, width kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t7x_formIxmlBody(c.form, c.startFrame, {}), c.body) << c.startFrame;
    EXPECT_EQ(t7x_formIxmlBytes(c.form, c.startFrame, {}), std::string(c.body).size()) << c.startFrame;
  }
  const IxmlForm plain{"<BWFXML/>", {}};
  EXPECT_EQ(t7x_formIxmlBody(plain, 480, {}), plain.text);
}

TEST(FormIxml, SyncPointsBeforeTheStartGoAndTheRestMoveBack) {
  using Kind = IxmlSlot::Kind;
  // "<C>2</C>[ <P>100</P>][ <P>900</P>]": points at 100 and 900 of list 0, each range taking the
  // space in front of it.
  const std::string text = "<C>2</C> <P>100</P> <P>900</P>";
  IxmlSlot count = numberSlot(Kind::kPointCount, 3, 1, 2, false, 1);
  IxmlSlot first;
  first.kind = Kind::kPoint;
  first.at = 8;
  first.length = 11;
  first.samples = 100;
  IxmlSlot second = first;
  second.at = 19;
  second.samples = 900;
  const IxmlForm form{text, {count, first, numberSlot(Kind::kOffset, 12, 3, 100, false, 3), second,
                             numberSlot(Kind::kOffset, 23, 3, 900, false, 3)}, 0, 0, 0, 1};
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
  IxmlSlot name;
  name.kind = IxmlSlot::Kind::kValue;
  name.at = 3;
  IxmlSlot uid = name;
  uid.at = 10;
  uid.index = 1;
  const IxmlForm form{"<N></N><U></U>", {name, uid}, 24, ' ', 2, 0};
  const std::vector<std::string> shortValues{"A.WAV", "7"};
  EXPECT_EQ(t7x_formIxmlBody(form, 0, shortValues), "<N>A.WAV</N><U>7</U>    ");
  EXPECT_EQ(t7x_formIxmlBytes(form, 0, shortValues), 24u);
  // A longer body takes the room it needs.
  const std::vector<std::string> longValues{"A_LONGER_NAME.WAV", "7"};
  EXPECT_EQ(t7x_formIxmlBody(form, 0, longValues), "<N>A_LONGER_NAME.WAV</N><U>7</U>");
  EXPECT_EQ(t7x_formIxmlBytes(form, 0, longValues), 32u);
  const IxmlForm nulPadded{"<N></N>", {name}, 12, '\0', 1, 0};
  EXPECT_EQ(t7x_formIxmlBody(nulPadded, 5, {"A"}), std::string("<N>A</N>\0\0\0\0", 12));
}

TEST(OutputHeader, RiffSizeCountsPadByteAndMarkers) {
  // 8-bit, 3 frames: 3 data bytes, one pad byte, 70 marker bytes.
  const std::string out = header(std::string("b"), std::string("ix"), 3, 8, 70);
  EXPECT_EQ(u32At(out, out.size() - 4), 3u);
  EXPECT_EQ(u32At(out, 4), out.size() - 8 + 3 + 1 + 70);
  EXPECT_EQ(u16At(out, 32), 1);
  EXPECT_EQ(u32At(out, 28), 48000u);
}

TEST(OutputHeader, DataBytesSaturateRatherThanWrap) {
  EXPECT_EQ(t7x_outputDataBytes(480000, 24), 1440000u);
  EXPECT_EQ(t7x_outputDataBytes(10, 7), 0u);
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
    EXPECT_EQ(t7x_outputFormatTag(source, readU16LE(reinterpret_cast<const uint8_t*>(row.fmt.data()))), row.tag)
        << row.what;
  }
}

}  // namespace
}  // namespace extract
