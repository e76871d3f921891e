// RIFF chunk walk over one recording file: the form, the `fmt ` values, where the audio starts
// and how long it is, the `bext` and `iXML` bodies, the marker and text chunks, and the ids of the
// chunks it keeps nothing of. Every walk starts at offset 12 and keeps the first chunk of each id
// (of a `LIST` chunk, the first of each type).
//
// The `data` chunk's size: an RF64/BW64 file's comes from its `ds64` chunk, whatever the 32-bit
// field holds (0xFFFFFFFF by the format; another value is the writer's slip); a ds64 size of 0 and
// a file without ds64 leave the 32-bit field, and a ds64 too short to hold it leaves the size
// unknown. A size of 0 or 0xFFFFFFFF (a recorder that lost power), an unknown one or one that runs
// past the end of the file means the audio runs to the end of the file, and the walk stops there:
// nothing after it is a chunk.
//
// An odd-sized chunk is followed by a pad byte. Some writers leave it out: where the padded
// position holds no plausible chunk header but the unpadded one does, the walk goes on from there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/os/byte_source.h"

namespace extract {

constexpr uint64_t kChunkListStart = 12;          // behind "RIFF", its size and "WAVE"
constexpr uint64_t kChunkHeaderBytes = 8;         // id and body size
constexpr uint32_t kUnknownSize32 = 0xFFFFFFFFu;  // a 32-bit size that defers to ds64 (RF64)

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

// Chunk headers read through a window of the file, so a walk over many small chunks costs one
// read of the source per window rather than one per header.
class ChunkHeaderReader {
 public:
  static constexpr size_t kWindowBytes = size_t{64} << 10;

  static constexpr size_t kZeroRunReadBytes = size_t{1} << 20;

  explicit ChunkHeaderReader(const ByteSource& source) : source_(source) {}
  HeaderRead read(uint64_t offset, ChunkHeader& header);
  // Where the run of all-zero headers that starts at offset ends (the header just read there is
  // one): the first header from there on in steps of 8 that holds a byte other than zero, or the
  // first with less than 8 bytes left. Such a header names no chunk and skips nothing, so a walk
  // goes on there as if it had stepped over each; a long run (the zeros of a file made larger
  // than its chunks) is read in large pieces rather than 8 bytes a step, and the source's holes
  // are not read at all.
  uint64_t skipZeroHeaders(uint64_t offset);
  // n bytes at offset, from the window when it holds them (a body's first bytes mostly lie in the
  // window of their header). False when the source ends before.
  bool peek(uint64_t offset, void* dst, size_t n);

 private:
  const ByteSource& source_;
  std::vector<uint8_t> window_;
  std::vector<uint8_t> run_;  // the large pieces of a zero run
  uint64_t windowStart_ = 0;
  size_t windowBytes_ = 0;
};

// Where the chunk after this one starts: the body is padded to even length, the sum taken in
// 32 bits as the recorder does, so a size of 0xFFFFFFFF skips nothing.
inline uint64_t nextChunkOffset(const ChunkHeader& header) {
  const uint32_t skip = header.size + (header.size & 1u);
  return header.bodyOffset + skip;
}

enum class RiffForm { kOther, kRiff, kRf64, kBw64 };

struct DataChunk {
  uint64_t offset = 0;                    // first audio byte, behind the `data` header; 0 when absent
  uint32_t declaredSize = 0;              // the header's size field
  std::optional<uint64_t> declaredBytes;  // what the header (or ds64) declares; none for 0 or unknown
  uint64_t size = 0;                      // audio bytes: the declared (or ds64) size, else to the end of the file
  bool runsToEnd = false;                 // the size was unknown or too large: the audio is the rest of the file
};

// The marker and text chunks (`cue `, `LIST` of type `adtl` or `INFO`) are carried into every
// output (each cut's outputs hold their own markers), so each is taken only when its body lies
// within the file and is at most this long (some 10,000 cue points); a larger one counts among the
// chunks kept nothing of.
constexpr uint32_t kMaxCopiedChunkBytes = uint32_t{256} << 10;
// Distinct ids of chunks kept nothing of: enough to name what a file holds, bounded whatever it is.
constexpr size_t kMaxOtherChunkIds = 32;

// What one walk over the chunk list finds.
struct ChunkLayout {
  RiffForm form = RiffForm::kOther;  // from the first 4 bytes; "WAVE" at 8 is waveType
  bool waveType = false;
  std::optional<ChunkHeader> ds64;       // RF64/BW64 only: the first `ds64` chunk
  std::optional<uint64_t> ds64DataSize;  // its data size; none when its body is too short to hold it
  std::optional<ChunkHeader> fmt, bext, ixml;
  std::optional<ChunkHeader> cue;
  std::optional<ChunkHeader> adtl, info;  // `LIST` chunks: their bodies start with the type
  DataChunk data;
  // The ids of the other chunks, distinct, in the order of the file, at most kMaxOtherChunkIds: not
  // `fmt `, `data`, `bext`, `iXML`, `ds64`, `cue ` or `LIST`, but `LIST` for one of another type
  // and any marker or text chunk not taken.
  std::vector<std::string> others;
  // Where the walk, going on behind a `data` chunk that ends within the file, first read a header
  // whose id is not four printable ASCII characters: no chunk starts there, so the bytes are most
  // likely audio that the data size leaves out. 0 when there is none.
  uint64_t strayAfterData = 0;
  // The first chunk before the `data` chunk whose id is printable and whose body runs past the end
  // of the file: the walk finds no chunk behind it.
  std::optional<ChunkHeader> pastEnd;
};

ChunkLayout t7x_walkChunks(const ByteSource& source);

// `fmt `: 18 body bytes are read whatever the stored size. The outputs are set only when the
// chunk is found, and each only when the file holds all of its bytes. True when found.
bool t7x_parseFmtChunk(const ByteSource& source, uint16_t& formatTag, uint16_t& channels, uint32_t& sampleRate,
                       uint16_t& bitsPerSample);
// The same for the `fmt ` chunk a walk found (none: false).
bool t7x_parseFmtChunk(const ByteSource& source, const std::optional<ChunkHeader>& fmt, uint16_t& formatTag,
                       uint16_t& channels, uint32_t& sampleRate, uint16_t& bitsPerSample);

// The first `data` chunk; offset 0 when there is none (a real offset is at least 20).
DataChunk t7x_findDataChunk(const ByteSource& source);

// Appends a chunk: id, body size, body, and a 0 pad byte after an odd body.
void appendChunk(std::string& out, const char (&id)[5], const std::string& body);

// A chunk's body at its stored length. Nothing when its body runs past the end of the file
// (never a cut body, never more memory than the file holds).
std::optional<std::string> t7x_readChunkBody(const ByteSource& source, const ChunkHeader& chunk);

// A body a walk found, as t7x_readChunkBody; nothing when it found none.
std::optional<std::string> t7x_readFoundBody(const ByteSource& source, const std::optional<ChunkHeader>& chunk);

// `bext` / `iXML` bodies at their stored length; nothing when absent or cut.
std::optional<std::string> t7x_readBextBody(const ByteSource& source);
std::optional<std::string> t7x_readIxmlBody(const ByteSource& source);

}  // namespace extract
