/*
 * Formats the driver's messages and finds the line to blame in a compiler's output. FirstErrorLine
 * scans captured diagnostics for a position in one file, which the driver stores in a Source when
 * it falls back to a plain build. ReportLines later turns the Source records into text without
 * printing, and Report passes each line to Say, which adds the prefix and writes it.
 */
#include "driver/diagnostics.h"

#include <cstdio>

namespace hookcc {

void Say(const std::string& line) {
  // The line is built whole and written by one call, so prefix, text and newline stay together.
  const std::string text = "hookcc: " + line + "\n";
  fwrite(text.data(), 1, text.size(), stderr);
}

// The first line for `path` that has a number and mentions "error" wins; failing that, the first
// numbered line, and failing that 1. With a warning at a.c:7 followed by an error at a.c:9 the
// result is 9; with the warning alone it is 7.
int FirstErrorLine(std::string_view diagnostics, const std::string& path) {
  int first = 0;
  size_t at = 0;
  while (at < diagnostics.size()) {
    size_t end = diagnostics.find('\n', at);
    // The last line may lack a newline; `at` then moves past the end and the loop stops.
    if (end == std::string_view::npos) end = diagnostics.size();
    std::string_view line = diagnostics.substr(at, end - at);
    at = end + 1;
    // The path must start the line and be followed at once by ':'. This rules out xa.c when
    // looking for a.c, as well as "In file included from a.c:4:".
    if (!line.starts_with(path) || line.size() <= path.size() || line[path.size()] != ':') {
      continue;
    }
    std::string_view rest = line.substr(path.size() + 1);
    int n = 0;
    size_t k = 0;
    // The bound keeps n at 999999999 or less, which fits an int. A longer number stops at a digit
    // instead of ':' and its line is skipped.
    while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9' && n < 100000000) {
      n = n * 10 + (rest[k++] - '0');
    }
    if (k == 0 || k >= rest.size() || rest[k] != ':') continue;
    if (rest.find("error") != std::string_view::npos) return n;
    if (first == 0) first = n;
  }
  return first > 0 ? first : 1;
}

namespace {

// The files named in the count of bodies from included files; the rest are counted.
constexpr size_t kNamedFiles = 5;

std::string Count(const Source& s) {
  std::string line = s.arg.path + ": " + std::to_string(s.bodies) + " of " +
                     std::to_string(s.functions) + " functions instrumented";
  if (!s.included.empty()) {
    // The sum covers all included files, also those beyond the first five that are not named.
    int in_included = 0;
    for (const IncludedCount& n : s.included) in_included += n.bodies;
    line += " (" + std::to_string(in_included) + " in included files: ";
    for (size_t i = 0; i < s.included.size() && i < kNamedFiles; ++i) {
      if (i > 0) line += ", ";
      line += s.included[i].path + " " + std::to_string(s.included[i].bodies);
    }
    if (s.included.size() > kNamedFiles) {
      line += ", +" + std::to_string(s.included.size() - kNamedFiles) + " more";
    }
    line += ")";
  }
  // A negative value leaves the filter out of the line; a count of 0 is still printed.
  if (s.filtered >= 0) line += "; " + std::to_string(s.filtered) + " left out by the filter";
  return line;
}

}  // namespace

std::vector<std::string> ReportLines(const std::vector<Source>& sources, bool verbose,
                                     const std::string& object) {
  const std::string plain =
      "built without instrumentation" + (object.empty() ? "" : " in " + object);
  std::vector<std::string> lines;
  for (const Source& s : sources) {
    // A source with a warning gets this one line even with `verbose`: no count, and no lines for
    // its single functions.
    if (s.warn) {
      lines.push_back("warning: " + s.arg.path + ":" + std::to_string(s.line) + ": " + plain +
                      " (" + s.reason + ")");
      continue;
    }
    for (const PlainFunction& f : s.plain_functions) {
      // A file included by many sources would warn in each: only when asked.
      if (!f.file.empty() && !verbose) continue;
      lines.push_back("warning: " + (f.file.empty() ? s.arg.path : f.file) + ":" +
                      std::to_string(f.line) + ": " + (f.name.empty() ? "a function" : f.name) +
                      ": " + plain + " (" + f.cause + ")");
    }
    if (!verbose) continue;
    // An empty reason means that the source was not built plain, so it gets its counts.
    if (s.reason.empty()) {
      lines.push_back(Count(s));
    } else {
      lines.push_back(s.arg.path + ": built without instrumentation (" + s.reason + ")");
    }
  }
  return lines;
}

void Report(const std::vector<Source>& sources, bool verbose, const std::string& object) {
  for (const std::string& line : ReportLines(sources, verbose, object)) Say(line);
}

}  // namespace hookcc
