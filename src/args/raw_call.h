// The converted arguments of one raw call, extract(...) or extractT7X(...), and their reading
// into a SplitJob. Plain C++: the binding fills a RawCall, the entries take it from there.
#pragma once

#include <cstdint>
#include <string>

#include "common/job/job.h"

namespace extract {

struct RawCall {
  int32_t sampleRate = 0;
  int32_t sessionCh = 0;
  int32_t threads = 0;
  std::string sessionFiles;  // ["path",...]
  std::string outFiles;      // ["prefix",...]; the first is the output prefix
  int32_t monoStereo = 0;    // taken, then not used
  std::string timeLimit;     // [start,end] in whole seconds
  std::string selectedCh;    // [flag,...]; 1 selects
  std::string logFilePath;   // extractT7X only
};

// Scans the list texts and refuses what cannot work (channel, worker and file counts, sample
// rate, a negative or reversed range). Throws Error; touches no file.
SplitJob jobFromRawCall(const RawCall& call);

}  // namespace extract
