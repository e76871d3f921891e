#include "session/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/job/workers.h"
#include "common/le.h"
#include "session/engine.h"

namespace extract {
namespace {

namespace fs = std::filesystem;

// A two-channel session of three blocks in a fresh folder; slot (frame i, channel k) holds
// the sample i * 2 + k.
class SessionJob : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("extract-session-job-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    std::vector<uint8_t> bytes(kSessionHeaderBytes + 3 * kBlockBytes, 0);
    const int32_t f = framesPerBlock(2);
    for (int32_t b = 0; b < 3; ++b) {
      for (int32_t i = 0; i < f; ++i) {
        const uint32_t frame = static_cast<uint32_t>(b * f + i);
        for (uint32_t k = 0; k < 2; ++k) {
          writeU32LE(&bytes[kSessionHeaderBytes + b * kBlockBytes + 4 * (2 * i + k)], (frame * 2 + k) << 8);
        }
      }
    }
    std::ofstream(dir_ / "session.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    job_.sampleRate = 44100;
    job_.channels = 2;
    job_.threads = 1;
    job_.files = {(dir_ / "session.bin").string()};
    job_.outPrefix = (dir_ / "out-").string();
    job_.flags[0] = 1;
    job_.startFrame = 1000;
    // Blocks 0 .. 2 * kBlocksPerBatch: three batches, the blocks past the file's three all zeros.
    job_.endFrame = 2 * kBlocksPerBatch * static_cast<uint64_t>(f) + 5;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path dir_;
  SplitJob job_;
};

TEST_F(SessionJob, ReportsProgressAndItsResult) {
  std::vector<Progress> seen;
  JobControl control;
  control.onProgress = [&](const Progress& p) { seen.push_back(p); };
  const JobResult result = runSessionJob(job_, control);

  const uint64_t frames = job_.endFrame - job_.startFrame;
  EXPECT_EQ(result.frames, frames);
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].channel, 1);
  EXPECT_EQ(result.files[0].path, job_.outPrefix + "Channel-1.WAV");
  EXPECT_EQ(result.files[0].frames, frames);
  const uint64_t pad = (3 * frames) & 1;  // an odd data size ends with a 0 byte, counted in the RIFF size
  EXPECT_EQ(result.files[0].bytes, 44 + 3 * frames + pad);
  EXPECT_EQ(fs::file_size(result.files[0].path), 44 + 3 * frames + pad);

  ASSERT_EQ(seen.size(), 4u);  // three batches and the end
  const uint64_t f = static_cast<uint64_t>(framesPerBlock(2));
  const uint64_t batch = kBlocksPerBatch * f;
  const uint64_t done[] = {batch - 1000, 2 * batch - 1000, frames, frames};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].framesDone, done[i]) << i;
    EXPECT_EQ(seen[i].framesTotal, frames) << i;
    EXPECT_EQ(seen[i].bytesWritten, 44 + 3 * done[i] + (i == 3 ? pad : 0)) << i;
  }
  EXPECT_TRUE(seen[3].last);

  // The first sample is frame 1000 of channel 0.
  std::ifstream in(result.files[0].path, std::ios::binary);
  uint8_t first[47];
  in.read(reinterpret_cast<char*>(first), sizeof first);
  EXPECT_EQ(first[44] | first[45] << 8 | first[46] << 16, 2000);
}

TEST_F(SessionJob, CancelledBetweenBatchesLeavesNoOutput) {
  std::ofstream(dir_ / "out-Channel-1.WAV") << "earlier";
  std::atomic<bool> cancel{false};
  JobControl control;
  control.cancel = &cancel;
  int calls = 0;
  control.onProgress = [&](const Progress&) {
    ++calls;
    cancel = true;
  };
  EXPECT_THROW(runSessionJob(job_, control), Cancelled);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"out-Channel-1.WAV", "session.bin"}));
  std::ifstream in(dir_ / "out-Channel-1.WAV");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "earlier");
}

// A session file cut while it is read, or shorter than the Promise API found it: the split fails
// naming it and leaves nothing.
TEST_F(SessionJob, AFileShorterThanWhenTheSplitBeganFailsNamingIt) {
  const std::string file = job_.files[0];
  const uint64_t bytes = kSessionHeaderBytes + (2 * kBlocksPerBatch + 1) * kBlockBytes;  // three batches
  job_.startFrame = 0;
  job_.endFrame = (2 * kBlocksPerBatch + 1) * static_cast<uint64_t>(framesPerBlock(2));
  for (const bool cutWhileRead : {true, false}) {
    fs::resize_file(file, bytes);
    SplitJob job = job_;
    JobControl control;
    if (cutWhileRead) {
      control.onProgress = [&](const Progress& p) {
        if (p.framesDone < job.endFrame) fs::resize_file(file, kSessionHeaderBytes);
      };
    } else {
      job.inputs = {InputFacts{bytes + 1}};
    }
    try {
      runSessionJob(job, control);
      ADD_FAILURE() << cutWhileRead << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to read session file " + file +
                                           ": it is shorter than when the split began (changed during the split?)");
    }
    EXPECT_EQ(names(), std::vector<std::string>({"session.bin"})) << cutWhileRead;
  }
}

// A 24-bit output's bytes per second (rate x 3) fill the 32 bits of its fmt field at 1,431,655,765 Hz;
// a rate above that is refused, where it would wrap round to a few bytes a second.
TEST_F(SessionJob, RefusesARateWhoseByteRateTheHeaderCannotHold) {
  job_.endFrame = job_.startFrame + 10;
  job_.sampleRate = 1431655765;
  const JobResult result = runSessionJob(job_);
  std::ifstream in(result.files[0].path, std::ios::binary);
  uint8_t header[32];
  in.read(reinterpret_cast<char*>(header), sizeof header);
  EXPECT_EQ(readU32LE(header + 28), 0xFFFFFFFFu);
  in.close();
  fs::remove(result.files[0].path);
  job_.sampleRate = 1431655766;
  try {
    runSessionJob(job_);
    ADD_FAILURE() << "no refusal";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "sample_rate 1431655766 is too high: the WAV header cannot hold its byte rate (1431655766 x 3 bytes a "
              "second passes 32 bits; 24-bit outputs take at most 1431655765 Hz)");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"session.bin"}));
}

TEST_F(SessionJob, RefusesARangeThatEndsBeforeItStarts) {
  job_.endFrame = job_.startFrame - 1;
  EXPECT_THROW(runSessionJob(job_), Error);
  EXPECT_EQ(names(), (std::vector<std::string>{"session.bin"}));
}

}  // namespace
}  // namespace extract
