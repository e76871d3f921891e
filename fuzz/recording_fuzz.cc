// A whole recorder split driven by one buffer: the first bytes choose the channel count, bits,
// range and where the buffer is cut into two recording files and a log; the files go to a
// private folder in /dev/shm (or /tmp). Refusals are fine; crashes, leaks and out-of-bounds
// accesses are findings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/error.h"
#include "common/job/job.h"
#include "recorder/recorder.h"

namespace {

const std::string& workDir() {
  static const std::string dir = [] {
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/extract-fuzz-XXXXXX");
    char* made = mkdtemp(pattern.data());
    if (!made) std::abort();
    return std::string(made);
  }();
  return dir;
}

void spill(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const std::string& dir = workDir();
  extract::SplitJob job;
  job.sampleRate = 8000;
  job.channels = 1 + data[0] % 4;
  job.threads = 1 + data[1] % 3;
  job.startFrame = data[2] % 64;
  job.faithfulMetadata =
      (data[2] >> 6) & 1;  // the Promise API's outputs: their own metadata, the first file's markers and INFO
  job.endFrame = job.startFrame + (data[3] | (data[4] << 8)) % 3000;
  for (int c = 0; c < job.channels; ++c) job.flags[static_cast<size_t>(c)] = (data[5] >> c) & 1;
  // The upper bits: levels, skipping silent outputs, a scan, envelope points.
  job.measureLevels = (data[5] >> 4) & 1;
  job.skipSilent = (data[5] >> 5) & 1;
  job.scan = (data[5] >> 6) & 1;
  job.envelopePoints = (data[5] >> 7) ? 1 + data[4] % 97 : 0;
  const uint8_t* rest = data + 8;
  const size_t restSize = size - 8;
  const size_t cut1 = restSize ? (data[6] * restSize) / 255 : 0;
  const size_t cut2 = cut1 + ((restSize - cut1) * data[7]) / 255;
  spill(dir + "/a.wav", rest, cut1);
  spill(dir + "/b.wav", rest + cut1, cut2 - cut1);
  spill(dir + "/rec.log", rest + cut2, restSize - cut2);
  job.files = {dir + "/a.wav", dir + "/b.wav"};
  job.logPath = dir + "/rec.log";
  job.outPrefix = dir + "/out-";
  try {
    const extract::JobResult result = extract::runRecorderJob(job);
    for (const extract::OutputRecord& file : result.files) unlink(file.path.c_str());
  } catch (const extract::Error&) {}
  return 0;
}
