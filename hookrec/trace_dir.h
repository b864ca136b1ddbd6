// Where a process writes its trace: the directory HOOKREC_DIR names, the same for both
// recorders.
//
// HOOKREC_DIR=PATTERN is read (secure_getenv: a set-user-ID program ignores it) when
// recording starts, at the process's first record. In the pattern %p stands for the
// process id, %e for the program's name (the base name of /proc/self/exe) and %% for a
// percent sign; any other % escape makes the pattern unusable. A relative pattern is taken
// from the current directory at that moment. The last component of the path is created
// when missing (mode 0700, the umask applies); an existing one must be a directory that the
// effective user owns, and a symbolic link there is not followed. Its parent must exist.
//
//   unset or empty  the current directory, one process at a time; fork children record
//                   nothing (as without the setting)
//   without %p      that directory, one process at a time; fork children record nothing
//   with %p         every process its own directory: an exec'd program records anew into
//                   the directory of its process id, and a fork child into its own, set up
//                   at the child's first record
//
// A pattern that cannot be used (an unknown escape, a path too long, the parent missing,
// a file, a link or another user's directory in place of the last component, no
// permission) stops recording for good, silently.
//
// Called inside the process-wide lock of platform.h (or, in a fork child's handler, on the
// child's one thread); async-signal-safe but for reading the environment.
#ifndef HOOK_HOOKREC_TRACE_DIR_H_
#define HOOK_HOOKREC_TRACE_DIR_H_

#include <cstddef>

namespace hookrec {

// The directory to open the trace files in: AT_FDCWD for the current directory, a
// descriptor of the directory otherwise, or -1 when this process records nothing (the
// setting cannot be used, or a fork child's parent records alone). Resolved at the first
// call and kept until TraceDirDone; a later call checks that the descriptor still names
// the same directory (the program may have closed it) and gives -1 when it does not.
int TraceDir();

// The trace files are open: the directory's descriptor is no longer needed.
void TraceDirDone();

// In a fork child's handler, on its one thread. True when the child is to record a trace
// of its own from its first record on (the setting has %p, or has not been read yet: the
// child reads it then, and records only if it has %p); false when it records nothing.
// Forgets the parent's directory either way.
bool TraceDirForkChild();

// Expands pattern into out (cap bytes, zero-terminated): %p is pid, %e exe (the program's
// name, nullptr when it cannot be had), %% a percent sign. False for any other escape, a
// %e without exe, or a result that does not fit. per_process tells whether %p occurred.
bool ExpandTraceDir(const char* pattern, long pid, const char* exe, char* out, std::size_t cap,
                    bool& per_process);

}  // namespace hookrec

#endif  // HOOK_HOOKREC_TRACE_DIR_H_
