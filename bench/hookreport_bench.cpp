// Generates a large trace (several threads, realistic nesting, a few hundred names) in the
// working directory, then times hookreport's --flat, --tree, --chrome and --svg on it and
// md5sum on the same event file. Prints records/s and each one's ratio to md5sum's
// records/s (the figures are the best of a few runs, since the machine is shared), and the
// Chrome trace's bytes per call; for --pprof the file's size and the peak memory (max RSS)
// of --flat with and without it. Last it times --check on the trace and on a damaged copy
// of it, where every other record has lost its thread number (thread 0, its other bytes
// kept), so that nearly every record is a warning: the two should take about as long.
//
//   bench_hookreport HOOKREPORT RECORDS [generate]
//
// With "generate" it only writes the trace (for checking memory use by hand on a larger
// one).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "trace_format.h"

namespace {

constexpr int kThreads = 4;
constexpr int kNames = 300;

void Generate(const std::string& dir, std::uint64_t records) {
  std::FILE* names = std::fopen((dir + "/" + trace::kNameFileName).c_str(), "wb");
  std::FILE* events = std::fopen((dir + "/" + trace::kEventFileName).c_str(), "wb");
  if (!names || !events) {
    std::perror("bench_hookreport: cannot create the trace");
    std::exit(1);
  }
  for (int i = 1; i <= kNames; ++i) {
    trace::NameSlot slot{};
    std::snprintf(slot.Name, sizeof slot.Name, "function_%03d", i);
    std::fwrite(&slot, sizeof slot, 1, names);
  }
  std::mt19937_64 rng(42);
  // A static call graph as a real program has: each function calls one to four others with
  // higher numbers (so the graph has no cycles), and one in ten also calls itself.
  std::vector<std::vector<std::uint16_t>> callees(kNames + 1);
  std::vector<bool> recursive(kNames + 1);
  for (int i = 1; i <= kNames; ++i) {
    const int n = static_cast<int>(rng() % 4) + 1;
    for (int c = 0; c < n && i + 1 <= kNames; ++c) {
      callees[static_cast<std::size_t>(i)].push_back(
          static_cast<std::uint16_t>(i + 1 + static_cast<int>(rng() % 40) % (kNames - i)));
    }
    recursive[static_cast<std::size_t>(i)] = rng() % 10 == 0;
  }
  std::vector<std::vector<std::uint16_t>> stacks(kThreads);
  std::uint32_t now = 0xFFF00000u;  // the clock wraps during the run
  std::vector<unsigned char> buf;
  buf.reserve(1 << 20);
  std::uint64_t written = 0;
  const auto put = [&](std::uint16_t index, std::int16_t thread) {
    unsigned char b[trace::kRecordSize];
    trace::EncodeRecord({index, now, thread}, b);
    buf.insert(buf.end(), b, b + sizeof b);
    if (buf.size() >= (1 << 20)) {
      std::fwrite(buf.data(), 1, buf.size(), events);
      buf.clear();
    }
    ++written;
  };
  std::uint64_t open = 0;  // frames open on all threads
  int thread = 0;
  while (written < records) {
    auto& stack = stacks[static_cast<std::size_t>(thread)];
    const std::uint64_t left = records - written;
    // Each thread runs from its own root function; calls go deeper with falling odds, and
    // near the end every stack is closed.
    bool enter = left > open + 1;
    if (enter && !stack.empty()) {
      const auto top = stack.back();
      const auto& c = callees[top];
      enter = (!c.empty() || recursive[top]) && rng() % 24 >= stack.size() + 10;
    }
    if (enter) {
      std::uint16_t index;
      if (stack.empty()) {
        index = static_cast<std::uint16_t>(thread + 1);
      } else {
        const auto top = stack.back();
        const auto& c = callees[top];
        index = recursive[top] && (c.empty() || rng() % 3 == 0) ? top : c[rng() % c.size()];
      }
      stack.push_back(index);
      ++open;
      put(index, static_cast<std::int16_t>(thread + 1));
    } else if (!stack.empty()) {
      put(stack.back(), static_cast<std::int16_t>(-(thread + 1)));
      stack.pop_back();
      --open;
    }
    if (rng() % 4 == 0) now += static_cast<std::uint32_t>(rng() % 3);  // time passes
    // A context switch now and then, and always away from a thread with nothing to do.
    if (rng() % 16 == 0 || (stack.empty() && left <= open + 1)) {
      thread = static_cast<int>(rng() % kThreads);
      if (left <= open + 1) {
        for (int t = 0; t < kThreads; ++t) {
          if (!stacks[static_cast<std::size_t>(t)].empty()) thread = t;
        }
      }
    }
  }
  std::fwrite(buf.data(), 1, buf.size(), events);
  std::fclose(events);
  std::fclose(names);
}

// A copy of the trace in `dir` where the thread of every other record is 0 (the names are
// the same).
void Damage(const std::string& from, const std::string& dir) {
  mkdir(dir.c_str(), 0777);
  for (const char* name : {trace::kNameFileName, trace::kEventFileName}) {
    std::FILE* in = std::fopen((from + "/" + name).c_str(), "rb");
    std::FILE* out = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!in || !out) {
      std::perror("bench_hookreport: cannot copy the trace");
      std::exit(1);
    }
    const bool events = std::string(name) == trace::kEventFileName;
    std::vector<unsigned char> buf(1 << 20);  // a whole number of records
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
      for (std::size_t at = trace::kRecordSize; events && at + trace::kRecordSize <= n;
           at += 2 * trace::kRecordSize) {
        trace::Kalvorn k = trace::DecodeRecord(&buf[at]);
        k.Thread = 0;
        trace::EncodeRecord(k, &buf[at]);
      }
      std::fwrite(buf.data(), 1, n, out);
    }
    std::fclose(in);
    std::fclose(out);
  }
}

// The time `command` takes; its exit status must be one of `ok` (a bit per status).
double Seconds(const std::string& command, unsigned ok = 1) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) > 31 || !(ok >> WEXITSTATUS(rc) & 1)) {
    std::fprintf(stderr, "bench_hookreport: failed: %s\n", command.c_str());
    std::exit(1);
  }
  return s;
}

double Best(const std::string& command, int runs, unsigned ok = 1) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(command, ok));
  return best;
}

// The peak resident memory of `command` (run by sh, which execs it), in MiB.
double MaxRssMiB(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string exec = "exec " + command;
    execl("/bin/sh", "sh", "-c", exec.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_hookreport: failed: %s\n", command.c_str());
    std::exit(1);
  }
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "generate")) {
    std::fprintf(stderr, "usage: bench_hookreport HOOKREPORT RECORDS [generate]\n");
    return 2;
  }
  const std::string hookreport = argv[1];
  const std::uint64_t records = std::strtoull(argv[2], nullptr, 10);
  const std::string dir = "hookreport_trace";
  mkdir(dir.c_str(), 0777);
  const std::string events = dir + "/" + trace::kEventFileName;
  struct stat st;
  if (stat(events.c_str(), &st) != 0 ||
      static_cast<std::uint64_t>(st.st_size) != records * trace::kRecordSize) {
    std::printf("generating %llu records in %s\n", static_cast<unsigned long long>(records),
                dir.c_str());
    Generate(dir, records);
  }
  if (argc == 4) return 0;
  Seconds("cat " + events + " >/dev/null");  // into the page cache for everyone alike
  const double md5 = Best("md5sum " + events + " >/dev/null", 7);
  const double base = static_cast<double>(records) / md5;
  std::printf("%-10s %8.3f s %8.1f M records/s\n", "md5sum", md5, base / 1e6);
  const struct {
    const char* label;
    std::string args;
    int runs;
  } cases[] = {
      {"--flat", "--flat " + dir + " >/dev/null", 7},
      {"--tree", "--tree " + dir + " >/dev/null", 7},
      {"--chrome", "--chrome " + dir + "/bench.json " + dir, 2},
      {"--svg", "--svg " + dir + "/bench.svg " + dir, 7},
      {"--pprof", "--pprof " + dir + "/bench.pb.gz " + dir, 7},
      {"flat+pprof", "--flat --pprof " + dir + "/bench.pb.gz " + dir + " >/dev/null", 7},
  };
  for (const auto& c : cases) {
    const double s = Best(hookreport + " " + c.args, c.runs);
    const double rate = static_cast<double>(records) / s;
    std::printf("%-10s %8.3f s %8.1f M records/s  %5.2fx md5sum\n", c.label, s, rate / 1e6,
                rate / base);
  }
  // The Chrome trace's size against the event file's (which is 16 bytes per call).
  if (stat((dir + "/bench.json").c_str(), &st) == 0 && records >= 2) {
    const double calls = static_cast<double>(records / 2);
    std::printf(
        "--chrome   %.1f bytes per call, %.2fx the event file\n",
        static_cast<double>(st.st_size) / calls,
        static_cast<double>(st.st_size) / static_cast<double>(records * trace::kRecordSize));
  }
  if (stat((dir + "/bench.pb.gz").c_str(), &st) == 0) {
    const double flat = MaxRssMiB(hookreport + " --flat " + dir + " >/dev/null");
    const double both =
        MaxRssMiB(hookreport + " --flat --pprof " + dir + "/bench.pb.gz " + dir + " >/dev/null");
    std::printf("--pprof    %llu bytes; max RSS %.1f MiB with --flat, %.1f MiB --flat alone\n",
                static_cast<unsigned long long>(st.st_size), both, flat);
  }
  std::remove((dir + "/bench.pb.gz").c_str());
  std::remove((dir + "/bench.json").c_str());
  std::remove((dir + "/bench.svg").c_str());

  // --check exits 1 on the damaged trace, after its capped warnings.
  const std::string damaged = "hookreport_damaged";
  Damage(dir, damaged);
  Seconds("cat " + damaged + "/" + trace::kEventFileName + " >/dev/null");
  const double sound = Best(hookreport + " --check " + dir + " >/dev/null", 7);
  const double bad = Best(hookreport + " --check " + damaged + " >/dev/null 2>&1", 7, 1u << 1);
  std::printf("--check    %8.3f s sound, %8.3f s damaged (every other record): %5.2fx\n", sound,
              bad, bad / sound);
  std::remove((damaged + "/" + trace::kEventFileName).c_str());
  std::remove((damaged + "/" + trace::kNameFileName).c_str());
  rmdir(damaged.c_str());
  return 0;
}
