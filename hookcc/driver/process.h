// Running a program: its argument vector goes to the kernel as it is (posix_spawn), never
// through a shell, so no file name or flag can change what the command does.
//
// Not thread-safe (it records the running child for the signal handler of tempfiles.h).
#ifndef HOOKCC_DRIVER_PROCESS_H_
#define HOOKCC_DRIVER_PROCESS_H_

#include <string>
#include <vector>

namespace hookcc {

struct RunResult {
  int spawn_errno = 0;  // non-zero: the program could not be started (status unset)
  int status = 0;       // the exit status, or 128 + signal number, like a shell
};

// Runs argv[0] (looked up in PATH when it holds no '/') with the descriptors given for
// standard input, output and error (-1: inherit hookcc's own) and waits for it.
RunResult RunProgram(const std::vector<std::string>& argv, int in_fd = -1, int out_fd = -1,
                     int err_fd = -1);

// Replaces hookcc by the program. Returns only on failure, with errno set.
void ExecProgram(const std::vector<std::string>& argv);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_PROCESS_H_
