// RIFF chunk walk over one recording file: the `fmt ` values, where the audio starts, and the
// `bext` and `iXML` bodies. Every walk starts at offset 12 (the RIFF/WAVE preamble is not
// checked) and stops at the first chunk of the wanted id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_source.h"

namespace extract {

constexpr uint64_t kChunkListStart = 12;  // behind "RIFF", its size and "WAVE"
constexpr uint64_t kChunkHeaderBytes = 8;  // id and body size

struct ChunkHeader {
  char id[4];
  uint32_t size;        // body bytes, without the header and the pad byte
  uint64_t bodyOffset;  // absolute offset of the first body byte
};

enum class HeaderRead {
  kHeader,  // a whole 8-byte header was read
  kEnd,     // no byte left: the chunk list ends cleanly
  kCut,     // 1 to 7 bytes left: a header cut short
};

HeaderRead readChunkHeader(const ByteSource& source, uint64_t offset, ChunkHeader& header);

// Where the chunk after this one starts: the body is padded to even length, the sum taken in
// 32 bits as the recorder does, so a size of 0xFFFFFFFF skips nothing.
inline uint64_t nextChunkOffset(const ChunkHeader& header) {
  const uint32_t skip = header.size + (header.size & 1u);
  return header.bodyOffset + skip;
}

// The first chunk of the given id, or nothing when the walk ends without one.
std::optional<ChunkHeader> findChunk(const ByteSource& source, const char (&id)[5]);

// `fmt `: 18 body bytes are read whatever the stored size. The outputs are set only when the
// chunk is found, and each only when the file holds all of its bytes. True when found.
bool t7x_parseFmtChunk(const ByteSource& source, uint16_t& formatTag, uint16_t& channels,
                       uint32_t& sampleRate, uint16_t& bitsPerSample);

struct DataChunk {
  uint64_t offset = 0;        // first audio byte, behind the `data` header; 0 when absent
  uint32_t declaredSize = 0;  // the header's size field
};

// The first `data` chunk; offset 0 when there is none (a real offset is at least 20).
DataChunk t7x_findDataChunk(const ByteSource& source);
uint64_t t7x_findAudioDataOffset(const ByteSource& source);

// `bext` / `iXML` bodies at their stored length. Nothing when the chunk is absent or its body runs
// past the end of the file (never a cut body, never more memory than the file holds).
std::optional<std::string> t7x_readBextBody(const ByteSource& source);
std::optional<std::string> t7x_readIxmlBody(const ByteSource& source);

}  // namespace extract
