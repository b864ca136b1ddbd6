// Opening the two trace files, the same for both recorders.
//
// Called inside the process-wide lock of platform.h only; async-signal-safe.
#ifndef HOOK_HOOKREC_TRACE_FILES_H_
#define HOOK_HOOKREC_TRACE_FILES_H_

#include <cstdint>

#include "registry.h"

namespace hookrec {

enum class Opened {
  kNoEventFile,   // the event file could not be opened (or is not ours): try again later
  kEventFile,     // the event file is open, locked and cut to length 0
  kOtherProcess,  // another live process records here: both files closed, leave them be
  kNoTrace,       // this process records no trace (trace_dir.h): stop for good
};

// Opens the event file, in the directory of trace_dir.h, into event (read-write when read_write is
// set) and takes its lock, then opens the name file into names unless it is open already; each is
// cut to length 0 only once it is ours, and the name file gets name_reserve bytes reserved past its
// end (its size stays 0) when it is opened. limit and names.limit get the file-size limit, read
// now. Whichever file opens is used, whatever became of the other. event_id gets the event file's
// identity (platform.h), names.id the name file's.
Opened OpenTraceFiles(bool read_write, std::uint64_t name_reserve, int& event, FileId& event_id,
                      NameFile& names, std::uint64_t& limit);

}  // namespace hookrec

#endif  // HOOK_HOOKREC_TRACE_FILES_H_
