#include "text/instrument.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "driver/paths.h"
#include "driver/plan.h"
#include "driver/process.h"
#include "driver/tempfiles.h"
#include "fd_io.h"
#include "text/check.h"
#include "text/columns.h"
#include "text/form.h"
#include "text/functions.h"
#include "text/insertions.h"
#include "text/lexer.h"
#include "text/names.h"
#include "text/returns.h"
#include "text/view.h"

namespace hookcc {
namespace {

std::string Why(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Runs `argv` with `input` on standard input; its standard output into *out.
bool RunFilter(const std::vector<std::string>& argv, std::string_view input, std::string* out,
               std::string* error) {
  UniqueFd in(AnonymousTempFile());
  UniqueFd result(AnonymousTempFile());
  UniqueFd messages(AnonymousTempFile());
  if (in.get() < 0 || result.get() < 0 || messages.get() < 0 || !fdio::WriteAll(in.get(), input) ||
      lseek(in.get(), 0, SEEK_SET) != 0) {
    *error = Why("temporary file");
    return false;
  }
  const RunResult r = RunProgram(argv, in.get(), result.get(), messages.get());
  if (r.spawn_errno != 0) {
    *error = argv[0] + ": " + std::strerror(r.spawn_errno);
    return false;
  }
  if (r.status != 0) {
    *error = argv[0] + " failed with status " + std::to_string(r.status);
    return false;
  }
  if (lseek(result.get(), 0, SEEK_SET) != 0 || !fdio::ReadToEnd(result.get(), out)) {
    *error = Why("reading the output");
    return false;
  }
  return true;
}

// What the compiler's own preprocessor tells of `text`: which branches it compiles, and
// which macros (of the file and everything it includes) hold a `return`. It is run on a
// copy in `dir`, named like the source, with a marker line at the head of each branch.
struct Preprocessed {
  std::vector<bool> compiled;                        // per branch; empty: every branch is compiled
  std::unordered_set<std::string> returning_macros;  // when the exit needs hookgen's calls
  bool cleanup = false;     // the compiler has the cleanup form's attribute (form.h)
  bool long_lines = false;  // a #line may name a line above 32767
  int header_bodies = 0;    // in the project headers it includes (when counted)
};

// A line after the text that the preprocessor keeps where the compiler takes the form of
// the inserted text that records the exit by a cleanup (form.h chooses it the same way).
constexpr std::string_view kCleanupProbeWord = "hookcc_form_cleanup";
constexpr std::string_view kCleanupProbe =
    "\n#if defined(__GNUC__)\nhookcc_form_cleanup\n#endif\n"
    "#if defined(__STDC_VERSION__)\nhookcc_form_c99\n#endif\n";
// After it, where the language takes a #line above 32767 (C99 and later).
constexpr std::string_view kC99ProbeWord = "hookcc_form_c99";

bool Preprocess(const InstrumentContext& cmd, const Source& s, const std::string& dir,
                std::string_view text, const std::vector<uint8_t>& cls,
                const std::vector<Branch>& branches, Preprocessed* pre, std::string* error) {
  (void)cls;  // run even without a directive: the compiler says which form it takes
  const bool markable = text.find(kMarker) == std::string_view::npos;
  const bool probe = text.find(kCleanupProbeWord) == std::string_view::npos;
  std::string copy;
  {
    const UniqueFd file(CreateTempFileIn(dir, Basename(s.arg.path), &copy));
    if (file.get() < 0 ||
        !fdio::WriteAll(file.get(), (markable ? MarkedCopy(text, branches) : std::string(text)) +
                                        std::string(probe ? kCleanupProbe : ""))) {
      *error = Why("temporary file");
      return false;
    }
  }
  std::vector<std::string> argv{cmd.compiler};
  for (std::string& a : PreprocessArgs(*cmd.args, *cmd.info, s.arg.path, copy)) {
    argv.push_back(std::move(a));
  }
  std::string out;
  const bool ok = RunFilter(argv, {}, &out, error);
  unlink(copy.c_str());
  if (!ok) {
    *error = "the preprocessor failed on it";
    return false;
  }
  if (markable) pre->compiled = CompiledBranches(out, branches.size());
  if (probe) {
    const size_t at = out.rfind(kCleanupProbeWord);
    pre->cleanup = at != std::string::npos && (at == 0 || out[at - 1] == '\n');
    const size_t c99 = out.rfind(kC99ProbeWord);
    pre->long_lines = c99 != std::string::npos && out[c99 - 1] == '\n';
  }
  if (!pre->cleanup) pre->returning_macros = MacrosThatReturn(out);
  if (cmd.count_headers) pre->header_bodies = HeaderBodies(out);
  return true;
}

// Whether the compiler reads trigraphs under this command's options: told by its
// preprocessor, run on a probe in `dir` (without warnings, which -Wtrigraphs -Werror would
// make errors).
constexpr std::string_view kTrigraphProbe = "hookcc_trigraphs ?\?-\n";
constexpr std::string_view kTrigraphRead = "hookcc_trigraphs ~";

bool TrigraphsApply(const InstrumentContext& cmd, const Source& s, const std::string& dir, bool* on,
                    std::string* error) {
  std::string probe;
  {
    const UniqueFd file(CreateTempFileIn(dir, "hookcc-trigraphs.c", &probe));
    if (file.get() < 0 || !fdio::WriteAll(file.get(), kTrigraphProbe)) {
      *error = Why("temporary file");
      return false;
    }
  }
  std::vector<std::string> argv{cmd.compiler};
  for (std::string& a : PreprocessArgs(*cmd.args, *cmd.info, s.arg.path, probe)) {
    argv.push_back(std::move(a));
  }
  argv.push_back("-w");
  std::string out;
  const bool ok = RunFilter(argv, {}, &out, error);
  unlink(probe.c_str());
  if (!ok) {
    *error = "the preprocessor failed on it";
    return false;
  }
  *on = out.find(kTrigraphRead) != std::string::npos;
  return true;
}

// `original` with a blank wherever BlankBeforeReturns put one into `spaced`, its text
// with the trigraphs replaced (`replaced`, of the same length as `original`).
std::string SameBlanks(std::string_view original, std::string_view replaced,
                       std::string_view spaced) {
  std::string out;
  out.reserve(spaced.size());
  size_t j = 0;
  for (const char c : spaced) {
    if (j < replaced.size() && c == replaced[j]) {
      out += original[j++];
    } else {
      out += c;
    }
  }
  return out;
}

// The name function `i` is recorded under: the one its entry declaration carries.
std::string RecordedNameOf(const std::vector<Function>& functions,
                           const std::vector<Insertion>& ins, size_t i) {
  if (!functions[i].name.empty()) return RecordedName(functions[i].name);
  for (const Insertion& x : ins) {
    if (x.kind == Kind::kEntry && x.function == static_cast<int>(i)) return std::string(x.name);
  }
  return {};
}

// The offsets where BlankBeforeReturns put a blank into `spaced`, the spaced form of `text`.
std::vector<size_t> AddedBlanks(std::string_view text, std::string_view spaced) {
  std::vector<size_t> added;
  size_t j = 0;
  for (size_t i = 0; i < spaced.size(); ++i) {
    if (j < text.size() && spaced[i] == text[j]) {
      ++j;
    } else {
      added.push_back(i);
    }
  }
  return added;
}

// How the instrumented text is written: in the cleanup form (only the entries go in, into
// the source as it is, lines and columns kept: columns.h), or as hookgen writes it.
struct Layout {
  bool cleanup = false;
  std::string_view own;       // the source as it is (without a byte order mark)
  std::string_view spaced;    // the text the offsets are in: with blanks before returns
  std::string_view analysed;  // `spaced` without those blanks
  std::vector<long> numbers;  // the number of each line
  long max_line = 32767;      // the highest a #line may name
};

// Puts the sound insertions into `text` (the spaced text as it is), but none into a
// function that `filter` (when given) leaves out: that one is built as a definition left
// plain is, without a warning; records the counts and the plain definitions.
std::string Instrumented(std::string_view text, const std::vector<Function>& functions,
                         const std::vector<Insertion>& ins, FileCheck c, const Filter* filter,
                         const Layout& layout, Source* s) {
  s->functions = static_cast<int>(functions.size());
  if (filter) s->filtered = 0;
  for (size_t i = 0; i < functions.size(); ++i) {
    if (filter && !filter->Keeps(RecordedNameOf(functions, ins, i))) {
      // Left out on purpose: no warning, whatever else kept it plain.
      c.instrumented -= c.functions[i].instrumented;
      c.functions[i].instrumented = false;
      ++s->filtered;
    } else if (!c.functions[i].instrumented) {
      s->plain_functions.push_back({functions[i].name, functions[i].line, c.functions[i].cause});
    }
  }
  s->bodies = c.instrumented;
  const auto kept = [&](const Insertion& x) {
    return x.function >= 0 && c.functions[x.function].instrumented;
  };
  if (!layout.cleanup) return Apply(text, ins, functions, kept);
  // The cleanup records every exit: the entries alone, at their offsets in the source.
  const std::vector<size_t> added = AddedBlanks(layout.analysed, layout.spaced);
  std::vector<Entry> entries;
  for (const Insertion& x : ins) {
    if (x.kind != Kind::kEntry || !kept(x)) continue;
    const size_t before =
        static_cast<size_t>(std::lower_bound(added.begin(), added.end(), x.pos) - added.begin());
    entries.push_back({x.pos - before, InsertedText(x, &functions[x.function])});
  }
  return PutEntries(layout.own, entries, layout.numbers, layout.max_line);
}

}  // namespace

std::string CompiledText(const std::string& path, std::string_view output, std::string_view bom,
                         bool cleanup) {
  std::string text(bom);
  text += kPrologue;
  text += cleanup ? CleanupFormDefinitions() : FormDefinitions();
  text += "#line 1 \"" + QuotedPath(path) + "\"\n";
  text += output.substr(kPrologue.size());
  return text;
}

void Instrument(const InstrumentContext& cmd, Source* s) {
  std::string text;
  if (!ReadFile(s->arg.path, &text)) {
    s->reason = Why("cannot be read");
    s->line = 0;  // the compiler reports it
    return;
  }
  const std::string_view bom =
      std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark : std::string_view();
  // A blank before every `return` that follows a delimiter, so that hookgen rewrites it.
  // The text is classified once; the spaced text's classes and the view's are derived.
  const std::string_view own = std::string_view(text).substr(bom.size());
  std::string dir, error, output;
  if (!MakeStableTempDir(s->temp_key, &dir)) return s->BuildPlain(1, Why("temporary directory"));
  // Where the compiler reads trigraphs, the text is read as it reads them (`analysed`);
  // the insertions go into the text as it is, at the same offsets.
  std::string replaced;
  std::string_view analysed = own;
  if (HasTrigraph(own)) {
    bool on = false;
    if (!TrigraphsApply(cmd, *s, dir, &on, &error)) return s->BuildPlain(1, error);
    if (on) analysed = replaced = TrigraphsReplaced(own);
  }
  std::vector<uint8_t> cls;
  const std::string spaced = BlankBeforeReturns(analysed, Classify(analysed), &cls);
  const std::string_view source = spaced;
  const std::string spaced_own =
      replaced.empty() ? std::string() : SameBlanks(own, replaced, spaced);
  const std::string_view real = replaced.empty() ? source : std::string_view(spaced_own);
  const std::vector<Branch> branches = FindBranches(source, cls);
  Preprocessed pre;
  if (!Preprocess(cmd, *s, dir, real, cls, branches, &pre, &error)) {
    return s->BuildPlain(1, error);
  }
  std::vector<uint8_t> view_cls;
  std::string view = MakeView(source, cls, branches, pre.compiled, &view_cls);
  const std::vector<Function> functions = FindFunctions(view, view_cls);
  NormaliseHeads(functions, &view, &view_cls);
  if (!RunFilter({cmd.hookgen}, view, &output, &error)) return s->BuildPlain(1, error);

  std::vector<Insertion> ins;
  size_t bad = 0;
  if (!Align(view, output, &ins, &bad)) {
    return s->BuildPlain(LineOf(view, bad), "hookgen's output does not match its input");
  }
  Tie(functions, &ins);
  const FileCheck c = CheckFunctions(source, cls, view, view_cls, functions, &ins,
                                     &pre.returning_macros, pre.cleanup);
  if (!c.ok) return s->BuildPlain(c.line, c.reason);
  Layout layout;
  layout.cleanup = pre.cleanup;
  if (layout.cleanup) {
    layout.own = own;
    layout.spaced = source;
    layout.analysed = analysed;
    layout.numbers = LineNumbers(source, cls, branches, pre.compiled);
    layout.max_line = pre.long_lines ? 2147483647 : 32767;
  }
  s->cleanup = layout.cleanup;
  const std::string final_text = Instrumented(real, functions, ins, c, cmd.filter, layout, s);
  if (cmd.count_headers) s->header_bodies = pre.header_bodies;
  if (s->bodies == 0) return;  // compiled as it is; the report tells why
  const UniqueFd file(CreateTempFileIn(dir, Basename(s->arg.path), &s->temp_path));
  if (file.get() < 0 ||
      !fdio::WriteAll(file.get(), CompiledText(s->arg.path, final_text, bom, layout.cleanup))) {
    return s->BuildPlain(1, Why("temporary file"));
  }
  s->instrumented = true;
}

}  // namespace hookcc
