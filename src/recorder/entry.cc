// extractT7X from end to end: refuse what cannot work, open the recording, read the log and the
// first file's chunks, then write every selected channel's output in one pass (header, audio, pad
// byte, markers) and publish them together.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "common/checks.h"
#include "common/error.h"
#include "common/files.h"
#include "common/job_levels.h"
#include "common/levels.h"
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
// exists but cannot be opened is an error rather than a silent loss of its markers.
RecordingLog readRecordingLog(const std::string& path, uint64_t rangeStart, uint64_t rangeEnd) {
  RecordingLog log;
  InputFile file;
  try {
    file = InputFile(path, "log file");
  } catch (const Error& e) {
    if (e.errnum() == ENOENT || e.errnum() == ENOTDIR) return log;
    throw;
  }
  const FileSource source(file);
  uint8_t text[kLogTextBytes] = {0};
  t7x_readSeLog(source, log.dateCode, text);
  log.markerCount = t7x_readMarkers(source, rangeStart, rangeEnd, log.markers);
  return log;
}

std::string nameStem(uint32_t dateCode) {
  const DateTime t = t7x_decodeDateCode(dateCode);
  char stem[64];
  std::snprintf(stem, sizeof stem, "t7x_%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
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
  uint16_t channels = 1;  // read, not used: session_ch rules
  uint32_t sampleRate = 0;  // read, not used: sample_rate rules
  uint16_t bitsPerSample = 24;
  std::optional<std::string> bext;
  std::optional<std::string> ixml;
};

RecordingFormat readRecordingFormat(const FileSource* first) {
  RecordingFormat format;
  if (!first) return format;
  t7x_parseFmtChunk(*first, format.formatTag, format.channels, format.sampleRate, format.bitsPerSample);
  format.formatTag = t7x_outputFormatTag(*first, format.formatTag);
  try {
    format.bext = t7x_readBextBody(*first);
    format.ixml = t7x_readIxmlBody(*first);
  } catch (const std::bad_alloc&) {
    throwSystemError("Unable to hold the bext and iXML chunks of recording file", first->path(), ENOMEM);
  }
  return format;
}

// How the samples are coded, as the probe reads the first file (an extensible file by its
// sub-format). A file the probe refuses is split as ever, without levels.
SampleCoding sampleCodingOf(const FileSource* first) {
  if (!first) return SampleCoding::kSigned24;  // the defaults: 24-bit PCM
  try {
    const RecordingProbe probe = t7x_probeRecording(*first, first->path());
    return sampleCoding(probe.sampleFormat, probe.bitsPerSample);
  } catch (const Error&) {
    return SampleCoding::kUnknown;
  }
}

}  // namespace

JobResult runRecorderJob(const SplitJob& job, const JobControl& control) {
  checkJobShape(job, static_cast<int64_t>(job.files.size()));

  // Every recording file opens before anything is created.
  std::vector<InputFile> recordings;
  recordings.reserve(job.files.size());
  for (const std::string& path : job.files) recordings.emplace_back(path, "recording file");
  std::vector<FileSource> sources;
  sources.reserve(recordings.size());
  for (const InputFile& recording : recordings) sources.emplace_back(recording);

  const RecordingLog log = readRecordingLog(job.logPath, job.startFrame, job.endFrame);
  const RecordingFormat format = readRecordingFormat(sources.empty() ? nullptr : &sources.front());
  const int32_t bytesPerSample = format.bitsPerSample / 8;
  if (bytesPerSample == 0) {
    throw Error("Unable to split recording file " + sources.front().path() + ": it declares " +
                    std::to_string(format.bitsPerSample) + " bits per sample, less than one byte",
                0, sources.front().path());
  }

  const uint64_t frames = job.endFrame - job.startFrame;
  const uint64_t dataBytes = t7x_outputDataBytes(frames, format.bitsPerSample);
  const uint64_t padBytes = dataBytes & 1u;  // an odd data body is padded to even before the markers
  const uint64_t markerBytes = t7x_computeMarkerChunkTotalBytes(static_cast<int32_t>(log.markerCount));
  const std::string bext = t7x_outputBextBody(format.bext, referenceText(log.dateCode), job.startFrame);
  const std::string recordingIxml = t7x_outputIxmlBody(format.ixml);
  // A planned output's own iXML body replaces the recording's, at its own length.
  auto ixmlOf = [&](size_t index) -> const std::string& {
    const bool own = index < job.planned.size() && job.planned[index].ixml;
    return own ? *job.planned[index].ixml : recordingIxml;
  };
  if (!job.scan) {
    checkWavFits(dataBytes, t7x_outputHeaderBytes(bext.size(), recordingIxml.size()), padBytes + markerBytes);
    for (const PlannedOutput& planned : job.planned) {
      if (planned.ixml) {
        checkWavFits(dataBytes, t7x_outputHeaderBytes(bext.size(), planned.ixml->size()), padBytes + markerBytes);
      }
    }
  }
  const bool measures = job.measureLevels || job.scan;
  const SampleCoding coding =
      measures ? sampleCodingOf(sources.empty() ? nullptr : &sources.front()) : SampleCoding::kUnknown;
  if (job.scan && coding == SampleCoding::kUnknown) {
    throw Error("Unable to measure recording file " + sources.front().path() + ": its samples (format " +
                    std::to_string(format.formatTag) + ", " + std::to_string(format.bitsPerSample) +
                    " bits) are neither PCM of 8, 16, 24 or 32 bits nor 32-bit float",
                0, sources.front().path());
  }

  std::vector<int32_t> selected;
  for (int32_t c = 0; c < job.channels; ++c) {
    if (job.flags[static_cast<size_t>(c)] == 1) selected.push_back(c);
  }
  std::string trailer(static_cast<size_t>(padBytes), '\0');
  t7x_writeMarkerChunks(trailer, log.markers.data(), static_cast<int32_t>(log.markerCount));

  const std::string stem = nameStem(log.dateCode);
  std::vector<std::string> names;
  for (size_t i = 0; i < selected.size() && !job.scan; ++i) {  // a scan creates no output
    names.push_back(outputPath(job, i, stem + "_ch" + std::to_string(selected[i] + 1) + ".WAV"));
  }
  std::vector<OutputFile> outputs = createOutputs(names);
  for (size_t i = 0; i < outputs.size(); ++i) {
    std::string header;
    t7x_writeOutputHeader(header, format.formatTag, static_cast<uint32_t>(job.sampleRate), format.bitsPerSample,
                          frames, bext, ixmlOf(i), markerBytes);
    outputs[i].write(header.data(), header.size());
  }

  const std::unique_ptr<LevelMeter> meter = meterFor(job, coding, selected);
  if (!selected.empty()) {
    std::vector<const ByteSource*> spanSources;
    for (const FileSource& source : sources) spanSources.push_back(&source);
    const std::vector<SpanFile> span = t7x_openSpan(spanSources);
    JobControl engineControl = control;
    engineControl.meter = meter.get();
    t7x_extractSF(span, job.threads, job.channels, bytesPerSample, job.startFrame, frames, selected, outputs,
                  engineControl, job.durable);
  }
  uint64_t bytesWritten = 0;
  for (OutputFile& output : outputs) {
    output.write(trailer.data(), trailer.size());
    bytesWritten += output.bytesWritten();
  }
  std::vector<Levels> levels = settleLevels(job, meter.get(), selected, outputs);
  commitOutputs(outputs, [&] { reportEnd(control, frames, bytesWritten); }, job.durable);

  JobResult result = jobResult(selected, outputs, std::move(levels), frames);
  return result;
}

void extractRecorderCall(const RawCall& call) { runRecorderJob(jobFromRawCall(call)); }

}  // namespace extract
