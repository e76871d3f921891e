/*
 * Turns the list texts of a raw call into a SplitJob. The scanners take any text and fill storage
 * of fixed capacity, so the checks run after them and throw before a path or range is used. Only
 * then are the paths moved into the job and the seconds turned into frames.
 */
#include "args/raw_call.h"

#include <climits>
#include <vector>

#include "args/list_scan.h"
#include "common/error.h"
#include "common/job/checks.h"

namespace extract {

namespace {

// A longer text is cut at INT32_MAX, so the scanners never get a negative length.
int32_t textLength(const std::string& text) {
  return text.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(text.size());
}

// The system takes a path up to its first NUL: "dir/x\0" as a prefix would name every output
// dir/x, one replacing the other, and "a.bin\0b" would open a.bin.
void refuseNul(const std::string& path, const std::string& what) {
  if (path.find('\0') != std::string::npos) throw Error(what + ": a path must not contain a NUL character");
}

}  // namespace

SplitJob jobFromRawCall(const RawCall& call) {
  SplitJob job;
  job.sampleRate = call.sampleRate;
  job.channels = call.sessionCh;
  job.threads = call.threads;

  std::vector<std::string> paths(kMaxInputFiles);
  const int32_t fileCount =
      readJsonPathStr(call.sessionFiles.data(), textLength(call.sessionFiles), paths.data(), paths.size());
  std::string outStrings[kMaxChannels];
  readJsonPathStr(call.outFiles.data(), textLength(call.outFiles), outStrings, kMaxChannels);
  readJsonArray1(call.selectedCh.data(), textLength(call.selectedCh), job.flags.data(), job.flags.size());
  // Entries the text lacks stay 0: [5] reads as 5 to 0.
  int32_t range[2] = {0, 0};
  readJsonArray1(call.timeLimit.data(), textLength(call.timeLimit), range, 2);

  checkJobShape(job, fileCount);
  checkSecondsRange(range[0], range[1]);

  // fileCount also counts entries beyond the slots, so its check has to come first: growing here
  // would add empty paths.
  paths.resize(static_cast<size_t>(fileCount));
  for (size_t i = 0; i < paths.size(); ++i) refuseNul(paths[i], "session_files[" + std::to_string(i) + "]");
  refuseNul(outStrings[0], "out_files[0]");
  refuseNul(call.logFilePath, "log_file_path");
  job.files = std::move(paths);
  job.outPrefix = outStrings[0];
  // Widened before multiplying: 100000 s at 48000 Hz is 4800000000 frames, more than 32 bits hold.
  job.startFrame = static_cast<uint64_t>(range[0]) * static_cast<uint64_t>(job.sampleRate);
  job.endFrame = static_cast<uint64_t>(range[1]) * static_cast<uint64_t>(job.sampleRate);
  job.logPath = call.logFilePath;
  return job;
}

}  // namespace extract
