#include "report.h"

#include <cstdio>

#include "escape.h"
#include "flame_graph.h"

namespace hookreport {

// --dump: every complete record as it stands, one a line.
class Report::Dump : public EventSink {
 public:
  Dump(Output* out, const NameTable* names) : out_(out), names_(names) {}
  bool wants_records() const override { return true; }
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
  void OnEnter(ThreadState&, Frame&) override {}
  void OnExit(ThreadState&, const Frame&, std::uint64_t, bool) override {}

 private:
  Output* out_;
  const NameTable* names_;
  FlatMap slot_;                    // index -> position in cache_
  std::vector<std::string> cache_;  // the shown name and '\n'
};

Report::Report(const ReportSettings& settings, const std::string& event_label,
               const std::string& name_label, Diagnostics* diag)
    : settings_(settings), names_(name_label, diag), reader_(event_label, &names_, diag) {}

Report::~Report() = default;

void Report::FinishNames() {
  names_.Finish();
  const ReportSettings& s = settings_;
  if ((s.text_out && (s.text == TextReport::kTree || s.text == TextReport::kFolded)) || s.svg) {
    tree_ = std::make_unique<CallTree>();
    reader_.AddSink(tree_.get());
  }
  if (s.text_out && s.text == TextReport::kDump) {
    dump_ = std::make_unique<Dump>(s.text_out, &names_);
    reader_.AddSink(dump_.get());
  }
  if (s.chrome) {
    chrome_ = std::make_unique<ChromeTrace>(s.chrome, &names_, s.title, s.chrome_path);
    reader_.AddSink(chrome_.get());
  }
  if (s.speedscope) {
    speedscope_ = std::make_unique<Speedscope>(s.speedscope, &names_, s.speedscope_path);
    reader_.AddSink(speedscope_.get());
  }
}

void Report::FinishTrace() {
  reader_.Finish();
}

void Report::WriteReports() {
  const ReportSettings& s = settings_;
  if (s.text_out && s.text == TextReport::kFlat) WriteFlatProfile(reader_, s.threads, *s.text_out);
  if (tree_ && s.text_out && s.text == TextReport::kTree)
    tree_->WriteTree(names_, s.depth, *s.text_out);
  if (tree_ && s.text_out && s.text == TextReport::kFolded) tree_->WriteFolded(names_, *s.text_out);
  if (tree_ && s.svg) {
    Tree merged = tree_->Merged();
    WriteFlameGraph(merged, names_, *s.svg);
  }
}

std::string Report::error() const {
  if (speedscope_ && !speedscope_->error().empty()) {
    return settings_.speedscope->label() + ": " + speedscope_->error();
  }
  if (chrome_ && !chrome_->error().empty()) {
    return settings_.chrome->label() + ": " + chrome_->error();
  }
  return {};
}

}  // namespace hookreport
