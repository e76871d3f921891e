// What one split is asked to do, how it reports, and what it made. Both the raw entries and the
// Promise API build a SplitJob and hand it to an engine.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/kernels/levels.h"

namespace extract {

constexpr int kMaxChannels = 32;
constexpr int kMaxThreads = 64;
constexpr int kMaxInputFiles = 256;

// A part of an iXML form's text that each output holds its own way.
struct IxmlSlot {
  enum class Kind : uint8_t {
    kCount,       // a decimal half of a 64-bit sample count: samples + the output's start
    kOffset,      // the same for a sync point's offset from the file's start: samples - the start
    kPoint,       // a sync point `samples` from the file's start, left out of an output that starts later
    kPointCount,  // the number of sync points of `list`, `samples` at the first frame, less those left out
    kValue,       // the output's value number `index` (its file name, its FILE_UID)
  };
  Kind kind = Kind::kCount;
  uint64_t at = 0;      // byte offset in the text
  uint64_t length = 0;  // bytes of the text it covers
  uint64_t samples = 0;
  bool high = false;      // kCount, kOffset: the higher 32 bits, else the lower
  bool negative = false;  // kCount, kOffset: a lower half written as a signed 32-bit number
  uint32_t width = 0;     // kCount, kOffset, kPointCount: fewest digits, zeros in front
  uint32_t list = 0;      // kPoint, kPointCount
  uint32_t index = 0;     // kValue
  // kCount: a count at countRate a second (an iXML TIMESTAMP_SAMPLE_RATE) against the file's
  // frameRate moves on by the start scaled to its rate, to the nearest; 0: in the file's frames.
  uint32_t countRate = 0;
  uint32_t frameRate = 0;
};

constexpr uint32_t kMaxIxmlValues = 2;  // per output: its file name and its FILE_UID

// One channel's iXML as the Promise API planned it, shared by its outputs of every cut: `text` is
// the body of an output that starts at the recording's first frame, but for its values; the slots
// (in the order of the text; one inside a kPoint's range after it) say what each output holds
// instead. A body shorter than padTo is padded to it with padByte, as the recording's was.
struct IxmlForm {
  std::string text;
  std::vector<IxmlSlot> slots;
  uint64_t padTo = 0;
  char padByte = 0;
  uint32_t values = 0;  // values each output gives: one past the highest kValue index
  uint32_t lists = 0;   // one past the highest sync point list
};

// An output that the Promise API planned: where it goes and, for a recording, its own iXML.
struct PlannedOutput {
  int32_t channel = 0;                   // 1-based
  std::string path;                      // final path: below the output prefix
  std::shared_ptr<const IxmlForm> ixml;  // its channel's, written instead of the recording's iXML
  std::vector<std::string> ixmlValues;   // what its form's kValue slots hold, as XML text
};

constexpr size_t kMaxCuts = 256;

// One cut of the input: its outputs go into the folder `name` under the output prefix, or where
// they are planned.
struct JobCut {
  std::string name;
  uint64_t startFrame = 0;  // first frame of the cut
  uint64_t endFrame = 0;    // one past its last frame
  // One per selected channel, in channel order; empty: the default names in the cut's folder.
  std::vector<PlannedOutput> planned;
};

// What the Promise API found in one input file before the split: its length and, for a recording
// file, where its probe found the chunks. The engine reads by these rather than walking the file
// again, and a file now shorter than this has changed since.
struct ChunkSpot {
  uint64_t bodyOffset = 0;
  uint32_t size = 0;
};
struct InputFacts {
  uint64_t bytes = 0;
  uint64_t dataOffset = 0;  // recording files: the audio
  uint64_t dataBytes = 0;
  std::optional<ChunkSpot> fmt, bext, ixml;
  std::optional<ChunkSpot> cue, adtl, info;  // adtl, info: `LIST` chunks of that type
};

enum class InputHashing : uint8_t { kNone, kRead, kWhole };

struct SplitJob {
  int32_t sampleRate = 0;
  int32_t channels = 0;  // channels interleaved in the input
  int32_t threads = 0;   // workers per batch
  std::vector<std::string> files;
  std::string outPrefix;                      // put in front of every output name, as it is
  std::array<int32_t, kMaxChannels> flags{};  // channel k is selected when flags[k] == 1
  uint64_t startFrame = 0;                    // first frame of the range
  uint64_t endFrame = 0;                      // one past the last frame of the range
  std::string logPath;                        // recorder log; optional
  bool regions = false;                       // recorder: an `ltxt` region for every marker
  // One per selected channel, in channel order; empty: the default names behind outPrefix.
  std::vector<PlannedOutput> planned;
  // Levels: measured only when asked (the raw functions do not ask).
  bool measureLevels = false;
  double silenceDb = -60;       // a channel whose peak lies below this is silent
  bool skipSilent = false;      // silent channels' outputs are removed instead of published
  bool scan = false;            // measure only: no output is created
  uint32_t envelopePoints = 0;  // min/max pairs per channel over the range
  bool durable = false;         // outputs and their folder on the disk before the return
  // The folders of the planned paths below outPrefix are made where missing, never through a link
  // (the Promise API); else every output's folder must be there and is opened as its path says.
  bool makeFolders = false;
  // Recorder outputs as the Promise API writes them: the recording's own bext (its TimeReference
  // and the description's file and track lines made the output's), no chunk the recording lacks,
  // `fact` unless PCM, EXTENSIBLE where the valid bits need it (recorder/header.h), and the first
  // file's own cue points with their adtl entries moved to each cut beside the log's markers, and
  // its INFO list. Else the header of the build's recorder variant and the log's markers alone,
  // as the raw function writes them.
  bool faithfulMetadata = false;
  std::vector<JobCut> cuts;        // several cuts in one pass; empty: the one range above
  std::vector<InputFacts> inputs;  // one per file, or empty: the engine looks for itself
  // Proof of the copy (the Promise API): every output hashed (XXH64) as it is written; verify:
  // each also read back from the disk and compared before anything is published; the inputs
  // hashed over the bytes the split reads, or whole.
  bool hashOutputs = false;
  bool verify = false;
  InputHashing hashInputs = InputHashing::kNone;
};

// What a job is to its messages about its inputs ("... than when the scan began").
inline const char* runOf(const SplitJob& job) { return job.scan ? "scan" : "split"; }

struct Progress {
  uint64_t framesDone = 0;
  uint64_t framesTotal = 0;
  uint64_t bytesWritten = 0;
  bool last = false;  // the end report: every output is complete and none is published yet
};

// Hooks of an engine's run: the cancel flag is looked at before each block is read, progress is
// told between batches on the thread that runs it. Both are optional. (The level meters an
// engine feeds are its cuts', common/cuts.h.)
struct JobControl {
  const std::atomic<bool>* cancel = nullptr;        // set: stop before the next block is read
  std::function<void(const Progress&)> onProgress;  // after every batch and once at the end

  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

// The end report, given before anything is published; a cancel seen after it (an abort, or a
// progress callback that failed) stops the split while every earlier file is still as it was.
inline void reportEnd(const JobControl& control, uint64_t frames, uint64_t bytesWritten) {
  if (control.onProgress) control.onProgress(Progress{frames, frames, bytesWritten, true});
  if (control.cancelled()) throw Cancelled();
}

struct OutputRecord {
  int channel = 0;  // 1-based
  std::string cut;  // the cut's name; empty without cuts
  std::string path;
  uint64_t frames = 0;
  uint64_t bytes = 0;             // whole file
  Levels levels;                  // when measured
  std::optional<uint64_t> xxh64;  // of the whole file, when hashed
};

// An input file's hash over bytes [offset, offset + bytes) of it: the audio the split read, from
// its first byte read to its last, or the whole file.
struct InputHash {
  std::string path;
  uint64_t offset = 0;
  uint64_t bytes = 0;
  uint64_t xxh64 = 0;
};

struct JobResult {
  std::vector<OutputRecord> files;    // published outputs; for a scan, one per channel without a path
  std::vector<OutputRecord> skipped;  // silent outputs removed at publishing
  uint64_t frames = 0;
  std::vector<InputHash> inputs;  // one per input file, when hashed
};

}  // namespace extract
