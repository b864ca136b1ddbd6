// Throughput of hookgen against `tr -d '\r'` (and `cat`, the ceiling) on one large C
// text: every file under /usr/include concatenated, built in the working directory at
// run time. Prints MB/s, hookgen's ratio to tr measured in the same run, and hookgen's
// peak resident memory. Usage: bench_hookgen PATH_TO_HOOKGEN [ROUNDS]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Timing {
  double seconds;
  long max_rss_kb;
};

// Runs argv with stdin from `in` and stdout to /dev/null; exits on any failure.
Timing RunOnce(const std::vector<std::string>& args, const std::string& in) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd_in = open(in.c_str(), O_RDONLY);
    int fd_out = open("/dev/null", O_WRONLY);
    if (fd_in < 0 || fd_out < 0) _exit(127);
    dup2(fd_in, 0);
    dup2(fd_out, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_hookgen: %s: failed\n", args[0].c_str());
    std::exit(1);
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {s, usage.ru_maxrss};
}

// Concatenates every regular file under `root`, in sorted order, into `path`.
std::uintmax_t BuildCorpus(const std::string& root, const std::string& path) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    out << in.rdbuf();
    out.clear();
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "bench_hookgen: %s: cannot write the corpus\n", path.c_str());
    std::exit(1);
  }
  return std::filesystem::file_size(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_hookgen PATH_TO_HOOKGEN [ROUNDS]\n");
    return 2;
  }
  const std::string hookgen = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string corpus = "hookgen_corpus.c";
  const double mb = static_cast<double>(BuildCorpus("/usr/include", corpus)) / 1e6;

  // Interleaved rounds, best of each: the machine is shared and noisy.
  double best_hg = 1e30, best_tr = 1e30, best_cat = 1e30;
  long rss = 0;
  for (int i = 0; i < rounds; ++i) {
    Timing t = RunOnce({hookgen}, corpus);
    best_hg = std::min(best_hg, t.seconds);
    rss = std::max(rss, t.max_rss_kb);
    best_tr = std::min(best_tr, RunOnce({"tr", "-d", "\r"}, corpus).seconds);
    best_cat = std::min(best_cat, RunOnce({"cat"}, corpus).seconds);
  }
  std::printf("corpus: %s, %.1f MB (every file under /usr/include)\n", corpus.c_str(), mb);
  std::printf("hookgen:      %8.1f MB/s\n", mb / best_hg);
  std::printf("tr -d '\\r':   %8.1f MB/s\n", mb / best_tr);
  std::printf("cat:          %8.1f MB/s\n", mb / best_cat);
  std::printf("ratio hookgen/tr: %.2f (goal >= 1.0)\n", best_tr / best_hg);
  std::printf("ratio hookgen/cat: %.2f\n", best_cat / best_hg);
  std::printf("hookgen peak RSS: %ld KB (goal < 8192 KB)\n", rss);
  std::filesystem::remove(corpus);
  return 0;
}
