// The session's side of a split (the driver, common/job/split_run.h, does the rest): open the
// session files and frame every output.
#include <cstdint>
#include <string>
#include <vector>

#include "common/job/checks.h"
#include "common/job/split_run.h"
#include "common/os/files.h"
#include "session/engine.h"
#include "session/session.h"

namespace extract {

namespace {

class SessionInput : public SplitInput {
 public:
  void open(const SplitJob& job, const std::vector<JobCut>& cuts) override {
    job_ = &job;
    cuts_ = &cuts;
    for (const JobCut& cut : cuts) {
      const uint64_t dataBytes = saturatingProduct(cut.endFrame - cut.startFrame, kSessionSampleBytes);
      if (!job.scan) checkWavFits(dataBytes, kWavHeaderBytes, dataBytes & 1u);
    }
    files_.reserve(job.files.size());
    for (const std::string& path : job.files) files_.emplace_back(path, "session file", runOf(job));
    // The Promise API planned the split on the files' lengths: one shorter now has changed.
    for (size_t i = 0; i < job.inputs.size() && i < files_.size(); ++i)
      checkInputLength(files_[i], job.inputs[i].bytes);
  }

  std::string defaultName(int32_t channel) const override { return "Channel-" + std::to_string(channel + 1) + ".WAV"; }

  // A session's samples are the upper 24 bits of its slots.
  SampleCoding coding() const override { return SampleCoding::kSigned24; }
  uint64_t sampleBytes() const override { return kSessionSampleBytes; }

  OutputFrame frame(size_t cut, size_t, int32_t, const std::string&) const override {
    const uint64_t dataBytes = ((*cuts_)[cut].endFrame - (*cuts_)[cut].startFrame) * kSessionSampleBytes;
    // An odd data size is padded to even, as RIFF chunks are.
    return OutputFrame{sessionWavHeader(job_->sampleRate, dataBytes), std::string(dataBytes & 1u, '\0')};
  }

  const std::vector<InputFile>& files() const override { return files_; }

  void copy(const std::vector<int32_t>& channels, const std::vector<CutTarget>& cuts, const JobControl& control,
            InputHashes* hashes) override {
    extractSF(*job_, control, files_, channels, cuts, hashes);
  }

 private:
  const SplitJob* job_ = nullptr;
  const std::vector<JobCut>* cuts_ = nullptr;
  std::vector<InputFile> files_;
};

}  // namespace

JobResult runSessionJob(const SplitJob& job, const JobControl& control) {
  SessionInput input;
  return runSplit(job, control, input);
}

}  // namespace extract
