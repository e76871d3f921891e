/*
 * Exercises the engine that splits interleaved recordings into one WAV per wanted channel, from
 * block sizing and the copy worker up to whole jobs. The job tests share a fixture that gives each
 * test a fresh directory, writes a small numbered recording there and returns a SplitJob ready to
 * run. A test then changes that job, calls runRecorderJob and either reads the output's bytes back
 * or expects an error. After a refusal, a cancel or a failed read, the directory listing shows
 * whether an output was left behind. Sample values are derived from frame and channel, so a
 * misplaced frame shows up as a wrong number.
 */
#include "recorder/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "common/error.h"
#include "common/job/workers.h"
#include "common/os/byte_source.h"
#include "common/os/files.h"
#include "recorder/chunks.h"
#include "recorder/recorder.h"
#include "wav_bytes.h"

namespace extract {
namespace {

using namespace std::string_literals;
using testing::chunk;
using testing::fmtBody;
using testing::riff;

// The budget is 0x50000, or 327,680 bytes, and a frame is channels times bytes per sample. Eight
// channels of 3 bytes make 24 bytes a frame: 327,680 / 24 is 13,653.3, so 13,653 whole frames. At
// 32 x 8191 a frame takes 262,112 bytes and just one fits.
TEST(BlockFrames, LargestWholeNumberOfFramesInTheBudget) {
  const struct {
    int32_t channels, bytesPerSample;
    uint64_t frames;
  } cases[] = {{8, 3, 13653}, {2, 2, 81920}, {1, 1, 0x50000}, {32, 8191, 1}, {3, 3, 36408}};
  for (const auto& c : cases) {
    EXPECT_EQ(t7x_blockFrames(c.channels, c.bytesPerSample), c.frames) << c.channels << "x" << c.bytesPerSample;
  }
}

// Every sample size splits to the right bytes; channels not asked for are not touched.
TEST(CopyWorker, SplitsEachWantedChannelInFrameOrder) {
  for (int32_t bytes : {1, 2, 3, 4, 5, 8}) {
    const int32_t channels = 3, frames = 7;
    std::vector<uint8_t> input(static_cast<size_t>(channels * frames * bytes));
    // The largest input is 3 * 7 * 8 = 168 bytes, and multiplying by the odd number 7 gives no
    // repeats within 256 steps. No two input bytes are equal, so a byte taken from the wrong place
    // cannot pass by chance.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<std::vector<uint8_t>> out(channels, std::vector<uint8_t>(static_cast<size_t>(frames * bytes), 0xEE));
    thread_data_t7x record;
    record.channels = channels;
    record.bytesPerSample = bytes;
    record.framesPerBlock = frames;
    record.input = input.data();
    // Entries of `out` are indexed by channel. Channel 1 gets no pointer here, which is how a
    // channel is marked as not wanted.
    record.out[0] = out[0].data();
    record.out[2] = out[2].data();
    t7x_extractThd(record);
    for (int32_t c : {0, 2}) {
      for (int32_t f = 0; f < frames; ++f) {
        for (int32_t b = 0; b < bytes; ++b) {
          // Input is interleaved and output is not. With 2-byte samples, frame 2 of channel 2
          // comes from input byte (2 * 3 + 2) * 2 = 16 and lands at output byte 4.
          ASSERT_EQ(out[c][f * bytes + b], input[(f * channels + c) * bytes + b]) << bytes << " " << c << " " << f;
        }
      }
    }
    EXPECT_EQ(out[1], std::vector<uint8_t>(static_cast<size_t>(frames * bytes), 0xEE));
  }
}

// runRecorderJob on small files in a directory of their own.
class RecorderJob : public ::testing::Test {
 protected:
  // The random number and the test's name keep runs that share a temp directory apart. Whatever
  // already sits at that path is removed first, because the tests compare the complete listing.
  void SetUp() override {
    dir_ =
        std::filesystem::path(::testing::TempDir()) / ("recorder-job-" + std::to_string(std::random_device()()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  // Runs after a failed assertion too, so a failing test does not leave its recordings behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller gets the path and opens or measures the file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string readAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so a missing output shows up in the
    // size or content checks that follow.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Two channels of 16 bits at rate 1, frames numbered: channel c of frame f holds f*2+c.
  SplitJob job(int32_t frames, uint16_t bits = 16) {
    std::string audio;
    for (int32_t f = 0; f < frames; ++f) {
      // Values wrap at 65,536, from frame 32,768 on; tests with long recordings apply the same
      // cast to what they expect.
      for (int32_t c = 0; c < 2; ++c) appendU16LE(audio, static_cast<uint16_t>(f * 2 + c));
    }
    SplitJob j;
    j.sampleRate = 1;
    j.channels = 2;
    j.threads = 2;
    // `bits` changes only what the fmt chunk claims, while the samples stay 16 bits wide. The
    // audio starts at byte 44: 12 for RIFF and WAVE, 24 for the fmt chunk and 8 for the data
    // header.
    j.files = {write("rec.WAV", riff({chunk("fmt ", fmtBody(1, 2, 1, bits)), chunk("data", audio)}))};
    // Joining with an empty name adds a trailing separator, so the engine's file names land inside
    // the directory instead of being glued to its name.
    j.outPrefix = (dir_ / "").string();
    // Flags count from 0 and channels from 1, so this selects channel 2 alone. Tests that want
    // channel 1 as well set flags[0].
    j.flags[1] = 1;
    j.startFrame = 0;
    // The end is exclusive: with a start of 0, the range covers exactly the frames written above.
    j.endFrame = static_cast<uint64_t>(frames);
    return j;
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
};

TEST_F(RecorderJob, ReportsProgressAfterEveryBatchAndReturnsTheFiles) {
  // 81,920 frames of 4 bytes a block: a range of one batch and 100,000 frames is two batches,
  // the frames past the recording's 100,000 all zeros.
  SplitJob j = job(100000);
  j.threads = 1;
  const uint64_t batch = kBlocksPerBatch * 81920;
  j.endFrame = batch + 100000;
  std::vector<Progress> seen;
  JobControl control;
  control.onProgress = [&](const Progress& p) { seen.push_back(p); };
  const JobResult result = runRecorderJob(j, control);
  // One report follows each of the two batches, and a last one repeats the final frame count along
  // with the size of the finished file.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].framesDone, batch);
  EXPECT_EQ(seen[1].framesDone, j.endFrame);
  EXPECT_EQ(seen[2].framesDone, j.endFrame);
  EXPECT_EQ(seen[2].framesTotal, j.endFrame);
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].channel, 2);
  EXPECT_EQ(result.files[0].path, (dir_ / "t7x_1980-00-00_00-00-00_ch2.WAV").string());
  EXPECT_EQ(result.files[0].frames, j.endFrame);
  const std::string out = readAll(result.files[0].path);
  EXPECT_EQ(result.files[0].bytes, out.size());
  EXPECT_EQ(seen[2].bytesWritten, out.size());
  // Output is mono at 2 bytes a frame, so whatever precedes the last 2 * endFrame bytes is header.
  // This avoids fixing a header length in the test.
  const size_t header = out.size() - 2 * j.endFrame;
  // The stride samples about a hundred places across the recording instead of testing 100,000
  // frames one by one.
  for (uint32_t f = 0; f < 100000; f += 997) {
    ASSERT_EQ(testing::u16At(out, header + f * 2), static_cast<uint16_t>(f * 2 + 1)) << f;
  }
  EXPECT_EQ(out.find_first_not_of('\0', header + 200000), std::string::npos);
}

TEST_F(RecorderJob, CancelBetweenBatchesLeavesNoOutput) {
  SplitJob j = job(200000);
  j.threads = 1;
  j.endFrame = 2 * kBlocksPerBatch * 81920;  // two batches
  std::atomic<bool> cancel{false};
  JobControl control;
  control.cancel = &cancel;
  // The flag goes up inside the first report, with one batch of two done. The run has to notice it
  // before finishing, and then no output file may remain.
  control.onProgress = [&](const Progress&) { cancel = true; };
  EXPECT_THROW(runRecorderJob(j, control), Cancelled);
  EXPECT_EQ(listing(), std::vector<std::string>({"rec.WAV"}));
}

TEST_F(RecorderJob, RefusalsComeBeforeAnyOutput) {
  // `bits` goes into the recording's fmt chunk and `change` spoils the job itself. `message` has
  // to appear somewhere in the error text, not match all of it.
  const struct {
    const char* name;
    uint16_t bits;
    void (*change)(SplitJob&);
    const char* message;
  } cases[] = {
      {"sub-byte samples", 4, [](SplitJob&) {}, "4 bits per sample, less than one byte"},
      // Each output would take bits / 8 bytes a frame: 65,535 bits made 393 MB a second of a 2 KB file.
      {"65,535-bit samples", 65535, [](SplitJob&) {}, "65535 bits per sample; 8, 16, 24 and 32 bits"},
      {"12-bit samples", 12, [](SplitJob&) {}, "12 bits per sample; 8, 16, 24 and 32 bits"},
      {"64-bit PCM", 64, [](SplitJob&) {}, "64 bits per sample; 8, 16, 24 and 32 bits (and 64-bit float)"},
      {"reversed range", 16, [](SplitJob& j) { j.startFrame = j.endFrame + 1; }, "before its start"},
      {"no channels", 16, [](SplitJob& j) { j.channels = 0; }, "session_ch"},
      {"too many workers", 16, [](SplitJob& j) { j.threads = 65; }, "threads"},
      {"more audio than a file holds", 16, [](SplitJob& j) { j.endFrame = 0x8000000000000000ull; },
       "more than a file can hold"},
      {"a byte rate past 32 bits", 32, [](SplitJob& j) { j.sampleRate = 1073741824; },
       "sample_rate 1073741824 is too high: the WAV header cannot hold its byte rate (1073741824 x 4 bytes a second "
       "passes 32 bits; 32-bit outputs take at most 1073741823 Hz)"},
  };
  // Each case writes rec.WAV again in the same directory, so the listing must still hold that
  // single name after every refusal.
  for (const auto& c : cases) {
    SplitJob j = job(10, c.bits);
    c.change(j);
    try {
      runRecorderJob(j);
      ADD_FAILURE() << c.name << ": no refusal";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_EQ(listing(), std::vector<std::string>({"rec.WAV"})) << c.name;
  }
}

// A recording cut while it is read: the batches after the cut would be zeros, so the split fails
// naming the file, and leaves nothing.
TEST_F(RecorderJob, ARecordingCutDuringTheSplitFailsNamingIt) {
  SplitJob j = job(3 * kBlocksPerBatch * 81920);
  j.threads = 1;
  const std::string recording = j.files[0];
  JobControl control;
  control.onProgress = [&](const Progress& p) {
    // The first report comes after one batch of three, so two batches still have to be read from a
    // file now 4,096 bytes long. The condition leaves the file alone once all frames are done.
    if (p.framesDone < j.endFrame) std::filesystem::resize_file(recording, 4096);
  };
  try {
    runRecorderJob(j, control);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to read recording file " + recording +
                                         ": it is shorter than when the split began (changed during the split?)");
    EXPECT_EQ(e.path(), recording);
  }
  EXPECT_EQ(listing(), std::vector<std::string>({"rec.WAV"}));
}

// With what a probe found, the engine reads there and walks nothing; a file now shorter than
// the probe saw is refused before any output.
TEST_F(RecorderJob, ReadsWhereTheProbeFoundTheChunks) {
  SplitJob j = job(10);
  InputFacts facts;
  // The file is 84 bytes: 44 of header and 10 frames of 4 bytes. The fmt body lies at 20, behind
  // the 12-byte form header and its own 8-byte chunk header.
  facts.bytes = std::filesystem::file_size(j.files[0]);
  facts.fmt = ChunkSpot{20, 16};
  facts.dataOffset = 12 + 24 + 8 + 4;  // one frame in: the outputs start at frame 1
  facts.dataBytes = 9 * 4;
  j.inputs = {facts};
  const JobResult result = runRecorderJob(j);
  const std::string out = readAll(result.files[0].path);
  const size_t header = out.size() - 2 * 10;
  // Output frame f is recording frame f + 1, whose channel 2 holds (f + 1) * 2 + 1 = f * 2 + 3.
  for (uint32_t f = 0; f < 9; ++f) EXPECT_EQ(testing::u16At(out, header + f * 2), f * 2 + 3) << f;
  EXPECT_EQ(testing::u16At(out, header + 18), 0u);  // past the audio the probe saw: zeros

  // Claiming 85 bytes for an 84-byte file makes it look cut since the probe.
  j.inputs[0].bytes += 1;
  try {
    runRecorderJob(j);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("it is shorter than when the split began"), std::string::npos) << e.what();
  }
  // The output listed here is from the first run; the refused one adds nothing.
  EXPECT_EQ(listing(), std::vector<std::string>({"rec.WAV", "t7x_1980-00-00_00-00-00_ch2.WAV"}));
}

TEST_F(RecorderJob, AMissingRecordingFileIsNamedBeforeAnythingIsWritten) {
  SplitJob j = job(10);
  const std::string missing = (dir_ / "gone.WAV").string();
  // The missing file comes second, behind one that opens, so files must be opened before the first
  // output is created.
  j.files.push_back(missing);
  try {
    runRecorderJob(j);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.path(), missing);
    EXPECT_STREQ(e.code(), "ENOENT");
    EXPECT_NE(std::string(e.what()).find("Unable to open recording file " + missing), std::string::npos);
  }
  EXPECT_EQ(listing(), std::vector<std::string>({"rec.WAV"}));
}

// The chunk of the given id in a RIFF file's bytes, as written (body only).
std::string chunkBody(const std::string& file, const std::string& id) {
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = testing::u32At(file, at + 4);
    if (file.compare(at, 4, id) == 0) return file.substr(at + 8, size);
    at += 8 + size + (size & 1u);
  }
  return "<none>";
}

TEST_F(RecorderJob, PlannedOutputsGoToTheirPathsWithTheirOwnIxml) {
  SplitJob j = job(10);
  const std::string recordingIxml = "<BWFXML><TRACK_LIST/></BWFXML>";  // odd length: padded
  j.files = {write("ixml.WAV", riff({chunk("fmt ", fmtBody(1, 2, 1, 16)), chunk("iXML", recordingIxml),
                                     chunk("data", readAll(j.files[0]).substr(44))}))};
  j.flags[0] = 1;
  std::filesystem::create_directories(dir_ / "2023-05-01");
  const std::string own(1001, 'x');  // longer than the recording's: written whole in both variants
  // A plan entry with a form writes that text; one with a null form falls back to the recording's
  // iXML. The dated directory is created beforehand by the test.
  j.planned = {{1, (dir_ / "2023-05-01" / "Boom.WAV").string(), std::make_shared<IxmlForm>(IxmlForm{own, {}})},
               {2, (dir_ / "Lav.WAV").string(), nullptr}};
  const JobResult result = runRecorderJob(j);
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[0].path, j.planned[0].path);
  EXPECT_EQ(result.files[1].path, j.planned[1].path);
  const std::string boom = readAll(j.planned[0].path);
  const std::string lav = readAll(j.planned[1].path);
  EXPECT_EQ(chunkBody(boom, "iXML"), own);
  EXPECT_EQ(chunkBody(lav, "iXML"), recordingIxml);
  EXPECT_EQ(result.files[0].bytes, boom.size());
  EXPECT_EQ(testing::u32At(boom, 4), boom.size() - 8);
  const std::string audio = chunkBody(boom, "data");
  ASSERT_EQ(audio.size(), 20u);
  for (uint32_t f = 0; f < 10; ++f) EXPECT_EQ(testing::u16At(audio, 2 * f), f * 2) << f;  // channel 1
}

TEST_F(RecorderJob, PlannedOutputsThatAreNotTheSelectionAreRefusedBeforeAnyOutput) {
  // Channel 2 is selected: another channel, one twice, or one more than selected is refused.
  const std::vector<std::vector<int32_t>> cases = {{1}, {2, 2}, {1, 2}};
  for (const std::vector<int32_t>& channels : cases) {
    SplitJob j = job(10);
    for (int32_t c : channels) j.planned.push_back({c, (dir_ / ("out" + std::to_string(c) + ".WAV")).string(), {}});
    EXPECT_THROW(runRecorderJob(j), Error) << channels.size();
    EXPECT_EQ(listing(), std::vector<std::string>({"rec.WAV"}));
  }
}

// The recording's own markers and INFO list end the outputs only when the job asks (the Promise
// API), read where the probe found them; an odd INFO list gets its missing pad byte.
TEST_F(RecorderJob, SourceMarkersAndInfoOnlyWhenAsked) {
  SplitJob j = job(10);
  std::string cue;
  for (const uint32_t v : {1u, 7u, 4u, 0x61746164u, 0u, 0u, 4u}) appendU32LE(cue, v);  // one point, id 7 at frame 4
  std::string label;
  appendU32LE(label, 7);
  label += "Take";
  const std::string info = "INFO" + chunk("INAM", "ab\0"s, -1, false);  // 15 bytes: the writer left out the pad
  const std::string audio = readAll(j.files[0]).substr(44);
  j.files = {write("own.WAV", riff({chunk("fmt ", fmtBody(1, 2, 1, 16)), chunk("data", audio), chunk("cue ", cue),
                                    chunk("LIST", "adtl" + chunk("labl", label)), chunk("LIST", info)}))};
  // Starting at frame 2 must move the cue point from frame 4 to frame 2, while its id 7 still ties
  // it to the label.
  j.startFrame = 2;
  const std::string plain = readAll(runRecorderJob(j).files[0].path);
  EXPECT_EQ(chunkBody(plain, "cue "), "<none>");
  EXPECT_EQ(chunkBody(plain, "LIST"), "<none>");

  j.faithfulMetadata = true;
  const ChunkLayout layout = t7x_walkChunks(FileSource(InputFile(j.files[0], "recording file")));
  InputFacts facts;
  facts.bytes = std::filesystem::file_size(j.files[0]);
  facts.dataOffset = layout.data.offset;
  facts.dataBytes = layout.data.size;
  // Dereferences the optional unchecked, so it suits only chunks the recording has; the file above
  // contains all four.
  const auto spot = [](const std::optional<ChunkHeader>& c) { return ChunkSpot{c->bodyOffset, c->size}; };
  facts.fmt = spot(layout.fmt);
  facts.cue = spot(layout.cue);
  facts.adtl = spot(layout.adtl);
  facts.info = spot(layout.info);
  j.inputs = {facts};
  const std::string own = readAll(runRecorderJob(j).files[0].path);
  EXPECT_EQ(testing::u32At(own, 4), own.size() - 8);
  std::string movedCue;
  for (const uint32_t v : {1u, 7u, 2u, 0x61746164u, 0u, 0u, 2u}) appendU32LE(movedCue, v);
  // The pad byte the source lacks is now inside the INFO list, so its stored size grows from 15 to
  // 16 bytes.
  const std::string markers =
      chunk("cue ", movedCue) + chunk("LIST", "adtl" + chunk("labl", label)) + chunk("LIST", info + '\0');
  // Stops the test before the unsigned subtraction below could wrap.
  ASSERT_GT(own.size(), markers.size());
  EXPECT_EQ(own.substr(own.size() - markers.size()), markers);
  // Up to the markers, the raw header less the stand-ins for the bext and iXML the source lacks.
  const auto without = [](std::string wav, const char* id) {
    // Removes the chunk's 8-byte header, its body and any pad byte from a copy, and returns the
    // bytes unchanged when the id is not found.
    const size_t at = wav.find(id, 12);
    if (at == std::string::npos) return wav;
    const uint32_t size = testing::u32At(wav, at + 4);
    return wav.erase(at, 8 + size + (size & 1u));
  };
  // Both sides start at byte 8, because the RIFF sizes before it differ by the markers and the
  // removed chunks.
  EXPECT_EQ(own.substr(8, own.size() - markers.size() - 8), without(without(plain, "bext"), "iXML").substr(8));
}

}  // namespace
}  // namespace extract
