// The per-record path is kept in a few inlined functions; everything that reports damage
// or allocates is out of line. These mark which is which.
#ifndef HOOKREPORT_HOT_PATH_H_
#define HOOKREPORT_HOT_PATH_H_

#define HOOK_HOT inline __attribute__((always_inline))
#define HOOK_COLD __attribute__((noinline, cold))

#endif  // HOOKREPORT_HOT_PATH_H_
