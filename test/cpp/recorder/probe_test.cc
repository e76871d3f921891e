/*
 * Checks what the probe reports about a recording and which recordings it refuses. Small WAV and
 * RF64 images are assembled from chunk helpers, wrapped in a MemorySource and passed to
 * t7x_probeRecording. Accepted files are compared field by field, while refused ones must throw an
 * Error that carries the path and a specific reason.
 */
#include "recorder/probe.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "wav_bytes.h"

namespace extract {
namespace {

using testing::chunk;
using testing::counting;
using testing::fmtBody;
using testing::rf64;
using testing::riff;

using testing::extensibleBody;

// The byte count is reported as declared, but frames are whole ones only: 10 bytes of mono 32-bit
// float hold two 4-byte frames, and the last 2 bytes do not count. Six channels of 24 bits make an
// 18-byte frame, so 36 bytes are 2 frames. The EXTENSIBLE row keeps 0xFFFE as its tag while
// sampleFormat gives the resolved 1. In the RF64 row the data chunk's own size is 0xFFFFFFFF, so
// the 8 has to come from ds64.
TEST(Probe, ReadsWhatTheFileSays) {
  const struct {
    const char* name;
    std::string file;
    uint16_t tag, sampleFormat, channels, bits;
    uint64_t dataBytes, frames;
  } rows[] = {
      {"PCM 16", riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)), chunk("data", counting(40))}), 1, 1, 2, 16, 40, 10},
      {"float 32, a cut frame", riff({chunk("fmt ", fmtBody(3, 1, 48000, 32)), chunk("data", counting(10))}), 3, 3, 1,
       32, 10, 2},
      {"EXTENSIBLE PCM 24", riff({chunk("fmt ", extensibleBody(6, 48000, 24, 1)), chunk("data", counting(36))}), 0xFFFE,
       1, 6, 24, 36, 2},
      {"RF64 sized by ds64",
       rf64(8, {chunk("fmt ", fmtBody(1, 1, 8000, 8)), chunk("data", counting(8), 0xFFFFFFFF), chunk("junk", "x")}), 1,
       1, 1, 8, 8, 8},
  };
  for (const auto& row : rows) {
    const RecordingProbe p = t7x_probeRecording(MemorySource(row.file), "r.wav");
    EXPECT_EQ(p.formatTag, row.tag) << row.name;
    EXPECT_EQ(p.sampleFormat, row.sampleFormat) << row.name;
    EXPECT_EQ(p.channels, row.channels) << row.name;
    EXPECT_EQ(p.bitsPerSample, row.bits) << row.name;
    EXPECT_EQ(p.dataBytes, row.dataBytes) << row.name;
    EXPECT_EQ(p.frames, row.frames) << row.name;
  }
}

// One chunk sits before the data and the other behind it, so the scan must go on past the data
// chunk. The odd bext length also needs its pad byte skipped, and that byte must not appear in the
// returned body.
TEST(Probe, HandsOverTheBextAndIxmlBodies) {
  const std::string file = riff({chunk("fmt ", fmtBody(1, 1, 8000, 16)), chunk("bext", counting(603)),
                                 chunk("data", counting(4)), chunk("iXML", "<BWFXML/>")});
  const RecordingProbe p = t7x_probeRecording(MemorySource(file), "r.wav");
  EXPECT_EQ(p.bext, counting(603));
  EXPECT_EQ(p.ixml, "<BWFXML/>");
}

TEST(Probe, RefusesWhatCannotBeSplitNamingTheFile) {
  const std::string data = chunk("data", counting(4));
  // The offsets in the messages follow from the layout: 12 header bytes plus a 24-byte fmt chunk
  // put bext at 36, where 5 text bytes, 1 pad byte and a 12-byte data chunk make 18. The rate rows
  // separate two limits: 2147483648 Hz at 8 bits mono has a byte rate that still fits 32 bits,
  // while 1431655766 x 3 is 4294967298, just past the maximum of 4294967295.
  const struct {
    const char* name;
    std::string file;
    const char* message;
  } rows[] = {
      {"text", "hello, this is not audio", "is not a WAV file"},
      {"empty", "", "is not a WAV file"},
      {"no fmt", riff({data}), "has no fmt chunk"},
      {"no data", riff({chunk("fmt ", fmtBody(1, 1, 8000, 16))}), "has no data chunk"},
      {"a chunk past the end hides the data chunk",
       riff({chunk("fmt ", fmtBody(1, 1, 8000, 16)), chunk("bext", "short", 700), data}),
       "has a bext chunk that runs past the end of the file (at byte 36 it declares 700 bytes, 18 follow) and no data "
       "chunk before it"},
      {"a chunk past the end hides the fmt chunk",
       riff({chunk("cue ", "ab", 900), chunk("fmt ", fmtBody(1, 1, 8000, 16)), data}),
       "has a cue chunk that runs past the end of the file (at byte 12 it declares 900 bytes, 38 follow) and no fmt "
       "chunk before it"},
      {"short fmt", riff({chunk("fmt ", "abcd"), data}), "fmt chunk of 4 bytes"},
      {"ADPCM", riff({chunk("fmt ", fmtBody(2, 1, 8000, 16)), data}), "format 0x0002"},
      {"12-bit", riff({chunk("fmt ", fmtBody(1, 1, 8000, 12)), data}), "12-bit PCM"},
      {"64-bit float", riff({chunk("fmt ", fmtBody(3, 1, 8000, 64)), data}), "64-bit float"},
      {"33 channels", riff({chunk("fmt ", fmtBody(1, 33, 8000, 16)), data}), "33 channels"},
      {"rate 0", riff({chunk("fmt ", fmtBody(1, 1, 0, 16)), data}),
       "sample rate of 0 Hz; 1 to 2147483647 Hz can be split"},
      {"a rate past 31 bits", riff({chunk("fmt ", fmtBody(1, 1, 0x80000000u, 8)), data}),
       "sample rate of 2147483648 Hz; 1 to 2147483647 Hz can be split"},
      {"a rate whose byte rate passes 32 bits", riff({chunk("fmt ", fmtBody(1, 1, 1431655766, 24)), data}),
       "declares a sample rate of 1431655766 Hz: the WAV header cannot hold its byte rate (1431655766 x 3 bytes a "
       "second passes 32 bits; 24-bit outputs take at most 1431655765 Hz)"},
      {"EXTENSIBLE cut short", riff({chunk("fmt ", fmtBody(0xFFFE, 1, 8000, 16)), data}), "without its sub-format"},
      {"EXTENSIBLE of another GUID", riff({chunk("fmt ", extensibleBody(1, 8000, 16, 1, false)), data}),
       "neither PCM nor IEEE float"},
  };
  for (const auto& row : rows) {
    try {
      t7x_probeRecording(MemorySource(row.file), "dir/r.wav");
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << row.name << ": not refused";
    } catch (const Error& e) {
      // The trailing space ends the path, so the message must continue after the full name.
      EXPECT_NE(std::string(e.what()).find("Recording file dir/r.wav "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << row.name << ": " << e.what();
      EXPECT_EQ(e.path(), "dir/r.wav");
    }
  }
  std::string badAlign = riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), data});
  // Byte 12 of the fmt body, behind the RIFF and chunk headers, is the low byte of the block
  // align. Two 16-bit channels need 4, so 3 contradicts the other fields.
  badAlign[12 + 8 + 12] = 3;
  EXPECT_THROW(t7x_probeRecording(MemorySource(badAlign), "r.wav"), Error);
}

}  // namespace
}  // namespace extract
