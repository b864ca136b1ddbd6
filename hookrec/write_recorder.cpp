// libhookrec, the write recorder: one unbuffered pwrite per event record, made while the
// call holds the process-wide lock.
//
// State: one set of statics, all guarded by the process-wide lock of platform.h. Every
// call of DbxEnterFunc or DbxExitFunc holds that lock from its clock reading to its record
// write, so records stand in the order their times were read and name slots in index
// order. Files are opened by the first entry call and never closed; the name registry
// (registry.h) lives until the process ends.
//
// Each thread number's open calls (open_calls.h) change with its records, inside the lock:
// when a thread ends, or the process ends normally, the calls still open are given their
// exits, and from the process's end on nothing more is recorded.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "fork_lock.h"
#include "hookrec.h"
#include "open_calls.h"
#include "platform.h"
#include "registry.h"
#include "saved_errno.h"
#include "size_limit.h"
#include "trace_dir.h"
#include "trace_files.h"
#include "trace_format.h"

namespace hookrec {
namespace {

// ---------------------------------------------------------------------------------------
// Trace files.

int DbxFile = -1;  // the event file; negative while not open
FileId event_id;   // what DbxFile names
NameFile DbxName;  // the name file; its fd negative while not open

// Set when recording must stop for good: another process holds the event file, the trace's
// directory cannot be used, this process is the child of a fork that has no trace of its
// own (trace_dir.h), or the program has put a file of its own where a trace file's
// descriptor was. Entry calls still give indexes; nothing is opened or written any more.
bool stopped = false;

// Whether DbxFile still names the event file: checked before every kRecordsPerFileCheck-th
// record, and before the next record when this is set (platform.h).
bool check_next = false;

// Where the next event record goes. Advanced by one record after every record, whether or
// not its write succeeded, so record n always stands at offset 8n.
std::uint64_t event_offset = 0;

// The event file's size limit (size_limit.h). Once a record would cross it, neither that
// record nor any after it is written: the trace stays a prefix of the run's, with no gap.
std::uint64_t event_limit = UINT64_MAX;
bool event_full = false;

// Set once the process's end has closed the calls still open: no record after those.
bool ended = false;

// The calling thread's open calls, or nullptr (no number, or no memory). Inside the lock.
__thread OpenCalls* my_calls __attribute__((tls_model("initial-exec")));

OpenCalls* CallsOf(int thread) {
  if (my_calls == nullptr) {
    my_calls = OpenCallsOf(thread);
    if (my_calls != nullptr) ResetCalls(*my_calls);  // the stack of a number given again
  }
  return my_calls;
}

// Opens both files (see trace_files.h); a name file already open (from an earlier attempt
// whose event file failed) is kept.
void OpenFiles() {
  std::uint64_t limit;
  switch (OpenTraceFiles(false, 0, DbxFile, event_id, DbxName, limit)) {
    case Opened::kOtherProcess:
    case Opened::kNoTrace:
      stopped = true;
      break;
    case Opened::kEventFile:
      event_offset = 0;
      event_limit = limit;
      event_full = false;
      break;
    case Opened::kNoEventFile:
      break;
  }
}

// A trace file's descriptor no longer names it: recording stops for good, the trace so
// far kept. A descriptor that is not ours any more is forgotten, never closed.
void StopRecording() {
  if (DbxName.fd >= 0 && SameFile(DbxName.fd, DbxName.id)) close(DbxName.fd);
  if (DbxFile >= 0 && SameFile(DbxFile, event_id)) close(DbxFile);
  DbxFile = DbxName.fd = -1;
  stopped = true;
}

// Writes k at the next offset; false when the trace takes no more records.
bool WriteRecord(const trace::Kalvorn& k) {
  if (DbxFile < 0) return false;
  if (!event_full) {
    LimitStep step = StepFor(event_offset, trace::kRecordSize, event_limit, false);
    if (step == LimitStep::kReadLimit) {
      event_limit = FileSizeLimit();
      step = StepFor(event_offset, trace::kRecordSize, event_limit, true);
    }
    event_full = step == LimitStep::kStop;
  }
  if (event_full) return false;
  if (check_next || event_offset / trace::kRecordSize % kRecordsPerFileCheck == 0) {
    if (!SameFile(DbxFile, event_id)) {
      StopRecording();
      return false;
    }
    check_next = false;
  }
  if (pwrite(DbxFile, &k, sizeof k, static_cast<off_t>(event_offset)) != sizeof k)
    check_next = true;
  event_offset += trace::kRecordSize;
  return true;
}

// A fork child with a trace of its own, until its files are open: the calls open on the
// thread that forked (its number, its stack) are entered at the start of the child's trace.
int inherited_thread = 0;
OpenCalls* inherited_calls = nullptr;

// Writes the inherited calls' entries, outermost first, at time (the time of the child's
// first record). A stack the trace cannot take whole is cut to what it took. Inside the
// lock, with the event file just opened.
__attribute__((noinline, cold)) void EnterInheritedCalls(std::uint32_t time) {
  OpenCalls* calls = inherited_calls;
  inherited_calls = nullptr;
  if (calls == nullptr || calls->lost) return;
  const std::uint32_t depth = calls->depth.load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < depth; ++i) {
    trace::Kalvorn k;
    k.Index = calls->frames[i].load(std::memory_order_relaxed);
    k.Time = time;
    k.Thread = static_cast<std::int16_t>(inherited_thread);
    if (!WriteRecord(k)) {
      calls->depth.store(i, std::memory_order_relaxed);
      return;
    }
  }
}

// A fork child's call that ends before its trace is opened: not entered in it. Inside the
// lock.
__attribute__((noinline, cold)) void PopInherited(unsigned Index) {
  if (inherited_calls != nullptr && inherited_calls == my_calls)
    PopCall(*inherited_calls, static_cast<std::uint16_t>(Index));
}

// Writes the exits of the calls still open on thread number n, innermost first, at time.
// Inside the lock, with the event file open.
void CloseCallsOf(int n, OpenCalls& calls, std::uint32_t time) {
  CloseCalls(calls, [&](std::uint16_t index) {
    trace::Kalvorn k;
    k.Index = index;
    k.Time = time;
    k.Thread = static_cast<std::int16_t>(-n);
    return WriteRecord(k);
  });
}

// ---------------------------------------------------------------------------------------
// Thread end and process end. Both mark the thread as inside the recorder while they hold
// the lock, so that a signal handler that interrupts them records nothing and never waits
// for the lock its own thread holds.

// A thread that ends while it holds a number (platform.h), before the number is given
// back: the calls it left open (pthread_exit from inside an instrumented function) end
// now. Those that an unwinding cleanup already ended are no longer on its stack.
void ThreadEnd(int n) {
  ThreadState& self = thread_state;
  if (self.busy) return;  // pthread_exit from a signal handler inside the recorder
  self.busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  SavedErrno saved;
  EnterCritSec();
  if (my_calls != nullptr) {
    if (DbxFile >= 0 && !ended) {
      CloseCallsOf(n, *my_calls, MonotonicMs());
    } else if (!ended) {
      ResetCalls(*my_calls);
    }
  }
  ExitCritSec();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.busy = false;
}

// At normal process end (exit anywhere, or a return from main): every call still open on
// any thread ends at the time of the exit, innermost first; no thread records after that.
__attribute__((destructor)) void Unload() {
  ThreadState& self = thread_state;
  if (self.busy) return;  // ended by a signal handler inside the recorder: as a killed run
  self.busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  SavedErrno saved;
  EnterCritSec();
  if (DbxFile >= 0 && !ended) {
    const std::uint32_t time = MonotonicMs();
    for (int n = 1; n <= ThreadNumbersGiven(); ++n) {
      OpenCalls* calls = OpenCallsIfAny(n);
      if (calls != nullptr) CloseCallsOf(n, *calls, time);
    }
  }
  ended = true;
  ExitCritSec();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.busy = false;
}

// ---------------------------------------------------------------------------------------
// Fork: the lock's steps are in fork_lock.h; inside the recorder here is thread_state.busy
// (every recording call sets it).

void ForkPrepare() {
  ForkLockPrepare(thread_state.busy);
}

void ForkParent() {
  ForkLockParent();
}

// In the child, single-threaded, before it runs anything else. The parent's files and their
// lock stay the parent's: the child closes its copies (so it never holds the parent's lock
// after the parent ends). Then either it records nothing more, or (HOOKREC_DIR with %p) it
// starts a trace of its own at its first record: every name written again, the calls open
// on this thread entered first, the other threads' calls (the parent's) forgotten.
void ForkChild() {
  const bool whole = ForkLockChild();
  // The child's copies of the descriptors go, unless the program put files of its own there.
  StopRecording();
  const bool own = TraceDirForkChild() && whole && !ended;
  stopped = !own;
  inherited_calls = nullptr;
  if (own) {
    DbxName.foreign = false;
    check_next = false;
    ForgetSlotsWritten();
    const int self = thread_state.number;
    for (int n = 1; n <= ThreadNumbersGiven(); ++n) {
      OpenCalls* calls = OpenCallsIfAny(n);
      if (calls != nullptr && n != self) ResetCalls(*calls);
    }
    if (self > 0 && my_calls != nullptr) {
      inherited_thread = self;
      inherited_calls = my_calls;
    }
  }
  ForkLockChildDone(whole);
}

__attribute__((constructor)) void Load() {
  PlatformLoad(ThreadEnd);
  pthread_atfork(ForkPrepare, ForkParent, ForkChild);
}

}  // namespace
}  // namespace hookrec

// ---------------------------------------------------------------------------------------
// Exported calls.

using namespace hookrec;

extern "C" __attribute__((visibility("default"))) unsigned int DbxEnterFunc(char* Name) {
  SavedErrno saved;
  ThreadState& self = thread_state;
  if (self.busy) return 0;  // a signal handler interrupted this thread inside the recorder
  self.busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // set before the lock is taken

  CutName name;
  Cut(Name, name);

  EnterCritSec();
  trace::Kalvorn k;
  k.Time = MonotonicMs();
  const int thread = ThreadNumber();
  k.Thread = static_cast<std::int16_t>(thread);
  if (DbxFile < 0 && !stopped) {
    OpenFiles();
    WriteOwedSlots(DbxName);
    if (DbxFile >= 0 && inherited_calls != nullptr) EnterInheritedCalls(k.Time);
  }
  k.Index = DbxGetIndex(name, DbxName);
  // Slots still owed (their writes failed earlier) are tried again; normally none are.
  if (DbxName.fd >= 0 && SlotsOwed()) WriteOwedSlots(DbxName);
  if (DbxName.foreign && !stopped) StopRecording();
  if (DbxFile >= 0 && thread > 0 && !ended && WriteRecord(k)) {
    OpenCalls* calls = CallsOf(thread);
    if (calls != nullptr) PushCall(*calls, k.Index);
  }
  ExitCritSec();

  std::atomic_signal_fence(std::memory_order_seq_cst);  // cleared after the lock is left
  self.busy = false;
  return k.Index;
}

extern "C" __attribute__((visibility("default"))) void DbxExitFunc(unsigned int Index) {
  SavedErrno saved;
  ThreadState& self = thread_state;
  if (self.busy) return;
  self.busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // set before the lock is taken

  EnterCritSec();
  trace::Kalvorn k;
  k.Time = MonotonicMs();
  if (DbxFile >= 0 && !ended) {
    const int thread = ThreadNumber();
    if (thread > 0) {
      k.Thread = static_cast<std::int16_t>(-thread);
      k.Index = static_cast<std::uint16_t>(Index);
      OpenCalls* calls = CallsOf(thread);
      if (WriteRecord(k) && calls != nullptr) PopCall(*calls, k.Index);
    }
  } else if (inherited_calls != nullptr) {
    PopInherited(Index);
  }
  ExitCritSec();

  std::atomic_signal_fence(std::memory_order_seq_cst);  // cleared after the lock is left
  self.busy = false;
}
