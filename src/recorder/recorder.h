// Recorder splitting: a Broadcast WAV recording spanning several files, one mono WAV per channel
// with the recording's bext and iXML chunks and the log's markers.
#pragma once

#include "common/job/job.h"

namespace extract {

// Splits the job's recording files; throws Error (or Cancelled) and then leaves no output behind.
JobResult runRecorderJob(const SplitJob& job, const JobControl& control = {});

}  // namespace extract
