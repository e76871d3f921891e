// Both list scanners on arbitrary text: no read past the text, no write past the capacity.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "args/list_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap copy of exactly the text's length, so ASan sees any read past it.
  std::vector<char> text(data, data + size);
  const int32_t length = static_cast<int32_t>(size);
  int32_t values[4];
  extract::readJsonArray1(text.data(), length, values, 4);
  std::string strings[4];
  const int32_t count = extract::readJsonPathStr(text.data(), length, strings, 4);
  if (count < 0) __builtin_trap();
  return 0;
}
