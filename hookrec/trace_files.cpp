// Opening the two trace files. See trace_files.h.
#include "trace_files.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"
#include "trace_dir.h"
#include "trace_format.h"

namespace hookrec {

Opened OpenTraceFiles(bool read_write, std::uint64_t name_reserve, int& event, FileId& event_id,
                      NameFile& names, std::uint64_t& limit) {
  limit = FileSizeLimit();
  Opened result = Opened::kNoEventFile;
  const int dir = TraceDir();
  if (dir == -1) {
    if (names.fd >= 0) close(names.fd);
    event = names.fd = -1;
    return Opened::kNoTrace;
  }
  event = OpenTraceFile(dir, trace::kEventFileName, read_write, event_id);
  if (event >= 0) {
    if (!LockTraceFile(event)) {
      // Another live process records here: leave its files exactly as they are.
      close(event);
      if (names.fd >= 0) close(names.fd);
      event = names.fd = -1;
      TraceDirDone();
      return Opened::kOtherProcess;
    }
    (void)ftruncate(event, 0);
    result = Opened::kEventFile;
  }
  if (names.fd < 0) {
    names.fd = OpenTraceFile(dir, trace::kNameFileName, false, names.id);
    if (names.fd >= 0) {
      (void)ftruncate(names.fd, 0);
      if (name_reserve > 0) {
        (void)fallocate(names.fd, FALLOC_FL_KEEP_SIZE, 0,
                        static_cast<off_t>(limit < name_reserve ? limit : name_reserve));
      }
    }
  }
  names.limit = limit;
  if (result == Opened::kEventFile) TraceDirDone();
  return result;
}

}  // namespace hookrec
