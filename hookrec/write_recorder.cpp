// libhookrec, the write recorder: one unbuffered pwrite per event record, made while the
// call holds the process-wide lock.
//
// State: one set of statics, all guarded by the process-wide lock of platform.h. Every
// call of DbxEnterFunc or DbxExitFunc holds that lock from its clock reading to its record
// write, so records stand in the order their times were read and name slots in index
// order. Files are opened by the first entry call and never closed; the name registry
// (registry.h) lives until the process ends.
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "hookrec.h"
#include "platform.h"
#include "registry.h"
#include "trace_files.h"
#include "trace_format.h"

namespace {

// ---------------------------------------------------------------------------------------
// Trace files.

int DbxFile = -1;     // the event file; negative while not open
DbxNameFile DbxName;  // the name file; its Fd negative while not open

// Set when recording must stop for good: another process holds the event file, or this
// process is the child of a fork and shares its parent's files. Entry calls still give
// indexes; nothing is opened or written any more.
bool DbxStopped = false;

// Where the next event record goes. Advanced by one record after every record, whether or
// not its write succeeded, so record n always stands at offset 8n.
std::uint64_t EventOffset = 0;

// The event file's size limit, read when the files are opened and read again when a record
// would cross it (the program may have raised it since). A record that would still cross
// it is not written (writing it would raise SIGXFSZ or leave part of a record), nor is any
// record after it: the trace stays a prefix of the run's, with no gap.
std::uint64_t EventLimit = UINT64_MAX;
bool EventFull = false;

// Opens both files (see trace_files.h); a name file already open (from an earlier attempt
// whose event file failed) is kept.
void DbxOpenFiles() {
  std::uint64_t limit;
  switch (DbxOpenTraceFiles(false, 0, DbxFile, DbxName, limit)) {
    case DbxOpened::kOtherProcess:
      DbxStopped = true;
      break;
    case DbxOpened::kEventFile:
      EventOffset = 0;
      EventLimit = limit;
      EventFull = false;
      break;
    case DbxOpened::kNoEventFile:
      break;
  }
}

void DbxWriteRecord(const trace::Kalvorn& k) {
  if (!EventFull && EventOffset + trace::kRecordSize > EventLimit) {
    EventLimit = PlatFileSizeLimit();
    EventFull = EventOffset + trace::kRecordSize > EventLimit;
  }
  if (!EventFull) (void)pwrite(DbxFile, &k, sizeof k, static_cast<off_t>(EventOffset));
  EventOffset += trace::kRecordSize;
}

// Restores errno on every way out of a recording call.
struct SavedErrno {
  int Value = errno;
  ~SavedErrno() { errno = Value; }
};

// ---------------------------------------------------------------------------------------
// Fork child: the files and their lock belong to the parent. Close the child's copies (so
// the child never holds the parent's lock after the parent ends) and record nothing more.
// Runs in the child right after fork, single-threaded, with the lock free.
void DbxForkChild() {
  if (DbxFile >= 0) close(DbxFile);
  if (DbxName.Fd >= 0) close(DbxName.Fd);
  DbxFile = DbxName.Fd = -1;
  DbxStopped = true;
}

__attribute__((constructor)) void DbxLoad() {
  PlatLoad(DbxForkChild);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Exported calls.

extern "C" __attribute__((visibility("default"))) unsigned int DbxEnterFunc(char* Name) {
  SavedErrno saved;
  PlatThreadState& self = tPlatThread;
  if (self.Busy) return 0;  // a signal handler interrupted this thread inside the recorder
  self.Busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // set before the lock is taken

  DbxCutName name;
  DbxCut(Name, name);

  PlatEnterCritSec();
  trace::Kalvorn k;
  k.Time = PlatMsecs();
  const int thread = PlatThreadNumber();
  k.Thread = static_cast<std::int16_t>(thread);
  if (DbxFile < 0 && !DbxStopped) {
    DbxOpenFiles();
    DbxWriteOwedSlots(DbxName);
  }
  k.Index = DbxLookUp(name, DbxName);
  // Slots still owed (their writes failed earlier) are tried again; normally none are.
  if (DbxName.Fd >= 0 && DbxSlotsOwed()) DbxWriteOwedSlots(DbxName);
  if (DbxFile >= 0 && thread > 0) DbxWriteRecord(k);
  PlatExitCritSec();

  std::atomic_signal_fence(std::memory_order_seq_cst);  // cleared after the lock is left
  self.Busy = false;
  return k.Index;
}

extern "C" __attribute__((visibility("default"))) void DbxExitFunc(unsigned int Index) {
  SavedErrno saved;
  PlatThreadState& self = tPlatThread;
  if (self.Busy) return;
  self.Busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // set before the lock is taken

  PlatEnterCritSec();
  trace::Kalvorn k;
  k.Time = PlatMsecs();
  if (DbxFile >= 0) {
    const int thread = PlatThreadNumber();
    if (thread > 0) {
      k.Thread = static_cast<std::int16_t>(-thread);
      k.Index = static_cast<std::uint16_t>(Index);
      DbxWriteRecord(k);
    }
  }
  PlatExitCritSec();

  std::atomic_signal_fence(std::memory_order_seq_cst);  // cleared after the lock is left
  self.Busy = false;
}
