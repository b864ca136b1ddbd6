// Overhead on a real workload: runs the plain and the instrumented build of
// hookrec_workload.c alternately, 7 rounds each in a fresh directory, and prints the
// slowdown factor and the instrumented calls per second.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Spawns two programs in turn, times each run and reports the median times and their ratio. main
// makes and enters a temporary directory first, so relative program paths are resolved from inside
// it. Run captures a child's output through a pipe; the last two texts must match before Median's
// figures are printed, and the call count is parsed from the plain one.
extern char** environ;

namespace {

// Runs prog in the current directory; its seconds and its stdout.
double Run(const char* prog, std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  char* argv[] = {const_cast<char*>(prog), nullptr};
  pid_t pid;
  const auto t0 = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, prog, &fa, nullptr, argv, environ) != 0) {
    fprintf(stderr, "bench_hookrec_workload: %s: cannot run\n", prog);
    exit(1);
  }
  // The parent must drop its write end, or the read below would never see end of file.
  close(fds[1]);
  out.clear();
  char buf[256];
  // Drains the pipe before waitpid, since a child that filled it would block and never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench_hookrec_workload: %s: failed\n", prog);
    exit(1);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

// v must not be empty; with the 7 rounds run here, the sorted element at index 3 is taken.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "bench_hookrec_workload: usage: bench_hookrec_workload PLAIN INSTRUMENTED\n");
    return 2;
  }
  char tmpl[] = "hookrec-workload-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  std::vector<double> plain, instr;
  std::string out_plain, out_instr;
  for (int r = 0; r < 7; ++r) {
    plain.push_back(Run(argv[1], out_plain));
    instr.push_back(Run(argv[2], out_instr));
  }
  if (out_plain != out_instr) {
    fprintf(stderr, "bench_hookrec_workload: the two builds disagree: %s vs %s\n",
            out_plain.c_str(), out_instr.c_str());
    return 1;
  }
  // Skips the 6 characters of "calls "; atof stops at the next space, so "calls 524288 checksum
  // ..." gives 524288.
  const double calls = atof(out_plain.c_str() + 6);
  const double p = Median(plain), i = Median(instr);
  std::error_code ec;
  const auto records = std::filesystem::file_size("KALVORN.DBX", ec) / 8;
  printf("workload: binary recursion, %.0f calls per run, 7 rounds, medians\n", calls);
  printf("  plain:        %7.3f s  (%.0f ns per call)\n", p, p / calls * 1e9);
  printf("  instrumented: %7.3f s  (%llu records in the trace)\n", i,
         static_cast<unsigned long long>(records));
  printf("  slowdown: %.2fx   instrumented calls per second: %.0f\n", i / p, calls / i);
  // tmpl is a relative name, so it resolves only from the parent directory.
  chdir("..");
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
