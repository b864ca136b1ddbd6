/*
 * Turns the settings of a run into a set of consumers, passes each trace's records through a
 * pairing stage into them, and writes the finished reports. The constructor decides which
 * consumers exist, and later code tests those pointers rather than the options alone. step_ and
 * reading_ hold the calls to one order: names of all traces first, then events trace by trace,
 * then the end, then the reports. The timeline, the name table, the filter and the pair id counter
 * are shared by the traces, while each trace owns its reader and its pairing stage.
 */
#include "report.h"

#include <cstdio>
#include <cstdlib>

#include "escape.h"
#include "flame_graph.h"
#include "name_match.h"
#include "pprof.h"
#include "summary.h"

namespace hookreport {

// --dump: every complete record as it stands, one a line.
class Report::Dump : public RecordObserver {
 public:
  Dump(Output* out, const NameTable* names) : out_(out), names_(names) {}
  // The records that follow are of trace t, shown with its own names; several traces each
  // get a heading line.
  void Begin(const Trace& t, bool heading) {
    names_ = &t.names();
    // Both are emptied together: the positions in slot_ point into cache_, and an index may stand
    // for another name in the next trace.
    slot_ = FlatMap();
    cache_.clear();
    if (heading) out_->Write("==> " + t.source().events + " <==\n");
  }
  void OnRecord(std::uint64_t offset, const trace::Kalvorn& k) override {
    // The sign of Thread tells an enter from an exit, and its size is the thread: 2 prints as "+
    // 2", -2 as "- 2", and 0, which is neither, as "? 0".
    const char sign = k.Thread > 0 ? '+' : k.Thread < 0 ? '-' : '?';
    const int thread = k.Thread < 0 ? -static_cast<int>(k.Thread) : k.Thread;
    char line[80];
    std::snprintf(line, sizeof line, "%12llu %c %5d %10u %5u  ",
                  static_cast<unsigned long long>(offset), sign, thread,
                  static_cast<unsigned>(k.Time), static_cast<unsigned>(k.Index));
    out_->Write(line);
    // The next free position is offered for the index. Getting it back means that the index is new
    // and its text must be added now; a smaller value is the place of text made earlier. Each name
    // is thus escaped once per trace, not once per record.
    const auto at = slot_.FindOrInsert(k.Index, static_cast<std::uint32_t>(cache_.size()));
    if (at == cache_.size()) {
      std::string name;
      AppendPlainText(name, names_->Display(k.Index));
      name += '\n';
      cache_.push_back(std::move(name));
    }
    out_->Write(cache_[at]);
  }

 private:
  Output* out_;
  const NameTable* names_;
  FlatMap slot_;                    // index -> position in cache_
  std::vector<std::string> cache_;  // the shown name and '\n'
};

Report::Report(const ReportSettings& settings) : settings_(settings) {
  const ReportSettings& s = settings_;
  const bool filtered = !s.focus.empty() || !s.exclude.empty();
  const bool part = s.text == TextReport::kCallers || s.text == TextReport::kCallees;

  // --diff needs the flat figures even when there is no text output, since its caller can read
  // them through flat().
  if ((s.text_out && s.text == TextReport::kFlat) || s.text == TextReport::kDiff) {
    flat_ = std::make_unique<FlatProfile>();
    list_.Add(flat_.get());
  }
  if ((s.text_out && (s.text == TextReport::kTree || s.text == TextReport::kFolded)) || s.svg ||
      s.pprof) {
    tree_ = std::make_unique<CallTree>();
    list_.Add(tree_.get());
  }
  if (s.make_filter) {
    spans_ = std::make_unique<CallSpans>();
    list_.Add(spans_.get());
  }
  if (s.text_out && (s.text == TextReport::kGraph || part)) {
    graph_ = std::make_unique<CallGraph>();
    list_.Add(graph_.get());
  }
  if (s.text_out && s.text == TextReport::kDump) {
    dump_ = std::make_unique<Dump>(s.text_out, &names_);
    list_.Observe(dump_.get());
  }
  if (s.chrome) {
    // names_ is still empty here. Its address is what counts: ResolveNames fills the same object
    // before any event is fed.
    chrome_ = std::make_unique<ChromeTrace>(s.chrome, &names_, s.chrome_path);
    list_.Add(chrome_.get());
  }
  if (s.speedscope) {
    speedscope_ = std::make_unique<Speedscope>(s.speedscope, &names_, s.title, s.speedscope_path);
    list_.Add(speedscope_.get());
  }
  // The flat profile alone, or nothing but the checks: the loop without a list. (--dump
  // and --check see the trace as it is: no filter.)
  alone_ = list_.empty() || (flat_ && !tree_ && !graph_ && !dump_ && !chrome_ && !speedscope_ &&
                             !spans_ && !filtered);
  // This profile is not in list_, so when alone_ is set it must be fed and finished directly, as
  // BeginEvents and FinishTraces do.
  if (alone_ && !flat_) flat_ = std::make_unique<FlatProfile>();
}

// Defined here because Dump is an incomplete type in the header, and unique_ptr needs the whole
// type to delete it.
Report::~Report() = default;

void Report::Misuse(const char* what) {
  std::fprintf(stderr, "hookreport: internal error: %s\n", what);
  std::abort();
}

Report::Trace& Report::AddTrace(const TraceSource& source, Diagnostics* diag) {
  if (step_ != Step::kNames) Misuse("a trace added after the names were resolved");
  // The number is the size before the insertion, so it is the trace's position in traces_. Each
  // Trace has its own allocation, which keeps the returned reference valid when later additions
  // make the vector grow.
  traces_.push_back(std::make_unique<Trace>(this, traces_.size(), source, diag));
  TraceInfo info;
  info.title = source.title;
  info.pid = source.pid;
  info.live = source.live;
  timeline_.AddTrace(std::move(info));
  return *traces_.back();
}

std::string Report::ResolveNames() {
  if (step_ != Step::kNames) Misuse("the names resolved twice");
  // Set before the names are matched, so a second call stops the program even if the first
  // returned a usage error.
  step_ = Step::kEvents;
  for (auto& t : traces_) {
    t->names_.Finish(!t->source_.live.empty());
    t->names_done_ = true;
  }
  timeline_.set_processes(settings_.as_processes || traces_.size() > 1);
  if (traces_.size() == 1) {
    // With one trace the table is copied whole and the indices stay as they are, which is why
    // BeginEvents can then use an empty IndexMap.
    names_ = traces_[0]->names_;
  } else {
    // Every trace's names in one table, equal names one index; "#N" for an index without a
    // slot is added as it is met.
    for (const auto& t : traces_) {
      for (unsigned i = 1; i <= t->names_.size(); ++i) names_.Intern(t->names_.Display(i));
    }
  }
  return ResolveFunctionNames();
}

// The names the options give, resolved against the traces' names (the pairing stage reads
// the filter's marks only as it goes, so they may be set last).
std::string Report::ResolveFunctionNames() {
  const ReportSettings& s = settings_;
  const bool part = s.text == TextReport::kCallers || s.text == TextReport::kCallees;
  std::vector<bool> marks;
  const auto match = [&](const char* option, const std::string& pattern, std::uint8_t mark) {
    // Cleared for each pattern and sized so that every index up to kMaxIndex is a valid subscript.
    // The marks are then OR-ed into the filter, so a function named by both --focus and --exclude
    // carries both.
    marks.assign(trace::kMaxIndex + 1, false);
    std::string error = MatchNames(names_, option, pattern, marks);
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (marks[i]) filter_.marks[i] |= mark;
    }
    return error;
  };
  // A name that matches none here selects nothing: under --focus, no call is shown.
  for (const auto& p : s.focus) {
    unmatched_.push_back(match("--focus", p, CallFilter::kFocus));
    filter_.focusing = true;
  }
  for (const auto& p : s.exclude) unmatched_.push_back(match("--exclude", p, CallFilter::kExclude));
  for (const std::string& e : unmatched_) {
    // The first error in the order of unmatched_ wins, so --focus is reported before --exclude.
    // With names_from_either_run the errors stay in unmatched_ for the caller to judge.
    if (!e.empty() && !s.names_from_either_run) return e;
  }
  if (s.text_out && part) {
    only_.assign(trace::kMaxIndex + 1, false);
    const char* option = s.text == TextReport::kCallers ? "--callers" : "--callees";
    if (auto e = MatchNames(names_, option, s.function, only_); !e.empty()) return e;
  }
  return {};
}

void Report::BeginEvents(Trace& t) {
  if (step_ != Step::kEvents) Misuse("events fed before the names were resolved, or after the end");
  // reading_ moves on only in FinishEvents, so trace 1 cannot begin until trace 0 has ended.
  if (t.number_ != reading_) Misuse("a trace's events fed before the trace before it was ended");
  const std::uint32_t lane_base = timeline_.BeginTrace(t.number_, t.reader_);
  IndexMap map = traces_.size() == 1 ? IndexMap() : IndexMap(&t.names_, &names_);
  const bool filtered = !settings_.focus.empty() || !settings_.exclude.empty();
  if (alone_) {
    // pairs_ is passed by address to the stage of every trace, so the ids run on from one trace to
    // the next instead of starting again.
    t.flat_alone_ = std::make_unique<Pairing<FlatProfile>>(t.source_.events, &t.names_, t.diag_,
                                                           flat_.get(), nullptr, &pairs_);
    t.flat_alone_->Place(lane_base, std::move(map));
  } else {
    // A dump shows the records unfiltered, so the stage gets no filter even when --focus or
    // --exclude is given.
    const bool follow = filtered && settings_.text != TextReport::kDump;
    t.paired_ = std::make_unique<Pairing<ConsumerList>>(
        t.source_.events, &t.names_, t.diag_, &list_, follow ? &filter_ : nullptr, &pairs_);
    t.paired_->Place(lane_base, std::move(map));
  }
  if (dump_) dump_->Begin(t, traces_.size() > 1);
}

void Report::FinishTraces() {
  if (step_ != Step::kEvents) Misuse("the traces ended before the names were resolved, or twice");
  // Traces already ended return at once, and one that was never fed is begun and ended here. The
  // step changes only after the loop because BeginEvents still requires kEvents.
  for (auto& t : traces_) t->FinishEvents();
  step_ = Step::kFinished;
  if (alone_) {
    flat_->OnFinish(timeline_);
  } else {
    list_.OnFinish(timeline_);
  }
}

PairingCounts Report::pairing_counts() const {
  PairingCounts sum;
  for (const auto& t : traces_) {
    sum.non_local_exits += t->counts_.non_local_exits;
    sum.unwound += t->counts_.unwound;
  }
  return sum;
}

std::string Report::Summary() const {
  std::uint64_t calls = 0;
  // One source is enough, as each consumer counts the same calls; adding them up would count a
  // call twice. With none of the three, as when only a viewer file is written, the count stays 0.
  if (flat_) {
    for (const auto& r : flat_->rows()) calls += r.calls;
  } else if (graph_) {
    calls = graph_->calls();
  } else if (tree_) {
    calls = tree_->calls();
  }
  // The tree's figures are per thread; the others add the threads up.
  const bool summed = settings_.text != TextReport::kTree;
  return SummaryLine(timeline_, pairing_counts(), calls, summed);
}

// ---- one trace ----

Report::Trace::Trace(Report* report, std::size_t number, const TraceSource& source,
                     Diagnostics* diag)
    : report_(report),
      number_(number),
      source_(source),
      diag_(diag),
      names_(source.names, diag),
      reader_(source.events, diag) {}

Report::Trace::~Trace() = default;

void Report::Trace::FeedNames(const unsigned char* data, std::size_t n) {
  if (names_done_) Misuse("names fed after they were resolved");
  names_.Feed(data, n);
}

void Report::Trace::Begin() {
  // Ending a trace releases its stage, so a later FeedEvents finds none and comes here again; this
  // check stops it from starting the trace anew.
  if (finished_) Misuse("events fed after the trace was ended");
  report_->BeginEvents(*this);
}

void Report::Trace::FinishEvents() {
  if (finished_) return;
  // A trace without any events still needs its stage and its place in the timeline before it can
  // be ended. This must come before finished_ is set, or Begin would refuse.
  if (!flat_alone_ && !paired_) Begin();
  finished_ = true;
  const bool live = !source_.live.empty();
  reader_.Finish(live);
  if (flat_alone_) {
    flat_alone_->Finish(reader_, live);
    // Copied now, because the stage that holds the counts is released below.
    counts_ = flat_alone_->counts();
  } else {
    paired_->Finish(reader_, live);
    counts_ = paired_->counts();
  }
  report_->timeline_.EndTrace(number_, reader_);
  ++report_->reading_;
  // The stage's stacks and maps are not needed any more; the consumers keep the figures.
  flat_alone_.reset();
  paired_.reset();
}

void Report::WriteReports() {
  const ReportSettings& s = settings_;
  Output* out = s.text_out;
  // A dump and the folded stacks consist of their own lines only, without a summary above them.
  const bool summary = out && s.text != TextReport::kDump && s.text != TextReport::kFolded;
  if (step_ != Step::kFinished) Misuse("the reports written before the traces were ended");
  if (summary) out->Write(LiveLines(timeline_) + Summary() + "\n\n");
  if (out && s.text == TextReport::kFlat) {
    WriteFlatProfile(*flat_, names_, timeline_, s.threads, s.processes, s.table, *out);
  }
  // The tree may exist only for the SVG or pprof output, so the text kind is tested as well.
  if (tree_ && out && s.text == TextReport::kTree) {
    tree_->WriteTree(names_, timeline_, s.depth, *out);
  }
  if (tree_ && out && s.text == TextReport::kFolded) tree_->WriteFolded(names_, *out);
  if (graph_ && out) {
    const auto part = s.text == TextReport::kCallers   ? CallGraph::Part::kCallers
                      : s.text == TextReport::kCallees ? CallGraph::Part::kCallees
                                                       : CallGraph::Part::kAll;
    // only_ is filled just for --callers and --callees; a null pointer stands for the whole graph.
    graph_->Write(names_, s.table, part, only_.empty() ? nullptr : &only_, *out);
  }
  if (tree_ && s.svg) {
    // Merging the threads takes precedence over grouping by process. The tree drawn is a separate
    // value, so the pprof output below still gets the unmerged one.
    const bool by_process = timeline_.processes() && !s.merge_threads;
    const FlameGraphHeading heading{s.title, by_process ? timeline_.size() : 0,
                                    timeline_.Threads().size(),
                                    timeline_.latest() - timeline_.earliest(), s.merge_threads};
    Tree tree = s.merge_threads ? tree_->Merged()
                : by_process    ? ByProcess(tree_->tree(), timeline_)
                                : tree_->tree();
    WriteFlameGraph(tree, names_, timeline_, heading, *s.svg);
  }
  if (tree_ && s.pprof) {
    PprofWriter pprof(s.pprof);
    if (timeline_.processes()) {
      // Each thread root is a lane: its thread's number and its process's name.
      pprof.AddTrace(tree_->tree(), names_, [&](std::uint32_t lane) {
        const ThreadTimes* t = timeline_.lane(lane);
        // A lane the timeline does not know keeps its own number as the thread and takes the run's
        // process name.
        if (!t) return PprofWriter::Lane{static_cast<int>(lane), s.process};
        return PprofWriter::Lane{t->thread, timeline_.ProcessName(t->trace)};
      });
    } else {
      pprof.AddTrace(tree_->tree(), names_, s.process);
    }
    pprof.Finish(timeline_.latest() - timeline_.earliest());
    // The writer ends with this block, so its error is kept for error() to report later.
    pprof_error_ = pprof.error();
  }
  if (spans_) {
    const MadeFilter made = MakeFilter(*spans_, names_, s.criteria, s.given_filter);
    // spans_ exists only when make_filter was set, so the pointer needs no test of its own.
    s.make_filter->Write(made.text);
    filter_summary_ = made.summary;
  }
}

std::string Report::error() const {
  // Only the first failure is returned, in the order speedscope, Chrome trace, pprof, with the
  // label of the output it concerns.
  if (speedscope_ && !speedscope_->error().empty()) {
    return settings_.speedscope->label() + ": " + speedscope_->error();
  }
  if (chrome_ && !chrome_->error().empty()) {
    return settings_.chrome->label() + ": " + chrome_->error();
  }
  if (!pprof_error_.empty()) return settings_.pprof->label() + ": " + pprof_error_;
  return {};
}

}  // namespace hookreport
