#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/checks.h"
#include "common/error.h"
#include "common/files.h"
#include "common/job_levels.h"
#include "session/engine.h"
#include "session/session.h"

namespace extract {

JobResult runSessionJob(const SplitJob& job, const JobControl& control) {
  // Refuse what cannot work before any file is opened or created.
  checkJobShape(job, static_cast<int64_t>(job.files.size()));
  const uint64_t frames = job.endFrame - job.startFrame;
  const uint64_t dataBytes = saturatingProduct(frames, 3);
  if (!job.scan) checkWavFits(dataBytes, kWavHeaderBytes, dataBytes & 1u);

  // Every listed file must open before an output is created: a wrong path changes nothing.
  std::vector<InputFile> sessionFiles;
  sessionFiles.reserve(job.files.size());
  for (const std::string& path : job.files) sessionFiles.emplace_back(path, "session file");

  std::vector<int32_t> selected;
  std::vector<std::string> names;
  for (int32_t k = 0; k < job.channels; ++k) {
    if (job.flags[static_cast<size_t>(k)] != 1) continue;
    selected.push_back(k);
    // A scan creates no output.
    if (!job.scan) names.push_back(outputPath(job, names.size(), "Channel-" + std::to_string(k + 1) + ".WAV"));
  }
  std::vector<OutputFile> outputs = createOutputs(names);
  std::array<OutputFile*, kMaxChannels> byChannel{};
  const std::string header = sessionWavHeader(job.sampleRate, dataBytes);
  for (size_t i = 0; i < outputs.size(); ++i) {
    outputs[i].write(header.data(), header.size());
    byChannel[static_cast<size_t>(selected[i])] = &outputs[i];
  }

  // A session's samples are the upper 24 bits of its slots.
  const std::unique_ptr<LevelMeter> meter = meterFor(job, SampleCoding::kSigned24, selected);
  JobControl engineControl = control;
  engineControl.meter = meter.get();
  extractSF(job, engineControl, sessionFiles, byChannel);
  // An odd data size is padded to even, as RIFF chunks are.
  for (OutputFile& output : outputs) output.writeZeros(static_cast<size_t>(dataBytes & 1u));
  uint64_t bytesWritten = 0;
  for (const OutputFile& output : outputs) bytesWritten += output.bytesWritten();
  std::vector<Levels> levels = settleLevels(job, meter.get(), selected, outputs);
  commitOutputs(outputs, [&] { reportEnd(control, frames, bytesWritten); }, job.durable);

  JobResult result = jobResult(selected, outputs, std::move(levels), frames);
  return result;
}

void extractSessionCall(const RawCall& call) { runSessionJob(jobFromRawCall(call)); }

}  // namespace extract
