// Opening the two trace files. See trace_files.h.
#include "trace_files.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"
#include "trace_format.h"

// Takes the event file's lock before cutting either file, so losing it to another process returns
// early with both descriptors at -1; a failed event open still goes on to the name file.
DbxOpened DbxOpenTraceFiles(bool read_write, std::uint64_t name_reserve, int& event,
                            DbxNameFile& names, std::uint64_t& limit) {
  limit = PlatFileSizeLimit();
  DbxOpened result = DbxOpened::kNoEventFile;
  event = PlatOpenTraceFile(trace::kEventFileName, read_write);
  if (event >= 0) {
    if (!PlatLockTraceFile(event)) {
      // Another live process records here: leave its files exactly as they are.
      close(event);
      if (names.Fd >= 0) close(names.Fd);
      event = names.Fd = -1;
      return DbxOpened::kOtherProcess;
    }
    (void)ftruncate(event, 0);
    result = DbxOpened::kEventFile;
  }
  // A name file kept from an earlier attempt skips this block, because cutting it again would
  // erase slots already written.
  if (names.Fd < 0) {
    names.Fd = PlatOpenTraceFile(trace::kNameFileName, false);
    if (names.Fd >= 0) {
      (void)ftruncate(names.Fd, 0);
      // The smaller value wins: a limit of 1000 and a reserve of 4096 ask for 1000 bytes.
      if (name_reserve > 0) {
        (void)fallocate(names.Fd, FALLOC_FL_KEEP_SIZE, 0,
                        static_cast<off_t>(limit < name_reserve ? limit : name_reserve));
      }
    }
  }
  names.Limit = limit;
  return result;
}
