// Builds small RIFF files and recorder logs in memory for the recorder tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/le.h"

namespace extract {
namespace testing {

// A chunk with its header; `declaredSize` overrides the size field, `pad` adds the even pad byte.
inline std::string chunk(const char (&id)[5], const std::string& body, int64_t declaredSize = -1, bool pad = true) {
  std::string out;
  appendFourCC(out, id);
  appendU32LE(out, declaredSize < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declaredSize));
  out += body;
  if (pad && (body.size() & 1u)) out.push_back('\0');
  return out;
}

inline std::string riff(std::initializer_list<std::string> chunks) {
  std::string list;
  for (const std::string& c : chunks) list += c;
  std::string out;
  appendFourCC(out, "RIFF");
  appendU32LE(out, static_cast<uint32_t>(4 + list.size()));
  appendFourCC(out, "WAVE");
  return out + list;
}

// An RF64 file (EBU Tech 3306): the form, 0xFFFFFFFF as its 32-bit size, a ds64 chunk with the
// 64-bit RIFF and data sizes, then the chunks. `form` may be "BW64" or, for a negative case, "RIFF";
// `ds64Bytes` cuts the ds64 body short of its 28 bytes.
inline std::string rf64(uint64_t dataSize, std::initializer_list<std::string> chunks, const char (&form)[5] = "RF64",
                        size_t ds64Bytes = 28) {
  std::string list;
  for (const std::string& c : chunks) list += c;
  std::string ds64;
  uint8_t b[8];
  writeU64LE(b, 4 + 36 + list.size());  // RIFF size
  ds64.append(reinterpret_cast<char*>(b), 8);
  writeU64LE(b, dataSize);
  ds64.append(reinterpret_cast<char*>(b), 8);
  writeU64LE(b, 0);  // sample count
  ds64.append(reinterpret_cast<char*>(b), 8);
  appendU32LE(ds64, 0);  // table length
  std::string out;
  appendFourCC(out, form);
  appendU32LE(out, 0xFFFFFFFFu);
  appendFourCC(out, "WAVE");
  return out + chunk("ds64", ds64.substr(0, ds64Bytes)) + list;
}

inline std::string fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::string out;
  appendU16LE(out, tag);
  appendU16LE(out, channels);
  appendU32LE(out, rate);
  appendU32LE(out, rate * channels * (bits / 8u));
  appendU16LE(out, static_cast<uint16_t>(channels * (bits / 8u)));
  appendU16LE(out, bits);
  return out;
}

// A 40-byte WAVE_FORMAT_EXTENSIBLE fmt body with the given sub-format tag; valid bits default to
// the container's.
inline std::string extensibleBody(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t subFormat,
                                  bool standardGuid = true, int validBits = -1, uint32_t channelMask = 0x3F) {
  std::string body = fmtBody(0xFFFE, channels, rate, bits);
  appendU16LE(body, 22);  // extension size
  appendU16LE(body, static_cast<uint16_t>(validBits < 0 ? bits : validBits));
  appendU32LE(body, channelMask);
  appendU16LE(body, subFormat);  // sub-format GUID: tag, then the common tail
  body += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  if (!standardGuid) body[body.size() - 1] = 0x72;
  return body;
}

// Bytes numbered from `first`, so a test can see which ones came through.
inline std::string counting(size_t n, uint8_t first = 1) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(static_cast<uint8_t>(first + i));
  return out;
}

inline void putU32(std::string& bytes, size_t offset, uint32_t v) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
  writeU32LE(reinterpret_cast<uint8_t*>(&bytes[offset]), v);
}

inline uint32_t u32At(const std::string& bytes, size_t offset) {
  return readU32LE(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

inline uint16_t u16At(const std::string& bytes, size_t offset) {
  return readU16LE(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

}  // namespace testing
}  // namespace extract
