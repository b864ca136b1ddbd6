// Feeds arbitrary bytes to hookreport's reader as a name file and an event file and runs
// every report over them. Layout of an input: byte 0 picks the text report and the chunk
// size, byte 1 how many 32-byte name slots (plus a few stray bytes) come first (its low bit
// also merges the flame graph's threads); the rest is the event file; the input's length
// modulo 3 picks no filter, --focus '*a*' or --exclude '*b*'; the second bit of byte 1
// splits the event file in two at its middle, two processes' traces with the same name
// file, read as one run. Any crash, any sanitizer report, any JSON or SVG output that does
// not parse, a pprof file that does not inflate to a well-formed message or a made filter
// with a line that is no rule is a failure.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <protozero/pbf_reader.hpp>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "filter_file.h"
#include "gunzip_fixture.h"
#include "report.h"

#ifdef HOOKREPORT_HAVE_JSON
#include <nlohmann/json.hpp>
#endif
#ifdef HOOKREPORT_HAVE_EXPAT
#include <expat.h>
#endif

namespace {

void Feed(const std::uint8_t* p, std::size_t n, std::size_t chunk, auto fn) {
  for (std::size_t i = 0; i < n; i += chunk) fn(p + i, std::min(chunk, n - i));
}

// Whether `gz` is one whole gzip stream of a message whose every field, and every field of
// its samples, locations and functions, is well formed.
bool WellFormedProfile(const std::string& gz) {
  const hookreport::Inflated in = hookreport::InflateGzip(gz);
  if (!in.started || !in.whole) return false;
  const std::string& bytes = in.bytes;
  try {
    protozero::pbf_reader r{bytes};
    while (r.next()) {
      if (r.tag() == 2 || r.tag() == 4 || r.tag() == 5) {
        protozero::pbf_reader m = r.get_message();
        while (m.next()) m.skip();
      } else {
        r.skip();
      }
    }
  } catch (const protozero::exception&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hookreport;
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t name_bytes = std::min<std::size_t>(size - 2, data[1] / 8 * 32 + data[1] % 8);
  const std::uint8_t* names = data + 2;
  const std::uint8_t* events = names + name_bytes;
  const std::size_t event_bytes = size - 2 - name_bytes;
  static constexpr TextReport kTexts[] = {TextReport::kFlat, TextReport::kTree, TextReport::kDump,
                                          TextReport::kFolded};
  const std::size_t chunk = (mode >> 2 & 7) == 0 ? 4096 : (mode >> 2 & 7);

  std::string text, chrome, speedscope, svg, pprof, filter;
  Output text_out(&text), chrome_out(&chrome), speedscope_out(&speedscope), svg_out(&svg),
      pprof_out(&pprof), filter_out(&filter);
  ReportSettings s;
  s.text = kTexts[mode & 3];
  s.threads = mode & 0x20;
  s.depth = mode >> 6;
  s.text_out = &text_out;
  s.chrome = &chrome_out;
  s.speedscope = &speedscope_out;
  s.svg = &svg_out;
  s.pprof = &pprof_out;
  s.make_filter = &filter_out;
  s.criteria.min_calls = 1 + mode % 3;  // so that short inputs leave functions out
  if (size % 3 == 1) s.focus = {"*a*"};
  if (size % 3 == 2) s.exclude = {"*b*"};
  s.merge_threads = data[1] & 1;  // the flame graph by thread or merged
  std::size_t warnings = 0;
  Diagnostics diag([&](const std::string& line) {
    if (line.find('\n') != std::string::npos) std::abort();  // one warning, one line
    ++warnings;
  });
  {
    Report report(s);
    const bool two = data[1] & 2;
    const std::size_t half = two ? event_bytes / 2 : event_bytes;
    std::vector<Report::Trace*> traces;
    for (int k = 0; k < (two ? 2 : 1); ++k) {
      TraceSource source;
      source.title = k ? "b" : "a";
      source.pid = k + 1;
      Report::Trace& trace = report.AddTrace(source, &diag);
      Feed(names, name_bytes, chunk,
           [&](const std::uint8_t* p, std::size_t n) { trace.FeedNames(p, n); });
      traces.push_back(&trace);
    }
    if (!report.ResolveNames().empty()) return 0;  // the pattern matched no name
    Feed(events, half, chunk,
         [&](const std::uint8_t* p, std::size_t n) { traces[0]->FeedEvents(p, n); });
    traces[0]->FinishEvents();
    if (two) {
      Feed(events + half, event_bytes - half, chunk,
           [&](const std::uint8_t* p, std::size_t n) { traces[1]->FeedEvents(p, n); });
    }
    report.FinishTraces();
    report.WriteReports();
  }
  // Every warning is counted; the first kShown of each kind are printed.
  std::uint64_t shown = 0;
  for (int i = 0; i < kDamageKinds; ++i) {
    shown += std::min(diag.count(static_cast<Damage>(i)), Diagnostics::kShown);
  }
  if (warnings != shown) std::abort();
  text_out.Commit();
  chrome_out.Commit();
  speedscope_out.Commit();
  svg_out.Commit();
  pprof_out.Commit();
  filter_out.Commit();
  if (!WellFormedProfile(pprof)) std::abort();
  std::vector<FilterRule> rules;
  int bad = 0;
  if (!ParseFilter(filter, &rules, &bad)) std::abort();
#ifdef HOOKREPORT_HAVE_JSON
  if (!nlohmann::json::accept(chrome) || !nlohmann::json::accept(speedscope)) std::abort();
#endif
#ifdef HOOKREPORT_HAVE_EXPAT
  XML_Parser p = XML_ParserCreate(nullptr);
  const bool ok = XML_Parse(p, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  if (!ok) std::abort();
#endif
  return 0;
}
