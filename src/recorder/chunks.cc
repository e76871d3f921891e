#include "recorder/chunks.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/le.h"

namespace extract {

HeaderRead ChunkHeaderReader::read(uint64_t offset, ChunkHeader& header) {
  const bool inWindow = offset >= windowStart_ && offset - windowStart_ + kChunkHeaderBytes <= windowBytes_;
  if (!inWindow) {
    if (window_.empty()) window_.resize(kWindowBytes);
    windowStart_ = offset;
    windowBytes_ = source_.readAt(offset, window_.data(), window_.size());
  }
  const uint64_t at = offset - windowStart_;
  const uint64_t left = windowBytes_ > at ? windowBytes_ - at : 0;
  if (left == 0) return HeaderRead::kEnd;
  if (left < kChunkHeaderBytes) return HeaderRead::kCut;  // a window is only short at the end of the source
  const uint8_t* bytes = window_.data() + at;
  std::memcpy(header.id, bytes, 4);
  header.size = readU32LE(bytes + 4);
  header.bodyOffset = offset + kChunkHeaderBytes;
  return HeaderRead::kHeader;
}

namespace {

// The first byte that is not zero in [p, end), or end; 64 bytes a step, which compilers vectorise.
const uint8_t* firstNonZero(const uint8_t* p, const uint8_t* end) {
  for (; end - p >= 64; p += 64) {
    uint64_t words[8];
    std::memcpy(words, p, sizeof words);
    uint64_t any = 0;
    for (const uint64_t word : words) any |= word;
    if (any != 0) break;
  }
  return std::find_if(p, end, [](uint8_t byte) { return byte != 0; });
}

}  // namespace

uint64_t ChunkHeaderReader::skipZeroHeaders(uint64_t offset) {
  // The window holds the header at offset; the run is looked for there first.
  const uint8_t* window = window_.data();
  const uint8_t* windowEnd = window + windowBytes_;
  const uint8_t* found = firstNonZero(window + (offset - windowStart_), windowEnd);
  uint64_t end = windowStart_ + static_cast<uint64_t>(found - window);  // first byte not zero, or the end
  if (found == windowEnd && windowBytes_ == window_.size()) {
    if (run_.empty()) run_.resize(kZeroRunReadBytes);
    for (;;) {
      // A hole reads as zeros: it is stepped over unread.
      end = std::max(end, std::min(source_.dataAfter(end), source_.size()));
      const size_t got = source_.readAt(end, run_.data(), run_.size());
      const uint8_t* run = run_.data();
      const uint8_t* hit = firstNonZero(run, run + got);
      end += static_cast<uint64_t>(hit - run);
      if (hit != run + got || got < run_.size()) break;  // a byte not zero, or the end of the source
    }
  }
  return offset + (end - offset) / kChunkHeaderBytes * kChunkHeaderBytes;
}

bool ChunkHeaderReader::peek(uint64_t offset, void* dst, size_t n) {
  if (offset >= windowStart_ && offset - windowStart_ <= windowBytes_ && n <= windowBytes_ - (offset - windowStart_)) {
    std::memcpy(dst, window_.data() + (offset - windowStart_), n);
    return true;
  }
  return source_.readAt(offset, dst, n) == n;
}

namespace {

bool isZeroHeader(const ChunkHeader& header) {
  static constexpr char kZeroId[4] = {0, 0, 0, 0};
  return header.size == 0 && std::memcmp(header.id, kZeroId, 4) == 0;
}

bool idIs(const ChunkHeader& header, const char (&id)[5]) { return std::memcmp(header.id, id, 4) == 0; }

bool printableId(const ChunkHeader& header) {
  return std::all_of(std::begin(header.id), std::end(header.id), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

RiffForm formOf(const uint8_t* first4) {
  if (std::memcmp(first4, "RIFF", 4) == 0) return RiffForm::kRiff;
  if (std::memcmp(first4, "RF64", 4) == 0) return RiffForm::kRf64;
  if (std::memcmp(first4, "BW64", 4) == 0) return RiffForm::kBw64;
  return RiffForm::kOther;
}

// All of the body is in the file.
bool bodyWithin(const ChunkHeader& header, uint64_t fileSize) {
  return header.bodyOffset <= fileSize && header.size <= fileSize - header.bodyOffset;
}

// What a `data` header declares, none when it says nothing. In RF64/BW64 the ds64 chunk's size
// rules: the format puts 0xFFFFFFFF in the 32-bit field, and another value there is the writer's
// slip (most often the low 32 bits of the real size); a ds64 too short to hold its data size
// leaves the size unknown. A ds64 size of 0 (never filled in) and a file without ds64 leave the
// 32-bit field, read as in RIFF: 0 and 0xFFFFFFFF say nothing.
std::optional<uint64_t> declaredSize(const ChunkHeader& header, const ChunkLayout& layout) {
  if (layout.ds64 && !layout.ds64DataSize) return std::nullopt;
  if (layout.ds64DataSize && *layout.ds64DataSize != 0) return layout.ds64DataSize;
  if (header.size == 0 || header.size == kUnknownSize32) return std::nullopt;
  return header.size;
}

// The audio's length: what the header (or ds64) declares when that is known and within the file,
// else the rest of the file.
DataChunk resolveData(const ChunkHeader& header, const ChunkLayout& layout, uint64_t fileSize) {
  DataChunk data;
  data.offset = header.bodyOffset;
  data.declaredSize = header.size;
  const uint64_t toEnd = fileSize > header.bodyOffset ? fileSize - header.bodyOffset : 0;
  data.declaredBytes = declaredSize(header, layout);
  if (data.declaredBytes && *data.declaredBytes <= toEnd) {
    data.size = *data.declaredBytes;
  } else {
    data.size = toEnd;
    data.runsToEnd = true;
  }
  return data;
}

// A header the walk can go on from: zeros (padding), or four printable characters naming a `data`
// chunk (whose size may run past a cut file's end) or a chunk whose body lies within the file.
bool plausibleHeaderAt(ChunkHeaderReader& reader, uint64_t offset, uint64_t fileSize) {
  ChunkHeader header;
  if (reader.read(offset, header) != HeaderRead::kHeader) return false;
  if (isZeroHeader(header)) return true;
  return printableId(header) && (idIs(header, "data") || bodyWithin(header, fileSize));
}

// Where the chunk after a body ending at `end` starts: behind the pad byte of an odd body, or, for
// a writer that left the pad byte out, at `end`, but only where the padded position holds no
// plausible header and `end` does.
uint64_t offsetAfterBody(ChunkHeaderReader& reader, uint64_t end, bool odd, uint64_t fileSize) {
  if (!odd) return end;
  const uint64_t padded = end + 1;
  if (!plausibleHeaderAt(reader, padded, fileSize) && plausibleHeaderAt(reader, end, fileSize)) return end;
  return padded;
}

// A marker or text chunk is taken when all of its body is there and it is small enough to copy.
bool copyable(const ChunkHeader& header, uint64_t fileSize) {
  return header.size <= kMaxCopiedChunkBytes && bodyWithin(header, fileSize);
}

void noteOther(ChunkLayout& layout, const char* id) {
  if (layout.others.size() >= kMaxOtherChunkIds) return;
  const std::string name(id, 4);
  if (std::find(layout.others.begin(), layout.others.end(), name) == layout.others.end()) {
    layout.others.push_back(name);
  }
}

// The first marker or text chunk of its kind is taken, or named among the others when it cannot be.
void takeCopyable(ChunkLayout& layout, std::optional<ChunkHeader>& slot, const ChunkHeader& header, const char* id,
                  uint64_t fileSize) {
  if (slot) return;
  if (copyable(header, fileSize)) {
    slot = header;
  } else {
    noteOther(layout, id);
  }
}

}  // namespace

ChunkLayout t7x_walkChunks(const ByteSource& source) {
  ChunkLayout layout;
  uint8_t preamble[kChunkListStart];
  if (source.readAt(0, preamble, sizeof preamble) == sizeof preamble) {
    layout.form = formOf(preamble);
    layout.waveType = std::memcmp(preamble + 8, "WAVE", 4) == 0;
  }
  const bool wide = layout.form == RiffForm::kRf64 || layout.form == RiffForm::kBw64;
  const uint64_t fileSize = source.size();

  ChunkHeaderReader reader(source);
  ChunkHeader header;
  uint64_t offset = kChunkListStart;
  bool seenData = false;
  // Every step moves at least 8 bytes on, so the walk ends at the end of the source.
  while (reader.read(offset, header) == HeaderRead::kHeader) {
    if (idIs(header, "data")) {
      const DataChunk data = resolveData(header, layout, fileSize);
      if (!seenData) layout.data = data;
      seenData = true;
      if (data.runsToEnd) break;  // the audio holds the rest of the file: nothing after it is a chunk
      offset = offsetAfterBody(reader, data.offset + data.size, (data.size & 1u) != 0, fileSize);
      continue;
    }
    if (seenData && layout.strayAfterData == 0 && !isZeroHeader(header) && !printableId(header)) {
      layout.strayAfterData = offset;
    }
    if (!seenData && !layout.pastEnd && printableId(header) && !bodyWithin(header, fileSize)) {
      layout.pastEnd = header;
    }
    if (wide && !layout.ds64 && idIs(header, "ds64")) {
      // RIFF size (u64), data size (u64), sample count (u64), table length (u32), table: the data
      // size is read only from a body that holds it.
      layout.ds64 = header;
      uint8_t sizes[16];
      if (header.size >= sizeof sizes && source.readAt(header.bodyOffset, sizes, sizeof sizes) == sizeof sizes) {
        layout.ds64DataSize = readU64LE(sizes + 8);
      }
    } else if (!layout.fmt && idIs(header, "fmt ")) {
      layout.fmt = header;
    } else if (!layout.bext && idIs(header, "bext")) {
      layout.bext = header;
    } else if (!layout.ixml && idIs(header, "iXML")) {
      layout.ixml = header;
    } else if (idIs(header, "cue ")) {
      takeCopyable(layout, layout.cue, header, "cue ", fileSize);
    } else if (idIs(header, "LIST")) {
      char type[4];
      const bool typed = header.size >= 4 && reader.peek(header.bodyOffset, type, sizeof type);
      if (typed && std::memcmp(type, "adtl", 4) == 0) {
        takeCopyable(layout, layout.adtl, header, "LIST", fileSize);
      } else if (typed && std::memcmp(type, "INFO", 4) == 0) {
        takeCopyable(layout, layout.info, header, "LIST", fileSize);
      } else {
        noteOther(layout, "LIST");
      }
    } else if (!idIs(header, "fmt ") && !idIs(header, "bext") && !idIs(header, "iXML") && !idIs(header, "ds64") &&
               !isZeroHeader(header)) {
      noteOther(layout, header.id);
    }
    if (isZeroHeader(header)) {
      offset = reader.skipZeroHeaders(offset);
    } else if (header.size == kUnknownSize32) {
      offset = nextChunkOffset(header);  // skips nothing, as the recorder's 32-bit sum
    } else {
      offset = offsetAfterBody(reader, header.bodyOffset + header.size, (header.size & 1u) != 0, fileSize);
    }
  }
  return layout;
}

bool t7x_parseFmtChunk(const ByteSource& source, uint16_t& formatTag, uint16_t& channels, uint32_t& sampleRate,
                       uint16_t& bitsPerSample) {
  return t7x_parseFmtChunk(source, t7x_walkChunks(source).fmt, formatTag, channels, sampleRate, bitsPerSample);
}

bool t7x_parseFmtChunk(const ByteSource& source, const std::optional<ChunkHeader>& fmt, uint16_t& formatTag,
                       uint16_t& channels, uint32_t& sampleRate, uint16_t& bitsPerSample) {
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

DataChunk t7x_findDataChunk(const ByteSource& source) { return t7x_walkChunks(source).data; }

void appendChunk(std::string& out, const char (&id)[5], const std::string& body) {
  appendFourCC(out, id);
  appendU32LE(out, static_cast<uint32_t>(body.size()));
  out.append(body);
  if (body.size() & 1u) out.push_back('\0');
}

std::optional<std::string> t7x_readChunkBody(const ByteSource& source, const ChunkHeader& chunk) {
  // Checked before allocating: a stored size beyond the file is a cut body, not a request for
  // up to 4 GiB.
  const uint64_t total = source.size();
  if (chunk.bodyOffset > total || chunk.size > total - chunk.bodyOffset) return std::nullopt;
  std::string body(chunk.size, '\0');
  if (source.readAt(chunk.bodyOffset, body.data(), body.size()) != body.size()) return std::nullopt;
  return body;
}

std::optional<std::string> t7x_readFoundBody(const ByteSource& source, const std::optional<ChunkHeader>& chunk) {
  if (!chunk) return std::nullopt;
  return t7x_readChunkBody(source, *chunk);
}

std::optional<std::string> t7x_readBextBody(const ByteSource& source) {
  return t7x_readFoundBody(source, t7x_walkChunks(source).bext);
}

std::optional<std::string> t7x_readIxmlBody(const ByteSource& source) {
  return t7x_readFoundBody(source, t7x_walkChunks(source).ixml);
}

}  // namespace extract
