// The recorder measured from outside, on whole C programs built plain and through hookcc
// with each recorder library: 7 rounds, medians, ratios against builds run in the same
// rounds. Programs are given as LABEL=PATH; "plain" is the uninstrumented build, every other
// label a recorder ("write", "mapped"), and "uftrace" a -finstrument-functions build that is
// run under `uftrace record`. Every program runs in a fresh directory of its own.
//   percall PROGRAMS...               fib(N): ns per instrumented call against uftrace's
//   slowdown TITLE GOAL PROGRAMS...   running time against plain; GOAL for the mapped one
//   accuracy PROGRAMS...              shares of self time read back from the trace against
//                                     the known split of work (60/30/10, main 0)
//   calldense PROGRAMS... TOOLS...    an interpreter-shaped program: slowdown against plain,
//                                     unfiltered and with the filter `hookreport
//                                     --make-filter` writes, and the top-5 self-time
//                                     functions of perf (plain) beside hookreport's
//   rss BYTES PROGRAMS...             peak resident memory of a program recording a trace
//                                     of BYTES against plain (one call: 16 bytes)
// TOOLS are @NAME=VALUE: @hookcc, @hookreport, @cc, @source, @lib (the mapped recorder).
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "trace_format.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kRounds = 7;
const char* kSelf = "bench_hookrec_programs";  // the program's name, for messages

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Program {
  std::string label, path;
  fs::path dir;  // its own directory below the scratch directory
};

std::map<std::string, std::string> gTools;  // @NAME=VALUE arguments

std::vector<Program> ParsePrograms(int argc, char** argv, int first) {
  std::vector<Program> out;
  for (int i = first; i < argc; ++i) {
    const char* eq = strchr(argv[i], '=');
    if (argv[i][0] == '@' && eq) {
      gTools[std::string(argv[i] + 1, static_cast<std::size_t>(eq - argv[i] - 1))] = eq + 1;
      continue;
    }
    if (!eq) {
      fprintf(stderr, "%s: %s: expected LABEL=PATH\n", kSelf, argv[i]);
      exit(2);
    }
    out.push_back({std::string(argv[i], static_cast<std::size_t>(eq - argv[i])), eq + 1, {}});
  }
  if (out.empty() || out[0].label != "plain") {
    fprintf(stderr, "%s: the first program must be plain=PATH\n", kSelf);
    exit(2);
  }
  return out;
}

// A fresh directory below the current one with a subdirectory per program, removed at exit.
struct ScratchDir {
  fs::path path;
  explicit ScratchDir(std::vector<Program>& programs) {
    char tmpl[] = "hookrec-programs-XXXXXX";
    if (!mkdtemp(tmpl)) {
      perror("bench_hookrec_programs: mkdtemp");
      exit(1);
    }
    path = fs::absolute(tmpl);
    for (Program& p : programs) {
      p.dir = path / p.label;
      fs::create_directory(p.dir);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunResult {
  double seconds = 0;
  int status = 0;       // exit status, or 128 + signal, or 127 when it could not start
  long max_rss_kb = 0;  // peak resident memory
  std::string out, err;
};

// Runs argv in dir, with env (NAME=VALUE) added to the environment; its wall-clock
// seconds, stdout, stderr and peak resident memory.
RunResult Run(const std::vector<std::string>& args, const fs::path& dir,
              const std::vector<std::string>& env = {}) {
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  const std::string err_path = (dir / ".stderr").string();
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  RunResult r;
  pid_t pid;
  const auto t0 = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
    close(out[0]);
    close(out[1]);
    posix_spawn_file_actions_destroy(&fa);
    r.status = 127;
    r.err = args[0] + ": cannot run";
    return r;
  }
  close(out[1]);
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
  close(out[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.max_rss_kb = ru.ru_maxrss;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.err = ReadAll(err_path);
  unlink(err_path.c_str());
  posix_spawn_file_actions_destroy(&fa);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The program's command line: uftrace's build runs under `uftrace record`.
std::vector<std::string> Command(const Program& p, const std::vector<std::string>& args) {
  std::vector<std::string> cmd;
  if (p.label == "uftrace") cmd = {"uftrace", "record", "-d", "uftrace.data"};
  cmd.push_back(p.path);
  cmd.insert(cmd.end(), args.begin(), args.end());
  return cmd;
}

// Runs the program and removes what it left in its directory; exits on a failure.
RunResult RunProgram(const Program& p, const std::vector<std::string>& args) {
  RunResult r = Run(Command(p, args), p.dir);
  if (r.status != 0) {
    fprintf(stderr, "%s: %s: exit status %d: %s\n", kSelf, p.path.c_str(), r.status, r.err.c_str());
    exit(1);
  }
  return r;
}

void Clean(const Program& p) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(p.dir, ec)) fs::remove_all(e.path(), ec);
}

std::string FirstLine(const std::string& s) {
  std::string line = s.substr(0, s.find('\n'));
  return line.empty() ? "no message" : line;
}

// ---- reading a trace through the format header ------------------------------------------

struct Trace {
  std::vector<std::string> names;         // index i at names[i - 1]
  std::map<unsigned, std::int64_t> self;  // index -> self milliseconds
  std::int64_t total = 0;                 // milliseconds inside any function
  std::uint64_t records = 0, padding = 0, damaged = 0;
};

// Self time per function: each record's distance in time from its thread's previous record
// goes to the function on top of that thread's stack. Times are unwrapped per thread (the
// previous time plus the signed 32-bit difference; a thread's first record against the
// time of the record read last). All-zero records are padding and skipped.
Trace ReadTrace(const fs::path& dir) {
  Trace t;
  const std::string names = ReadAll(dir / trace::kNameFileName);
  for (std::size_t off = 0; off + trace::kSlotSize <= names.size(); off += trace::kSlotSize)
    t.names.emplace_back(names.data() + off, strnlen(names.data() + off, trace::kSlotSize));
  const std::string events = ReadAll(dir / trace::kEventFileName);
  struct Thread {
    std::int64_t time;
    std::uint32_t raw;
    std::vector<unsigned> stack;
  };
  std::map<int, Thread> threads;
  std::int64_t latest = 0;
  std::uint32_t latest_raw = 0;
  bool any = false;
  for (std::size_t off = 0; off + trace::kRecordSize <= events.size(); off += trace::kRecordSize) {
    const auto* p = reinterpret_cast<const unsigned char*>(events.data() + off);
    if (std::all_of(p, p + trace::kRecordSize, [](unsigned char b) { return b == 0; })) {
      ++t.padding;
      continue;
    }
    const trace::Kalvorn k = trace::DecodeRecord(p);
    if (k.Thread == 0) {
      ++t.damaged;
      continue;
    }
    ++t.records;
    const int id = k.Thread > 0 ? k.Thread : -k.Thread;
    auto it = threads.find(id);
    if (it == threads.end()) {
      const std::int64_t start =
          any ? latest + static_cast<std::int32_t>(k.Time - latest_raw) : k.Time;
      it = threads.emplace(id, Thread{start, k.Time, {}}).first;
    }
    Thread& th = it->second;
    const std::int64_t now = th.time + static_cast<std::int32_t>(k.Time - th.raw);
    if (!th.stack.empty()) {
      t.self[th.stack.back()] += now - th.time;
      t.total += now - th.time;
    }
    th.time = now;
    th.raw = k.Time;
    latest = now;
    latest_raw = k.Time;
    any = true;
    if (k.Thread > 0) {
      th.stack.push_back(k.Index);
    } else if (!th.stack.empty() && th.stack.back() == k.Index) {
      th.stack.pop_back();
    } else {
      ++t.damaged;
    }
  }
  return t;
}

// Records in the trace the program left, padding not counted.
std::uint64_t CountRecords(const fs::path& dir) {
  return ReadTrace(dir).records;
}

// stdout of a command run in the current directory; empty when it fails or cannot run.
std::string Capture(const std::vector<std::string>& args) {
  const RunResult r = Run(args, fs::current_path());
  return r.status == 0 ? r.out : std::string();
}

// The calls of fn (or of its compiler-made copies, fn.part.0 and the like) in fn's own
// machine code, from objdump; -1 without objdump.
int SelfCallSites(const std::string& path, const std::string& fn) {
  const std::string text = Capture({"objdump", "-d", "--no-show-raw-insn", path});
  if (text.empty()) return -1;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  int sites = 0;
  const std::string head = "<" + fn;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == ':' && line.find(" <") != std::string::npos) {
      const std::size_t at = line.find(head);
      inside = at != std::string::npos &&
               (line[at + head.size()] == '>' || line[at + head.size()] == '.');
      continue;
    }
    if (inside && line.find("call") != std::string::npos &&
        (line.find(head + ">") != std::string::npos || line.find(head + ".") != std::string::npos))
      ++sites;
  }
  return sites;
}

// ---- percall ----------------------------------------------------------------------------

unsigned long FibCalls(unsigned n) {
  unsigned long a = 1, b = 1;  // calls of fib(0), fib(1)
  for (unsigned i = 2; i <= n; ++i) {
    const unsigned long c = a + b + 1;
    a = b;
    b = c;
  }
  return n == 0 ? a : b;
}

int PerCall(std::vector<Program> programs) {
  ScratchDir scratch(programs);
  const unsigned kTop = 30, kBase = 2;  // fib(2): the start-up cost of each build
  const Program& plain = programs[0];
  printf(
      "per call: fib(N) plain, through hookcc with each recorder, and built with "
      "-finstrument-functions under `uftrace record`; %d rounds, medians;\n"
      "  ns per call = (instrumented - plain) / calls, each build's start-up (fib(%u)) "
      "subtracted\n",
      kRounds, kBase);
  printf("  cores online: %u\n", std::thread::hardware_concurrency());
  // N per build: fib(30), or less where one run would take more than about 1.5 s: judged
  // from runs of growing N until one takes 0.2 s, its output checked against plain's.
  std::vector<unsigned> n(programs.size(), kTop);
  std::vector<bool> usable(programs.size(), true);
  for (std::size_t i = 1; i < programs.size(); ++i) {
    const Program& p = programs[i];
    for (unsigned probe = 20;; probe += 2) {
      const std::string arg = std::to_string(probe);
      const RunResult r = Run(Command(p, {arg}), p.dir);
      Clean(p);
      if (r.status != 0 || r.out != RunProgram(plain, {arg}).out) {
        printf("  %s: cannot record here (%s), left out\n", p.label.c_str(),
               r.status != 0 ? FirstLine(r.err).c_str() : "its output differs from plain's");
        usable[i] = false;
        break;
      }
      if (r.seconds < 0.2 && probe < kTop) continue;
      while (n[i] > probe && r.seconds * FibCalls(n[i]) / FibCalls(probe) > 1.5) --n[i];
      break;
    }
  }
  // Rounds: plain at every N in use and at the base, then every build at its N (its output
  // checked against plain's) and at the base.
  std::map<unsigned, std::vector<double>> plain_at;
  std::map<unsigned, std::string> want;
  plain_at[kTop], plain_at[kBase];
  for (std::size_t i = 1; i < programs.size(); ++i)
    if (usable[i]) plain_at[n[i]];
  std::vector<std::vector<double>> top(programs.size()), base(programs.size());
  std::vector<std::uint64_t> recorded(programs.size(), 0);
  for (int r = 0; r < kRounds; ++r) {
    for (auto& [at, v] : plain_at) {
      const RunResult res = RunProgram(plain, {std::to_string(at)});
      v.push_back(res.seconds);
      want[at] = res.out;
    }
    for (std::size_t i = 1; i < programs.size(); ++i) {
      if (!usable[i]) continue;
      const RunResult res = RunProgram(programs[i], {std::to_string(n[i])});
      if (r == 0 && programs[i].label != "uftrace") recorded[i] = CountRecords(programs[i].dir) / 2;
      Clean(programs[i]);
      if (res.out != want[n[i]]) {
        fprintf(stderr, "%s: %s: its output differs from plain's\n", kSelf,
                programs[i].label.c_str());
        return 1;
      }
      top[i].push_back(res.seconds);
      base[i].push_back(RunProgram(programs[i], {std::to_string(kBase)}).seconds);
      Clean(programs[i]);
    }
  }
  // Every build must make the same calls, or plain is no baseline: fib's own count, the
  // calls the trace holds, and the calls of fib in its machine code (2 when the compiler
  // made neither a loop nor an inlined copy of either recursive call).
  printf(
      "  calls each build made (counted by fib / recorded in the trace / calls of fib in "
      "fib's machine code):\n");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (i > 0 && !usable[i]) continue;
    const unsigned at = i == 0 ? kTop : n[i];
    const std::string counted = want[at].substr(0, want[at].find(" fib"));
    std::string rec = "-";
    if (i > 0 && programs[i].label != "uftrace") rec = std::to_string(recorded[i]);
    const int sites = SelfCallSites(programs[i].path, "fib");
    printf("    %-8s fib(%u): %s / %s / %s\n", (programs[i].label + ":").c_str(), at,
           counted.c_str(), rec.c_str(), sites < 0 ? "no objdump" : std::to_string(sites).c_str());
  }
  const double plain_base = Median(plain_at[kBase]);
  printf("  %-8s fib(%u) %8.4f s  %7.1f ns per call\n", "plain:", kTop, Median(plain_at[kTop]),
         (Median(plain_at[kTop]) - plain_base) / (FibCalls(kTop) - FibCalls(kBase)) * 1e9);
  std::map<std::string, double> ns;
  for (std::size_t i = 1; i < programs.size(); ++i) {
    if (!usable[i]) continue;
    const double inst = Median(top[i]) - Median(base[i]);
    const double bare = Median(plain_at[n[i]]) - plain_base;
    ns[programs[i].label] = (inst - bare) / (FibCalls(n[i]) - FibCalls(kBase)) * 1e9;
    printf("  %-8s fib(%u) %8.4f s  %7.1f ns per call  (start-up %.4f s)\n",
           (programs[i].label + ":").c_str(), n[i], Median(top[i]), ns[programs[i].label],
           Median(base[i]));
  }
  if (!ns.count("uftrace")) {
    printf("  no uftrace figure: no ratio against it\n");
    return 0;
  }
  for (const auto& [label, v] : ns)
    if (label != "uftrace")
      printf("  ratio %s/uftrace per call: %.3f%s\n", label.c_str(), v / ns["uftrace"],
             label == "mapped" ? " (goal <= 0.4)" : "");
  if (!ns.count("mapped")) printf("  (no mapped recorder in this build)\n");
  return 0;
}

// ---- slowdown ---------------------------------------------------------------------------

// Whether every program printed what the plain one (the first) printed; says which did not.
bool OutputsAgree(const std::vector<Program>& programs, const std::vector<std::string>& out) {
  for (std::size_t i = 1; i < programs.size(); ++i)
    if (out[i] != out[0]) {
      fprintf(stderr, "%s: %s and plain disagree: %s vs %s\n", kSelf, programs[i].label.c_str(),
              out[i].c_str(), out[0].c_str());
      return false;
    }
  return true;
}

int Slowdown(const char* title, double goal, std::vector<Program> programs) {
  ScratchDir scratch(programs);
  std::vector<std::vector<double>> t(programs.size());
  std::vector<std::string> out(programs.size());
  for (int r = 0; r < kRounds; ++r)
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const RunResult res = RunProgram(programs[i], {});
      t[i].push_back(res.seconds);
      out[i] = res.out;
    }
  if (!OutputsAgree(programs, out)) return 1;
  const double plain = Median(t[0]);
  printf("slowdown: %s, %d rounds, medians\n", title, kRounds);
  printf("  %-8s %8.3f s\n", "plain:", plain);
  for (std::size_t i = 1; i < programs.size(); ++i) {
    const double m = Median(t[i]);
    const std::uint64_t records = CountRecords(programs[i].dir);
    char goal_text[40] = "";
    if (programs[i].label == "mapped")
      snprintf(goal_text, sizeof goal_text, " (goal <= %gx)", goal);
    printf("  %-8s %8.3f s  %6.2fx plain  %llu records, %.2f M instrumented calls/s%s\n",
           (programs[i].label + ":").c_str(), m, m / plain,
           static_cast<unsigned long long>(records), records / 2.0 / m / 1e6, goal_text);
  }
  return 0;
}

// ---- accuracy ---------------------------------------------------------------------------

int Accuracy(std::vector<Program> programs) {
  ScratchDir scratch(programs);
  struct Truth {
    const char* name;
    double share;
  };
  const Truth truth[] = {{"heavy", 60}, {"medium", 30}, {"light", 10}, {"main", 0}};
  constexpr int kFunctions = 4;
  printf(
      "accuracy: heavy/medium/light do 60/30/10%% of the work (half in many calls of about "
      "2 us, half in one long call), main none;\n"
      "  shares of self time read back from the trace, %d rounds, medians\n",
      kRounds);
  std::vector<double> plain_s;
  for (int r = 0; r < kRounds; ++r) plain_s.push_back(RunProgram(programs[0], {}).seconds);
  printf("  %-8s %6.3f s\n", "plain:", Median(plain_s));
  for (std::size_t i = 1; i < programs.size(); ++i) {
    const Program& p = programs[i];
    std::vector<double> share[kFunctions], secs;
    std::uint64_t damaged = 0;
    for (int r = 0; r < kRounds; ++r) {
      secs.push_back(RunProgram(p, {}).seconds);
      const Trace t = ReadTrace(p.dir);
      damaged += t.damaged;
      for (int f = 0; f < kFunctions; ++f) {
        std::int64_t ms = 0;
        for (std::size_t k = 0; k < t.names.size(); ++k)
          if (t.names[k] == truth[f].name && t.self.count(k + 1)) ms = t.self.at(k + 1);
        share[f].push_back(t.total > 0 ? 100.0 * ms / t.total : 0);
      }
      Clean(p);
    }
    double worst = 0;
    printf("  %-8s %6.3f s ", (p.label + ":").c_str(), Median(secs));
    for (int f = 0; f < kFunctions; ++f) {
      const double m = Median(share[f]);
      worst = std::max(worst, std::fabs(m - truth[f].share));
      printf(" %s %5.1f%%", truth[f].name, m);
    }
    printf("  (worst miss %.1f points)", worst);
    if (damaged) printf("  %llu damaged records", static_cast<unsigned long long>(damaged));
    printf("%s\n", p.label == "mapped" ? "  goal: each within 2 points, main <= 2%" : "");
  }
  return 0;
}

// ---- calldense -----------------------------------------------------------------------

std::string Tool(const char* name) {
  auto it = gTools.find(name);
  return it == gTools.end() ? std::string() : it->second;
}

struct Share {
  std::string name;
  double percent;
};

// The first n rows, each row's figure (in `percent`) made a share of all rows' sum.
std::vector<Share> TopShares(std::vector<Share> rows, std::size_t n) {
  double total = 0;
  for (const Share& r : rows) total += r.percent;
  for (Share& r : rows) r.percent = total > 0 ? 100 * r.percent / total : 0;
  if (rows.size() > n) rows.resize(n);
  return rows;
}

// The first n rows of hookreport's flat profile of the trace in dir, by self time, as
// shares of the self time of all functions; empty when hookreport fails.
std::vector<Share> HookreportTop(const fs::path& dir, std::size_t n) {
  const std::string text = Capture({Tool("hookreport"), "--flat", "--sort", "self", dir.string()});
  std::istringstream in(text);
  std::string line;
  std::vector<Share> rows;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> w;
    for (std::string x; f >> x;) w.push_back(x);
    // %time self total calls self/call total/call name, each per-call cell a mean and its
    // unit ("37.0 ns"), or one word ("0") when there are no calls to take it from.
    const auto number = [&](std::size_t i) {
      return w[i].find_first_not_of("0123456789.") == std::string::npos;
    };
    if (w.size() < 7 || !number(0) || !number(1) || !number(2) || !number(3)) continue;
    rows.push_back({w.back(), atof(w[1].c_str())});
  }
  return TopShares(std::move(rows), n);
}

// The first n functions of the program by perf's self time, as shares of the samples in
// the functions named (those the trace names: the program's own, not the C start-up's);
// empty without perf or when it cannot sample here.
std::vector<Share> PerfTop(const Program& p, const std::vector<std::string>& args,
                           const std::vector<std::string>& names, std::size_t n) {
  const std::string data = (p.dir / "perf.data").string();
  std::vector<std::string> cmd = {"perf", "record", "-q", "-o", data, "--", p.path};
  cmd.insert(cmd.end(), args.begin(), args.end());
  if (Run(cmd, p.dir).status != 0) return {};
  const std::string dso = fs::path(p.path).filename().string();
  const std::string text = Capture({"perf", "report", "-i", data, "--stdio", "--no-children", "-s",
                                    "sym", "-q", "--dsos", dso, "--percentage", "relative"});
  std::istringstream in(text);
  std::string line;
  std::vector<Share> rows;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string pct, kind, name;
    if (!(f >> pct >> kind >> name) || pct.empty() || pct.back() != '%') continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    rows.push_back({name, atof(pct.c_str())});
  }
  return TopShares(std::move(rows), n);
}

// Builds the program from source with the filter through hookcc, linked against the
// mapped recorder, into path. The failure's first line, or empty on success.
std::string BuildFiltered(const fs::path& filter, const fs::path& path) {
  const fs::path obj = path.string() + ".o";
  RunResult r =
      Run({Tool("hookcc"), Tool("cc"), "-O2", "-g", "-c", Tool("source"), "-o", obj.string()},
          path.parent_path(), {"HOOKCC_FILTER=" + filter.string()});
  if (r.status != 0) return "hookcc: " + FirstLine(r.err);
  const std::string lib = Tool("lib");
  r = Run({Tool("cc"), obj.string(), "-o", path.string(), lib,
           "-Wl,-rpath," + fs::path(lib).parent_path().string()},
          path.parent_path());
  return r.status != 0 ? "link: " + FirstLine(r.err) : std::string();
}

int CallDense(std::vector<Program> programs) {
  ScratchDir scratch(programs);
  const Program plain = programs[0];  // a copy: the filtered build is added to programs
  printf(
      "call-dense: an interpreter-shaped program (a bytecode loop dispatching to tiny helpers, "
      "beside hashing,\n  sorting with a comparator and string building), %d rounds, "
      "medians\n",
      kRounds);
  // One run of each recorded build first: its calls, and the profile a filter is made from.
  std::map<std::string, std::vector<Share>> top;
  std::map<std::string, std::uint64_t> calls;
  std::vector<std::string> names;  // the program's functions, as the trace names them
  auto profile = [&](const Program& p) {
    RunProgram(p, {});
    const Trace t = ReadTrace(p.dir);
    calls[p.label] = t.records / 2;
    if (names.empty()) names = t.names;
    top[p.label] = HookreportTop(p.dir, 5);
  };
  for (std::size_t i = 1; i < programs.size(); ++i) profile(programs[i]);
  // The filtered build: the filter `hookreport --make-filter` writes from the mapped
  // build's trace, then a build through hookcc with HOOKCC_FILTER.
  std::string no_filter;
  const auto mapped = std::find_if(programs.begin(), programs.end(),
                                   [](const Program& p) { return p.label == "mapped"; });
  if (mapped == programs.end()) {
    no_filter = "no mapped recorder in this build";
  } else if (Tool("hookcc").empty() || Tool("hookreport").empty()) {
    no_filter = "no hookcc or hookreport in this build";
  } else if (Capture({Tool("hookreport"), "--help"}).find("--make-filter") == std::string::npos) {
    no_filter = "this tree's hookreport has no --make-filter";
  } else if (Capture({Tool("hookcc"), "--help"}).find("HOOKCC_FILTER") == std::string::npos) {
    no_filter = "this tree's hookcc has no HOOKCC_FILTER";
  } else {
    RunProgram(*mapped, {});
    const fs::path filter = scratch.path / "calldense.filter";
    const RunResult made = Run(
        {Tool("hookreport"), "--make-filter", filter.string(), mapped->dir.string()}, scratch.path);
    Clean(*mapped);
    if (made.status != 0) {
      no_filter = "hookreport --make-filter failed: " + FirstLine(made.err);
    } else {
      printf("  filter: %s\n", FirstLine(made.err).c_str());
      Program f{"filtered", (scratch.path / "calldense_filtered").string(),
                scratch.path / "filtered"};
      fs::create_directory(f.dir);
      no_filter = BuildFiltered(filter, f.path);
      if (no_filter.empty()) {
        programs.push_back(f);
        profile(programs.back());
      }
    }
  }
  for (const Program& p : programs) Clean(p);
  std::vector<std::vector<double>> t(programs.size());
  std::vector<std::string> out(programs.size());
  for (int r = 0; r < kRounds; ++r)
    for (std::size_t j = 0; j < programs.size(); ++j) {
      const std::size_t i = r % 2 ? programs.size() - 1 - j : j;
      const RunResult res = RunProgram(programs[i], {});
      Clean(programs[i]);
      t[i].push_back(res.seconds);
      out[i] = res.out;
    }
  if (!OutputsAgree(programs, out)) return 1;
  const double base = Median(t[0]);
  printf("  %-10s %7.3f s\n", "plain:", base);
  for (std::size_t i = 1; i < programs.size(); ++i) {
    const double m = Median(t[i]);
    const std::string& l = programs[i].label;
    printf(
        "  %-10s %7.3f s  %6.2fx plain  %llu calls (%.0f M calls per second of plain's time)%s\n",
        (l + ":").c_str(), m, m / base, static_cast<unsigned long long>(calls[l]),
        calls[l] / base / 1e6, l == "filtered" ? "  (goal <= 1.5x)" : "");
  }
  if (!no_filter.empty())
    printf("  filtered:  not built: %s (goal with the filter <= 1.5x)\n", no_filter.c_str());
  // perf on plain beside hookreport on the recorded builds.
  const std::vector<Share> perf = PerfTop(plain, {}, names, 5);
  Clean(plain);
  if (perf.empty()) {
    printf("  top-5 self time: no perf here (or it cannot sample): hookreport's alone\n");
  }
  std::vector<std::string> columns = {"perf, plain"};
  std::vector<std::vector<Share>> tables = {perf};
  for (std::size_t i = 1; i < programs.size(); ++i) {
    columns.push_back("hookreport, " + programs[i].label);
    tables.push_back(top[programs[i].label]);
  }
  printf("  top-5 self time among the program's functions:\n   ");
  for (const auto& c : columns) printf(" %-30s", c.c_str());
  printf("\n");
  for (std::size_t row = 0; row < 5; ++row) {
    printf("   ");
    for (const auto& tab : tables) {
      char cell[64] = "";
      if (row < tab.size())
        snprintf(cell, sizeof cell, "%-22s %5.1f%%", tab[row].name.c_str(), tab[row].percent);
      printf(" %-30s", cell);
    }
    printf("\n");
  }
  if (perf.empty()) return 0;
  for (std::size_t i = 1; i < tables.size(); ++i) {
    int common = 0;
    double worst = 0;
    for (const Share& a : perf)
      for (const Share& b : tables[i])
        if (a.name == b.name) {
          ++common;
          worst = std::max(worst, std::fabs(a.percent - b.percent));
        }
    printf("  %s against perf: %d of 5 in common, shares of those within %.1f points%s\n",
           programs[i].label.c_str(), common, worst,
           programs[i].label == "filtered" ? " (goal >= 4 of 5, within 3 points)" : "");
  }
  return 0;
}

// ---- rss --------------------------------------------------------------------------------

int Rss(std::uint64_t bytes, std::vector<Program> programs) {
  ScratchDir scratch(programs);
  const std::string calls = std::to_string(bytes / (2 * trace::kRecordSize));
  std::vector<std::vector<double>> rss(programs.size()), secs(programs.size());
  std::vector<std::uintmax_t> trace_bytes(programs.size(), 0);
  for (int r = 0; r < kRounds; ++r)
    for (std::size_t j = 0; j < programs.size(); ++j) {
      const std::size_t i = r % 2 ? programs.size() - 1 - j : j;
      const RunResult res = RunProgram(programs[i], {calls});
      std::error_code ec;
      const auto size = fs::file_size(programs[i].dir / trace::kEventFileName, ec);
      trace_bytes[i] = ec ? 0 : size;
      Clean(programs[i]);
      rss[i].push_back(res.max_rss_kb / 1024.0);
      secs[i].push_back(res.seconds);
    }
  printf(
      "peak resident memory: %s calls of one short function (a trace of %.2f GB), %d rounds, "
      "medians\n",
      calls.c_str(), bytes / 1e9, kRounds);
  const double base = Median(rss[0]);
  printf("  %-8s %8.1f MiB  %6.3f s\n", "plain:", base, Median(secs[0]));
  for (std::size_t i = 1; i < programs.size(); ++i)
    printf("  %-8s %8.1f MiB  %6.3f s  plain + %.1f MiB%s  (trace %.2f GB)\n",
           (programs[i].label + ":").c_str(), Median(rss[i]), Median(secs[i]),
           Median(rss[i]) - base, programs[i].label == "mapped" ? " (goal <= plain + 128 MiB)" : "",
           trace_bytes[i] / 1e9);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && argv[0][0]) kSelf = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "percall") return PerCall(ParsePrograms(argc, argv, 2));
  if (mode == "slowdown" && argc > 4)
    return Slowdown(argv[2], atof(argv[3]), ParsePrograms(argc, argv, 4));
  if (mode == "accuracy") return Accuracy(ParsePrograms(argc, argv, 2));
  if (mode == "calldense") return CallDense(ParsePrograms(argc, argv, 2));
  if (mode == "rss" && argc > 3)
    return Rss(strtoull(argv[2], nullptr, 10), ParsePrograms(argc, argv, 3));
  fprintf(stderr,
          "%s: usage: %s percall|slowdown TITLE GOAL|accuracy|calldense|rss BYTES LABEL=PATH...\n",
          kSelf, kSelf);
  return 2;
}
