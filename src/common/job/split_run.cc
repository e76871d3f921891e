#include "common/job/split_run.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/error.h"
#include "common/job/checks.h"
#include "common/job/job_levels.h"
#include "common/job/workers.h"
#include "common/os/files.h"
#include "common/os/sys.h"

namespace extract {

// ---- Block arithmetic ----

BlockRange blockRange(uint64_t startFrame, uint64_t endFrame, uint64_t framesPerBlock) {
  BlockRange range;
  if (endFrame <= startFrame || framesPerBlock == 0) return range;
  range.first = startFrame / framesPerBlock;
  range.end = (endFrame - 1) / framesPerBlock + 1;  // the block that holds the last frame, and one more
  return range;
}

FrameSpan framesInBlock(uint64_t block, uint64_t framesPerBlock, uint64_t startFrame, uint64_t endFrame) {
  const uint64_t blockStart = block * framesPerBlock;
  FrameSpan span;
  span.first = startFrame > blockStart ? std::min(startFrame - blockStart, framesPerBlock) : 0;
  span.end = endFrame > blockStart ? std::min(endFrame - blockStart, framesPerBlock) : 0;
  if (span.end < span.first) span.end = span.first;
  return span;
}

BatchCounts batchCounts(uint64_t blocks, int32_t blocksPerBatch) {
  BatchCounts counts;
  if (blocksPerBatch < 1) return counts;
  counts.full = blocks / static_cast<uint64_t>(blocksPerBatch);
  counts.partial = static_cast<int32_t>(blocks % static_cast<uint64_t>(blocksPerBatch));
  return counts;
}

// ---- The copy ----

namespace {

// Batches of input kept for the hash lane: the one being filled and the two before it.
constexpr uint64_t kHashedBatches = 3;

}  // namespace

void copyCuts(const BlockSource& source, const std::vector<int32_t>& channels, const std::vector<CutTarget>& cuts,
              int32_t threads, const JobControl& control, bool durable) {
  const std::vector<FrameRange> ranges = framesToRead(cuts);
  if (channels.empty() || ranges.empty()) return;
  const uint64_t blockFrames = source.blockFrames;
  const uint64_t sampleBytes = static_cast<uint64_t>(source.layout.sampleBytes);
  // Where a range's blocks are counted from.
  const auto originOf = [&](const FrameRange& range) { return source.fixedBlocks ? 0 : range.start; };

  uint64_t framesTotal = 0;
  uint64_t mostBlocks = 0;
  for (const FrameRange& range : ranges) {
    framesTotal += range.end - range.start;
    const uint64_t origin = originOf(range);
    const BlockRange blocks = blockRange(range.start - origin, range.end - origin, blockFrames);
    mostBlocks = std::max(mostBlocks, blocks.end - blocks.first);
  }
  const int32_t batchBlocks = static_cast<int32_t>(std::min<uint64_t>(kBlocksPerBatch, mostBlocks));
  // More workers than a batch has blocks would only wait.
  const int32_t workers = std::max(1, std::min(threads, batchBlocks));

  // Buffers live for the whole call and serve every batch of every range: a block per worker, or
  // with hashes, whole batches of blocks (pages apart), which the hash lane takes in turn.
  InputHashes* const hashes = source.piecesOf ? source.hashes : nullptr;
  const size_t inputStride = (source.blockBytes + 4095) / 4096 * 4096;
  std::vector<AlignedBuffer> inputs;
  inputs.reserve(static_cast<size_t>(workers));
  if (hashes) {
    inputs.emplace_back(kHashedBatches * static_cast<size_t>(batchBlocks) * inputStride);
  } else {
    for (int32_t w = 0; w < workers; ++w) inputs.emplace_back(source.blockBytes);
  }
  const auto inputOf = [&](uint64_t batch, int item, int worker) {
    if (!hashes) return inputs[static_cast<size_t>(worker)].data();
    const size_t set = static_cast<size_t>(batch % kHashedBatches);
    return inputs[0].data() + (set * static_cast<size_t>(batchBlocks) + static_cast<size_t>(item)) * inputStride;
  };
  std::vector<InputPiece> pieces;  // of the block being hashed
  BatchBuffers buffers(channels.size(), static_cast<size_t>(blockFrames * sampleBytes),
                       static_cast<size_t>(batchBlocks));
  bool writes = false;
  for (const CutTarget& cut : cuts) {
    for (const OutputFile* output : cut.outputs) writes = writes || output != nullptr;
  }
  const bool metered = anyMeter(cuts);
  WorkerCrew crew(workers);
  uint64_t framesDone = 0;

  for (const FrameRange& range : ranges) {
    // Ranges that do not touch may still share a fixed block: each range's pipeline sees only its
    // own cuts, so a block read twice is measured and written once.
    std::vector<CutTarget> rangeCuts;
    for (const CutTarget& cut : cuts) {
      if (cut.startFrame >= range.start && cut.endFrame <= range.end && cut.endFrame > cut.startFrame) {
        rangeCuts.push_back(cut);
      }
    }
    const uint64_t origin = originOf(range);
    const uint64_t rangeStart = range.start - origin;
    const uint64_t rangeEnd = range.end - origin;
    const BlockRange blockSpan = blockRange(rangeStart, rangeEnd, blockFrames);
    const BatchCounts counts = batchCounts(blockSpan.end - blockSpan.first, kBlocksPerBatch);

    auto firstBlockOf = [&](uint64_t batch) { return blockSpan.first + batch * kBlocksPerBatch; };
    auto blocksOf = [&](uint64_t batch) {
      return static_cast<int>(std::min<uint64_t>(kBlocksPerBatch, blockSpan.end - firstBlockOf(batch)));
    };
    // A batch's frames in the range: only the range's first block may start late and only its
    // last may end early, so every output's part of a batch is one run of bytes.
    struct BatchSpan {
      uint64_t firstFrame;  // counted from the batch's first frame
      uint64_t endFrame;
    };
    auto spanOf = [&](uint64_t batch) {
      const uint64_t first = firstBlockOf(batch);
      const uint64_t last = first + static_cast<uint64_t>(blocksOf(batch)) - 1;
      const FrameSpan head = framesInBlock(first, blockFrames, rangeStart, rangeEnd);
      const FrameSpan tail = framesInBlock(last, blockFrames, rangeStart, rangeEnd);
      return BatchSpan{head.first, (last - first) * blockFrames + tail.end};
    };

    const auto framesOfBlock = [&](uint64_t block) {
      return source.fixedBlocks ? blockFrames : framesInBlock(block, blockFrames, rangeStart, rangeEnd).end;
    };
    // The batch's input bytes to the hashes, block by block in order.
    const auto hashBatch = [&](uint64_t batch) {
      for (int item = 0; item < blocksOf(batch); ++item) {
        const uint64_t block = firstBlockOf(batch) + static_cast<uint64_t>(item);
        pieces.clear();
        source.piecesOf(origin + block * blockFrames, framesOfBlock(block), pieces);
        const uint8_t* data = inputOf(batch, item, 0);
        for (const InputPiece& piece : pieces) {
          hashes->add(piece.file, piece.offset, data, piece.bytes);
          data += piece.bytes;
        }
      }
    };
    const int channelDrains = writes ? static_cast<int>(channels.size()) : 0;  // a scan writes nothing
    // Batch b is handed to the lane once filled (after round b) and must be hashed before round
    // b + kHashedBatches fills its buffers again: the lane has two rounds for it.
    std::optional<HashLane> lane;
    if (hashes) lane.emplace(hashBatch);
    uint64_t round = 0;

    BatchPipeline pipeline;
    pipeline.batches = counts.full + (counts.partial > 0 ? 1 : 0);
    pipeline.fillItems = blocksOf;
    // Each worker reads its block (positional reads share no cursor), splits it and measures it
    // while its runs are still in cache.
    pipeline.fill = [&](uint64_t batch, int item, int worker) {
      // From a slow card a round's reads take a while: a cancel ends the round at the blocks
      // being read, not its last.
      if (control.cancelled()) throw Cancelled();
      const uint64_t block = firstBlockOf(batch) + static_cast<uint64_t>(item);
      // A block of a range's own starts at the range's first frame: its frames in the range are
      // all it holds.
      const uint64_t frames = framesOfBlock(block);
      uint8_t* input = inputOf(batch, item, worker);
      source.read(origin + block * blockFrames, frames, input);
      // Only the selected channels get a buffer, and only they are split.
      std::array<uint8_t*, kMaxChannels> runs{};
      for (size_t j = 0; j < channels.size(); ++j) {
        runs[static_cast<size_t>(channels[j])] = buffers.run(batch, j, static_cast<size_t>(item));
      }
      const BatchBlock split{origin + block * blockFrames, frames, &runs};
      if (metered) {
        splitAndMeasure(input, source.layout, rangeCuts, worker, split);
      } else {
        deinterleave(input, static_cast<size_t>(frames), source.layout, runs.data());
      }
    };
    if (source.readAhead && sys::kReadsIntoCache) {
      pipeline.readAhead = [&](uint64_t batch) {
        const uint64_t first = firstBlockOf(batch) * blockFrames;
        const uint64_t end = std::min((firstBlockOf(batch) + static_cast<uint64_t>(blocksOf(batch))) * blockFrames,
                                      source.fixedBlocks ? UINT64_MAX : rangeEnd);
        source.readAhead(origin + first, end - first);
      };
    }
    // The lane hashing is the split's own work, not other work that takes a core from it: counted,
    // a 2-core machine would split on one worker.
    pipeline.coresFree = [&] { return sys::coresFree(lane && lane->busy() ? 1 : 0); };
    pipeline.drainItems = channelDrains;
    // Each cut's outputs take their clipped part of the batch's run, one write each.
    pipeline.drain = [&](uint64_t batch, int j) {
      const BatchSpan span = spanOf(batch);
      appendToCuts(rangeCuts, static_cast<size_t>(channels[static_cast<size_t>(j)]),
                   buffers.run(batch, static_cast<size_t>(j), 0) + sampleBytes * span.firstFrame,
                   origin + firstBlockOf(batch) * blockFrames + span.firstFrame, span.endFrame - span.firstFrame,
                   sampleBytes, durable);
    };
    pipeline.beforeRound = [&] {
      if (control.cancelled()) throw Cancelled();
      if (lane && round >= kHashedBatches) lane->waitFor(round - kHashedBatches);
      ++round;
    };
    pipeline.drained = [&](uint64_t batch) {
      // Round batch + 1 has filled batch + 1, and the first round batch 0.
      if (lane && batch == 0) lane->submit();
      if (lane && batch + 1 < pipeline.batches) lane->submit();
      const BatchSpan span = spanOf(batch);
      framesDone += span.endFrame - span.firstFrame;
      if (control.onProgress) control.onProgress(Progress{framesDone, framesTotal, bytesWrittenTo(cuts)});
    };
    runPipeline(crew, pipeline);
    if (lane) lane->waitForAll();
  }
}

// ---- The job ----

JobResult runSplit(const SplitJob& job, const JobControl& control, SplitInput& input) {
  // Refuse what cannot work before any file is opened or created.
  checkJobShape(job, static_cast<int64_t>(job.files.size()));
  const std::vector<JobCut> cuts = jobCuts(job);
  // Every input opens, and what it holds is checked, before an output is created: a wrong path
  // changes nothing.
  input.open(job, cuts);
  // The output's sample size is known once the input is open.
  if (!job.scan) checkSampleRate(job.sampleRate, input.sampleBytes());

  const std::vector<int32_t> selected = selectedChannels(job);
  // Every cut's outputs, cut by cut, each cut's in channel order. A scan creates no output.
  std::vector<std::string> names;
  for (const JobCut& cut : cuts) {
    for (size_t s = 0; s < selected.size() && !job.scan; ++s) {
      names.push_back(outputPath(job, cut, s, input.defaultName(selected[s])));
    }
  }
  // Replacing earlier outputs (the raw functions always do) must never replace what is split.
  refuseOutputsOverInputs(names, input.files(),
                          job.logPath.empty() ? std::vector<std::string>{} : std::vector<std::string>{job.logPath});
  std::vector<OutputFile> outputs = createOutputs(names, {job.outPrefix, job.makeFolders, job.durable});
  const auto outputsOf = [&](size_t c) { return outputs.empty() ? nullptr : &outputs[c * selected.size()]; };

  const SampleCoding coding = input.coding();
  std::vector<std::string> trailers(outputs.size());
  std::vector<CutTarget> targets(cuts.size());
  std::vector<std::unique_ptr<LevelMeter>> meters;
  for (size_t c = 0; c < cuts.size(); ++c) {
    const uint64_t frames = cuts[c].endFrame - cuts[c].startFrame;
    targets[c].startFrame = cuts[c].startFrame;
    targets[c].endFrame = cuts[c].endFrame;
    for (size_t s = 0; s < selected.size() && outputsOf(c); ++s) {
      OutputFile& output = outputsOf(c)[s];
      if (job.hashOutputs || job.verify) output.hashWrites();
      OutputFrame frame = input.frame(c, s, selected[s], names[c * selected.size() + s]);
      output.write(frame.header.data(), frame.header.size());
      if (!job.durable) output.reserve(frame.header.size() + frames * input.sampleBytes());
      trailers[c * selected.size() + s] = std::move(frame.trailer);
      targets[c].outputs[static_cast<size_t>(selected[s])] = &output;
    }
    meters.push_back(meterFor(job, coding, selected, frames));
    targets[c].meter = meters.back().get();
  }

  std::optional<InputHashes> hashes;
  if (job.hashInputs != InputHashing::kNone) hashes.emplace(input.files(), job.hashInputs);
  if (!selected.empty()) input.copy(selected, targets, control, hashes ? &*hashes : nullptr);
  if (hashes) hashes->finish(job.threads);
  std::vector<std::vector<Levels>> levels;
  for (size_t c = 0; c < cuts.size(); ++c) {
    for (size_t s = 0; s < selected.size() && outputsOf(c); ++s) {
      const std::string& trailer = trailers[c * selected.size() + s];
      outputsOf(c)[s].write(trailer.data(), trailer.size());
    }
    levels.push_back(settleLevels(job, meters[c].get(), selected, outputsOf(c)));
  }
  uint64_t framesRead = 0;
  for (const FrameRange& range : framesToRead(targets)) framesRead += range.end - range.start;
  commitOutputs(
      outputs, [&] { reportEnd(control, framesRead, bytesWrittenTo(targets)); }, job.durable, job.verify);

  JobResult result;
  result.frames = job.endFrame - job.startFrame;
  if (hashes) result.inputs = hashes->result();
  for (size_t c = 0; c < cuts.size(); ++c) {
    addCutResult(result, cuts[c].name, selected, outputsOf(c), std::move(levels[c]),
                 cuts[c].endFrame - cuts[c].startFrame);
  }
  return result;
}

}  // namespace extract
