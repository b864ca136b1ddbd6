// The viewer formats parsed back: Chrome and speedscope JSON with a JSON library, the flame
// graph as XML, for well-formed traces, hostile names and every prefix of an event file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "flame_graph.h"
#include "trace_fixture.h"

#ifdef HOOKREPORT_HAVE_JSON
#include <nlohmann/json.hpp>
#endif
#ifdef HOOKREPORT_HAVE_EXPAT
#include <expat.h>
#endif

namespace hookreport {
namespace {

using fixture::RunFlags;
using fixture::RunTrace;
using fixture::TraceBuilder;

// Two threads, recursion, a frame left open.
TraceBuilder SmallTrace() {
  TraceBuilder t;
  t.Name("main").Name("walk").Name("leaf");
  t.Enter(1, 100, 1)
      .Enter(2, 110, 1)
      .Enter(2, 120, 1)
      .Enter(1, 125, 2)
      .Enter(3, 130, 1)
      .Exit(3, 150, 1)
      .Exit(2, 160, 1)
      .Enter(3, 170, 2)
      .Exit(3, 175, 2)
      .Exit(2, 180, 1)
      .Exit(1, 190, 1)
      .Enter(2, 200, 2);
  return t;
}

std::string Hostile() {
  return std::string("q\"b\\<&>\x01\xff\xC3", 10);
}

RunFlags Viewers(TextReport text = TextReport::kNone, std::size_t chunk = 0) {
  RunFlags f;
  f.text = text;
  f.viewers = true;
  f.chunk = chunk;
  return f;
}

#ifdef HOOKREPORT_HAVE_JSON
using nlohmann::json;

// One call as a Chrome trace shows it.
struct XEvent {
  std::string name;
  double ts, dur;
  bool operator==(const XEvent&) const = default;
};
void PrintTo(const XEvent& e, std::ostream* os) {
  *os << e.name << " " << e.ts << "+" << e.dur;
}
using ThreadEvents = std::map<int, std::vector<XEvent>>;

// Checks the Chrome trace: one process_name event, a thread_name event for every thread
// with calls, every call one "X" event with "ts" and "dur", in each thread in the order of
// their start times, no two equal, each inside the last call still open at its start or
// after it: what a viewer nests by times alone. Returns the X events by thread, in the
// file's order.
ThreadEvents CheckChrome(const std::string& text) {
  const json doc = json::parse(text);  // throws on invalid JSON
  ThreadEvents threads;
  std::map<int, std::vector<double>> open_ends;
  std::map<int, bool> named;
  int processes = 0;
  for (const json& e : doc.at("traceEvents")) {
    const int tid = e.at("tid").get<int>();
    EXPECT_EQ(e.at("pid"), 1);
    const std::string ph = e.at("ph");
    if (ph == "M") {
      if (e.at("name") == "process_name") {
        ++processes;
      } else {
        EXPECT_EQ(e.at("name"), "thread_name");
        EXPECT_EQ(e.at("args").at("name"), "thread " + std::to_string(tid));
        named[tid] = true;
      }
      continue;
    }
    EXPECT_EQ(ph, "X");
    EXPECT_EQ(e.size(), 6u) << e.dump();  // name, ph, ts, dur, pid, tid and nothing else
    auto& list = threads[tid];
    const XEvent x{e.at("name"), e.at("ts").get<double>(), e.at("dur").get<double>()};
    EXPECT_GE(x.dur, 0);
    if (!list.empty()) {
      EXPECT_LT(list.back().ts, x.ts)
          << list.back().name << " before " << x.name << " on thread " << tid;
    }
    auto& ends = open_ends[tid];
    while (!ends.empty() && ends.back() < x.ts) ends.pop_back();
    if (!ends.empty()) {
      EXPECT_LT(x.ts + x.dur, ends.back()) << x.name << " at " << x.ts << " on thread " << tid;
    }
    ends.push_back(x.ts + x.dur);
    list.push_back(x);
  }
  EXPECT_EQ(processes, 1);
  for (const auto& [tid, list] : threads) EXPECT_TRUE(named[tid]) << "thread " << tid;
  return threads;
}

std::size_t Calls(const ThreadEvents& threads) {
  std::size_t n = 0;
  for (const auto& [tid, list] : threads) n += list.size();
  return n;
}

// What the Chrome trace must hold for a well-formed trace (every exit the top entry's, as
// the recorder writes them, frames left open closed at their thread's last time stamp,
// innermost first): each thread's calls in entry order, every record of a thread 10 ns
// after the one before it in the same millisecond.
ThreadEvents ExpectedChrome(const TraceBuilder& t) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < t.names.size(); at += trace::kSlotSize) {
    names.emplace_back(t.names.c_str() + at);
  }
  struct Call {
    std::string name;
    std::uint64_t start, end;  // in 10 ns steps
  };
  struct Thread {
    std::vector<Call> calls;
    std::vector<std::size_t> stack;
    std::uint64_t ms = ~std::uint64_t{0}, step = 0;
    std::uint64_t Place(std::uint64_t now) {
      if (now != ms) ms = now, step = 0;
      return now * 100000 + std::min<std::uint64_t>(step++, 99999);
    }
  };
  std::map<int, Thread> threads;
  std::uint64_t first = 0;
  for (std::size_t off = 0; off + 8 <= t.events.size(); off += 8) {
    const auto k = trace::DecodeRecord(reinterpret_cast<const unsigned char*>(&t.events[off]));
    if (off == 0) first = k.Time;
    Thread& th = threads[k.Thread > 0 ? k.Thread : -k.Thread];
    const std::uint64_t at = th.Place(k.Time - first);
    if (k.Thread > 0) {
      th.calls.push_back({names.at(k.Index - 1u), at, 0});
      th.stack.push_back(th.calls.size() - 1);
    } else {
      th.calls.at(th.stack.at(th.stack.size() - 1)).end = at;
      th.stack.pop_back();
    }
  }
  ThreadEvents expect;
  // Calls still open end at the latest time of the trace.
  std::uint64_t latest = 0;
  for (const auto& [tid, th] : threads) latest = std::max<std::uint64_t>(latest, th.ms);
  for (auto& [tid, th] : threads) {
    for (auto open = th.stack.rbegin(); open != th.stack.rend(); ++open) {
      th.calls[*open].end = th.Place(latest);
    }
    for (const Call& c : th.calls) {
      expect[tid].push_back({c.name, static_cast<double>(c.start) / 100.0,
                             static_cast<double>(c.end - c.start) / 100.0});
    }
  }
  return expect;
}

// Checks the speedscope file: $schema, one evented profile per thread in milliseconds,
// O/C balanced per profile, "at" non-decreasing within [startValue, endValue].
int CheckSpeedscope(const std::string& text) {
  const json doc = json::parse(text);
  EXPECT_EQ(doc.at("$schema"), "https://www.speedscope.app/file-format-schema.json");
  const auto frames = doc.at("shared").at("frames").size();
  int opens = 0;
  for (const json& p : doc.at("profiles")) {
    EXPECT_EQ(p.at("type"), "evented");
    EXPECT_EQ(p.at("unit"), "milliseconds");
    const double start = p.at("startValue"), end = p.at("endValue");
    EXPECT_LE(start, end);
    double at = start;
    std::vector<int> stack;
    for (const json& e : p.at("events")) {
      const int frame = e.at("frame");
      EXPECT_LT(static_cast<std::size_t>(frame), frames);
      const double t = e.at("at");
      EXPECT_GE(t, at);
      EXPECT_LE(t, end);
      at = t;
      if (e.at("type") == "O") {
        ++opens;
        stack.push_back(frame);
      } else {
        EXPECT_EQ(e.at("type"), "C");
        EXPECT_FALSE(stack.empty());
        if (stack.empty()) continue;
        EXPECT_EQ(stack.back(), frame);
        stack.pop_back();
      }
    }
    EXPECT_TRUE(stack.empty());
  }
  return opens;
}

TEST(Chrome, CompleteEventsPerThreadInMicroseconds) {
  RunFlags flags = Viewers();
  flags.title = "run 1";
  const auto r = RunTrace(SmallTrace(), flags);
  const ThreadEvents got = CheckChrome(r.chrome);
  EXPECT_EQ(got, ExpectedChrome(SmallTrace()));
  EXPECT_EQ(got.at(1), (std::vector<XEvent>{{"main", 0, 90000},
                                            {"walk", 10000, 70000},
                                            {"walk", 20000, 40000},
                                            {"leaf", 30000, 20000}}));
  // walk and main on thread 2 are still open at the end: they end at the thread's last
  // time stamp, walk 10 ns after its entry, main 10 ns later.
  EXPECT_EQ(got.at(2),
            (std::vector<XEvent>{
                {"main", 25000, 75000.02}, {"leaf", 70000, 5000}, {"walk", 100000, 0.01}}));
  const json doc = json::parse(r.chrome);
  EXPECT_EQ(doc["traceEvents"][0]["name"], "process_name");
  EXPECT_EQ(doc["traceEvents"][0]["args"]["name"], "run 1");
}

// Calls that share a time stamp stand 10 ns apart in the order they ran, so that their
// times alone nest them: main [0,10] calls a, b (which calls c), then d [0,5], which calls
// e and f [0,3], then a again at 5.
TEST(Chrome, CallsOfOneMillisecondNestAsTheyRan) {
  TraceBuilder t;
  t.Name("main").Name("a").Name("b").Name("c").Name("d").Name("e").Name("f");
  t.Enter(1, 0, 1).Enter(2, 0, 1).Exit(2, 0, 1).Enter(3, 0, 1).Enter(4, 0, 1).Exit(4, 0, 1);
  t.Exit(3, 0, 1).Enter(5, 0, 1).Enter(6, 0, 1).Exit(6, 0, 1).Enter(7, 0, 1).Exit(7, 3, 1);
  t.Exit(5, 5, 1).Enter(2, 5, 1).Exit(2, 5, 1).Exit(1, 10, 1);
  const ThreadEvents got = CheckChrome(RunTrace(t, Viewers()).chrome);
  EXPECT_EQ(got, ExpectedChrome(t));
  EXPECT_EQ(got.at(1), (std::vector<XEvent>{{"main", 0, 10000},
                                            {"a", 0.01, 0.01},
                                            {"b", 0.03, 0.03},
                                            {"c", 0.04, 0.01},
                                            {"d", 0.07, 4999.93},
                                            {"e", 0.08, 0.01},
                                            {"f", 0.1, 2999.9},
                                            {"a", 5000.01, 0.01}}));
}

// Random traces on three threads whose clock seldom moves, so that long runs of calls share
// a time stamp, and long enough that the spill file holds many blocks and the outermost
// calls' durations are filled in long after they were written.
TEST(Chrome, OrderMatchesTheReferenceOnRandomTraces) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TraceBuilder t;
    for (int i = 0; i < 6; ++i) t.Name("f" + std::to_string(i));
    std::vector<std::uint16_t> stacks[3];
    std::uint32_t now = 7;
    const int records = seed == 3 ? 200000 : 2000;
    for (int i = 0; i < records; ++i) {
      const int th = static_cast<int>(rng() % 3);
      auto& stack = stacks[th];
      if (stack.empty() || (stack.size() < 12 && rng() % 2)) {
        stack.push_back(static_cast<std::uint16_t>(1 + rng() % 6));
        t.Enter(stack.back(), now, static_cast<std::int16_t>(th + 1));
      } else {
        t.Exit(stack.back(), now, static_cast<std::int16_t>(th + 1));
        stack.pop_back();
      }
      if (rng() % 50 == 0) now += 1 + rng() % 3;
    }
    const ThreadEvents got = CheckChrome(RunTrace(t, Viewers()).chrome);
    EXPECT_EQ(got, ExpectedChrome(t));
  }
}

TEST(Speedscope, OneProfilePerThreadWithItsStartAndEnd) {
  const auto r = RunTrace(SmallTrace(), Viewers());
  EXPECT_EQ(CheckSpeedscope(r.speedscope), 7);
  const json doc = json::parse(r.speedscope);
  ASSERT_EQ(doc["profiles"].size(), 2u);
  EXPECT_EQ(doc["profiles"][0]["name"], "thread 1");
  EXPECT_EQ(doc["profiles"][0]["startValue"], 0);
  EXPECT_EQ(doc["profiles"][0]["endValue"], 90);
  EXPECT_EQ(doc["profiles"][1]["startValue"], 25);
  EXPECT_EQ(doc["profiles"][1]["endValue"], 100);         // the open walk ends at the last stamp
  EXPECT_EQ(doc["shared"]["frames"][1]["name"], "walk");  // in the order they were met
}

// The file is named after the trace and opens on the busiest thread: the one with the most
// calls, among equals the one whose outermost calls took the most time, then the lowest
// number. Thread 1 waits 100 ms in one call (a main joining its workers); threads 2, 3 and
// 4 make three calls each, in 30, 60 and 60 ms of outermost calls: thread 3 is chosen.
TEST(Speedscope, OpensOnTheBusiestThreadNamedAfterTheTrace) {
  TraceBuilder t;
  t.Name("main").Name("work");
  t.Enter(1, 0, 1).Enter(2, 0, 2).Exit(2, 10, 2).Enter(2, 10, 2).Exit(2, 20, 2);
  t.Enter(1, 0, 3).Enter(2, 10, 3).Exit(2, 20, 3).Enter(2, 20, 3).Exit(2, 30, 3);
  t.Enter(1, 0, 4).Enter(2, 10, 4).Enter(2, 20, 4).Exit(2, 30, 4).Exit(2, 40, 4);
  t.Enter(2, 30, 2).Exit(2, 40, 2).Exit(1, 60, 3).Exit(1, 60, 4).Exit(1, 100, 1);
  RunFlags flags = Viewers();
  flags.title = "run \"7\"";
  json doc = json::parse(RunTrace(t, flags).speedscope);
  EXPECT_EQ(doc["name"], "run \"7\"");
  ASSERT_EQ(doc["profiles"].size(), 4u);
  EXPECT_EQ(doc["activeProfileIndex"], 2);
  EXPECT_EQ(doc["profiles"][2]["name"], "thread 3");
  // With one call more, thread 2 is the busiest although its calls took the least time.
  t.Enter(2, 50, 2).Exit(2, 50, 2);
  doc = json::parse(RunTrace(t, flags).speedscope);
  EXPECT_EQ(doc["activeProfileIndex"], 1);
  doc = json::parse(RunTrace(TraceBuilder(), Viewers()).speedscope);
  EXPECT_EQ(doc["name"], "hookreport");
  EXPECT_EQ(doc["activeProfileIndex"], 0);
}

// Enough events on two threads to spill many blocks through the temporary file.
TEST(Speedscope, LongInterleavedTraceKeepsEveryEvent) {
  TraceBuilder t;
  t.Name("a").Name("b");
  std::uint32_t now = 0;
  for (int i = 0; i < 20000; ++i) {
    t.Enter(1, now, 1).Enter(2, now, 2).Exit(1, now + 1, 1).Exit(2, now + 2, 2);
    now += 2;
  }
  EXPECT_EQ(CheckSpeedscope(RunTrace(t, Viewers()).speedscope), 40000);
}

TEST(Viewers, HostileNamesStayValidJson) {
  TraceBuilder t;
  t.Name(Hostile());
  t.Enter(1, 0, 1).Exit(1, 5, 1);
  const auto r = RunTrace(t, Viewers());
  CheckSpeedscope(r.speedscope);
  const std::string expect = "q\"b\\<&>\x01\xEF\xBF\xBD\xEF\xBF\xBD";
  EXPECT_EQ(CheckChrome(r.chrome).at(1).at(0).name, expect);
  EXPECT_EQ(json::parse(r.speedscope)["shared"]["frames"][0]["name"], expect);
}

// Every prefix of an event file, fed whole and byte by byte, gives valid balanced JSON,
// the same outputs both ways, and exactly the warnings the cut explains.
TEST(Viewers, EveryTruncatedPrefix) {
  const TraceBuilder full = SmallTrace();
  for (std::size_t len = 0; len <= full.events.size(); ++len) {
    SCOPED_TRACE(len);
    const std::string events = full.events.substr(0, len);
    const auto whole = RunTrace(events, full.names, Viewers(TextReport::kFlat));
    const auto bytes = RunTrace(events, full.names, Viewers(TextReport::kFlat, 1));
    EXPECT_EQ(whole.text, bytes.text);
    EXPECT_EQ(whole.chrome, bytes.chrome);
    EXPECT_EQ(whole.speedscope, bytes.speedscope);
    EXPECT_EQ(whole.svg, bytes.svg);
    EXPECT_EQ(whole.warnings, bytes.warnings);
    EXPECT_EQ(whole.count(Damage::kPartialRecord), len % 8 ? 1u : 0u);
    EXPECT_EQ(whole.count(Damage::kMismatchedExit), 0u);
    // The prefix's entries: those left open are closed and reported.
    int entries = 0, depth = 0;
    for (std::size_t off = 0; off + 8 <= len; off += 8) {
      const auto k =
          trace::DecodeRecord(reinterpret_cast<const unsigned char*>(events.data() + off));
      entries += k.Thread > 0;
      depth += k.Thread > 0 ? 1 : -1;
    }
    EXPECT_EQ(whole.count(Damage::kOpenAtEnd), static_cast<std::uint64_t>(depth));
    const ThreadEvents chrome = CheckChrome(whole.chrome);
    EXPECT_EQ(Calls(chrome), static_cast<std::size_t>(entries));
    EXPECT_EQ(chrome, ExpectedChrome(TraceBuilder{events, full.names}));
    EXPECT_EQ(CheckSpeedscope(whole.speedscope), entries);
  }
}
#endif  // HOOKREPORT_HAVE_JSON

#ifdef HOOKREPORT_HAVE_EXPAT
// What the XML parse of a flame graph found.
struct SvgFrame {
  int depth = 0;                            // data-d
  std::string name, title;                  // data-n, the <title> text
  std::map<std::string, std::string> data;  // every data-* attribute
  int rects15 = 0;                          // its rect 15 high (16 px per frame with a 1 px gap)
};
struct SvgFacts {
  bool parsed = false;
  std::string root;
  std::map<std::string, std::string> svg;  // the root's attributes
  std::vector<SvgFrame> frames;            // <g class="f">, in the file's order
  std::map<std::string, std::map<std::string, std::string>> ids;  // by id: the attributes
  std::map<std::string, std::string> id_text;                     // by id: the text
  std::vector<std::string> elements;                              // every element's name
  std::vector<std::string> outside;  // attributes or elements that could load something
  // Parse state.
  bool in_frame = false, in_title = false;
  std::string text_id;
};

SvgFacts ParseSvg(const std::string& svg) {
  SvgFacts f;
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &f);
  XML_SetElementHandler(
      p,
      [](void* data, const XML_Char* name, const XML_Char** atts) {
        auto& f = *static_cast<SvgFacts*>(data);
        const std::string el = name;
        f.elements.push_back(el);
        if (f.root.empty()) f.root = el;
        if (el == "image" || el == "use" || el == "foreignObject" || el == "a")
          f.outside.push_back(el);
        std::map<std::string, std::string> a;
        for (int i = 0; atts[i]; i += 2) {
          const std::string key = atts[i], value = atts[i + 1];
          a[key] = value;
          if (key.find("href") != std::string::npos || value.find("url(") != std::string::npos ||
              (el == "script" && key == "src")) {
            f.outside.push_back(key + "=" + value);
          }
        }
        if (el == "svg" && f.svg.empty()) f.svg = a;
        if (a.count("id")) {
          f.ids[a["id"]] = a;
          f.text_id = a["id"];
          f.id_text[f.text_id];
        }
        if (el == "g" && a["class"] == "f") {
          SvgFrame fr;
          fr.depth = std::stoi(a["data-d"]);
          fr.name = a["data-n"];
          for (const auto& [k, v] : a) {
            if (k.rfind("data-", 0) == 0) fr.data[k] = v;
          }
          f.frames.push_back(fr);
          f.in_frame = true;
        }
        if (el == "rect" && f.in_frame && a["height"] == "15") ++f.frames.back().rects15;
        if (el == "title" && f.in_frame) f.in_title = true;
      },
      [](void* data, const XML_Char* name) {
        auto& f = *static_cast<SvgFacts*>(data);
        const std::string el = name;
        if (el == "title") f.in_title = false;
        if (el == "g") f.in_frame = false;
        if (el == "text") f.text_id.clear();
      });
  XML_SetCharacterDataHandler(p, [](void* data, const XML_Char* s, int len) {
    auto& f = *static_cast<SvgFacts*>(data);
    if (f.in_title) f.frames.back().title.append(s, static_cast<std::size_t>(len));
    if (!f.text_id.empty()) f.id_text[f.text_id].append(s, static_cast<std::size_t>(len));
  });
  // No DTD, no external entities: a document that needs them fails to parse.
  f.parsed = XML_Parse(p, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return f;
}

// The frames' names at one depth, in the file's order.
std::vector<std::string> AtDepth(const SvgFacts& f, int depth) {
  std::vector<std::string> names;
  for (const SvgFrame& fr : f.frames) {
    if (fr.depth == depth) names.push_back(fr.name);
  }
  return names;
}

const SvgFrame* Frame(const SvgFacts& f, int depth, const std::string& name) {
  for (const SvgFrame& fr : f.frames) {
    if (fr.depth == depth && fr.name == name) return &fr;
  }
  return nullptr;
}

// What every flame graph has: a self-contained SVG that follows the window's width, a
// frame per drawn path with its title, the viewer's controls, the heading.
void CheckSvgShell(const SvgFacts& f) {
  ASSERT_TRUE(f.parsed);
  EXPECT_EQ(f.root, "svg");
  EXPECT_EQ(f.svg.at("width"), "100%");
  EXPECT_EQ(f.svg.at("viewBox"), "0 0 1200 " + f.svg.at("height"));
  EXPECT_TRUE(f.outside.empty()) << f.outside[0];
  for (const char* id : {"search", "details", "matched", "unzoom", "zoom-path", "subheading"}) {
    EXPECT_EQ(f.ids.count(id), 1u) << id;
  }
  EXPECT_EQ(f.ids.at("search").at("class"), "button");
  EXPECT_EQ(f.id_text.at("search"), "Search");
  EXPECT_EQ(f.id_text.at("unzoom"), "Reset zoom");
  EXPECT_EQ(f.ids.at("unzoom").at("style"), "display:none");  // until zoomed
  EXPECT_EQ(std::count(f.elements.begin(), f.elements.end(), "script"), 1);
  EXPECT_EQ(std::count(f.elements.begin(), f.elements.end(), "style"), 1);
  ASSERT_FALSE(f.frames.empty());
  EXPECT_EQ(AtDepth(f, 1), std::vector<std::string>{"all"});
  for (const SvgFrame& fr : f.frames) {
    EXPECT_EQ(fr.rects15, 1) << fr.name;
    EXPECT_EQ(fr.title.rfind(fr.name + " (", 0), 0u) << fr.title;
    for (const char* key : {"data-x", "data-w", "data-t", "data-p"}) {
      EXPECT_EQ(fr.data.count(key), 1u) << fr.name << " " << key;
    }
  }
}

TEST(FlameGraph, OneRootPerThreadUnderAll) {
  RunFlags flags = Viewers();
  flags.title = "run";
  const std::string svg = RunTrace(SmallTrace(), flags).svg;
  const SvgFacts f = ParseSvg(svg);
  CheckSvgShell(f);
  EXPECT_NE(svg.find(".f { cursor: pointer; }"), std::string::npos);  // frames are clickable
  EXPECT_EQ(AtDepth(f, 2), (std::vector<std::string>{"thread 1", "thread 2"}));
  // Thread 1: main, walk, walk, leaf; thread 2: main and leaf (its walk of 0 ms is not drawn).
  EXPECT_EQ(f.frames.size(), 9u);
  EXPECT_EQ(AtDepth(f, 3), (std::vector<std::string>{"main", "main"}));
  EXPECT_EQ(f.frames[0].title, "all (165 ms, 100.00%)");
  EXPECT_EQ(Frame(f, 2, "thread 1")->title, "thread 1 (90 ms, 54.55%)");
  EXPECT_EQ(Frame(f, 2, "thread 2")->title, "thread 2 (75 ms, 45.45%)");
  // The info line's figures: a function's total, self, calls and share; `all` and the
  // threads have no self time or calls of their own.
  const SvgFrame* main1 = Frame(f, 3, "main");
  ASSERT_NE(main1, nullptr);
  EXPECT_EQ(main1->data.at("data-t"), "90");
  EXPECT_EQ(main1->data.at("data-s"), "20");
  EXPECT_EQ(main1->data.at("data-c"), "1");
  EXPECT_EQ(main1->data.at("data-p"), "54.55");
  EXPECT_EQ(f.frames[0].data.count("data-c"), 0u);
  EXPECT_EQ(Frame(f, 2, "thread 1")->data.count("data-s"), 0u);
  EXPECT_EQ(f.id_text.at("subheading"),
            "2 threads, 100 ms wall, 165 ms in calls summed over threads");
  EXPECT_NE(std::find(f.elements.begin(), f.elements.end(), "text"), f.elements.end());
}

// --merge-threads: the threads' paths merged into one picture under `all`.
TEST(FlameGraph, MergedThreadsShareTheirPaths) {
  RunFlags flags = Viewers();
  flags.merge_threads = true;
  const SvgFacts f = ParseSvg(RunTrace(SmallTrace(), flags).svg);
  CheckSvgShell(f);
  // main, main;leaf, main;walk, main;walk;walk, main;walk;walk;leaf.
  EXPECT_EQ(f.frames.size(), 6u);
  EXPECT_EQ(AtDepth(f, 2), std::vector<std::string>{"main"});
  // main: 90 ms on thread 1 and 75 ms on thread 2, whose open frames end at its last stamp.
  EXPECT_EQ(Frame(f, 2, "main")->title, "main (165 ms, 100.00%)");
  EXPECT_EQ(Frame(f, 2, "main")->data.at("data-c"), "2");
  EXPECT_EQ(f.id_text.at("subheading"),
            "2 threads, 100 ms wall, 165 ms in calls summed over threads, threads merged");
}

TEST(FlameGraph, WallClockSpanInSeconds) {
  TraceBuilder t;
  t.Name("main");
  t.Enter(1, 1000, 1).Exit(1, 2680, 1);
  const SvgFacts f = ParseSvg(RunTrace(t, Viewers()).svg);
  CheckSvgShell(f);
  EXPECT_EQ(f.id_text.at("subheading"), "1 thread, 1.68 s wall, 1,680 ms in calls");
}

TEST(FlameGraph, HostileNamesStayValidXml) {
  TraceBuilder t;
  t.Name(Hostile()).Name("]]>");
  t.Enter(1, 0, 1).Enter(2, 1, 1).Exit(2, 2, 1).Exit(1, 5, 1);
  RunFlags flags = Viewers();
  flags.title = "]]></text><script>";
  const SvgFacts f = ParseSvg(RunTrace(t, flags).svg);
  CheckSvgShell(f);
  ASSERT_EQ(f.frames.size(), 4u);  // all, thread 1, the two functions
  EXPECT_EQ(f.frames[2].title, "q\"b\\<&>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD (5 ms, 100.00%)");
  EXPECT_EQ(f.frames[3].name, "]]>");
}

TEST(FlameGraph, EmptyTraceHasOnlyAll) {
  const SvgFacts f = ParseSvg(RunTrace(TraceBuilder(), Viewers()).svg);
  CheckSvgShell(f);
  EXPECT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(f.id_text.at("subheading"), "0 threads, 0 ms wall, 0 ms in calls");
}

TEST(FlameGraph, ColoursDependOnTheNameOnly) {
  EXPECT_EQ(FrameColour("parse"), FrameColour("parse"));
  EXPECT_NE(FrameColour("parse"), FrameColour("token"));
}

TEST(FlameGraph, EveryTruncatedPrefixParses) {
  const TraceBuilder full = SmallTrace();
  for (std::size_t len = 0; len <= full.events.size(); ++len) {
    SCOPED_TRACE(len);
    for (const bool merged : {false, true}) {
      RunFlags flags = Viewers();
      flags.merge_threads = merged;
      CheckSvgShell(ParseSvg(RunTrace(full.events.substr(0, len), full.names, flags).svg));
    }
  }
}
#endif  // HOOKREPORT_HAVE_EXPAT

}  // namespace
}  // namespace hookreport
