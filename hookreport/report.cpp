#include "report.h"

#include <cstdio>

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
  void OnRecord(std::uint64_t offset, const trace::Kalvorn& k) override {
    const char sign = k.Thread > 0 ? '+' : k.Thread < 0 ? '-' : '?';
    const int thread = k.Thread < 0 ? -static_cast<int>(k.Thread) : k.Thread;
    char line[80];
    std::snprintf(line, sizeof line, "%12llu %c %5d %10u %5u  ",
                  static_cast<unsigned long long>(offset), sign, thread,
                  static_cast<unsigned>(k.Time), static_cast<unsigned>(k.Index));
    out_->Write(line);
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

Report::Report(const ReportSettings& settings, const std::string& event_label,
               const std::string& name_label, Diagnostics* diag)
    : settings_(settings),
      event_label_(event_label),
      diag_(diag),
      names_(name_label, diag),
      reader_(event_label, diag) {}

Report::~Report() = default;

std::string Report::FinishNames() {
  names_.Finish();
  const ReportSettings& s = settings_;
  const bool filtered = !s.focus.empty() || !s.exclude.empty();
  const bool part = s.text == TextReport::kCallers || s.text == TextReport::kCallees;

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
    chrome_ = std::make_unique<ChromeTrace>(s.chrome, &names_, s.title, s.chrome_path);
    list_.Add(chrome_.get());
  }
  if (s.speedscope) {
    speedscope_ = std::make_unique<Speedscope>(s.speedscope, &names_, s.title, s.speedscope_path);
    list_.Add(speedscope_.get());
  }
  // The flat profile alone, or nothing but the checks: the loop without a list. (--dump
  // and --check see the trace as it is: no filter.)
  const bool alone = list_.empty() || (flat_ && !tree_ && !graph_ && !dump_ && !chrome_ &&
                                       !speedscope_ && !spans_ && !filtered);
  if (alone) {
    if (!flat_) flat_ = std::make_unique<FlatProfile>();
    flat_alone_ = std::make_unique<Pairing<FlatProfile>>(event_label_, &names_, diag_, flat_.get());
  } else {
    const bool follow = filtered && s.text != TextReport::kDump;
    paired_ = std::make_unique<Pairing<ConsumerList>>(event_label_, &names_, diag_, &list_,
                                                      follow ? &filter_ : nullptr);
  }
  return ResolveNames();
}

// The names the options give, resolved against this trace's names (the pairing stage reads
// the filter's marks only as it goes, so they may be set last).
std::string Report::ResolveNames() {
  const ReportSettings& s = settings_;
  const bool part = s.text == TextReport::kCallers || s.text == TextReport::kCallees;
  std::vector<bool> marks;
  const auto match = [&](const char* option, const std::string& pattern, std::uint8_t mark) {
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
    if (!e.empty() && !s.names_from_either_run) return e;
  }
  if (s.text_out && part) {
    only_.assign(trace::kMaxIndex + 1, false);
    const char* option = s.text == TextReport::kCallers ? "--callers" : "--callees";
    if (auto e = MatchNames(names_, option, s.function, only_); !e.empty()) return e;
  }
  return {};
}

void Report::FinishTrace() {
  reader_.Finish();
  if (flat_alone_) {
    flat_alone_->Finish(reader_);
  } else {
    paired_->Finish(reader_);
  }
}

const PairingCounts& Report::pairing_counts() const {
  return flat_alone_ ? flat_alone_->counts() : paired_->counts();
}

std::string Report::Summary() const {
  std::uint64_t calls = 0;
  if (flat_) {
    for (const auto& r : flat_->rows()) calls += r.calls;
  } else if (graph_) {
    calls = graph_->calls();
  } else if (tree_) {
    calls = tree_->calls();
  }
  // The tree's figures are per thread; the others add the threads up.
  const bool summed = settings_.text != TextReport::kTree;
  return SummaryLine(reader_, pairing_counts(), calls, summed);
}

void Report::WriteReports() {
  const ReportSettings& s = settings_;
  Output* out = s.text_out;
  const bool summary = out && s.text != TextReport::kDump && s.text != TextReport::kFolded;
  if (summary) out->Write(Summary() + "\n\n");
  if (out && s.text == TextReport::kFlat) {
    WriteFlatProfile(*flat_, names_, reader_.Threads(), s.threads, s.table, *out);
  }
  if (tree_ && out && s.text == TextReport::kTree) tree_->WriteTree(names_, s.depth, *out);
  if (tree_ && out && s.text == TextReport::kFolded) tree_->WriteFolded(names_, *out);
  if (graph_ && out) {
    const auto part = s.text == TextReport::kCallers   ? CallGraph::Part::kCallers
                      : s.text == TextReport::kCallees ? CallGraph::Part::kCallees
                                                       : CallGraph::Part::kAll;
    graph_->Write(names_, s.table, part, only_.empty() ? nullptr : &only_, *out);
  }
  if (tree_ && s.svg) {
    const FlameGraphHeading heading{s.title, reader_.Threads().size(),
                                    reader_.latest() - reader_.earliest(), s.merge_threads};
    Tree tree = s.merge_threads ? tree_->Merged() : tree_->tree();
    WriteFlameGraph(tree, names_, heading, *s.svg);
  }
  if (tree_ && s.pprof) {
    PprofWriter pprof(s.pprof);
    pprof.AddTrace(tree_->tree(), names_, s.process);
    pprof.Finish(reader_.latest() - reader_.earliest());
    pprof_error_ = pprof.error();
  }
  if (spans_) {
    const MadeFilter made = MakeFilter(*spans_, names_, s.criteria, s.given_filter);
    s.make_filter->Write(made.text);
    filter_summary_ = made.summary;
  }
}

std::string Report::error() const {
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
