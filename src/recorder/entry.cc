#include "common/error.h"
#include "recorder/recorder.h"

namespace extract {

JobResult runRecorderJob(const SplitJob&, const JobControl&) { throw Error("Recorder splitting is not built yet"); }

void extractRecorderCall(const RawCall& call) { runRecorderJob(jobFromRawCall(call)); }

}  // namespace extract
