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
  checkWavFits(dataBytes, kWavHeaderBytes, dataBytes & 1u);

  // Every listed file must open before an output is created: a wrong path changes nothing.
  std::vector<InputFile> sessionFiles;
  sessionFiles.reserve(job.files.size());
  for (const std::string& path : job.files) sessionFiles.emplace_back(path, "session file");

  std::vector<std::string> names;
  std::vector<int32_t> outputChannel;
  for (int32_t k = 0; k < job.channels; ++k) {
    if (job.flags[static_cast<size_t>(k)] != 1) continue;
    names.push_back(outputPath(job, names.size(), "Channel-" + std::to_string(k + 1) + ".WAV"));
    outputChannel.push_back(k);
  }
  std::vector<OutputFile> outputs = createOutputs(names);
  std::array<OutputFile*, kMaxChannels> byChannel{};
  const std::string header = sessionWavHeader(job.sampleRate, dataBytes);
  for (size_t i = 0; i < outputs.size(); ++i) {
    outputs[i].write(header.data(), header.size());
    byChannel[static_cast<size_t>(outputChannel[i])] = &outputs[i];
  }

  extractSF(job, control, sessionFiles, byChannel);
  // An odd data size is padded to even, as RIFF chunks are.
  for (OutputFile& output : outputs) output.writeZeros(static_cast<size_t>(dataBytes & 1u));
  uint64_t bytesWritten = 0;
  for (const OutputFile& output : outputs) bytesWritten += output.bytesWritten();
  commitOutputs(outputs, [&] { reportEnd(control, frames, bytesWritten); });

  JobResult result;
  result.frames = frames;
  for (size_t i = 0; i < outputs.size(); ++i) {
    OutputRecord record;
    record.channel = outputChannel[i] + 1;
    record.path = outputs[i].path();
    record.frames = frames;
    record.bytes = outputs[i].bytesWritten();
    result.files.push_back(std::move(record));
  }
  return result;
}

void extractSessionCall(const RawCall& call) { runSessionJob(jobFromRawCall(call)); }

}  // namespace extract
