// One run of hookreport over one trace: the reports asked for, wired as consumers behind
// one TraceReader and one Pairing stage, so that the event file is read once whatever is
// written. The caller feeds the name file,
// then the event file, then calls Finish() (or FinishTrace() and WriteReports()); the
// outputs are then complete and the caller commits them (or not, under --strict). Used by the
// program, the tests and the fuzz target. Not thread-safe.
#ifndef HOOKREPORT_REPORT_H_
#define HOOKREPORT_REPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "call_graph.h"
#include "call_tree.h"
#include "chrome_trace.h"
#include "filter_file.h"
#include "flat_profile.h"
#include "make_filter.h"
#include "output.h"
#include "pairing.h"
#include "pairing_counts.h"
#include "speedscope.h"
#include "table_options.h"
#include "text_report.h"
#include "trace_reader.h"

namespace hookreport {

class Diagnostics;

struct ReportSettings {
  TextReport text = TextReport::kNone;
  bool threads = false;  // --flat: one table per thread as well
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
  std::string title;            // the trace's name in the viewers: its directory's name
  Output* svg = nullptr;
  bool merge_threads = false;  // --svg: the threads' paths merged, no frame per thread
  Output* pprof = nullptr;
  std::string process;  // --pprof: the samples' "process" label; empty for none
  Output* make_filter = nullptr;
  FilterCriteria criteria;                    // --make-filter: what it leaves out
  const GivenFilter* given_filter = nullptr;  // --filter: the rules merged; null for none
  // --diff: a --focus or --exclude name may match in the other run only, so one that
  // matches none here is no error (see Report::unmatched()).
  bool names_from_either_run = false;
};

class Report {
 public:
  // The labels name the files in warnings; diag must outlive the Report.
  Report(const ReportSettings& settings, const std::string& event_label,
         const std::string& name_label, Diagnostics* diag);
  ~Report();

  void FeedNames(const unsigned char* data, std::size_t n) { names_.Feed(data, n); }
  // Call once, after the last FeedNames and before the first FeedEvents. Returns "" or the
  // usage error for a function name that matches none in the trace.
  std::string FinishNames();
  // After FinishNames: for each --focus, then each --exclude name, "" or the usage error
  // for it (what FinishNames returns, unless names_from_either_run).
  const std::vector<std::string>& unmatched() const { return unmatched_; }
  void FeedEvents(const unsigned char* data, std::size_t n) {
    if (flat_alone_) {
      reader_.Feed(data, n, *flat_alone_);
    } else {
      reader_.Feed(data, n, *paired_);
    }
  }
  // Ends the trace: the last warnings, the open frames closed, the streamed outputs ended.
  void FinishTrace();
  // Writes the reports that need all of the trace (flat, tree, folded, SVG).
  void WriteReports();
  void Finish() {
    FinishTrace();
    WriteReports();
  }

  // "FILE: what went wrong" for a failure of a report itself (its temporary file), empty
  // when none.
  std::string error() const;
  const TraceReader& reader() const { return reader_; }
  const NameTable& names() const { return names_; }
  const PairingCounts& pairing_counts() const;
  // The flat profile, when one was made (the flat report, or no report but the checks).
  const FlatProfile* flat() const { return flat_.get(); }
  // The call tree, when a report needs one (--tree, --folded, --svg, --pprof): what a run
  // over several traces hands to one PprofWriter, trace after trace.
  const CallTree* call_tree() const { return tree_.get(); }
  // After WriteReports, with --make-filter: what the filter leaves out (MadeFilter::summary).
  const std::string& filter_summary() const { return filter_summary_; }
  // The first line of a text report (see SummaryLine).
  std::string Summary() const;

 private:
  class Dump;
  std::string ResolveNames();

  ReportSettings settings_;
  std::string event_label_;
  Diagnostics* diag_;
  NameTable names_;
  TraceReader reader_;
  // The flat profile alone runs through its own instantiation of the pairing stage; any
  // other set of consumers through the list's.
  ConsumerList list_;
  std::unique_ptr<Pairing<FlatProfile>> flat_alone_;
  std::unique_ptr<Pairing<ConsumerList>> paired_;
  std::unique_ptr<FlatProfile> flat_;
  std::unique_ptr<CallTree> tree_;
  std::unique_ptr<CallGraph> graph_;
  CallFilter filter_;
  std::vector<bool> only_;  // --callers, --callees: the functions shown
  std::vector<std::string> unmatched_;
  std::unique_ptr<ChromeTrace> chrome_;
  std::unique_ptr<Speedscope> speedscope_;
  std::unique_ptr<Dump> dump_;
  std::string pprof_error_;
  std::unique_ptr<CallSpans> spans_;
  std::string filter_summary_;
};

}  // namespace hookreport

#endif  // HOOKREPORT_REPORT_H_
