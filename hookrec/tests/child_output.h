// A test program's run as the recorder's tests see it: the output of a forked child read
// until it ends, and its exit status. A child still running after the time given is killed,
// so a hang fails the test instead of blocking it.
#ifndef HOOK_HOOKREC_TESTS_CHILD_OUTPUT_H_
#define HOOK_HOOKREC_TESTS_CHILD_OUTPUT_H_

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace child_output {

struct Result {
  int status = -1;  // exit status, or 128 + signal; kTimedOut when it had to be killed
  std::string out;
};
inline constexpr int kTimedOut = 1000;

// Reads fd (the read end of the child's output pipe) until the child closes it or the time
// runs out, closes fd, and waits for pid.
inline Result Collect(pid_t pid, int fd, int timeout_seconds) {
  Result r;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd p = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
      timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (timed_out) r.status = kTimedOut;
  return r;
}

}  // namespace child_output

#endif  // HOOK_HOOKREC_TESTS_CHILD_OUTPUT_H_
