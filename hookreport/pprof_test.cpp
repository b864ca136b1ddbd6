// --pprof: the file decoded with protozero's reader (and, where it is installed, read by the
// pprof tool) against the flat profile of the same trace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <protozero/pbf_reader.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gunzip_fixture.h"
#include "trace_fixture.h"

namespace hookreport {
namespace {

namespace fs = std::filesystem;
using fixture::TraceBuilder;

// A decoded perftools.profiles.Profile, with the fields hookreport writes.
struct Profile {
  // values[0] is the calls and values[1] the self time in nanoseconds. Locations keep the order of
  // the file, leaf first.
  struct Sample {
    std::vector<std::uint64_t> locations;
    std::vector<std::int64_t> values;
    std::map<std::string, std::int64_t> num_labels;
    std::map<std::string, std::string> str_labels;
  };
  std::vector<std::pair<std::string, std::string>> sample_types;
  std::vector<Sample> samples;
  std::map<std::uint64_t, std::uint64_t> location_function;  // location id -> function id
  std::map<std::uint64_t, std::string> function_name;
  std::map<std::uint64_t, std::string> function_system_name;
  std::vector<std::string> strings;
  // Stays -1 when the field is absent, so a missing duration differs from the 0 of an empty trace.
  std::int64_t duration_nanos = -1;
  std::pair<std::string, std::string> period_type;
  std::int64_t period = 0;
  std::string default_sample_type;

  // A sample's stack as "leaf;...;root".
  std::string Path(const Sample& s) const {
    std::string p;
    for (const auto loc : s.locations) {
      if (!p.empty()) p += ';';
      // at() throws on an id that has no record, so a broken reference cannot pass as an empty
      // name.
      p += function_name.at(location_function.at(loc));
    }
    return p;
  }
};

std::string Gunzip(const std::string& gz) {
  // The checks are EXPECTs because gtest's ASSERT macros cannot be used in a function that returns
  // a value.
  const Inflated in = InflateGzip(gz);
  EXPECT_TRUE(in.started) << "inflateInit2 failed";
  EXPECT_TRUE(in.whole) << "not a complete gzip stream";
  EXPECT_EQ(in.left, 0u) << "bytes after the gzip stream";
  return in.bytes;
}

// Decodes the whole message; string indexes are resolved at the end, as a reader must (the
// string table may follow the fields that refer to it).
Profile Decode(const std::string& gz) {
  const std::string bytes = Gunzip(gz);
  Profile p;
  // Fields that hold string indexes, kept as numbers until the whole table is read. labels[i]
  // belongs to samples[i], since both are pushed together; a label is key, string, number and
  // whether the string field was present.
  struct Raw {
    std::vector<std::pair<std::int64_t, std::int64_t>> sample_types;
    std::vector<std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, bool>>> labels;
    std::map<std::uint64_t, std::pair<std::int64_t, std::int64_t>> functions;
    std::pair<std::int64_t, std::int64_t> period_type{0, 0};
    std::int64_t default_type = 0;
  } raw;
  // Reads a type and unit pair, the shape shared by the sample types and the period type.
  const auto value_type = [](protozero::pbf_reader m) {
    std::pair<std::int64_t, std::int64_t> t{0, 0};
    while (m.next()) {
      if (m.tag() == 1) {
        t.first = m.get_int64();
      } else if (m.tag() == 2) {
        t.second = m.get_int64();
      } else {
        m.skip();
      }
    }
    return t;
  };
  // The reader only views the data, so bytes has to live as long as r does.
  protozero::pbf_reader r{bytes};
  while (r.next()) {
    switch (r.tag()) {
      case 1:
        raw.sample_types.push_back(value_type(r.get_message()));
        break;
      case 2: {
        Profile::Sample s;
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, bool>> labels;
        protozero::pbf_reader m = r.get_message();
        while (m.next()) {
          if (m.tag() == 1) {
            for (auto v : m.get_packed_uint64()) s.locations.push_back(v);
          } else if (m.tag() == 2) {
            for (auto v : m.get_packed_int64()) s.values.push_back(v);
          } else if (m.tag() == 3) {
            std::int64_t key = 0, str = 0, num = 0;
            // Records that the field was there, not its value, so a label whose string index is 0
            // still counts as a string label.
            bool has_str = false;
            protozero::pbf_reader l = m.get_message();
            while (l.next()) {
              if (l.tag() == 1) {
                key = l.get_int64();
              } else if (l.tag() == 2) {
                str = l.get_int64();
                has_str = true;
              } else if (l.tag() == 3) {
                num = l.get_int64();
              } else {
                l.skip();
              }
            }
            labels.emplace_back(key, str, num, has_str);
          } else {
            m.skip();
          }
        }
        p.samples.push_back(std::move(s));
        raw.labels.push_back(std::move(labels));
        break;
      }
      case 4: {
        std::uint64_t id = 0, function = 0;
        // Counted because a location with several lines would stand for inlined calls, and Path
        // and SumsOf take one function per location.
        int lines = 0;
        protozero::pbf_reader m = r.get_message();
        while (m.next()) {
          if (m.tag() == 1) {
            id = m.get_uint64();
          } else if (m.tag() == 4) {
            ++lines;
            protozero::pbf_reader l = m.get_message();
            while (l.next()) {
              if (l.tag() == 1) {
                function = l.get_uint64();
              } else {
                l.skip();
              }
            }
          } else {
            m.skip();
          }
        }
        EXPECT_EQ(lines, 1) << "location " << id;
        EXPECT_NE(id, 0u);
        // emplace fails on a repeated id, so this also proves that a location is written once and
        // not again each time it is used.
        EXPECT_TRUE(p.location_function.emplace(id, function).second) << "location " << id;
        break;
      }
      case 5: {
        std::uint64_t id = 0;
        std::int64_t name = 0, system = 0;
        protozero::pbf_reader m = r.get_message();
        while (m.next()) {
          if (m.tag() == 1) {
            id = m.get_uint64();
          } else if (m.tag() == 2) {
            name = m.get_int64();
          } else if (m.tag() == 3) {
            system = m.get_int64();
          } else {
            m.skip();
          }
        }
        EXPECT_NE(id, 0u);
        // As for locations: a second record for the same function id fails here.
        EXPECT_TRUE(raw.functions.emplace(id, std::pair{name, system}).second) << "function " << id;
        break;
      }
      case 6:
        // The position in this vector is the string's index, so entries must be kept in file
        // order, duplicates included.
        p.strings.push_back(r.get_string());
        break;
      case 10:
        p.duration_nanos = r.get_int64();
        break;
      case 11:
        raw.period_type = value_type(r.get_message());
        break;
      case 12:
        p.period = r.get_int64();
        break;
      case 14:
        raw.default_type = r.get_int64();
        break;
      default:
        r.skip();
    }
  }
  // An index outside the table fails the test and gives "?", so that decoding can go on without
  // reading past the end.
  const auto str = [&](std::int64_t i) -> std::string {
    EXPECT_GE(i, 0);
    EXPECT_LT(static_cast<std::size_t>(i), p.strings.size());
    return i >= 0 && static_cast<std::size_t>(i) < p.strings.size() ? p.strings[i] : "?";
  };
  // The format requires entry 0 to be the empty string, since a field left out reads as index 0.
  EXPECT_FALSE(p.strings.empty());
  if (!p.strings.empty()) {
    EXPECT_EQ(p.strings[0], "");
  }
  for (const auto& [t, u] : raw.sample_types) p.sample_types.emplace_back(str(t), str(u));
  for (std::size_t i = 0; i < p.samples.size(); ++i) {
    for (const auto& [key, s, num, has_str] : raw.labels[i]) {
      if (has_str) {
        p.samples[i].str_labels[str(key)] = str(s);
      } else {
        p.samples[i].num_labels[str(key)] = num;
      }
    }
  }
  for (const auto& [id, names] : raw.functions) {
    p.function_name[id] = str(names.first);
    p.function_system_name[id] = str(names.second);
  }
  p.period_type = {str(raw.period_type.first), str(raw.period_type.second)};
  p.default_sample_type = str(raw.default_type);
  // Checked after the whole message is read, as a location may come before the function it names.
  // count is used because operator[] would add the missing entry.
  for (const auto& [loc, f] : p.location_function) {
    EXPECT_TRUE(p.function_name.count(f)) << "location " << loc << " names no function";
  }
  for (const auto& s : p.samples) {
    for (const auto loc : s.locations) EXPECT_TRUE(p.location_function.count(loc));
  }
  return p;
}

// Results of one run. Names are numbered from 1 in the trace, so index i is names[i - 1], and a
// row with index 0 is "<unnamed>".
struct PprofRun {
  std::string pprof;                               // the file
  std::string flat;                                // the flat profile's text
  std::vector<std::pair<unsigned, Figures>> rows;  // the flat profile, all threads
  std::vector<std::string> names;                  // by index - 1
  std::string error;
};

// Runs the flat profile and --pprof over one trace in memory, in one pass.
PprofRun RunPprof(const TraceBuilder& t, std::vector<std::string> focus = {},
                  std::vector<std::string> exclude = {}, std::string process = "") {
  PprofRun r;
  Output text(&r.flat), pprof(&r.pprof);
  ReportSettings s;
  s.text = TextReport::kFlat;
  s.text_out = &text;
  s.pprof = &pprof;
  s.focus = std::move(focus);
  s.exclude = std::move(exclude);
  s.process = std::move(process);
  // Diagnostics are dropped; the tests go by the error strings instead.
  Diagnostics diag([](const std::string&) {});
  Report report(s);
  Report::Trace& trace = report.AddTrace({}, &diag);
  trace.FeedNames(reinterpret_cast<const unsigned char*>(t.names.data()), t.names.size());
  // Names are resolved before any event is fed. On an error the result carries the message with no
  // rows and no profile, so a test that expects success checks error first.
  r.error = report.ResolveNames();
  if (!r.error.empty()) return r;
  trace.FeedEvents(reinterpret_cast<const unsigned char*>(t.events.data()), t.events.size());
  trace.FinishEvents();
  report.FinishTraces();
  report.WriteReports();
  EXPECT_EQ(report.error(), "");
  // Runs from 1 through size() inclusive, because the indexes start at 1.
  for (unsigned i = 1; i <= report.names().size(); ++i)
    r.names.push_back(report.names().Display(i));
  r.rows = AllThreads(*report.flat());
  text.Commit();
  pprof.Commit();
  return r;
}

// pprof's flat and cum figures (and the calls) of every function, from the samples as the
// tool adds them: a sample's values count for its leaf (flat) and once for every function on
// its stack (cum), however often recursion puts it there.
struct Sums {
  // There is no cumulative count of calls: the flat profile's calls are compared with those of the
  // leaf alone.
  std::int64_t flat_calls = 0, flat_ns = 0, cum_ns = 0;
};
std::map<std::string, Sums> SumsOf(const Profile& p) {
  std::map<std::string, Sums> sums;
  for (const auto& s : p.samples) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < s.locations.size(); ++i) {
      const std::string& name = p.function_name.at(p.location_function.at(s.locations[i]));
      // Makes an entry even for a function that appears only as a caller, so it is checked against
      // the flat profile as well.
      Sums& f = sums[name];
      if (i == 0) {
        f.flat_calls += s.values[0];
        f.flat_ns += s.values[1];
      }
      // insert reports whether the name is new to this stack. For rec;other;rec;main the sample's
      // time is added once to rec, once to other and once to main.
      if (seen.insert(name).second) f.cum_ns += s.values[1];
    }
  }
  return sums;
}

// The file against the flat profile of the same run: every function's self, total and calls.
void ExpectSameAsFlat(const Profile& p, const PprofRun& r) {
  const auto sums = SumsOf(p);
  std::int64_t functions_with_figures = 0;
  for (const auto& [index, f] : r.rows) {
    // A row without calls or time has no sample to be found in. One with calls and no time is
    // still compared, as callers kept under --focus are.
    if (f.calls == 0 && f.total == 0) continue;
    ++functions_with_figures;
    const std::string name = index ? r.names.at(index - 1) : "<unnamed>";
    // Fatal, because the at() that follows would throw on a missing name.
    ASSERT_TRUE(sums.count(name)) << name;
    const Sums& s = sums.at(name);
    // The flat profile counts milliseconds and the file nanoseconds, so 30 ms must read 30000000.
    EXPECT_EQ(s.flat_ns, static_cast<std::int64_t>(f.self) * 1000000) << name;
    EXPECT_EQ(s.cum_ns, static_cast<std::int64_t>(f.total) * 1000000) << name;
    EXPECT_EQ(s.flat_calls, static_cast<std::int64_t>(f.calls)) << name;
  }
  // No function in the file that the flat profile does not have.
  for (const auto& [name, s] : sums) {
    // The search goes by name and not by index, with index 0 under the same text as above.
    const bool known = std::any_of(r.rows.begin(), r.rows.end(), [&](const auto& row) {
      return (row.first ? r.names.at(row.first - 1) : "<unnamed>") == name;
    });
    EXPECT_TRUE(known) << name;
  }
  // Without this, a run that produced nothing would pass, as the first loop would have had nothing
  // to compare.
  EXPECT_GT(functions_with_figures, 0);
}

// Two threads; fact recursing three deep; on thread 2, leaf is left by a non-local exit
// of work (longjmp out of it).
//   thread 1: main 0..100 { fact 10..40 { fact 15..35 { fact 20..30 } } leaf 50..60 }
//   thread 2: work 5..45 { leaf 10..25 (unwound when work exits at 45) }
TraceBuilder HandMade() {
  TraceBuilder t;
  // The order gives the indexes used below: main 1, fact 2, leaf 3, work 4.
  t.Name("main").Name("fact").Name("leaf").Name("work");
  // The arguments are index, time in milliseconds and thread. The threads' records are interleaved
  // in order of time, as both share one clock.
  t.Enter(1, 0, 1)
      .Enter(4, 5, 2)
      .Enter(2, 10, 1)
      .Enter(3, 10, 2)
      .Enter(2, 15, 1)
      .Enter(2, 20, 1)
      .Exit(2, 30, 1)
      .Exit(2, 35, 1)
      .Exit(2, 40, 1)
      .Exit(4, 45, 2)  // leaf's exit never comes: work's exit closes it
      .Enter(3, 50, 1)
      .Exit(3, 60, 1)
      .Exit(1, 100, 1);
  return t;
}

TEST(Pprof, HandMadeTraceDecodesToItsCallPaths) {
  const PprofRun r = RunPprof(HandMade());
  ASSERT_EQ(r.error, "");
  const Profile p = Decode(r.pprof);
  using Types = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(p.sample_types, (Types{{"calls", "count"}, {"wall", "nanoseconds"}}));
  EXPECT_EQ(p.period_type, (std::pair<std::string, std::string>{"wall", "nanoseconds"}));
  EXPECT_EQ(p.period, 1);
  EXPECT_EQ(p.default_sample_type, "wall");
  // The span from the first event at 0 to the last at 100, not the sum of what the two threads
  // ran.
  EXPECT_EQ(p.duration_nanos, 100 * 1000000LL);

  // One function and one location per name, named as recorded.
  std::set<std::string> names;
  for (const auto& [id, name] : p.function_name) {
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
    EXPECT_EQ(p.function_system_name.at(id), name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"main", "fact", "leaf", "work"}));
  // Fewer than the calls or the paths: leaf runs under main and under work, and still has a single
  // location.
  EXPECT_EQ(p.location_function.size(), 4u);

  // Each path (leaf first) of each thread: calls, self ms.
  std::map<std::pair<std::int64_t, std::string>, std::pair<std::int64_t, std::int64_t>> paths;
  for (const auto& s : p.samples) {
    ASSERT_EQ(s.values.size(), 2u);
    EXPECT_TRUE(s.str_labels.empty()) << "a process label for a single trace";
    ASSERT_TRUE(s.num_labels.count("thread"));
    // The thread is part of the key because the same path may occur on several threads, each with
    // its own sample.
    const auto key = std::pair{s.num_labels.at("thread"), p.Path(s)};
    EXPECT_FALSE(paths.count(key)) << key.second << " twice";
    // Expected self times come from the intervals: main has 100 - 30 - 10 = 60. On thread 2 leaf
    // runs from 10 until work's exit at 45, which is 35, and leaves work 40 - 35 = 5.
    paths[key] = {s.values[0], s.values[1] / 1000000};
    EXPECT_EQ(s.values[1] % 1000000, 0);
  }
  using Paths = decltype(paths);
  // fact's calls of itself are one frame: its three calls and 30 ms on one path.
  EXPECT_EQ(paths, (Paths{{{1, "main"}, {1, 60}},
                          {{1, "fact;main"}, {3, 30}},
                          {{1, "leaf;main"}, {1, 10}},
                          {{2, "work"}, {1, 5}},
                          {{2, "leaf;work"}, {1, 35}}}));
  ExpectSameAsFlat(p, r);
}

// A recursion thousands deep: by itself it is one frame, through another function it stays
// as it ran; the figures are the flat profile's either way.
TEST(Pprof, RecursionByItselfIsOneFrame) {
  // longest includes main. Direct recursion gives main and rec, 2 frames, and a leaf below makes
  // 3; rec and other in turn, 200 deep, stay whole and give 201.
  const struct {
    const char* what;
    std::vector<std::uint16_t> cycle;  // the indexes entered in turn, over and over
    std::size_t depth;
    bool leaf;            // then one call of `other` at the bottom
    std::size_t longest;  // the longest stack expected
  } cases[] = {
      {"direct", {2}, 5000, false, 2},
      {"direct, then a leaf", {2}, 4000, true, 3},
      {"through another function", {2, 3}, 200, false, 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceBuilder t;
    t.Name("main").Name("rec").Name("other");
    std::uint32_t now = 0;
    t.Enter(1, now, 1);
    std::vector<std::uint16_t> open;
    for (std::size_t i = 0; i < c.depth; ++i) {
      open.push_back(c.cycle[i % c.cycle.size()]);
      // The comparison adds 1 ms at levels 0, 7, 14 and so on, so time is spread over the depth
      // while most calls add none of their own on the way down.
      now += i % 7 == 0;
      t.Enter(open.back(), now, 1);
    }
    if (c.leaf) {
      t.Enter(3, now, 1);
      // The leaf takes 3 ms, so its time has to show up apart from the recursion above it.
      now += 3;
      t.Exit(3, now, 1);
    }
    // Leaves in reverse order of entry. The clock moves 1 ms whenever the remaining depth is a
    // multiple of 5, so the way out is timed differently from the way in.
    for (; !open.empty(); open.pop_back()) t.Exit(open.back(), now += open.size() % 5 == 0, 1);
    t.Exit(1, now + 1, 1);
    const PprofRun r = RunPprof(t);
    const Profile p = Decode(r.pprof);
    std::size_t longest = 0;
    // The longest stack shows whether the folding took place; the sums alone would be the same
    // with or without it.
    for (const auto& s : p.samples) longest = std::max(longest, s.locations.size());
    EXPECT_EQ(longest, c.longest);
    ExpectSameAsFlat(p, r);
  }
}

TEST(Pprof, ProcessLabelWhenGiven) {
  const PprofRun r = RunPprof(HandMade(), {}, {}, "run-\xff");
  const Profile p = Decode(r.pprof);
  // With no samples the loop below would check nothing and pass.
  ASSERT_FALSE(p.samples.empty());
  for (const auto& s : p.samples) {
    EXPECT_EQ(s.str_labels.at("process"), "run-\xEF\xBF\xBD");  // made valid UTF-8
    EXPECT_TRUE(s.num_labels.count("thread"));
  }
}

// A trace shaped like the example's: five threads, a few dozen functions calling each other
// at random depths, recursion among them, times advancing irregularly, exits that skip
// frames, so that paths number in the thousands and compression spans many blocks.
TraceBuilder DemoLike(unsigned seed, int calls) {
  TraceBuilder t;
  constexpr int kFunctions = 40;
  // Index 1 is main and indexes 2 to 40 are f2 to f40, so a name's number is its index.
  for (int i = 1; i <= kFunctions; ++i) t.Name(i == 1 ? "main" : "f" + std::to_string(i));
  // The standard fixes the output of mt19937 for a given seed, and plain remainders are used
  // instead of library distributions. The same arguments thus give the same trace, which lets a
  // test build it twice and compare the results.
  std::mt19937 rng(seed);
  // Indexed by thread number 1 to 5; entry 0 stays empty.
  std::vector<std::vector<std::uint16_t>> stacks(6);
  std::uint32_t now = 0;
  // n counts entries alone, so the trace has exactly `calls` calls, however many exits come
  // between them.
  for (int n = 0; n < calls;) {
    const auto thread = static_cast<std::int16_t>(1 + rng() % 5);
    auto& stack = stacks[thread];
    // Adds 0, 1 or 2 ms to the one clock of all threads, so many calls take no time at all.
    now += rng() % 3;
    // An empty stack has to enter. Below 30 frames two turns in three enter, so stacks tend to
    // grow; at 30 the next turn must leave, which bounds the depth.
    if (stack.empty() || (stack.size() < 30 && rng() % 3 != 0)) {
      // main only at the bottom, otherwise one of 2 to 40. The same index may follow itself, which
      // is where direct recursion comes from.
      const auto index =
          static_cast<std::uint16_t>(stack.empty() ? 1 : 2 + rng() % (kFunctions - 1));
      t.Enter(index, now, thread);
      stack.push_back(index);
      ++n;
    } else {
      // Now and then an exit two frames down, as a longjmp leaves them.
      const std::size_t drop = stack.size() > 2 && rng() % 50 == 0 ? 2 : 1;
      // Only the outermost dropped frame gets an exit. With 5 frames and a drop of 2 that is
      // stack[3]; stack[4] gets none and has to be closed by it, and 3 frames remain.
      t.Exit(stack[stack.size() - drop], now, thread);
      stack.resize(stack.size() - drop);
    }
  }
  // Closes what is still open, 1 ms per frame, so no call is left without an end when the trace
  // stops.
  for (std::int16_t thread = 1; thread <= 5; ++thread) {
    for (auto& stack = stacks[thread]; !stack.empty(); stack.pop_back()) {
      t.Exit(stack.back(), now += 1, thread);
    }
  }
  return t;
}

TEST(Pprof, DemoLikeTraceAddsUpToTheFlatProfile) {
  const PprofRun r = RunPprof(DemoLike(7, 200000));
  const Profile p = Decode(r.pprof);
  // Guards the test's premise: with few paths it would say little about flushing between samples.
  EXPECT_GT(p.samples.size(), 1000u);
  EXPECT_GT(r.pprof.size(), std::size_t{1} << 16) << "more than one compressed block";
  std::set<std::int64_t> threads;
  for (const auto& s : p.samples) threads.insert(s.num_labels.at("thread"));
  EXPECT_EQ(threads, (std::set<std::int64_t>{1, 2, 3, 4, 5}));
  ExpectSameAsFlat(p, r);
}

// Under --focus the callers kept as context are paths of no wall time, so that the calls
// agree with hookreport --focus; --exclude leaves the excluded calls out.
TEST(Pprof, FocusAndExcludeAsTheFlatProfile) {
  struct Case {
    std::vector<std::string> focus, exclude;
  };
  // The cases cover a focus in the middle of a stack, a focus that occurs on both threads, an
  // exclusion alone, and the two combined.
  for (const Case& c :
       {Case{{"fact"}, {}}, Case{{"leaf"}, {}}, Case{{}, {"fact"}}, Case{{"main"}, {"leaf"}}}) {
    SCOPED_TRACE((c.focus.empty() ? "" : "--focus " + c.focus[0]) +
                 (c.exclude.empty() ? "" : " --exclude " + c.exclude[0]));
    const PprofRun r = RunPprof(HandMade(), c.focus, c.exclude);
    ASSERT_EQ(r.error, "");
    const Profile p = Decode(r.pprof);
    ExpectSameAsFlat(p, r);
    for (const auto& s : p.samples) {
      const std::string path = p.Path(s);
      // A plain substring search is enough, as none of the four names contains another.
      if (!c.focus.empty() && path.find(c.focus[0]) == std::string::npos) {
        EXPECT_EQ(s.values[1], 0) << path << ": a caller kept as context";
      }
      if (!c.exclude.empty()) {
        EXPECT_EQ(path.find(c.exclude[0]), std::string::npos) << path;
      }
    }
  }
  const Profile focused = Decode(RunPprof(HandMade(), {"fact"}).pprof);
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> paths;
  for (const auto& s : focused.samples) paths[focused.Path(s)] = {s.values[0], s.values[1]};
  // main is kept because it called fact: its one call stays, but its 60 ms of self time fall
  // outside the focus.
  EXPECT_EQ(paths.at("main"), (std::pair<std::int64_t, std::int64_t>{1, 0}));
  EXPECT_EQ(paths.at("fact;main").second, 30 * 1000000);
  // Neither path has fact on it, above or below, so both must be gone and not just empty.
  EXPECT_FALSE(paths.count("leaf;main"));
  EXPECT_FALSE(paths.count("work"));
}

TEST(Pprof, EmptyTraceIsAValidProfileWithoutSamples) {
  // No names and no events. The sample types come from the constructor and the duration and period
  // from Finish, so they are there without any sample.
  const PprofRun r = RunPprof(TraceBuilder());
  const Profile p = Decode(r.pprof);
  EXPECT_TRUE(p.samples.empty());
  EXPECT_TRUE(p.function_name.empty());
  EXPECT_EQ(p.sample_types.size(), 2u);
  EXPECT_EQ(p.duration_nanos, 0);
  EXPECT_EQ(p.period, 1);
}

TEST(Pprof, NamesBecomeValidUtf8) {
  TraceBuilder t;
  // The first name holds a valid two-byte sequence and must come through unchanged. In the second,
  // 0xff is not UTF-8 and becomes U+FFFD, while the control byte 1 becomes the four characters
  // \x01.
  t.Name("ok\xc3\xa9").Name("bad\xff\x01");
  t.Enter(1, 0, 1).Enter(2, 1, 1).Exit(2, 2, 1).Exit(1, 3, 1);
  const Profile p = Decode(RunPprof(t).pprof);
  std::set<std::string> names;
  for (const auto& [id, name] : p.function_name) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"ok\xc3\xa9", "bad\xEF\xBF\xBD\\x01"}));
}

// The program: the file written atomically, an input refused as output, and the pprof
// tool's own reading when it is there.
class PprofCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("hookreport_pprof_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier process with the same id would bring stale files into the
    // test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteTrace(const TraceBuilder& t) {
    // The temporary stream is closed at the end of the statement, so the data is on disk before
    // the program starts. These are the names the program looks for when it is given none.
    std::ofstream(dir_ / "KALVORN.DBX", std::ios::binary) << t.events;
    std::ofstream(dir_ / "KALVORN.NMS", std::ios::binary) << t.names;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs `program args` in the test's directory: exit status, stdout, stderr.
  std::tuple<int, std::string, std::string> Sh(const std::string& program,
                                               const std::string& args) {
    // std::system starts a new shell for each command, so the cd has to be part of it. The
    // directory and program are quoted, while args is left for the shell to split into words.
    const std::string cmd = "cd '" + dir_.string() + "' && '" + program + "' " + args + " >'" +
                            (dir_ / ".out").string() + "' 2>'" + (dir_ / ".err").string() + "'";
    const int rc = std::system(cmd.c_str());
    // -1 stands for a program ended by a signal, which no expected exit status equals.
    auto r =
        std::tuple{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Read(dir_ / ".out"), Read(dir_ / ".err")};
    // Removed once read, so the directory holds just the test's own files when the next command
    // runs.
    fs::remove(dir_ / ".out");
    fs::remove(dir_ / ".err");
    return r;
  }
  fs::path dir_;
};

TEST_F(PprofCli, WritesTheFileAndRefusesAnInputAsOutput) {
  WriteTrace(HandMade());
  auto [status, out, err] = Sh(HOOKREPORT_BIN, "--pprof prof.pb.gz");
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(out, "") << "--pprof alone writes no text report";
  const Profile p = Decode(Read(dir_ / "prof.pb.gz"));
  // One for each call path of the hand-made trace: three on thread 1 and two on thread 2.
  EXPECT_EQ(p.samples.size(), 5u);

  // Kept to show that the refusal comes before the file is opened for writing, which would have
  // emptied it.
  const std::string events = Read(dir_ / "KALVORN.DBX");
  std::tie(status, out, err) = Sh(HOOKREPORT_BIN, "--pprof KALVORN.DBX");
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("KALVORN.DBX"), std::string::npos) << err;
  EXPECT_EQ(Read(dir_ / "KALVORN.DBX"), events);

  std::tie(status, out, err) = Sh(HOOKREPORT_BIN, "--pprof prof.pb.gz --svg prof.pb.gz");
  EXPECT_EQ(status, 2) << "two outputs in one file";

  // A trace that cannot be read leaves an earlier file as it was.
  const std::string before = Read(dir_ / "prof.pb.gz");
  std::tie(status, out, err) = Sh(HOOKREPORT_BIN,
                                  "--pprof prof.pb.gz --names missing.nms "
                                  "--events missing.dbx");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(Read(dir_ / "prof.pb.gz"), before);
}

// Several traces (a directory of per-process trace directories): each sample carries its
// thread's own number and its process's name, and each process's samples add up to what
// that trace alone gives.
TEST_F(PprofCli, ProcessesOfADirectoryOfTracesAreLabelled) {
  WriteTrace(HandMade());
  // The same trace read by itself gives the figures that each process has to reproduce.
  ASSERT_EQ(std::get<0>(Sh(HOOKREPORT_BIN, "--pprof alone.pb.gz")), 0);
  const Profile alone = Decode(Read(dir_ / "alone.pb.gz"));
  // Two copies of one trace share all names, threads and paths, so the process label is all that
  // tells their samples apart.
  for (const char* pid : {"12041", "12042"}) {
    fs::create_directories(dir_ / "run" / pid);
    for (const char* f : {"KALVORN.DBX", "KALVORN.NMS"}) fs::copy(dir_ / f, dir_ / "run" / pid / f);
  }
  auto [status, out, err] = Sh(HOOKREPORT_BIN, "--pprof prof.pb.gz run");
  ASSERT_EQ(status, 0) << err;
  const Profile p = Decode(Read(dir_ / "prof.pb.gz"));
  // Samples of different processes must not be merged, though their functions share one table.
  ASSERT_EQ(p.samples.size(), 2 * alone.samples.size());
  std::map<std::string, std::map<std::pair<std::int64_t, std::string>, std::int64_t>> calls;
  for (const auto& s : p.samples) {
    ASSERT_TRUE(s.str_labels.count("process"));
    // Grouped by process, then by thread and path, so each inner map can be compared with want as
    // a whole.
    calls[s.str_labels.at("process")][{s.num_labels.at("thread"), p.Path(s)}] += s.values[0];
  }
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> want;
  for (const auto& s : alone.samples)
    want[{s.num_labels.at("thread"), alone.Path(s)}] += s.values[0];
  // Checked before the lookups below, since operator[] would add a missing process.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls["12041"], want);
  EXPECT_EQ(calls["12042"], want);
}

// pprof -top's table: name -> (flat, cum) in the unit asked for.
std::map<std::string, std::pair<std::int64_t, std::int64_t>> TopTable(const std::string& text,
                                                                      const std::string& unit) {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> rows;
  std::istringstream in(text);
  std::string line;
  bool body = false;
  // The tool prints zero without a unit, so "0" is handled before the suffix is required and cut
  // off: "35ms" gives 35.
  const auto number = [&](std::string s) {
    if (s == "0") return std::int64_t{0};
    if (!unit.empty()) {
      EXPECT_TRUE(s.ends_with(unit)) << s;
      s.resize(s.size() - unit.size());
    }
    return static_cast<std::int64_t>(std::stoll(s));
  };
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string flat, flat_pct, sum_pct, cum, cum_pct, name;
    // Lines with fewer than five words are summary text and cannot be rows.
    if (!(words >> flat >> flat_pct >> sum_pct >> cum >> cum_pct)) continue;
    // The column headings mark where the table starts; longer lines of text before them are passed
    // over by the test on body.
    if (flat == "flat") {
      body = true;
      continue;
    }
    if (!body) continue;
    // The name is the rest of the line, as it may contain spaces.
    std::getline(words >> std::ws, name);
    rows[name] = {number(flat), number(cum)};
  }
  return rows;
}

TEST_F(PprofCli, ThePprofToolShowsTheFlatProfile) {
  const std::string tool = HOOKREPORT_PPROF;
  if (tool.empty() || access(tool.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "the pprof tool is not installed (make deps installs golang-go and "
                    "golang-github-google-pprof-dev; the build makes it from their source)";
  }
  // The same seed and number of calls as for RunPprof below, so the program and the in-memory run
  // read equal traces.
  WriteTrace(DemoLike(11, 20000));
  auto [status, out, err] = Sh(HOOKREPORT_BIN, "--pprof prof.pb.gz");
  ASSERT_EQ(status, 0) << err;
  const PprofRun r = RunPprof(DemoLike(11, 20000));

  // By default the tool drops nodes with a small share of the total; -nodefraction=0 keeps them,
  // and -unit=ms stops it from choosing a unit per figure.
  std::tie(status, out, err) = Sh(tool, "-top -unit=ms -nodefraction=0 prof.pb.gz");
  ASSERT_EQ(status, 0) << err;
  const auto wall = TopTable(out, "ms");
  std::tie(status, out, err) = Sh(tool, "-top -sample_index=calls -nodefraction=0 prof.pb.gz");
  ASSERT_EQ(status, 0) << err;
  const auto calls = TopTable(out, "");
  std::size_t shown = 0;
  for (const auto& [index, f] : r.rows) {
    // Needs no case for index 0, because DemoLike enters only functions it has named.
    const std::string name = r.names.at(index - 1);
    if (f.total == 0) {
      EXPECT_FALSE(wall.count(name)) << name;  // pprof leaves out nodes of no time
    } else {
      ASSERT_TRUE(wall.count(name)) << name << "\n" << out;
      // f.self and f.total are milliseconds, as is the table, so no conversion is needed. Equal
      // totals show that the tool counts recursion once, as the flat profile does.
      EXPECT_EQ(wall.at(name), (std::pair<std::int64_t, std::int64_t>(f.self, f.total))) << name;
      ++shown;
    }
    ASSERT_TRUE(calls.count(name)) << name;
    EXPECT_EQ(calls.at(name).first, static_cast<std::int64_t>(f.calls)) << name;
  }
  // Makes sure that the comparison of times was reached for a fair number of the functions.
  EXPECT_GT(shown, 10u);

  // -tagfocus thread=2: thread 2 alone, as hookreport --threads shows it.
  std::tie(status, out, err) = Sh(tool,
                                  "-top -sample_index=calls -nodefraction=0 "
                                  "-tagfocus thread=2 prof.pb.gz");
  ASSERT_EQ(status, 0) << err;
  const auto thread2 = TopTable(out, "");
  std::int64_t sum = 0;
  // The first figure of a row is the flat one. Each call counts for one leaf, so these add up to
  // the thread's calls, which cumulative figures would not.
  for (const auto& [name, row] : thread2) sum += row.first;
  const Profile p = Decode(Read(dir_ / "prof.pb.gz"));
  std::int64_t expected = 0;
  for (const auto& s : p.samples) {
    if (s.num_labels.at("thread") == 2) expected += s.values[0];
  }
  EXPECT_EQ(sum, expected);
  EXPECT_GT(expected, 0);
  // The whole trace has 20000 calls; a filter that was ignored would give that number.
  EXPECT_LT(expected, static_cast<std::int64_t>(20000));
}

// -diff_base of two runs' files: each function's change of self and total time, as
// hookreport --diff gives it.
TEST_F(PprofCli, ThePprofToolDiffsTwoRuns) {
  const std::string tool = HOOKREPORT_PPROF;
  if (tool.empty() || access(tool.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "the pprof tool is not installed (make deps installs golang-go and "
                    "golang-github-google-pprof-dev; the build makes it from their source)";
  }
  // Different seeds give different calls and times over the same 40 names, so the functions of the
  // two runs can be matched.
  const TraceBuilder base = DemoLike(3, 20000), now = DemoLike(4, 20000);
  // Both traces are written under the same file names, so each has to be turned into its profile
  // before the next one replaces it.
  for (const auto& [trace, file] : {std::pair{&base, "base.pb.gz"}, std::pair{&now, "now.pb.gz"}}) {
    WriteTrace(*trace);
    const auto [status, out, err] = Sh(HOOKREPORT_BIN, std::string("--pprof ") + file);
    ASSERT_EQ(status, 0) << err;
  }
  const auto [status, out, err] =
      Sh(tool, "-top -unit=ms -nodefraction=0 -diff_base base.pb.gz now.pb.gz");
  ASSERT_EQ(status, 0) << err;
  const auto diff = TopTable(out, "ms");
  const PprofRun a = RunPprof(base), b = RunPprof(now);
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected;
  // The base run counts negative and the new one positive: a function with 30 ms before and 50 ms
  // now must show 20.
  for (const auto& [run, sign] : {std::pair{&a, -1}, std::pair{&b, 1}}) {
    for (const auto& [index, f] : run->rows) {
      // A new entry starts at zero for both figures, so a function found in one run alone is
      // handled too.
      auto& e = expected[run->names.at(index - 1)];
      e.first += sign * static_cast<std::int64_t>(f.self);
      e.second += sign * static_cast<std::int64_t>(f.total);
    }
  }
  std::size_t changed = 0;
  for (const auto& [name, change] : expected) {
    // The tool leaves out functions without a difference, so a missing row is right only when both
    // changes are zero.
    if (!diff.count(name)) {
      EXPECT_EQ(change, (std::pair<std::int64_t, std::int64_t>{0, 0})) << name << "\n" << out;
      continue;
    }
    EXPECT_EQ(diff.at(name), change) << name;
    // Adds 1 for a function whose self time differs, to prove below that the two runs were not
    // alike.
    changed += change.first != 0;
  }
  EXPECT_GT(changed, 5u) << out;
}

}  // namespace
}  // namespace hookreport
