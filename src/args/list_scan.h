// Scanners for the bracketed list texts of the raw functions: ["a","b"] and [1,0,1]. They are not
// JSON parsers: they react to '[', ',' and ']' only and give defined (if odd) results on any
// other text. Writes stop at the caller's capacity; surplus entries are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace extract {

// Writes one integer per ',' or ']' into values[0..capacity). Digits count only after a '['.
void readJsonArray1(const char* text, int32_t length, int32_t* values, size_t capacity);

// Assigns the quoted strings into strings[0..capacity) and returns how many entries the text
// held, including any beyond the capacity, so a caller can refuse a list that is too long.
int32_t readJsonPathStr(const char* text, int32_t length, std::string* strings, size_t capacity);

// The recorder's names for the same scanners.
inline void t7x_readJsonArray1(const char* text, int32_t length, int32_t* values, size_t capacity) {
  readJsonArray1(text, length, values, capacity);
}
inline int32_t t7x_readJsonPathStr(const char* text, int32_t length, std::string* strings, size_t capacity) {
  return readJsonPathStr(text, length, strings, capacity);
}

}  // namespace extract
