// The program: the steps of a run in order, each in its own unit (options.h, input.h,
// report.h, output.h); this file only runs them and turns their failures into messages and
// exit statuses.
#include "cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "diff.h"
#include "grouped.h"
#include "input.h"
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

// The trace's name in the viewer files: the name of the directory that holds the event
// file.
std::string TraceTitle(const std::string& events) {
  const auto slash = events.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : events.substr(0, slash + 1);
  std::string title = dir;
  if (char* real = realpath(dir.c_str(), nullptr)) {
    title = real;
    std::free(real);
  }
  while (title.size() > 1 && title.back() == '/') title.pop_back();
  const auto last = title.rfind('/');
  if (last != std::string::npos && title.size() > 1) title.erase(0, last + 1);
  return title;
}

// No report is written over its own input, nor two reports into one file: "" or the
// message.
std::string CheckTargets(const Options& o, std::initializer_list<const InputFile*> inputs) {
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

ReportSettings MakeSettings(const Options& o, Outputs& outs) {
  ReportSettings s;
  s.text = o.text;
  s.threads = o.threads;
  s.depth = o.depth;
  s.table = o.table;
  s.function = o.function;
  s.focus = o.focus;
  s.exclude = o.exclude;
  if (o.text != TextReport::kNone) s.text_out = outs.Make(o.output);
  s.title = TraceTitle(o.events);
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

// One trace being read: its progress bar, its warnings and its report.
struct TraceRun {
  TraceRun(const InputFile& events, const InputFile& names, const ReportSettings& settings)
      : progress(events.path(), events.size()),
        diag([this](const std::string& line) {
          progress.Clear();
          std::fprintf(stderr, "%s\n", line.c_str());
        }),
        report(settings, events.path(), names.path(), &diag) {}
  Progress progress;
  Diagnostics diag;
  Report report;
};

// Blocks small enough to stay in the cache between the copy from the kernel and the parse.
std::vector<unsigned char> ReadBuffer() {
  return std::vector<unsigned char>(256u << 10);
}

// Reads the name file into the run's report; 0 or the exit status after saying what went
// wrong.
int ReadNames(InputFile& names, TraceRun& run, std::vector<unsigned char>& buf) {
  Report& report = run.report;
  if (!names.is_open()) {
    // The recorder could not create it (no descriptor left, say): the calls are still all
    // there, by index.
    run.diag.WarnFile(Damage::kNoNameFile, names.path(),
                      "No such file or directory; functions are shown by index (#N)");
  } else {
    // Slots past the last index can name no function: they are not read, so that a name
    // file without end (--names /dev/zero) ends too.
    constexpr std::uint64_t kUseful = std::uint64_t{trace::kMaxIndex} * trace::kSlotSize;
    bool more = false;
    if (int err = names.ReadUpTo(
            buf, [&](const unsigned char* p, std::size_t n) { report.FeedNames(p, n); }, kUseful,
            &more)) {
      return FileError(names.path(), err);
    }
    if (more) {
      run.diag.WarnFile(Damage::kLongNameFile, names.path(),
                        "longer than the " + Grouped(kUseful) + " bytes of " +
                            Grouped(trace::kMaxIndex) + " name slots; the rest is ignored");
    }
  }
  if (const std::string e = report.FinishNames(); !e.empty()) return UsageError(e);
  return 0;
}

// Reads the event file into the run's report and ends the trace; 0 or the exit status after
// saying what went wrong. The warnings' summary is printed at the end.
int ReadEvents(InputFile& events, TraceRun& run, std::vector<unsigned char>& buf) {
  Report& report = run.report;
  std::uint64_t done = 0;
  const int err = events.MapAll(buf, [&](const unsigned char* p, std::size_t n) {
    report.FeedEvents(p, n);
    done += n;
    run.progress.Update(done);
  });
  run.progress.Clear();
  if (err) return FileError(events.path(), err);
  report.FinishTrace();
  if (!report.error().empty()) {  // only the viewers' temporary files can fail here
    std::fprintf(stderr, "hookreport: %s\n", report.error().c_str());
    return 2;
  }
  const std::string summary = run.diag.Summary();
  if (!summary.empty()) std::fprintf(stderr, "%s\n", summary.c_str());
  return 0;
}

int ReadTrace(InputFile& names, InputFile& events, TraceRun& run) {
  std::vector<unsigned char> buf = ReadBuffer();
  if (int status = ReadNames(names, run, buf)) return status;
  return ReadEvents(events, run, buf);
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

// Opens a trace's two files, the event file first; 0 or the exit status. A name file that
// does not exist is left closed: the trace is read without names (see ReadTrace).
int OpenTrace(InputFile& events, InputFile& names) {
  if (int err = events.Open()) return FileError(events.path(), err);
  if (int err = names.Open(); err && err != ENOENT) return FileError(names.path(), err);
  return 0;
}

// --diff: the base run and this one, each read like a flat profile.
int Diff(const Options& o) {
  InputFile base_events(InDir(o.base, trace::kEventFileName));
  InputFile base_names(InDir(o.base, trace::kNameFileName));
  InputFile events(o.events), names(o.names);
  if (int status = OpenTrace(base_events, base_names)) return status;
  if (int status = OpenTrace(events, names)) return status;
  if (const std::string clash = CheckTargets(o, {&base_events, &base_names, &events, &names});
      !clash.empty()) {
    std::fprintf(stderr, "hookreport: %s\n", clash.c_str());
    return 2;
  }
  Outputs outs;
  ReportSettings settings = MakeSettings(o, outs);
  if (const Output* bad = outs.Failed()) {
    std::fprintf(stderr, "hookreport: %s\n", bad->error().c_str());
    return 2;
  }
  Output* out = settings.text_out;
  settings.text_out = nullptr;  // the Reports make the profiles; the table is written here
  settings.names_from_either_run = true;
  TraceRun base(base_events, base_names, settings), run(events, names, settings);
  std::vector<unsigned char> buf = ReadBuffer();
  if (int status = ReadNames(base_names, base, buf)) return status;
  if (int status = ReadNames(names, run, buf)) return status;
  if (const std::string e = UnmatchedInBoth(base.report, run.report); !e.empty()) {
    return UsageError(e);
  }
  if (int status = ReadEvents(base_events, base, buf)) return status;
  if (int status = ReadEvents(events, run, buf)) return status;
  if (o.strict && base.diag.total() + run.diag.total() > 0) return 1;
  const Report& a = base.report;
  const Report& b = run.report;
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
  InputFile name_file(o.names), event_file(o.events);
  if (int status = OpenTrace(event_file, name_file)) return status;
  if (const std::string clash = CheckTargets(o, {&event_file, &name_file}); !clash.empty()) {
    std::fprintf(stderr, "hookreport: %s\n", clash.c_str());
    return 2;
  }
  Outputs outs;
  ReportSettings settings = MakeSettings(o, outs);
  if (!o.filter.empty()) settings.given_filter = &given;
  if (const Output* bad = outs.Failed()) {
    std::fprintf(stderr, "hookreport: %s\n", bad->error().c_str());
    return 2;
  }
  TraceRun run(event_file, name_file, settings);
  if (int status = ReadTrace(name_file, event_file, run)) return status;
  // Under --strict a damaged trace gets no report: the files are discarded and the reports
  // that are written at the end are not started, so stdout gets no partial table.
  if ((o.strict || o.check) && run.diag.total() > 0) return 1;
  if (o.check) {
    const Report& r = run.report;
    std::puts(CheckLine(r.reader(), r.names().size(), r.pairing_counts()).c_str());
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  run.report.WriteReports();
  if (!run.report.error().empty()) {  // a viewer file that could not be made
    std::fprintf(stderr, "hookreport: %s\n", run.report.error().c_str());
    return 2;
  }
  const int status = outs.CommitAll();
  if (status == 0 && !o.make_filter.empty()) {
    std::fprintf(stderr, "hookreport: %s: %s\n", o.make_filter.c_str(),
                 run.report.filter_summary().c_str());
  }
  return status;
}

}  // namespace hookreport
