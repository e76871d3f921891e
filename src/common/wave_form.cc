/*
 * Picks the plain or the 64-bit header form for an output and writes its opening bytes.
 * waveFormFor decides once, and appendWaveStart and dataSizeField both follow its rf64 flag, so
 * the two 32-bit size fields agree on the form. byteRateProblem is a separate check on the sample
 * rate.
 */
#include "common/wave_form.h"

#include "common/le.h"

namespace extract {

std::string byteRateProblem(uint64_t sampleRate, uint64_t sampleBytes) {
  // sampleBytes must not be 0, since the limit is a division by it. For 3 bytes the highest rate
  // accepted is 1431655765.
  if (sampleRate <= maxSampleRate(sampleBytes)) return {};
  return "the WAV header cannot hold its byte rate (" + std::to_string(sampleRate) + " x " +
         std::to_string(sampleBytes) + " bytes a second passes 32 bits; " + std::to_string(sampleBytes * 8) +
         "-bit outputs take at most " + std::to_string(maxSampleRate(sampleBytes)) + " Hz)";
}

WaveForm waveFormFor(uint64_t riffSizeAsRiff, uint64_t dataBytes, uint64_t sampleCount) {
  WaveForm form;
  form.rf64 = riffSizeAsRiff > kRiffSizeMax || dataBytes > kRiffSizeMax;
  // A size of 4294967295 stays plain; 4294967296 gains the 36 bytes of ds64 and becomes
  // 4294967332.
  form.riffSize = form.rf64 ? riffSizeAsRiff + kDs64ChunkBytes : riffSizeAsRiff;
  form.dataBytes = dataBytes;
  form.sampleCount = sampleCount;
  return form;
}

void appendWaveStart(std::string& out, const WaveForm& form) {
  if (!form.rf64) {
    appendFourCC(out, "RIFF");
    // The cast loses nothing for a form from waveFormFor, which keeps larger sizes out of this
    // branch.
    appendU32LE(out, static_cast<uint32_t>(form.riffSize));  // everything after this field
    appendFourCC(out, "WAVE");
    return;
  }
  appendFourCC(out, "RF64");
  appendU32LE(out, 0xFFFFFFFFu);  // the size is in ds64
  appendFourCC(out, "WAVE");
  appendFourCC(out, "ds64");
  appendU32LE(out, static_cast<uint32_t>(kDs64ChunkBytes - 8));  // body size: 28
  uint8_t wide[8];
  writeU64LE(wide, form.riffSize);  // RIFF size
  out.append(reinterpret_cast<const char*>(wide), 8);
  writeU64LE(wide, form.dataBytes);  // data size
  out.append(reinterpret_cast<const char*>(wide), 8);
  writeU64LE(wide, form.sampleCount);  // sample count
  out.append(reinterpret_cast<const char*>(wide), 8);
  appendU32LE(out, 0);  // table length: no other chunk passes 4 GiB
}

uint32_t dataSizeField(const WaveForm& form) { return form.rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(form.dataBytes); }

}  // namespace extract
