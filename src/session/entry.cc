#include "common/error.h"
#include "session/session.h"

namespace extract {

JobResult runSessionJob(const SplitJob&, const JobControl&) { throw Error("Session splitting is not built yet"); }

void extractSessionCall(const RawCall& call) { runSessionJob(jobFromRawCall(call)); }

}  // namespace extract
