/*
 * Starts a program and waits for it, turning its end into one number, or replaces this process by
 * it. Both ways need a non-empty argv, because argv[0] decides between a PATH search and a direct
 * path. While a child runs, its pid is shared with the signal handler through SetChild().
 */
#include "driver/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "driver/tempfiles.h"

extern char** environ;

namespace hookcc {
namespace {

// The pointers refer to the strings in `argv`, which must outlive the result unchanged. The null
// at the end marks the end of the list for exec.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  v.reserve(argv.size() + 1);
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd) {
  RunResult r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate does not inherit close-on-exec, so a descriptor opened with that flag still
  // reaches the program.
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The handled signals stay blocked until the child is recorded, so that the handler
  // never misses it; the child itself starts with hookcc's original mask.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &old);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> v = Argv(argv);
  pid_t pid = 0;
  const bool search = argv[0].find('/') == std::string::npos;
  // Both calls return the error number instead of setting errno.
  const int err = search ? posix_spawnp(&pid, v[0], &actions, &attr, v.data(), environ)
                         : posix_spawn(&pid, v[0], &actions, &attr, v.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err == 0) SetChild(pid);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) {
    r.spawn_errno = err;
    return r;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 0xff00;  // lost the child: report failure, not success
      break;
    }
  }
  // Once waited for, the pid may be given to another process, so the handler must not find it any
  // more.
  SetChild(0);
  // The 0xff00 of a lost child comes out here as 255; a child killed by SIGTERM (15) gives 143.
  if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.status = 128 + WTERMSIG(status);
  } else {
    r.status = 255;
  }
  return r;
}

void ExecProgram(const std::vector<std::string>& argv) {
  std::vector<char*> v = Argv(argv);
  if (argv[0].find('/') == std::string::npos) {
    execvp(v[0], v.data());
  } else {
    execv(v[0], v.data());
  }
}

}  // namespace hookcc
