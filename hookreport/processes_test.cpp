// Several traces (one per process) read into one set of reports: merged figures, each
// process's, one timeline, and the viewer files parsed back.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "trace_fixture.h"

#ifdef HOOKREPORT_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace hookreport {
namespace {

using fixture::ProcessTrace;
using fixture::RunFlags;
using fixture::RunTrace;
using fixture::RunTraces;
using fixture::TraceBuilder;

// The compressor: main 1000..1607, compress 1010..1500 (the recorder's clock).
TraceBuilder Compressor() {
  return TraceBuilder()
      .Name("main")
      .Name("compress")
      .Enter(1, 1000, 1)
      .Enter(2, 1010, 1)
      .Exit(2, 1500, 1)
      .Exit(1, 1607, 1);
}

// The decompressor, started 2 ms later, with its names in another order and a second
// thread.
TraceBuilder Decompressor() {
  return TraceBuilder()
      .Name("main")
      .Name("inflate")
      .Name("compress")
      .Enter(1, 1002, 1)
      .Enter(2, 1005, 1)
      .Exit(2, 1300, 1)
      .Enter(3, 1300, 1)
      .Exit(3, 1310, 1)
      .Exit(1, 1610, 1)
      .Enter(2, 1400, 2)
      .Exit(2, 1405, 2);
}

std::vector<ProcessTrace> Pipeline() {
  return {{Compressor(), "12041", 12041}, {Decompressor(), "12042", 12042}};
}

using Figures3 = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;  // self, total, calls

// The rows of the first table of a flat profile, by name.
std::map<std::string, Figures3> FlatRows(const std::string& text) {
  std::map<std::string, Figures3> rows;
  std::istringstream in(text.substr(text.find("%time")));
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream f(line);
    double pct;
    std::uint64_t self, total = 0, calls;
    f >> pct >> self;
    if (line.find("total") == line.size() - 5) break;
    f >> total >> calls;
    rows[line.substr(line.rfind("  ") + 2)] = {self, total, calls};
  }
  return rows;
}

TEST(Processes, TheMergedFlatProfileIsTheSumOfEachProcesss) {
  const auto merged = RunTraces(Pipeline());
  std::map<std::string, Figures3> sum;
  for (const TraceBuilder& t : {Compressor(), Decompressor()}) {
    for (const auto& [name, f] : FlatRows(RunTrace(t).text)) {
      auto& s = sum[name];
      std::get<0>(s) += std::get<0>(f);
      std::get<1>(s) += std::get<1>(f);
      std::get<2>(s) += std::get<2>(f);
    }
  }
  EXPECT_EQ(FlatRows(merged.text), sum);
  EXPECT_EQ(sum.size(), 3u);  // main and compress of both, matched by name, and inflate
  EXPECT_TRUE(merged.warnings.empty());
}

TEST(Processes, FirstLinesNameTheProcessesAndTheirSpans) {
  const struct {
    const char* what;
    std::vector<ProcessTrace> traces;
    TextReport text;
    const char* line;
  } cases[] = {
      {"two processes on one timeline", Pipeline(), TextReport::kFlat,
       "2 processes (12041: 0-607 ms, 12042: 2-610 ms), 3 threads, 610 ms wall, 6 calls, 12 "
       "records; times summed over processes and threads"},
      {"the tree's figures are per thread", Pipeline(), TextReport::kTree,
       "2 processes (12041: 0-607 ms, 12042: 2-610 ms), 3 threads, 610 ms wall, 6 calls, 12 "
       "records"},
      // An old run left beside a new one stands far off on the timeline.
      {"an older run",
       {{Compressor(), "new", 1},
        {TraceBuilder().Name("main").Enter(1, 100, 1).Exit(1, 400, 1), "old", 2}},
       TextReport::kFlat,
       "2 processes (new: 0.90-1.51 s, old: 0-300 ms), 2 threads, 1.51 s wall, 3 calls, 6 "
       "records; times summed over processes and threads"},
      {"a trace without records",
       {{Compressor(), "a", 1}, {TraceBuilder().Name("main"), "b", 2}},
       TextReport::kFlat,
       "2 processes (a: 0-607 ms, b: no records), 1 thread, 607 ms wall, 2 calls, 4 records; "
       "times summed over processes and threads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunFlags flags;
    flags.text = c.text;
    const auto r = RunTraces(c.traces, flags);
    EXPECT_EQ(r.text.substr(0, r.text.find('\n')), c.line);
  }
}

// --processes: after the merged table, each process's, as the process alone gives it; with
// --threads, each thread's named with its process.
TEST(Processes, EachProcesssFlatProfileFollowsTheMergedOne) {
  RunFlags flags;
  flags.processes = true;
  flags.threads = true;
  const auto r = RunTraces(Pipeline(), flags);
  const auto table = [](const std::string& text, const std::string& heading) {
    const auto at = text.find(heading);
    if (at == std::string::npos) return std::string("(no " + heading + ")");
    const auto from = text.find('\n', at) + 2;
    return text.substr(from, text.find("total\n", from) + 6 - from);
  };
  const std::string alone_a = RunTrace(Compressor()).text;
  const std::string alone_b = RunTrace(Decompressor()).text;
  EXPECT_EQ(table(r.text, "Flat profile, process 12041:"),
            table(alone_a, "Flat profile, all threads:"));
  EXPECT_EQ(table(r.text, "Flat profile, process 12042:"),
            table(alone_b, "Flat profile, all threads:"));
  RunFlags threads;
  threads.threads = true;
  EXPECT_EQ(table(r.text, "Flat profile, process 12042, thread 2:"),
            table(RunTrace(Decompressor(), threads).text, "Flat profile, thread 2:"));
  EXPECT_LT(r.text.find("Flat profile, all processes and threads:"),
            r.text.find("Flat profile, process 12041:"));
  EXPECT_LT(r.text.find("Flat profile, process 12042:"),
            r.text.find("Flat profile, process 12041, thread 1:"));
}

TEST(Processes, TreesAndGraphsNameTheProcesses) {
  RunFlags tree;
  tree.text = TextReport::kTree;
  const auto r = RunTraces(Pipeline(), tree);
  for (const char* heading :
       {"Call tree, process 12041, thread 1:", "Call tree, process 12042, thread 1:",
        "Call tree, process 12042, thread 2:"}) {
    EXPECT_NE(r.text.find(heading), std::string::npos) << heading << "\n" << r.text;
  }
  RunFlags graph;
  graph.text = TextReport::kGraph;
  const auto g = RunTraces(Pipeline(), graph);
  // compress is called by main in both processes: one edge, the calls of both.
  EXPECT_NE(g.text.find("compress"), std::string::npos);
  RunFlags folded;
  folded.text = TextReport::kFolded;
  EXPECT_EQ(RunTraces(Pipeline(), folded).text,
            "main 420\nmain;compress 500\nmain;inflate 295\ninflate 5\n");
}

// A run cut short: main's thread recorded nothing since main began, while a worker went on;
// main still spans the run, and is still warned of.
TEST(Processes, OpenCallsEndAtTheLatestTimeOfTheirTrace) {
  TraceBuilder t;
  t.Name("main").Name("work");
  t.Enter(1, 0, 1).Enter(2, 1, 2).Exit(2, 400, 2).Enter(2, 400, 2).Exit(2, 900, 2);
  const auto r = RunTrace(t);
  EXPECT_EQ(std::get<1>(FlatRows(r.text).at("main")), 900u);
  EXPECT_EQ(r.count(Damage::kOpenAtEnd), 1u);
  // In a trace of several processes, each its own latest time, not the run's.
  const auto both = RunTraces({{t, "a", 1}, {Compressor(), "b", 2}});
  EXPECT_EQ(std::get<1>(FlatRows(both.text).at("main")), 900u + 607u);
}

// The steps of a Report in the wrong order stop the program with a message.
TEST(ProcessesDeathTest, StepsOutOfOrderAreRefused) {
  ReportSettings s;
  const TraceBuilder t = Compressor();
  const auto* events = reinterpret_cast<const unsigned char*>(t.events.data());
  EXPECT_DEATH(
      {
        Report report(s);
        Diagnostics diag(nullptr);
        report.AddTrace({}, &diag).FeedEvents(events, t.events.size());
      },
      "events fed before the names were resolved");
  EXPECT_DEATH(
      {
        Report report(s);
        Diagnostics diag(nullptr);
        Report::Trace& a = report.AddTrace({}, &diag);
        Report::Trace& b = report.AddTrace({}, &diag);
        (void)report.ResolveNames();
        a.FeedEvents(events, 8);
        b.FeedEvents(events, 8);
      },
      "before the trace before it was ended");
  EXPECT_DEATH(
      {
        Report report(s);
        Diagnostics diag(nullptr);
        Report::Trace& a = report.AddTrace({}, &diag);
        (void)report.ResolveNames();
        a.FeedEvents(events, 8);
        a.FinishEvents();
        a.FeedEvents(events, 8);
      },
      "events fed after the trace was ended");
  EXPECT_DEATH(
      {
        Report report(s);
        Diagnostics diag(nullptr);
        report.AddTrace({}, &diag);
        report.WriteReports();
      },
      "the reports written before the traces were ended");
  EXPECT_DEATH(
      {
        Report report(s);
        Diagnostics diag(nullptr);
        (void)report.ResolveNames();
        report.AddTrace({}, &diag);
      },
      "a trace added after the names were resolved");
}

#ifdef HOOKREPORT_HAVE_JSON
using json = nlohmann::json;

RunFlags Viewers() {
  RunFlags f;
  f.text = TextReport::kNone;
  f.viewers = true;
  return f;
}

// One pid per process with its threads, on one timeline from the earliest record of all.
TEST(Processes, ChromeTraceHasOnePidPerProcess) {
  const json doc = json::parse(RunTraces(Pipeline(), Viewers()).chrome);
  std::map<int, std::string> processes;
  std::set<std::pair<int, int>> threads;
  std::map<std::pair<int, std::string>, double> starts;  // (pid, name) -> first ts
  for (const json& e : doc.at("traceEvents")) {
    const int pid = e.at("pid");
    if (e.at("name") == "process_name") processes[pid] = e.at("args").at("name");
    if (e.at("name") == "thread_name") threads.insert({pid, e.at("tid")});
    if (e.at("ph") == "X") starts.emplace(std::make_pair(pid, e.at("name")), e.at("ts"));
  }
  EXPECT_EQ(processes, (std::map<int, std::string>{{12041, "12041"}, {12042, "12042"}}));
  EXPECT_EQ(threads, (std::set<std::pair<int, int>>{{12041, 1}, {12042, 1}, {12042, 2}}));
  EXPECT_EQ(starts.at({12041, "main"}), 0.0);
  EXPECT_EQ(starts.at({12042, "main"}), 2000.0);  // started 2 ms after the compressor
  EXPECT_EQ(starts.at({12042, "inflate"}), 5000.0);
}

TEST(Processes, SpeedscopeHasOneProfilePerProcessAndThread) {
  const json doc = json::parse(RunTraces(Pipeline(), Viewers()).speedscope);
  std::vector<std::string> names;
  for (const json& p : doc.at("profiles")) names.push_back(p.at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"process 12041, thread 1", "process 12042, thread 1",
                                             "process 12042, thread 2"}));
  // The frames are the functions of both, once each.
  std::set<std::string> frames;
  for (const json& f : doc.at("shared").at("frames")) frames.insert(f.at("name"));
  EXPECT_EQ(frames, (std::set<std::string>{"main", "compress", "inflate"}));
}
#endif  // HOOKREPORT_HAVE_JSON

// The flame graph: `all`, one frame per process, its threads above it; merged, the
// functions straight above `all`.
TEST(Processes, FlameGraphHasOneRootPerProcessUnderAll) {
  const std::regex frame("data-d=\"(\\d+)\"[^>]*data-t=\"(\\d+)\"[^>]*data-n=\"([^\"]*)\"");
  const auto frames = [&](const std::string& svg) {
    std::multiset<std::tuple<int, std::string, std::uint64_t>> out;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), frame);
         it != std::sregex_iterator(); ++it) {
      const int d = std::stoi((*it)[1]);
      if (d <= 3) out.insert({d, (*it)[3], std::stoull((*it)[2])});
    }
    return out;
  };
  const auto by_process = frames(RunTraces(Pipeline(), Viewers()).svg);
  EXPECT_EQ(by_process,
            (std::multiset<std::tuple<int, std::string, std::uint64_t>>{{1, "all", 1220},
                                                                        {2, "12041", 607},
                                                                        {2, "12042", 613},
                                                                        {3, "thread 1", 607},
                                                                        {3, "thread 1", 608},
                                                                        {3, "thread 2", 5}}));
  RunFlags merged = Viewers();
  merged.merge_threads = true;
  const auto flat = frames(RunTraces(Pipeline(), merged).svg);
  EXPECT_EQ(flat,
            (std::multiset<std::tuple<int, std::string, std::uint64_t>>{{1, "all", 1220},
                                                                        {2, "main", 1215},
                                                                        {2, "inflate", 5},
                                                                        {3, "compress", 500},
                                                                        {3, "inflate", 295}}));
}

}  // namespace
}  // namespace hookreport
