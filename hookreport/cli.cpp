// The program: the steps of a run in order, each in its own unit (options.h, input.h,
// report.h, output.h); this file only runs them and turns their failures into messages and
// exit statuses.
#include "cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "input.h"
#include "options.h"
#include "report.h"

namespace hookreport {

namespace {

int UsageError(const std::string& what) {
  // One line, like every other error.
  std::fprintf(stderr, "hookreport: %s (try 'hookreport --help')\n", what.c_str());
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
std::string CheckTargets(const Options& o, const InputFile& names, const InputFile& events) {
  std::vector<NamedFile> targets;
  if (o.text != TextReport::kNone) targets.push_back({o.output});
  for (const std::string* f : {&o.chrome, &o.speedscope, &o.svg}) {
    if (!f->empty()) targets.push_back({*f});
  }
  return CheckOutputs(targets, {{events.path(), events.fd()}, {names.path(), names.fd()}});
}

ReportSettings MakeSettings(const Options& o, Outputs& outs) {
  ReportSettings s;
  s.text = o.text;
  s.threads = o.threads;
  s.depth = o.depth;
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
  s.merge_threads = o.merge_threads;
  return s;
}

// Reads both files into the report; 0 or the exit status of a read error.
int ReadTrace(InputFile& names, InputFile& events, Report& report, Progress& progress) {
  // Blocks small enough to stay in the cache between the copy from the kernel and the parse.
  std::vector<unsigned char> buf(256u << 10);
  if (int err = names.ReadAll(
          buf, [&](const unsigned char* p, std::size_t n) { report.FeedNames(p, n); })) {
    return FileError(names.path(), err);
  }
  report.FinishNames();
  std::uint64_t done = 0;
  const int err = events.MapAll(buf, [&](const unsigned char* p, std::size_t n) {
    report.FeedEvents(p, n);
    done += n;
    progress.Update(done);
  });
  progress.Clear();
  return err ? FileError(events.path(), err) : 0;
}

}  // namespace

int Main(int argc, char** argv) {
  const ParsedArgs args = ParseArgs(argc, argv);
  switch (args.action) {
    case ParsedArgs::kUsageError:
      return UsageError(args.error);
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

  InputFile name_file(o.names), event_file(o.events);
  if (int err = event_file.Open()) return FileError(o.events, err);
  if (int err = name_file.Open()) return FileError(o.names, err);

  if (const std::string clash = CheckTargets(o, name_file, event_file); !clash.empty()) {
    std::fprintf(stderr, "hookreport: %s\n", clash.c_str());
    return 2;
  }
  Outputs outs;
  const ReportSettings settings = MakeSettings(o, outs);
  if (const Output* bad = outs.Failed()) {
    std::fprintf(stderr, "hookreport: %s\n", bad->error().c_str());
    return 2;
  }

  Progress progress(o.events, event_file.size());
  Diagnostics diag([&](const std::string& line) {
    progress.Clear();
    std::fprintf(stderr, "%s\n", line.c_str());
  });
  Report report(settings, o.events, o.names, &diag);
  if (int status = ReadTrace(name_file, event_file, report, progress)) return status;
  report.FinishTrace();
  if (!report.error().empty()) {  // only the viewers' temporary files can fail here
    std::fprintf(stderr, "hookreport: %s\n", report.error().c_str());
    return 2;
  }
  const std::string summary = diag.Summary();
  if (!summary.empty()) std::fprintf(stderr, "%s\n", summary.c_str());
  // Under --strict a damaged trace gets no report: the files are discarded and the reports
  // that are written at the end are not started, so stdout gets no partial table.
  if ((o.strict || o.check) && diag.total() > 0) return 1;
  report.WriteReports();
  return outs.CommitAll();
}

}  // namespace hookreport
