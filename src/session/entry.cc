#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/checks.h"
#include "common/cuts.h"
#include "common/error.h"
#include "common/files.h"
#include "common/job_levels.h"
#include "session/engine.h"
#include "session/session.h"

namespace extract {

JobResult runSessionJob(const SplitJob& job, const JobControl& control) {
  // Refuse what cannot work before any file is opened or created.
  checkJobShape(job, static_cast<int64_t>(job.files.size()));
  const std::vector<JobCut> cuts = jobCuts(job);
  for (const JobCut& cut : cuts) {
    const uint64_t dataBytes = saturatingProduct(cut.endFrame - cut.startFrame, 3);
    if (!job.scan) checkWavFits(dataBytes, kWavHeaderBytes, dataBytes & 1u);
  }

  // Every listed file must open before an output is created: a wrong path changes nothing.
  std::vector<InputFile> sessionFiles;
  sessionFiles.reserve(job.files.size());
  for (const std::string& path : job.files) sessionFiles.emplace_back(path, "session file");
  // The Promise API planned the split on the files' lengths: one shorter now has changed.
  for (size_t i = 0; i < job.inputs.size() && i < sessionFiles.size(); ++i) {
    checkInputLength(sessionFiles[i], job.inputs[i].bytes);
  }

  std::vector<int32_t> selected;
  for (int32_t k = 0; k < job.channels; ++k) {
    if (job.flags[static_cast<size_t>(k)] == 1) selected.push_back(k);
  }
  // Every cut's outputs, cut by cut, each cut's in channel order. A scan creates no output.
  std::vector<std::string> names;
  for (const JobCut& cut : cuts) {
    for (size_t s = 0; s < selected.size() && !job.scan; ++s) {
      names.push_back(outputPath(job, cut, s, "Channel-" + std::to_string(selected[s] + 1) + ".WAV"));
    }
  }
  std::vector<OutputFile> outputs = createOutputs(names, {job.outPrefix, job.makeFolders, job.durable});
  const auto outputsOf = [&](size_t c) { return outputs.empty() ? nullptr : &outputs[c * selected.size()]; };
  std::vector<CutTarget> targets(cuts.size());
  std::vector<std::unique_ptr<LevelMeter>> meters;
  for (size_t c = 0; c < cuts.size(); ++c) {
    const uint64_t frames = cuts[c].endFrame - cuts[c].startFrame;
    const std::string header = sessionWavHeader(job.sampleRate, frames * 3);
    targets[c].startFrame = cuts[c].startFrame;
    targets[c].endFrame = cuts[c].endFrame;
    for (size_t s = 0; s < selected.size() && outputsOf(c); ++s) {
      outputsOf(c)[s].write(header.data(), header.size());
      if (!job.durable) outputsOf(c)[s].reserve(header.size() + frames * 3);
      targets[c].outputs[static_cast<size_t>(selected[s])] = &outputsOf(c)[s];
    }
    // A session's samples are the upper 24 bits of its slots.
    meters.push_back(meterFor(job, SampleCoding::kSigned24, selected, frames));
    targets[c].meter = meters.back().get();
  }

  extractSF(job, control, sessionFiles, targets);
  std::vector<std::vector<Levels>> levels;
  for (size_t c = 0; c < cuts.size(); ++c) {
    // An odd data size is padded to even, as RIFF chunks are.
    const uint64_t pad = ((cuts[c].endFrame - cuts[c].startFrame) * 3) & 1u;
    for (size_t s = 0; s < selected.size() && outputsOf(c); ++s) outputsOf(c)[s].writeZeros(static_cast<size_t>(pad));
    levels.push_back(settleLevels(job, meters[c].get(), selected, outputsOf(c)));
  }
  uint64_t framesRead = 0;
  for (const FrameRange& range : framesToRead(targets)) framesRead += range.end - range.start;
  commitOutputs(outputs, [&] { reportEnd(control, framesRead, bytesWrittenTo(targets)); }, job.durable);

  JobResult result;
  result.frames = job.endFrame - job.startFrame;
  for (size_t c = 0; c < cuts.size(); ++c) {
    addCutResult(result, cuts[c].name, selected, outputsOf(c), std::move(levels[c]), cuts[c].endFrame - cuts[c].startFrame);
  }
  return result;
}

void extractSessionCall(const RawCall& call) { runSessionJob(jobFromRawCall(call)); }

}  // namespace extract
