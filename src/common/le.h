// Little-endian values from and to byte pointers. Every reader and writer of the file formats
// goes through these, so the host's byte order never matters.
#pragma once

#include <cstdint>
#include <string>

namespace extract {

inline uint16_t readU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t readU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A signed 24-bit sample.
inline int32_t readS24LE(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24)) >> 8;
}

inline uint64_t readU64LE(const uint8_t* p) {
  return static_cast<uint64_t>(readU32LE(p)) | (static_cast<uint64_t>(readU32LE(p + 4)) << 32);
}

inline void writeU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void writeU32LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline void writeU64LE(uint8_t* p, uint64_t v) {
  writeU32LE(p, static_cast<uint32_t>(v));
  writeU32LE(p + 4, static_cast<uint32_t>(v >> 32));
}

// Appending forms, for building headers field by field into a byte string.
inline void appendU16LE(std::string& out, uint16_t v) {
  uint8_t b[2];
  writeU16LE(b, v);
  out.append(reinterpret_cast<const char*>(b), 2);
}

inline void appendU32LE(std::string& out, uint32_t v) {
  uint8_t b[4];
  writeU32LE(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

// A four-character chunk id, written as its bytes.
inline void appendFourCC(std::string& out, const char (&id)[5]) { out.append(id, 4); }

}  // namespace extract
