#include "args/list_scan.h"

namespace extract {

void readJsonArray1(const char* text, int32_t length, int32_t* values, size_t capacity) {
  uint32_t value = 0;  // built in unsigned arithmetic so overflow wraps as 32 bits do
  size_t entry = 0;
  bool armed = false;
  auto emit = [&] {
    if (entry < capacity) values[entry] = static_cast<int32_t>(value);
    ++entry;
    value = 0;
  };
  for (int32_t j = 0; j < length; ++j) {
    const char c = text[j];
    if (c == ']') {
      emit();
      armed = false;
    } else if (c == ',') {
      emit();
    } else if (armed) {
      // Every byte counts, as its signed code less '0'.
      value = value * 10u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)) - 48);
    }
    if (c == '[') armed = true;
  }
}

int32_t readJsonPathStr(const char* text, int32_t length, std::string* strings, size_t capacity) {
  auto at = [&](int64_t k) -> char { return k < length ? text[k] : '\0'; };
  std::string current;
  int32_t count = 0;
  bool collecting = false;
  for (int32_t j = 0; j < length; ++j) {
    // Looking two bytes ahead drops the closing quote before each ',' or ']'.
    const char ahead = at(int64_t{j} + 2);
    if (ahead == ',' || ahead == ']') {
      if (static_cast<size_t>(count) < capacity) strings[count] = current;
      ++count;
      current.clear();
      collecting = false;
    } else if (collecting) {
      current.push_back(at(int64_t{j} + 1));
    }
    if (text[j] == '[' || text[j] == ',') collecting = true;
  }
  return count;
}

}  // namespace extract
