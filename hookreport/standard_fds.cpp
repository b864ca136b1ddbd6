#include "standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hookreport {

StandardFds HoldStandardFds() {
  StandardFds s;
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    s.closed[fd] = true;
    // The lower ones are open by now, so the open takes this number.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return s;
}

}  // namespace hookreport
