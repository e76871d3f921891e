// Both engines through the one driver: the same cuts of the same numbered frames give the same
// audio, progress and levels, whichever input holds them.
#include "common/job/split_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/le.h"
#include "recorder/engine.h"
#include "recorder/recorder.h"
#include "session/engine.h"
#include "session/session.h"
#include "wav_bytes.h"

namespace extract {
namespace {

namespace fs = std::filesystem;

// job() sets one flag by hand for each channel, so a change here needs a change there.
constexpr int32_t kChannels = 2;

// Channel c of input frame f: a 24-bit sample unlike any other of the test.
uint32_t sampleOf(uint64_t frame, int32_t channel) {
  // Frame 5 of channel 1 gives 5 x 2 + 1 + 1 = 12. The added 1 keeps the first sample from being
  // 0, the value expected past the input's end. Beyond 16,777,215 samples the mask would bring 0
  // and then repeats, so inputs have to stay shorter.
  return static_cast<uint32_t>(frame * kChannels + static_cast<uint64_t>(channel) + 1) & 0xFFFFFF;
}

// One engine as the tests see it: how to lay numbered frames out in its input format, where its
// blocks end, and how to run a job on it.
struct EngineCase {
  const char* name;
  uint64_t blockFrames;  // at two channels of 24-bit samples
  // Writes an input of `frames` numbered frames into `dir` and returns its file list.
  std::function<std::vector<std::string>(const fs::path& dir, uint64_t frames)> write;
  std::function<JobResult(const SplitJob&, const JobControl&)> run;
};

// Each sample fills the upper 24 bits of a 32-bit slot, channels interleaved, after a zeroed
// header. The file stops right behind the last frame, even in the middle of a block.
std::vector<std::string> writeSession(const fs::path& dir, uint64_t frames) {
  std::string bytes(kSessionHeaderBytes, '\0');
  const uint64_t perBlock = static_cast<uint64_t>(framesPerBlock(kChannels));
  for (uint64_t f = 0; f < frames; ++f) {
    // Moves to where the next block starts; slots left over after a block's last whole frame
    // become zeros.
    if (f > 0 && f % perBlock == 0) bytes.resize(kSessionHeaderBytes + (f / perBlock) * kBlockBytes, '\0');
    for (int32_t c = 0; c < kChannels; ++c) appendU32LE(bytes, sampleOf(f, c) << 8 | 0x5A);  // junk in byte 0
  }
  const fs::path path = dir / "session.bin";
  // The temporary stream closes at the end of the statement, so the file is complete before a job
  // opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return {path.string()};
}

std::vector<std::string> writeRecording(const fs::path& dir, uint64_t frames) {
  std::string audio;
  for (uint64_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < kChannels; ++c) {
      const uint32_t s = sampleOf(f, c);
      // Three bytes a sample, lowest first; the mask in sampleOf leaves nothing above the third.
      audio += {static_cast<char>(s & 0xFF), static_cast<char>(s >> 8 & 0xFF), static_cast<char>(s >> 16)};
    }
  }
  const fs::path path = dir / "rec.WAV";
  std::ofstream(path, std::ios::binary) << testing::riff(
      {testing::chunk("fmt ", testing::fmtBody(1, kChannels, 48000, 24)), testing::chunk("data", audio)});
  return {path.string()};
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The body of the output's `data` chunk.
std::string audioOf(const std::string& file) {
  // Starts behind RIFF, the size and WAVE, and steps over each chunk with its header and the pad
  // byte of an odd size. The 5-frame cut comes back as 15 bytes, without its pad.
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = testing::u32At(file, at + 4);
    if (file.compare(at, 4, "data") == 0) return file.substr(at + 8, size);
    at += 8 + size + (size & 1u);
  }
  // Six bytes, a length no cut here has (the shortest takes 15), so a missing or empty output
  // fails the size check.
  return "<none>";
}

// GoogleTest finds this through the argument's namespace and prints the name in place of a dump of
// the struct's bytes.
void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.name; }

class BothEngines : public ::testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    // The random number and the engine's name keep runs side by side out of each other's folders,
    // so a test that lists the folder sees its own files alone.
    dir_ = fs::path(::testing::TempDir()) /
           ("split-run-" + std::to_string(std::random_device()()) + "-" + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Cuts around the blocks' edges: one at the start, two that do not touch inside one block,
  // one across a block's end, and one running past the input's end with another inside it.
  SplitJob job(uint64_t inputFrames) {
    // With an input of 2b + 100 frames, half of tail's 100 frames lie past the end. inner lies
    // wholly within tail, so its frames have to reach two cuts.
    const uint64_t b = GetParam().blockFrames;
    SplitJob j;
    j.sampleRate = 48000;
    j.channels = kChannels;
    j.files = GetParam().write(dir_, inputFrames);
    j.outPrefix = (dir_ / "").string();
    j.flags[0] = j.flags[1] = 1;
    j.startFrame = 0;
    j.endFrame = 2 * b + 150;
    const struct {
      const char* name;
      uint64_t start, end;
    } cuts[] = {{"head", 0, 5},
                {"edge", b - 10, b + 10},
                {"apart", b + 20, b + 30},
                {"tail", 2 * b + 50, 2 * b + 150},
                {"inner", 2 * b + 60, 2 * b + 70}};
    for (const auto& c : cuts) {
      JobCut cut{c.name, c.start, c.end, {}};
      // Channels are numbered from 1 and planned in ascending order; the engines refuse any other
      // order.
      for (int32_t k = 1; k <= kChannels; ++k) {
        cut.planned.push_back({k, (dir_ / (std::string(c.name) + "-" + std::to_string(k) + ".WAV")).string(), {}, {}});
      }
      j.cuts.push_back(cut);
    }
    return j;
  }

  fs::path dir_;
};

TEST_P(BothEngines, EachCutGetsItsOwnFramesAndLevels) {
  const uint64_t inputFrames = 2 * GetParam().blockFrames + 100;
  for (const int32_t threads : {1, 3}) {
    for (const bool levels : {false, true}) {
      SplitJob j = job(inputFrames);
      j.threads = threads;
      j.measureLevels = levels;
      std::vector<Progress> seen;
      JobControl control;
      control.onProgress = [&](const Progress& p) { seen.push_back(p); };
      const JobResult result = GetParam().run(j, control);

      ASSERT_EQ(result.files.size(), j.cuts.size() * kChannels);
      ASSERT_FALSE(seen.empty());
      EXPECT_TRUE(seen.back().last);
      // inner adds nothing, since tail covers its 10 frames: the total is 135, not 145.
      EXPECT_EQ(seen.back().framesDone, 5u + 20u + 10u + 100u);  // the cuts' frames, each once
      for (size_t i = 0; i < result.files.size(); ++i) {
        const OutputRecord& record = result.files[i];
        // Results come cut by cut, with the channels in order inside each: file 5 is channel 2 of
        // cut 2.
        const JobCut& cut = j.cuts[i / kChannels];
        const int32_t channel = record.channel - 1;
        EXPECT_EQ(record.path, cut.planned[static_cast<size_t>(channel)].path);
        const std::string audio = audioOf(readAll(record.path));
        ASSERT_EQ(audio.size(), 3 * (cut.endFrame - cut.startFrame)) << record.path;
        // The levels are worked out from the expected samples, relative to 2^23, the full scale of
        // 24 bits. The numbers serve as amplitudes as they stand, which holds while they are below
        // 8,388,608, where a 24-bit sample turns negative.
        uint32_t peak = 0;
        double squares = 0;
        for (uint64_t f = cut.startFrame; f < cut.endFrame; ++f) {
          const uint32_t want = f < inputFrames ? sampleOf(f, channel) : 0;  // past the input: zeros
          const size_t at = 3 * (f - cut.startFrame);
          const uint32_t got = static_cast<uint8_t>(audio[at]) | static_cast<uint8_t>(audio[at + 1]) << 8 |
                               static_cast<uint8_t>(audio[at + 2]) << 16;
          ASSERT_EQ(got, want) << record.path << " frame " << f << " threads " << threads;
          peak = std::max(peak, want);
          squares += static_cast<double>(want) * want;
        }
        EXPECT_EQ(record.levels.measured, levels);
        if (levels) {
          // Each frame measured once, by its own cut's meter alone.
          const double rms = std::sqrt(squares / static_cast<double>(cut.endFrame - cut.startFrame));
          EXPECT_NEAR(record.levels.peakDb, 20 * std::log10(peak / 8388608.0), 1e-6) << record.path;
          EXPECT_NEAR(record.levels.rmsDb, 20 * std::log10(rms / 8388608.0), 1e-6) << record.path;
        }
      }
    }
  }
}

TEST_P(BothEngines, CancelledAtTheFirstReportLeavesNoOutput) {
  SplitJob j = job(2 * GetParam().blockFrames + 100);
  j.threads = 2;
  std::atomic<bool> cancel{false};
  JobControl control;
  control.cancel = &cancel;
  // The flag is set from inside the first report, when work has already begun. The folder must
  // then hold the input alone, with neither a finished nor a partial output.
  control.onProgress = [&](const Progress&) { cancel = true; };
  EXPECT_THROW(GetParam().run(j, control), Cancelled);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{fs::path(j.files[0]).filename().string()});
}

TEST_P(BothEngines, CutsWithoutTheirPlannedOutputsAreRefusedBeforeAnyOutput) {
  const struct {
    const char* what;
    std::function<void(JobCut&)> spoil;
    const char* message;
  } rows[] = {
      {"none planned", [](JobCut& cut) { cut.planned.clear(); }, "The cut apart has no planned outputs"},
      {"one channel missing", [](JobCut& cut) { cut.planned.pop_back(); },
       "The planned outputs must be the selected channels in channel order"},
      {"out of order", [](JobCut& cut) { std::swap(cut.planned[0], cut.planned[1]); },
       "The planned outputs must be the selected channels in channel order"},
  };
  for (const auto& row : rows) {
    SplitJob j = job(10);
    j.threads = 1;
    // Only the third cut is spoiled. If the plans were checked one at a time as cuts are reached,
    // the outputs of the two valid cuts before it could already be in the folder.
    row.spoil(j.cuts[2]);
    try {
      GetParam().run(j, {});
      // Unlike FAIL, this does not leave the test, so the folder check and the other rows still
      // run.
      ADD_FAILURE() << row.what << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), row.message) << row.what;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), 1u) << row.what;  // the input alone
  }
}

// The block sizes are for two channels of 24-bit samples, as the writers lay them out; with other
// sizes the cuts in job() would miss the block edges. The names become part of test names, where
// GoogleTest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Engines, BothEngines,
    ::testing::Values(EngineCase{"session", static_cast<uint64_t>(framesPerBlock(kChannels)), writeSession,
                                 [](const SplitJob& j, const JobControl& c) { return runSessionJob(j, c); }},
                      EngineCase{"recorder", t7x_blockFrames(kChannels, 3), writeRecording,
                                 [](const SplitJob& j, const JobControl& c) { return runRecorderJob(j, c); }}),
    [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace extract
