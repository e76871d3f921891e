#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/checks.h"
#include "common/error.h"
#include "common/files.h"
#include "session/engine.h"
#include "session/session.h"

namespace extract {

JobResult runSessionJob(const SplitJob& job, const JobControl& control) {
  // Refuse what cannot work before any file is opened or created.
  checkJobShape(job, static_cast<int64_t>(job.files.size()));
  const uint64_t frames = job.endFrame - job.startFrame;
  const uint64_t dataBytes = saturatingProduct(frames, 3);
  checkWavFits(dataBytes, kWavHeaderBytes, 0);

  // Every listed file must open before an output is created: a wrong path changes nothing.
  std::vector<InputFile> sessionFiles;
  sessionFiles.reserve(job.files.size());
  for (const std::string& path : job.files) sessionFiles.emplace_back(path, "session file");

  std::vector<OutputFile> outputs;
  std::vector<int32_t> outputChannel;
  std::array<OutputFile*, kMaxChannels> byChannel{};
  outputs.reserve(static_cast<size_t>(job.channels));  // the pointers below must stay valid
  const std::string header = sessionWavHeader(job.sampleRate, dataBytes);
  for (int32_t k = 0; k < job.channels; ++k) {
    if (job.flags[static_cast<size_t>(k)] != 1) continue;
    outputs.emplace_back(outputPath(job, outputs.size(), "Channel-" + std::to_string(k + 1) + ".WAV"));
    outputs.back().write(header.data(), header.size());
    outputChannel.push_back(k);
    byChannel[static_cast<size_t>(k)] = &outputs.back();
  }

  extractSF(job, control, sessionFiles, byChannel);
  commitOutputs(outputs);

  JobResult result;
  result.frames = frames;
  uint64_t bytesWritten = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    OutputRecord record;
    record.channel = outputChannel[i] + 1;
    record.path = outputs[i].path();
    record.frames = frames;
    record.bytes = outputs[i].bytesWritten();
    bytesWritten += record.bytes;
    result.files.push_back(std::move(record));
  }
  if (control.onProgress) control.onProgress(Progress{frames, frames, bytesWritten});
  return result;
}

void extractSessionCall(const RawCall& call) { runSessionJob(jobFromRawCall(call)); }

}  // namespace extract
