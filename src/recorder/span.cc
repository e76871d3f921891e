/*
 * Joins the audio of several files into one byte stream by giving each file a row with its start
 * in that stream. The rows are built first, an offset is then turned into a cursor, and reads move
 * that cursor from row to row. The caller owns rows and cursor; the rows hold bare pointers, so
 * the sources must outlive them.
 */
#include "recorder/span.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/os/files.h"
#include "recorder/chunks.h"

namespace extract {

SpanFile t7x_spanFile(const ByteSource& source, uint64_t cumulativeStart) {
  return t7x_spanFile(source, t7x_findDataChunk(source), cumulativeStart);
}

SpanFile t7x_spanFile(const ByteSource& source, const DataChunk& data, uint64_t cumulativeStart) {
  SpanFile row;
  row.source = &source;
  row.cumulativeStart = cumulativeStart;
  // The row keeps size 0, so it takes no room in the stream but still holds its place in the list.
  if (data.offset == 0) return row;  // no `data` chunk: no audio
  row.dataOffset = data.offset;
  row.dataSize = data.size;
  return row;
}

namespace {

template <typename DataOf>
std::vector<SpanFile> spanOf(const std::vector<const ByteSource*>& sources, DataOf dataOf) {
  std::vector<SpanFile> files;
  files.reserve(sources.size());
  uint64_t total = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    files.push_back(t7x_spanFile(*sources[i], dataOf(i), total));
    // Audio sizes of 100, 0 and 50 give starts of 0, 100 and 100.
    total += files.back().dataSize;
  }
  return files;
}

}  // namespace

std::vector<SpanFile> t7x_openSpan(const std::vector<const ByteSource*>& sources) {
  return spanOf(sources, [&](size_t i) { return t7x_findDataChunk(*sources[i]); });
}

std::vector<SpanFile> t7x_openSpan(const std::vector<const ByteSource*>& sources,
                                   const std::vector<ChunkLayout>& layouts) {
  // Unchecked indexing: layouts needs an entry for each source, in the same order.
  return spanOf(sources, [&](size_t i) { return layouts[i].data; });
}

SpanCursor t7x_locateSpanOffset(const std::vector<SpanFile>& files, uint64_t offset) {
  for (size_t i = 0; i < files.size(); ++i) {
    const SpanFile& row = files[i];
    // Rows come in order, so the first row ending after the offset holds it.
    if (offset < row.cumulativeStart + row.dataSize) {
      // With sizes 100, 0 and 50, offset 100 fails the test on the first two rows and gives row 2,
      // position 0.
      return SpanCursor{i, offset - row.cumulativeStart};
    }
  }
  return SpanCursor{files.size(), 0};
}

uint64_t t7x_readAcrossFiles(const std::vector<SpanFile>& files, SpanCursor& cursor, uint8_t* dst, uint64_t length) {
  uint64_t total = 0;
  while (total < length) {
    if (cursor.file >= files.size()) {
      // The cursor stays past the last row, so further reads give zeros and return 0.
      std::memset(dst + total, 0, static_cast<size_t>(length - total));
      break;
    }
    const SpanFile& row = files[cursor.file];
    const uint64_t remaining = row.dataSize - cursor.position;
    // Also steps over rows without audio. A row drained exactly at the end of a request is left on
    // the next call.
    if (remaining == 0) {
      cursor = SpanCursor{cursor.file + 1, 0};
      continue;
    }
    const uint64_t want = length - total < remaining ? length - total : remaining;
    const size_t got = row.source->readAt(row.dataOffset + cursor.position, dst + total, static_cast<size_t>(want));
    if (got < want) {
      // Going on with the next file would shift every later byte: the input is no longer the one
      // the split was planned on.
      const auto* file = dynamic_cast<const FileSource*>(row.source);
      // A source of another type has no path to give, so general words and an empty path stand in.
      throwInputShrank(file ? file->role() : "recording file", file ? file->path() : std::string(),
                       file ? file->run() : "split");
    }
    cursor.position += got;
    total += got;
  }
  return total;
}

void t7x_readAheadAcrossFiles(const std::vector<SpanFile>& files, uint64_t offset, uint64_t length) {
  // Clamped so that the sum cannot wrap: offset 10 with the largest length ends at UINT64_MAX.
  const uint64_t end = offset + std::min(length, UINT64_MAX - offset);
  for (const SpanFile& row : files) {
    const uint64_t first = std::max(offset, row.cumulativeStart);
    const uint64_t last = std::min(end, row.cumulativeStart + row.dataSize);
    // Requests each row's overlap in file offsets: for rows of 100 and 50 bytes, offset 80 and
    // length 40 ask for the first's last 20 bytes and the second's first 20.
    if (first < last) row.source->readAhead(row.dataOffset + (first - row.cumulativeStart), last - first);
  }
}

}  // namespace extract
