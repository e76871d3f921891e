// The form of an output WAV file: plain RIFF while its size fits the 32-bit RIFF size field,
// else RF64 (EBU Tech 3306): "RF64", 0xFFFFFFFF, "WAVE", then a `ds64` chunk holding the 64-bit
// RIFF size, data size and sample count, and 0xFFFFFFFF in the `data` chunk's size field. Every
// other chunk is the same in both forms.
#pragma once

#include <cstdint>
#include <string>

namespace extract {

constexpr uint64_t kRiffSizeMax = 0xFFFFFFFFull;
constexpr uint64_t kDs64ChunkBytes = 8 + 8 + 8 + 8 + 4;  // header, RIFF size, data size, sample count, table length

struct WaveForm {
  bool rf64 = false;
  uint64_t riffSize = 0;  // file length - 8, the ds64 chunk counted when there is one
  uint64_t dataBytes = 0;
  uint64_t sampleCount = 0;  // frames of the one channel
};

// The highest sample rate a mono output of samples of `sampleBytes` bytes can declare: its `fmt `
// chunk holds the bytes per second (the rate times the block align, here one sample) in 32 bits.
constexpr uint64_t maxSampleRate(uint64_t sampleBytes) { return 0xFFFFFFFFull / sampleBytes; }
// Why no such output can declare `sampleRate`, for a refusal ("the WAV header cannot hold its
// byte rate (...)"); empty when it can.
std::string byteRateProblem(uint64_t sampleRate, uint64_t sampleBytes);

// riffSizeAsRiff: what the file's RIFF size would be in the plain form.
WaveForm waveFormFor(uint64_t riffSizeAsRiff, uint64_t dataBytes, uint64_t sampleCount);

// "RIFF"/"RF64", the size field, "WAVE" and, for RF64, the ds64 chunk.
void appendWaveStart(std::string& out, const WaveForm& form);

// The `data` chunk's 32-bit size field.
uint32_t dataSizeField(const WaveForm& form);

// An output's bytes around its audio.
struct OutputFrame {
  std::string header;   // up to the first audio byte
  std::string trailer;  // behind the last one: the pad byte of odd audio, then any marker chunks
};

}  // namespace extract
