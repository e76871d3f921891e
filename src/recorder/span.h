// The audio of a recording spread over several WAV files, read as one byte stream: each file's
// `data` body in path order, joined as it is, with zero bytes past the last file.
#pragma once

#include <cstdint>
#include <vector>

#include "common/os/byte_source.h"
#include "recorder/chunks.h"

namespace extract {

struct SpanFile {
  const ByteSource* source = nullptr;
  uint64_t dataOffset = 0;       // first audio byte in the file
  uint64_t dataSize = 0;         // audio bytes in the file
  uint64_t cumulativeStart = 0;  // where the file's audio starts in the joined stream
};

struct SpanCursor {
  size_t file = 0;        // row being read; past the last row: the audio is used up
  uint64_t position = 0;  // bytes of that row's audio already read
};

// One row: the audio is the `data` chunk's size as the chunk walk resolves it (declared, or from
// ds64, or to the end of the file). A file without a `data` chunk holds no audio.
SpanFile t7x_spanFile(const ByteSource& source, uint64_t cumulativeStart);
// The same from the `data` chunk a walk found.
SpanFile t7x_spanFile(const ByteSource& source, const DataChunk& data, uint64_t cumulativeStart);

// The rows of the recording's files, in order; with the walks' layouts, one per source, the files
// are not walked again.
std::vector<SpanFile> t7x_openSpan(const std::vector<const ByteSource*>& sources);
std::vector<SpanFile> t7x_openSpan(const std::vector<const ByteSource*>& sources,
                                   const std::vector<ChunkLayout>& layouts);

// The cursor at byte `offset` of the joined stream. An offset at the end of a file's audio lands at
// the start of the next file that has audio; one past all audio leaves the cursor used up.
SpanCursor t7x_locateSpanOffset(const std::vector<SpanFile>& files, uint64_t offset);

// Fills dst[0..length) from the cursor on, zero bytes past the end, and moves the cursor. Returns
// the bytes taken from files (the zero fill not counted). A file that delivers less than its row
// says it holds has changed since it was walked: that throws, naming it when it is a FileSource.
uint64_t t7x_readAcrossFiles(const std::vector<SpanFile>& files, SpanCursor& cursor, uint8_t* dst, uint64_t length);
// Starts fetching bytes [offset, offset + length) of the joined stream from the files that hold
// them, without waiting.
void t7x_readAheadAcrossFiles(const std::vector<SpanFile>& files, uint64_t offset, uint64_t length);

}  // namespace extract
