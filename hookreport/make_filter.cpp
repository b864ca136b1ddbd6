/*
 * Turns per-function call counts and spans into the text of a filter file. MakeFilter first picks
 * the functions that meet the criteria and that no given rule decides, then puts their excludes
 * before the given rules and runs the joined list over the trace's functions to count what it
 * leaves out. The header quotes those counts, so the text is built last, with GivenLines dropping
 * the header of an earlier round.
 */
#include "make_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hookreport {

namespace {

// The lines this writer puts first; dropped from a given filter that starts with them, so
// that a filter rewritten round after round keeps one header.
constexpr std::string_view kSummaryStart = "# leaves out ";
constexpr std::string_view kMadeByStart = "# made by hookreport --make-filter";

std::string Number(double v, const char* format) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The given filter's text without the header this writer gave it, ending in a newline.
std::string GivenLines(const std::string& text) {
  std::string_view rest = text;
  // The starts are tried in the order they are written and the first miss ends the loop, so a
  // filter that opens with a comment of its own loses nothing.
  for (const std::string_view start : {kSummaryStart, kMadeByStart}) {
    if (!rest.starts_with(start)) break;
    const std::size_t end = rest.find('\n');
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  std::string lines(rest);
  if (!lines.empty() && lines.back() != '\n') lines += '\n';
  return lines;
}

}  // namespace

MadeFilter MakeFilter(const CallSpans& spans, const NameTable& names, const FilterCriteria& c,
                      const GivenFilter* given) {
  struct Left {
    unsigned index;
    std::string glob;
  };
  std::vector<Left> left;
  const auto& fns = spans.functions();
  for (unsigned i = 1; i <= names.size(); ++i) {
    const CallSpans::Function& f = fns[i];
    if (f.calls == 0) continue;
    const std::string name(names.Raw(i));
    if (given && DecidingRule(given->rules, name)) continue;  // the given rules decide
    if (name == "main" || f.calls < c.min_calls || f.short_calls == 0) continue;
    // A share equal to the limit passes. At 0.01%, 1 long call in 20001 gives 100 against 200.01
    // and goes on; 10 in 20000 give 1000 against 200 and the function is skipped.
    if (static_cast<double>(f.long_calls) * 100 > c.max_long_pct * static_cast<double>(f.calls)) {
      continue;
    }
    // In microseconds: 5 ms over 20000 short calls is 0.25. The short_calls test above keeps this
    // divisor, and the same one further down, from being zero.
    const double mean_us =
        static_cast<double>(f.short_ms) * 1000 / static_cast<double>(f.short_calls);
    if (mean_us > c.max_per_call_us) continue;
    std::string glob = GlobFor(name);
    if (glob.empty()) continue;
    left.push_back({i, std::move(glob)});
  }
  // Equal call counts fall back to the glob, so the order of the lines does not depend on the
  // sort.
  std::sort(left.begin(), left.end(), [&](const Left& a, const Left& b) {
    if (fns[a.index].calls != fns[b.index].calls) return fns[a.index].calls > fns[b.index].calls;
    return a.glob < b.glob;
  });

  // What the whole file leaves out of this trace: the new rules, then the given ones.
  std::vector<FilterRule> rules;
  for (const Left& l : left) rules.push_back({false, l.glob});
  if (given) rules.insert(rules.end(), given->rules.begin(), given->rules.end());
  std::uint64_t all_calls = 0, left_calls = 0, left_functions = 0;
  for (unsigned i = 0; i < fns.size(); ++i) {
    all_calls += fns[i].calls;
    // Calls at an index without a name stay in the total, but no rule can be matched to them.
    if (fns[i].calls == 0 || !names.Has(i)) continue;
    const FilterRule* r = DecidingRule(rules, std::string(names.Raw(i)));
    if (r && !r->include) {
      left_calls += fns[i].calls;
      ++left_functions;
    }
  }
  MadeFilter made;
  // Rounded down, so that 100.0% means every call.
  const double pct =
      all_calls
          ? std::floor(1000.0 * static_cast<double>(left_calls) / static_cast<double>(all_calls)) /
                10
          : 0;
  made.summary = "leaves out " + std::to_string(left_functions) +
                 (left_functions == 1 ? " function: " : " functions: ") + Number(pct, "%.1f") +
                 "% of the recorded calls";
  std::string& t = made.text;
  // Takes only "# " from kSummaryStart; the summary must itself begin with the rest, or GivenLines
  // would not recognise this header next time.
  t = std::string(kSummaryStart.substr(0, 2)) + made.summary + "\n";
  t += std::string(kMadeByStart) + " from " + std::to_string(all_calls) +
       " calls: functions called at least " + std::to_string(c.min_calls) + " times, at most " +
       Number(c.max_per_call_us, "%g") + " us a call (mean of the calls under " +
       std::to_string(kLongCallMs) + " ms), calls of " + std::to_string(kLongCallMs) +
       " ms or more at most " + Number(c.max_long_pct, "%g") + "% of them; main kept\n";
  for (const Left& l : left) {
    const CallSpans::Function& f = fns[l.index];
    t += "exclude " + l.glob + "  # " + std::to_string(f.calls) + " calls, " +
         Number(static_cast<double>(f.short_ms) * 1000 / static_cast<double>(f.short_calls),
                "%.3f") +
         " us per call";
    if (f.long_calls) {
      t += ", " + std::to_string(f.long_calls) + " of " + std::to_string(kLongCallMs) +
           " ms or more";
    }
    t += '\n';
  }
  if (given) {
    std::string name = given->name;
    for (char& ch : name) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be
      // replaced too.
      if (static_cast<unsigned char>(ch) < 0x20) ch = '?';  // the comment stays one line
    }
    t += "# the rules of " + name + ", which win over those above:\n";
    t += GivenLines(given->text);
  }
  return made;
}

}  // namespace hookreport
