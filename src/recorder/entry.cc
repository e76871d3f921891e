// The recording's side of a split (the driver, common/job/split_run.h, does the rest): open the
// recording, read the log and the first file's chunks, and frame every output (header, pad byte,
// markers).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/job/checks.h"
#include "common/job/cuts.h"
#include "common/job/split_run.h"
#include "common/kernels/levels.h"
#include "common/os/byte_source.h"
#include "common/os/files.h"
#include "common/os/folder.h"
#include "recorder/chunks.h"
#include "recorder/engine.h"
#include "recorder/header.h"
#include "recorder/log.h"
#include "recorder/markers.h"
#include "recorder/probe.h"
#include "recorder/recorder.h"
#include "recorder/span.h"

namespace extract {

namespace {

struct RecordingLog {
  uint32_t dateCode = 0;  // 0 decodes to 1980-00-00 00:00:00
  MarkerTable markers{};
  uint32_t markerCount = 0;
};

// The log is optional: without one the outputs get the 1980 stem and no markers. A log that
// exists but cannot be opened is an error rather than a silent loss of its markers. Opened once
// for all the cuts.
std::vector<RecordingLog> readRecordingLogs(const std::string& path, const std::vector<JobCut>& cuts, const char* run) {
  std::vector<RecordingLog> logs(cuts.size());
  InputFile file;
  try {
    file = InputFile(path, "log file", run);
  } catch (const Error& e) {
    if (e.errnum() == ENOENT || e.errnum() == ENOTDIR) return logs;
    throw;
  }
  const FileSource source(file);
  for (size_t i = 0; i < cuts.size(); ++i) {
    RecordingLog& log = logs[i];
    uint8_t text[kLogTextBytes] = {0};
    t7x_readSeLog(source, log.dateCode, text);
    log.markerCount = t7x_readMarkers(source, cuts[i].startFrame, cuts[i].endFrame, log.markers);
  }
  return logs;
}

std::string nameStem(uint32_t dateCode) {
  const DateTime t = t7x_decodeDateCode(dateCode);
  char stem[64];
  std::snprintf(stem, sizeof stem, "t7x_%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return stem;
}

std::string referenceText(uint32_t dateCode) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(dateCode));
  return text;
}

// What the first recording file says about the format; the defaults stand without one.
struct RecordingFormat {
  uint16_t formatTag = 1;
  uint16_t channels = 1;    // read, not used: session_ch rules
  uint32_t sampleRate = 0;  // read, not used: sample_rate rules
  uint16_t bitsPerSample = 24;
  std::optional<std::string> bext;
  std::optional<std::string> ixml;
};

RecordingFormat readRecordingFormat(const FileSource* first, const ChunkLayout* layout) {
  RecordingFormat format;
  if (!first) return format;
  t7x_parseFmtChunk(*first, layout->fmt, format.formatTag, format.channels, format.sampleRate, format.bitsPerSample);
  format.formatTag = t7x_outputFormatTag(*first, layout->fmt, format.formatTag);
  try {
    format.bext = t7x_readFoundBody(*first, layout->bext);
    format.ixml = t7x_readFoundBody(*first, layout->ixml);
  } catch (const std::bad_alloc&) {
    throwSystemError("Unable to hold the bext and iXML chunks of recording file", first->path(), ENOMEM);
  }
  return format;
}

// The first file's own markers and its `LIST` chunk of type INFO (whole, or empty), which the
// Promise API carries into every output.
struct SourceText {
  SourceMarkers markers;
  std::string info;
};

SourceText readSourceText(const FileSource* first, const ChunkLayout* layout) {
  SourceText text;
  if (!first) return text;
  try {
    const std::optional<std::string> cue = t7x_readFoundBody(*first, layout->cue);
    const std::optional<std::string> adtl = t7x_readFoundBody(*first, layout->adtl);
    text.markers = t7x_parseSourceMarkers(cue.value_or(std::string()), adtl.value_or(std::string()));
    if (std::optional<std::string> info = t7x_readFoundBody(*first, layout->info)) {
      // An odd list lacks its last entry's pad byte: put in, every chunk of the output is even, as
      // some readers of RF64 need.
      if (info->size() & 1u) info->push_back('\0');
      appendChunk(text.info, "LIST", *info);
    }
  } catch (const std::bad_alloc&) {
    throwSystemError("Unable to hold the marker and text chunks of recording file", first->path(), ENOMEM);
  }
  return text;
}

// Sample sizes the copy can take: whole bytes of 1 to 4, and 8 for float.
void checkSampleSize(const std::string& path, const RecordingFormat& format) {
  const uint16_t bits = format.bitsPerSample;
  if (bits / 8 == 0) {
    throw Error("Unable to split recording file " + path + ": it declares " + std::to_string(bits) +
                    " bits per sample, less than one byte",
                0, path);
  }
  const bool fits =
      bits == 8 || bits == 16 || bits == 24 || bits == 32 || (bits == 64 && format.formatTag == kFormatFloat);
  if (!fits) {
    throw Error("Unable to split recording file " + path + ": it declares " + std::to_string(bits) +
                    " bits per sample; 8, 16, 24 and 32 bits (and 64-bit float) can be split",
                0, path);
  }
}

// How the samples are coded, as the probe reads the first file (an extensible file by its
// sub-format). A file the probe refuses is split as ever, without levels.
SampleCoding sampleCodingOf(const FileSource* first, const ChunkLayout* layout) {
  if (!first) return SampleCoding::kSigned24;  // the defaults: 24-bit PCM
  try {
    const RecordingProbe probe = t7x_probeRecording(*first, first->path(), *layout);
    return sampleCoding(probe.sampleFormat, probe.bitsPerSample);
  } catch (const Error&) {
    return SampleCoding::kUnknown;
  }
}

// A file's chunks as the Promise API's probe found them.
ChunkLayout layoutFrom(const InputFacts& facts) {
  ChunkLayout layout;
  layout.form = RiffForm::kRiff;
  layout.waveType = true;
  const auto header = [](const char(&id)[5], const std::optional<ChunkSpot>& spot) -> std::optional<ChunkHeader> {
    if (!spot) return std::nullopt;
    ChunkHeader chunk{};
    std::memcpy(chunk.id, id, 4);
    chunk.size = spot->size;
    chunk.bodyOffset = spot->bodyOffset;
    return chunk;
  };
  layout.fmt = header("fmt ", facts.fmt);
  layout.bext = header("bext", facts.bext);
  layout.ixml = header("iXML", facts.ixml);
  layout.cue = header("cue ", facts.cue);
  layout.adtl = header("LIST", facts.adtl);
  layout.info = header("LIST", facts.info);
  layout.data.offset = facts.dataOffset;
  layout.data.size = facts.dataBytes;
  return layout;
}

// One walk per file: its layout, or what the job was handed. A file shorter than when it was
// probed has changed since.
std::vector<ChunkLayout> layoutsOf(const SplitJob& job, const std::vector<InputFile>& files,
                                   const std::vector<FileSource>& sources) {
  std::vector<ChunkLayout> layouts;
  layouts.reserve(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    if (job.inputs.empty()) {
      layouts.push_back(t7x_walkChunks(sources[i]));
      continue;
    }
    const InputFacts& facts = job.inputs[i];
    checkInputLength(files[i], std::max(facts.bytes, facts.dataOffset + facts.dataBytes));
    layouts.push_back(layoutFrom(facts));
  }
  return layouts;
}

// What a cut's outputs share: their length, the bext TimeReference of the cut's first frame, the
// trailer with the cut's markers.
struct CutForm {
  uint64_t frames = 0;
  uint64_t markerBytes = 0;
  std::string bext;
  std::string markers;  // the marker chunks, and the recording's INFO list behind them
  std::string trailer;  // the pad byte of odd audio, then the markers
};

class RecorderInput : public SplitInput {
 public:
  void open(const SplitJob& job, const std::vector<JobCut>& cuts) override {
    job_ = &job;
    cuts_ = &cuts;
    // Every recording file opens before anything is created.
    recordings_.reserve(job.files.size());
    for (const std::string& path : job.files) recordings_.emplace_back(path, "recording file", runOf(job));
    sources_.reserve(recordings_.size());
    for (const InputFile& recording : recordings_) sources_.emplace_back(recording);

    // Each cut gets the log's markers that lie inside it, relative to its start.
    const std::vector<RecordingLog> logs = readRecordingLogs(job.logPath, cuts, runOf(job));
    layouts_ = layoutsOf(job, recordings_, sources_);
    const FileSource* first = sources_.empty() ? nullptr : &sources_.front();
    const ChunkLayout* firstLayout = layouts_.empty() ? nullptr : &layouts_.front();
    format_ = readRecordingFormat(first, firstLayout);
    if (first) checkSampleSize(first->path(), format_);
    bytesPerSample_ = format_.bitsPerSample / 8;
    recordingIxml_ = t7x_outputIxmlBody(format_.ixml);

    // The raw functions write the log's markers alone; the Promise API adds the recording's own
    // and its INFO text, the same INFO chunk behind every output's markers.
    const SourceText sourceText = job.faithfulMetadata ? readSourceText(first, firstLayout) : SourceText{};
    for (size_t i = 0; i < cuts.size(); ++i) forms_.push_back(cutForm(cuts[i], logs[i], sourceText));

    const bool measures = job.measureLevels || job.scan;
    coding_ = measures ? sampleCodingOf(first, firstLayout) : SampleCoding::kUnknown;
    if (job.scan && coding_ == SampleCoding::kUnknown) {
      throw Error("Unable to measure recording file " + sources_.front().path() + ": its samples (format " +
                      std::to_string(format_.formatTag) + ", " + std::to_string(format_.bitsPerSample) +
                      " bits) are neither PCM of 8, 16, 24 or 32 bits nor 32-bit float",
                  0, sources_.front().path());
    }
    stem_ = nameStem(logs.front().dateCode);
    // What an output carries around its audio: the Promise API's metadata, else the header of the
    // build's recorder variant.
    if (job.faithfulMetadata && first) {
      outputFormat_ = t7x_readOutputFormat(*first, format_.formatTag, format_.bitsPerSample);
    }
  }

  std::string defaultName(int32_t channel) const override {
    return stem_ + "_ch" + std::to_string(channel + 1) + ".WAV";
  }
  SampleCoding coding() const override { return coding_; }
  uint64_t sampleBytes() const override { return static_cast<uint64_t>(bytesPerSample_); }

  OutputFrame frame(size_t cut, size_t index, int32_t channel, const std::string& path) const override {
    const CutForm& form = forms_[cut];
    const std::optional<std::string> ixml = ownIxml((*cuts_)[cut], index);
    if (!job_->faithfulMetadata) {
      OutputFrame frame;
      t7x_writeOutputHeader(frame.header, format_.formatTag, static_cast<uint32_t>(job_->sampleRate),
                            format_.bitsPerSample, form.frames, form.bext, ixml ? *ixml : recordingIxml_,
                            form.markerBytes);
      frame.trailer = form.trailer;
      return frame;
    }
    std::optional<std::string> bext;
    if (format_.bext) bext = t7x_monoBextBody(*format_.bext, (*cuts_)[cut].startFrame, leafOf(path), channel + 1);
    return t7x_monoOutputFrame(t7x_channelFormat(outputFormat_, channel), static_cast<uint32_t>(job_->sampleRate),
                               form.frames, bext, ixml ? ixml : format_.ixml, form.markers);
  }

  const std::vector<InputFile>& files() const override { return recordings_; }

  void copy(const std::vector<int32_t>& channels, const std::vector<CutTarget>& cuts, const JobControl& control,
            InputHashes* hashes) override {
    std::vector<const ByteSource*> spanSources;
    for (const FileSource& source : sources_) spanSources.push_back(&source);
    const std::vector<SpanFile> span = t7x_openSpan(spanSources, layouts_);
    t7x_extractSF(span, job_->threads, job_->channels, bytesPerSample_, channels, cuts, control, job_->durable, hashes);
  }

 private:
  // A planned output's own iXML body, its channel's form filled in for the cut and the output,
  // replaces the recording's at its own length; made only while that output's header is written.
  static std::optional<std::string> ownIxml(const JobCut& cut, size_t index) {
    if (index >= cut.planned.size() || !cut.planned[index].ixml) return std::nullopt;
    return t7x_formIxmlBody(*cut.planned[index].ixml, cut.startFrame, cut.planned[index].ixmlValues);
  }

  CutForm cutForm(const JobCut& cut, const RecordingLog& log, const SourceText& sourceText) const {
    const SplitJob& job = *job_;
    CutForm form;
    form.frames = cut.endFrame - cut.startFrame;
    const uint64_t dataBytes = t7x_outputDataBytes(form.frames, format_.bitsPerSample);
    const uint64_t padBytes = dataBytes & 1u;  // an odd data body is padded to even before the markers
    if (job.faithfulMetadata) {
      t7x_writeMergedMarkerChunks(form.markers, log.markers.data(), static_cast<int32_t>(log.markerCount), job.regions,
                                  sourceText.markers, cut.startFrame, cut.endFrame);
    } else {
      t7x_writeMarkerChunks(form.markers, log.markers.data(), static_cast<int32_t>(log.markerCount), job.regions,
                            form.frames);
    }
    form.markers += sourceText.info;
    form.markerBytes = form.markers.size();
    form.trailer = std::string(static_cast<size_t>(padBytes), '\0') + form.markers;
    form.bext = t7x_outputBextBody(format_.bext, referenceText(log.dateCode), cut.startFrame);
    if (!job.scan) {
      checkWavFits(dataBytes, t7x_outputHeaderBytes(form.bext.size(), recordingIxml_.size()),
                   padBytes + form.markerBytes);
      for (const PlannedOutput& planned : cut.planned) {
        if (planned.ixml) {
          checkWavFits(dataBytes,
                       t7x_outputHeaderBytes(form.bext.size(),
                                             t7x_formIxmlBytes(*planned.ixml, cut.startFrame, planned.ixmlValues)),
                       padBytes + form.markerBytes);
        }
      }
    }
    return form;
  }

  const SplitJob* job_ = nullptr;
  const std::vector<JobCut>* cuts_ = nullptr;
  std::vector<InputFile> recordings_;
  std::vector<FileSource> sources_;
  std::vector<ChunkLayout> layouts_;
  RecordingFormat format_;
  int32_t bytesPerSample_ = 0;
  std::string recordingIxml_;
  std::vector<CutForm> forms_;
  SampleCoding coding_ = SampleCoding::kUnknown;
  std::string stem_;
  OutputFormat outputFormat_;
};

}  // namespace

JobResult runRecorderJob(const SplitJob& job, const JobControl& control) {
  RecorderInput input;
  return runSplit(job, control, input);
}

}  // namespace extract
