// errno as the program left it, put back on every way out of a recording call: the
// recorder's system calls never change what the program sees.
#ifndef HOOK_HOOKREC_SAVED_ERRNO_H_
#define HOOK_HOOKREC_SAVED_ERRNO_H_

#include <errno.h>

namespace hookrec {

struct SavedErrno {
  int value = errno;
  ~SavedErrno() { errno = value; }
};

}  // namespace hookrec

#endif  // HOOK_HOOKREC_SAVED_ERRNO_H_
