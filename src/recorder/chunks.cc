#include "recorder/chunks.h"

#include <cstring>

#include "common/le.h"

namespace extract {

HeaderRead readChunkHeader(const ByteSource& source, uint64_t offset, ChunkHeader& header) {
  uint8_t bytes[kChunkHeaderBytes];
  const size_t got = source.readAt(offset, bytes, sizeof bytes);
  if (got == 0) return HeaderRead::kEnd;
  if (got < sizeof bytes) return HeaderRead::kCut;
  std::memcpy(header.id, bytes, 4);
  header.size = readU32LE(bytes + 4);
  header.bodyOffset = offset + kChunkHeaderBytes;
  return HeaderRead::kHeader;
}

std::optional<ChunkHeader> findChunk(const ByteSource& source, const char (&id)[5]) {
  uint64_t offset = kChunkListStart;
  ChunkHeader header;
  // Every step moves at least 8 bytes on, so the walk ends at the end of the source.
  while (readChunkHeader(source, offset, header) == HeaderRead::kHeader) {
    if (std::memcmp(header.id, id, 4) == 0) return header;
    offset = nextChunkOffset(header);
  }
  return std::nullopt;
}

bool t7x_parseFmtChunk(const ByteSource& source, uint16_t& formatTag, uint16_t& channels,
                       uint32_t& sampleRate, uint16_t& bitsPerSample) {
  const std::optional<ChunkHeader> fmt = findChunk(source, "fmt ");
  if (!fmt) return false;
  // Format tag (2), channels (2), sample rate (4), bytes per second (4), block align (2),
  // bits per sample (2), extension size (2).
  constexpr size_t kFmtReadBytes = 18;
  uint8_t body[kFmtReadBytes];
  const size_t got = source.readAt(fmt->bodyOffset, body, sizeof body);
  if (got >= 2) formatTag = readU16LE(body + 0);
  if (got >= 4) channels = readU16LE(body + 2);
  if (got >= 8) sampleRate = readU32LE(body + 4);
  if (got >= 16) bitsPerSample = readU16LE(body + 14);
  return true;
}

DataChunk t7x_findDataChunk(const ByteSource& source) {
  DataChunk data;
  if (const std::optional<ChunkHeader> chunk = findChunk(source, "data")) {
    data.offset = chunk->bodyOffset;
    data.declaredSize = chunk->size;
  }
  return data;
}

uint64_t t7x_findAudioDataOffset(const ByteSource& source) { return t7x_findDataChunk(source).offset; }

namespace {

std::optional<std::string> readWholeBody(const ByteSource& source, const char (&id)[5]) {
  const std::optional<ChunkHeader> chunk = findChunk(source, id);
  if (!chunk) return std::nullopt;
  // Checked before allocating: a stored size beyond the file is a cut body, not a request for
  // up to 4 GiB.
  const uint64_t total = source.size();
  if (chunk->bodyOffset > total || chunk->size > total - chunk->bodyOffset) return std::nullopt;
  std::string body(chunk->size, '\0');
  if (source.readAt(chunk->bodyOffset, body.data(), body.size()) != body.size()) return std::nullopt;
  return body;
}

}  // namespace

std::optional<std::string> t7x_readBextBody(const ByteSource& source) { return readWholeBody(source, "bext"); }

std::optional<std::string> t7x_readIxmlBody(const ByteSource& source) { return readWholeBody(source, "iXML"); }

}  // namespace extract
