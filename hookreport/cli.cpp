// The program: the steps of a run in order, each in its own unit (options.h, input.h,
// report.h, output.h); this file only runs them and turns their failures into messages and
// exit statuses.
#include "cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "diff.h"
#include "grouped.h"
#include "input.h"
#include "live.h"
#include "operands.h"
#include "options.h"
#include "report.h"
#include "standard_fds.h"
#include "summary.h"
#include "trace_format.h"

namespace hookreport {

namespace {

int UsageError(const std::string& what, bool try_help = true) {
  // One line, like every other error; one that names what was meant needs no pointer to
  // --help.
  std::fprintf(stderr, "hookreport: %s%s\n", what.c_str(),
               try_help ? " (try 'hookreport --help')" : "");
  return 2;
}

int FileError(const std::string& file, int err) {
  std::fprintf(stderr, "hookreport: %s: %s\n", file.c_str(), InputError(err).c_str());
  return 2;
}

// The outputs asked for: stdout, or files that appear only once complete.
class Outputs {
 public:
  Output* Make(const std::string& path) {
    outs_.push_back(path.empty() ? std::make_unique<Output>(STDOUT_FILENO, "stdout")
                                 : std::make_unique<Output>(path));
    return outs_.back().get();
  }
  // The first output that could not be opened, or null.
  const Output* Failed() const {
    for (const auto& o : outs_) {
      if (!o->ok()) return o.get();
    }
    return nullptr;
  }
  // Commits every output; 0, or 2 after reporting each failure.
  int CommitAll() {
    int status = 0;
    for (const auto& o : outs_) {
      if (!o->Commit()) {
        std::fprintf(stderr, "hookreport: %s\n", o->error().c_str());
        status = 2;
      }
    }
    return status;
  }

 private:
  std::vector<std::unique_ptr<Output>> outs_;
};

// No report is written over its own input, nor two reports into one file: "" or the
// message.
std::string CheckTargets(const Options& o, const std::vector<const InputFile*>& inputs) {
  std::vector<NamedFile> targets;
  if (o.text != TextReport::kNone) targets.push_back({o.output});
  // (--make-filter F --filter F rewrites F: the filter given is read before anything is
  // written, so it is no input here.)
  for (const std::string* f : {&o.chrome, &o.speedscope, &o.svg, &o.pprof, &o.make_filter}) {
    if (!f->empty()) targets.push_back({*f});
  }
  std::vector<NamedFile> in;
  for (const InputFile* f : inputs) in.push_back({f->path(), f->fd()});
  return CheckOutputs(targets, in);
}

ReportSettings MakeSettings(const Options& o, const std::string& title, Outputs& outs) {
  ReportSettings s;
  s.text = o.text;
  s.threads = o.threads;
  s.processes = o.processes;
  s.depth = o.depth;
  s.table = o.table;
  s.function = o.function;
  s.focus = o.focus;
  s.exclude = o.exclude;
  if (o.text != TextReport::kNone) s.text_out = outs.Make(o.output);
  s.title = title;
  if (!o.chrome.empty()) {
    s.chrome = outs.Make(o.chrome);
    // Its spill file lies beside the file it replaces; a stream gets one in $TMPDIR.
    s.chrome_path = s.chrome->replaced_path();
  }
  if (!o.speedscope.empty()) {
    s.speedscope = outs.Make(o.speedscope);
    // Its temporary file lies beside the file it replaces; a stream gets one in $TMPDIR.
    s.speedscope_path = s.speedscope->replaced_path();
  }
  if (!o.svg.empty()) s.svg = outs.Make(o.svg);
  if (!o.pprof.empty()) s.pprof = outs.Make(o.pprof);
  if (!o.make_filter.empty()) s.make_filter = outs.Make(o.make_filter);
  s.criteria = o.criteria;
  s.merge_threads = o.merge_threads;
  return s;
}

// --filter: the filter to merge, read and checked before anything else; 0 or the exit
// status after saying what is wrong.
int ReadGivenFilter(const std::string& path, GivenFilter* given) {
  InputFile file(path);
  if (int err = file.Open()) return FileError(path, err);
  std::vector<unsigned char> buf(1 << 16);
  if (int err = file.ReadAll(buf, [&](const unsigned char* p, std::size_t n) {
        given->text.append(reinterpret_cast<const char*>(p), n);
      })) {
    return FileError(path, err);
  }
  given->name = path;
  int line = 0;
  if (!ParseFilter(given->text, &given->rules, &line)) {
    std::fprintf(stderr, "hookreport: %s:%d: expected 'include GLOB' or 'exclude GLOB'\n",
                 path.c_str(), line);
    return 2;
  }
  return 0;
}

// One trace being read: its files, its progress bar and its warnings. A trace that cannot
// be opened or read is reported (failed) and left out; the others are still read.
struct TraceRun {
  TraceRun(const TraceFiles& f)
      : files(f),
        events(f.events),
        names(f.names),
        progress(f.events, 0),
        diag([this](const std::string& line) {
          progress.Clear();
          std::fprintf(stderr, "%s\n", line.c_str());
        }) {}
  TraceFiles files;
  InputFile events, names;
  Progress progress;
  Diagnostics diag;
  std::string live;                        // "" or who still records it
  std::unique_ptr<LiveSnapshot> snapshot;  // for a live trace: what of it is complete
  Report::Trace* trace = nullptr;
  bool failed = false;
};

// The traces of a run: every operand resolved and every trace's files opened. Each
// failure is reported; `status` is 2 after one.
struct Run {
  std::vector<std::unique_ptr<TraceRun>> traces;
  bool processes = false;
  std::string title;  // the run's name in the viewer files
  int status = 0;
  std::vector<const InputFile*> inputs() const {
    std::vector<const InputFile*> in;
    for (const auto& t : traces) {
      in.push_back(&t->events);
      in.push_back(&t->names);
    }
    return in;
  }
};

// Opens a trace's two files, the event file first; false after saying what went wrong. A
// name file that does not exist is left closed: the trace is read without names.
bool OpenTrace(TraceRun& t, const LockTable& locks) {
  if (int err = t.events.Open()) return FileError(t.events.path(), err), false;
  if (int err = t.names.Open(); err && err != ENOENT) return FileError(t.names.path(), err), false;
  t.progress = Progress(t.events.path(), t.events.size());
  // A trace still being recorded: its holder named, and what of it is complete taken
  // before its names are read, so that every record taken has its name.
  if (const int holder = locks.Holder(t.events.fd()); holder != 0) {
    t.live = holder > 0 ? "process " + std::to_string(holder) : "another process";
    t.snapshot = std::make_unique<LiveSnapshot>();
    if (int err = t.snapshot->Take(t.events.fd())) return FileError(t.events.path(), err), false;
  }
  return true;
}

// The operands naming this run's traces: "." (o.dir) when none was given.
std::vector<std::string> RunOperands(const Options& o) {
  return o.operands.empty() ? std::vector<std::string>{o.dir} : o.operands;
}

// The traces that `operands` name (or, with --events or --names, the one trace they name),
// opened; `locks` tells which are still being recorded.
Run OpenRun(const Options& o, const std::vector<std::string>& operands, bool files_given,
            const LockTable& locks) {
  Run run;
  Traces all;
  if (files_given) {
    all.traces.push_back({o.events, o.names, DirectoryTitle(o.events), 0});
  } else {
    const char* hookrec_dir = std::getenv("HOOKREC_DIR");
    for (const std::string& operand : operands) {
      Operand r = ResolveOperand(operand, hookrec_dir);
      if (!r.error.empty()) {
        std::fprintf(stderr, "hookreport: %s\n", r.error.c_str());
        run.status = 2;
        continue;
      }
      all.processes = all.processes || r.processes;
      for (TraceFiles& f : r.traces) all.traces.push_back(std::move(f));
    }
  }
  NumberProcesses(all);
  run.processes = all.processes;
  if (operands.size() == 1) {
    // A directory of traces is named after itself, a trace after its directory.
    run.title = all.processes ? DirectoryTitle(InDir(operands[0], "x")) : "";
    if (!all.processes && !all.traces.empty()) run.title = all.traces[0].title;
  }
  for (const TraceFiles& f : all.traces) {
    auto t = std::make_unique<TraceRun>(f);
    if (!OpenTrace(*t, locks)) {
      run.status = 2;
      continue;
    }
    run.traces.push_back(std::move(t));
  }
  return run;
}

// Blocks small enough to stay in the cache between the copy from the kernel and the parse.
std::vector<unsigned char> ReadBuffer() {
  return std::vector<unsigned char>(256u << 10);
}

// Adds the run's traces to the report and reads their name files, then resolves the
// names; 0 or the exit status after saying what went wrong. A name file that cannot be
// read leaves its trace out.
int ReadNames(Run& run, Report& report, std::vector<unsigned char>& buf, bool resolve = true) {
  // Slots past the last index can name no function: they are not read, so that a name file
  // without end (--names /dev/zero) ends too.
  constexpr std::uint64_t kUseful = std::uint64_t{trace::kMaxIndex} * trace::kSlotSize;
  for (auto& t : run.traces) {
    TraceSource source{t->events.path(), t->names.path(), t->files.title, t->files.pid, t->live};
    t->trace = &report.AddTrace(source, &t->diag);
    bool more = false;
    if (!t->names.is_open()) {
      // The recorder could not create it (no descriptor left, say): the calls are still all
      // there, by index.
      t->diag.WarnFile(Damage::kNoNameFile, t->names.path(),
                       "No such file or directory; functions are shown by index (#N)");
    } else if (int err = t->names.ReadUpTo(
                   buf, [&](const unsigned char* p, std::size_t n) { t->trace->FeedNames(p, n); },
                   kUseful, &more)) {
      FileError(t->names.path(), err);
      return 2;
    } else if (more) {
      t->diag.WarnFile(Damage::kLongNameFile, t->names.path(),
                       "longer than the " + Grouped(kUseful) + " bytes of " +
                           Grouped(trace::kMaxIndex) + " name slots; the rest is ignored");
    }
  }
  if (!resolve) return 0;
  if (const std::string e = report.ResolveNames(); !e.empty()) return UsageError(e);
  return 0;
}

// Prints a trace's warnings' summary; with several traces, naming it.
void PrintWarnings(const TraceRun& t, bool several) {
  std::string summary = t.diag.Summary();
  if (summary.empty()) return;
  if (several) summary.insert(std::strlen("hookreport: "), t.events.path() + ": ");
  std::fprintf(stderr, "%s\n", summary.c_str());
}

// Reads every trace's event file into the report and ends the traces; 0 or the exit status
// after saying what went wrong. A trace that cannot be read is reported and ended where
// the reading stopped; the others are still read (status 2).
int ReadEvents(Run& run, Report& report, std::vector<unsigned char>& buf) {
  for (auto& t : run.traces) {
    std::uint64_t done = 0;
    const auto feed = [&](const unsigned char* p, std::size_t n) {
      t->trace->FeedEvents(p, n);
      done += n;
      t->progress.Update(done);
    };
    const int err =
        t->snapshot ? t->snapshot->Read(t->events.fd(), buf, feed) : t->events.MapAll(buf, feed);
    t->progress.Clear();
    if (err) {
      FileError(t->events.path(), err);
      run.status = 2;
    }
    t->trace->FinishEvents();
    PrintWarnings(*t, run.traces.size() > 1);
  }
  report.FinishTraces();
  if (!report.error().empty()) {  // only the viewers' temporary files can fail here
    std::fprintf(stderr, "hookreport: %s\n", report.error().c_str());
    return 2;
  }
  return 0;
}

std::uint64_t Warnings(const Run& run) {
  std::uint64_t n = 0;
  for (const auto& t : run.traces) n += t->diag.total();
  return n;
}

// --diff: a --focus or --exclude name must match a function in one of the two runs; "" or
// the usage error (this run's, which lists its close matches).
std::string UnmatchedInBoth(const Report& base, const Report& run) {
  const auto& a = base.unmatched();
  const auto& b = run.unmatched();
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!a[i].empty() && !b[i].empty()) return b[i];
  }
  return {};
}

// --check: each trace's verdict, naming it when there are several; the traces still being
// recorded first.
int Check(const Run& run, const Report& report) {
  std::string out = LiveLines(report.timeline());
  for (std::size_t k = 0; k < report.traces(); ++k) {
    const Report::Trace& t = report.trace(k);
    if (run.processes) out += t.source().events + ": ";
    out += CheckLine(t.reader(), t.names().size(), t.pairing_counts()) + "\n";
  }
  std::fputs(out.c_str(), stdout);
  return std::fflush(stdout) == 0 ? run.status : 2;
}

// --diff: the base run and this one, each read like a flat profile.
int Diff(const Options& o) {
  const LockTable locks;  // read once for both runs
  Run base = OpenRun(o, {o.base}, false, locks);
  Run run = OpenRun(o, RunOperands(o), o.files_given, locks);
  if (base.traces.empty() || run.traces.empty() || base.status || run.status) return 2;
  std::vector<const InputFile*> inputs = base.inputs();
  for (const InputFile* f : run.inputs()) inputs.push_back(f);
  if (const std::string clash = CheckTargets(o, inputs); !clash.empty()) {
    std::fprintf(stderr, "hookreport: %s\n", clash.c_str());
    return 2;
  }
  Outputs outs;
  ReportSettings settings = MakeSettings(o, run.title, outs);
  if (const Output* bad = outs.Failed()) {
    std::fprintf(stderr, "hookreport: %s\n", bad->error().c_str());
    return 2;
  }
  Output* out = settings.text_out;
  settings.text_out = nullptr;  // the Reports make the profiles; the table is written here
  settings.names_from_either_run = true;
  settings.as_processes = base.processes;
  Report a(settings);
  settings.as_processes = run.processes;
  Report b(settings);
  std::vector<unsigned char> buf = ReadBuffer();
  if (int status = ReadNames(base, a, buf)) return status;
  if (int status = ReadNames(run, b, buf)) return status;
  if (const std::string e = UnmatchedInBoth(a, b); !e.empty()) return UsageError(e);
  if (int status = ReadEvents(base, a, buf)) return status;
  if (int status = ReadEvents(run, b, buf)) return status;
  if (base.status || run.status) return 2;
  if (o.strict && Warnings(base) + Warnings(run) > 0) return 1;
  out->Write(LiveLines(a.timeline()) + LiveLines(b.timeline()));
  WriteDiff(ProfileOf(*a.flat(), a.names(), a.Summary()),
            ProfileOf(*b.flat(), b.names(), b.Summary()), o.table, *out);
  return outs.CommitAll();
}

// Whether what was asked for writes to stdout.
bool WritesStdout(const ParsedArgs& args) {
  const Options& o = args.options;
  switch (args.action) {
    case ParsedArgs::kHelp:
    case ParsedArgs::kVersion:
      return true;
    case ParsedArgs::kRun:
      return o.check || (o.text != TextReport::kNone && o.output.empty());
    case ParsedArgs::kUsageError:
      break;
  }
  return false;
}

}  // namespace

int Main(int argc, char** argv) {
  const StandardFds fds = HoldStandardFds();
  const ParsedArgs args = ParseArgs(argc, argv);
  if (fds.closed[STDOUT_FILENO] && WritesStdout(args)) {
    std::fputs("hookreport: stdout: closed\n", stderr);
    return 2;
  }
  switch (args.action) {
    case ParsedArgs::kUsageError:
      return UsageError(args.error, args.try_help);
    case ParsedArgs::kHelp:
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    case ParsedArgs::kVersion:
      std::puts("hookreport " HOOK_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 2;
    case ParsedArgs::kRun:
      break;
  }
  const Options& o = args.options;
  if (o.text == TextReport::kDiff) return Diff(o);

  GivenFilter given;
  if (!o.filter.empty()) {
    if (int status = ReadGivenFilter(o.filter, &given)) return status;
  }
  const LockTable locks;
  Run run = OpenRun(o, RunOperands(o), o.files_given, locks);
  if (run.traces.empty()) return 2;
  if (const std::string clash = CheckTargets(o, run.inputs()); !clash.empty()) {
    std::fprintf(stderr, "hookreport: %s\n", clash.c_str());
    return 2;
  }
  Outputs outs;
  ReportSettings settings = MakeSettings(o, run.title, outs);
  settings.as_processes = run.processes;
  if (!o.filter.empty()) settings.given_filter = &given;
  if (const Output* bad = outs.Failed()) {
    std::fprintf(stderr, "hookreport: %s\n", bad->error().c_str());
    return 2;
  }
  Report report(settings);
  std::vector<unsigned char> buf = ReadBuffer();
  if (int status = ReadNames(run, report, buf)) return status;
  if (int status = ReadEvents(run, report, buf)) return status;
  // Under --strict a damaged trace gets no report: the files are discarded and the reports
  // that are written at the end are not started, so stdout gets no partial table.
  if ((o.strict || o.check) && Warnings(run) > 0) return 1;
  if (o.check) return Check(run, report);
  if (!settings.text_out || o.text == TextReport::kDump || o.text == TextReport::kFolded) {
    // No first line to say it on.
    std::istringstream live(LiveLines(report.timeline()));
    for (std::string line; std::getline(live, line);) {
      std::fprintf(stderr, "hookreport: %s\n", line.c_str());
    }
  }
  report.WriteReports();
  if (!report.error().empty()) {  // a viewer file that could not be made
    std::fprintf(stderr, "hookreport: %s\n", report.error().c_str());
    return 2;
  }
  const int status = outs.CommitAll();
  if (status == 0 && !o.make_filter.empty()) {
    std::fprintf(stderr, "hookreport: %s: %s\n", o.make_filter.c_str(),
                 report.filter_summary().c_str());
  }
  return status ? status : run.status;
}

}  // namespace hookreport
