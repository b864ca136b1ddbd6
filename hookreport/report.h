// One run of hookreport over one or several traces: the reports asked for, wired as
// consumers behind each trace's TraceReader and Pairing stage, so that every event file is
// read once whatever is written. The steps, in an order the class checks:
//   1. Report(settings) builds the consumers;
//   2. AddTrace() for each trace, whose name file is then fed (Trace::FeedNames);
//   3. ResolveNames(), once: the names given in the options resolved against the names of
//      all traces;
//   4. each trace's event file fed (Trace::FeedEvents) and ended (Trace::FinishEvents),
//      trace after trace in the order they were added;
//   5. FinishTraces() ends the streamed outputs (the viewer files) and WriteReports() writes
//      the reports that need all of the traces (flat, tree, folded, graph, SVG).
// The outputs are then complete and the caller commits them (or not, under --strict). A
// step taken out of order is a fault of the caller: the program stops with a message.
// Used by the program, the tests and the fuzz target. Not thread-safe.
#ifndef HOOKREPORT_REPORT_H_
#define HOOKREPORT_REPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "call_graph.h"
#include "call_tree.h"
#include "chrome_trace.h"
#include "flat_profile.h"
#include "output.h"
#include "pairing.h"
#include "pairing_counts.h"
#include "speedscope.h"
#include "table_options.h"
#include "text_report.h"
#include "timeline.h"
#include "trace_reader.h"

namespace hookreport {

class Diagnostics;

struct ReportSettings {
  TextReport text = TextReport::kNone;
  bool threads = false;    // --flat: one table per thread as well
  bool processes = false;  // --flat: one table per process (trace) as well
  // The traces are named as processes (a directory of trace directories) even when there
  // is only one; several traces always are.
  bool as_processes = false;
  int depth = 0;         // --tree: levels shown, 0 = all
  TableOptions table;    // --sort, --limit, --min: the flat profile's and the graph's rows
  std::string function;  // --callers, --callees: the function (a glob)
  // --focus, --exclude (globs): for every report but --dump.
  std::vector<std::string> focus, exclude;
  // Where each report goes; null when it is not asked for. All must outlive the Report.
  Output* text_out = nullptr;
  Output* chrome = nullptr;
  Output* speedscope = nullptr;
  std::string speedscope_path;  // where speedscope's temporary file goes (see Speedscope)
  std::string chrome_path;      // where the Chrome trace's spill file goes (see ChromeTrace)
  std::string title;            // the run's name in the viewers: its directory's name
  Output* svg = nullptr;
  bool merge_threads = false;  // --svg: the threads' paths merged, no frame per thread
  // --diff: a --focus or --exclude name may match in the other run only, so one that
  // matches none here is no error (see Report::unmatched()).
  bool names_from_either_run = false;
};

// One trace to read: the names its files have in warnings, and how the reports name it.
struct TraceSource {
  std::string events = trace::kEventFileName;
  std::string names = trace::kNameFileName;
  std::string title;  // its directory's name
  int pid = 1;        // its process id in the viewer files
  std::string live;   // "" or what still records it ("process 12345"): see FinishEvents
};

class Report {
 public:
  class Trace;

  explicit Report(const ReportSettings& settings);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Step 2. diag (where the trace's warnings go) must outlive the Report.
  Trace& AddTrace(const TraceSource& source, Diagnostics* diag);
  // Step 3. Returns "" or the usage error for a function name that matches none.
  std::string ResolveNames();
  // After ResolveNames: for each --focus, then each --exclude name, "" or the usage error
  // for it (what ResolveNames returns, unless names_from_either_run).
  const std::vector<std::string>& unmatched() const { return unmatched_; }
  // Step 5: ends every trace not yet ended, then the consumers.
  void FinishTraces();
  void WriteReports();

  std::size_t traces() const { return traces_.size(); }
  Trace& trace(std::size_t k) { return *traces_[k]; }
  const Trace& trace(std::size_t k) const { return *traces_[k]; }

  // "FILE: what went wrong" for a failure of a report itself (its temporary file), empty
  // when none.
  std::string error() const;
  // The names the reports show: the one trace's, or those of all traces merged.
  const NameTable& names() const { return names_; }
  const Timeline& timeline() const { return timeline_; }
  // What the pairing stages mended, over all traces.
  PairingCounts pairing_counts() const;
  // The flat profile, when one was made (the flat report, or no report but the checks).
  const FlatProfile* flat() const { return flat_.get(); }
  // The first line of a text report (see SummaryLine); after FinishTraces.
  std::string Summary() const;

 private:
  class Dump;
  friend class Trace;
  std::string ResolveFunctionNames();
  void BeginEvents(Trace& t);
  [[noreturn]] static void Misuse(const char* what);

  ReportSettings settings_;
  enum class Step { kNames, kEvents, kFinished } step_ = Step::kNames;
  std::vector<std::unique_ptr<Trace>> traces_;
  std::size_t reading_ = 0;  // the trace whose events come next
  NameTable names_{"", nullptr};
  Timeline timeline_;
  std::uint32_t pairs_ = 0;  // the pair ids given, over all traces
  // The flat profile alone runs through its own instantiation of the pairing stage; any
  // other set of consumers through the list's.
  bool alone_ = false;
  ConsumerList list_;
  std::unique_ptr<FlatProfile> flat_;
  std::unique_ptr<CallTree> tree_;
  std::unique_ptr<CallGraph> graph_;
  CallFilter filter_;
  std::vector<bool> only_;  // --callers, --callees: the functions shown
  std::vector<std::string> unmatched_;
  std::unique_ptr<ChromeTrace> chrome_;
  std::unique_ptr<Speedscope> speedscope_;
  std::unique_ptr<Dump> dump_;
};

// One trace of a Report: its name file, then its event file.
class Report::Trace {
 public:
  Trace(Report* report, std::size_t number, const TraceSource& source, Diagnostics* diag);
  ~Trace();

  // Step 2.
  void FeedNames(const unsigned char* data, std::size_t n);
  // Step 4.
  void FeedEvents(const unsigned char* data, std::size_t n) {
    if (!flat_alone_ && !paired_) Begin();
    if (flat_alone_) {
      reader_.Feed(data, n, *flat_alone_);
    } else {
      reader_.Feed(data, n, *paired_);
    }
  }
  // Ends the trace: the last warnings, the open calls closed at its latest time. A trace
  // still being recorded (source.live) is read up to now: its trailing partial record and
  // name slot are not complete yet, and its open calls have not ended yet, so neither is
  // warned of.
  void FinishEvents();
  bool finished() const { return finished_; }

  const TraceSource& source() const { return source_; }
  const NameTable& names() const { return names_; }
  const TraceReader& reader() const { return reader_; }
  const PairingCounts& pairing_counts() const { return counts_; }
  Diagnostics& diag() const { return *diag_; }

 private:
  friend class Report;
  void Begin();

  Report* report_;
  std::size_t number_;
  TraceSource source_;
  Diagnostics* diag_;
  NameTable names_;
  TraceReader reader_;
  std::unique_ptr<Pairing<FlatProfile>> flat_alone_;
  std::unique_ptr<Pairing<ConsumerList>> paired_;
  PairingCounts counts_;
  bool names_done_ = false;
  bool finished_ = false;
};

}  // namespace hookreport

#endif  // HOOKREPORT_REPORT_H_
