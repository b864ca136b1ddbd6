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
#include "text/expanded.h"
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

// Runs `argv` with nothing on standard input; its standard output into *out and its
// messages into *messages.
bool RunCompiler(const std::vector<std::string>& argv, std::string* messages, std::string* error) {
  UniqueFd out(AnonymousTempFile());
  UniqueFd said(AnonymousTempFile());
  if (out.get() < 0 || said.get() < 0) {
    *error = Why("temporary file");
    return false;
  }
  const RunResult r = RunProgram(argv, -1, out.get(), said.get());
  if (r.spawn_errno != 0) {
    *error = argv[0] + ": " + std::strerror(r.spawn_errno);
    return false;
  }
  messages->clear();
  if (lseek(said.get(), 0, SEEK_SET) == 0) fdio::ReadToEnd(said.get(), messages);
  if (r.status != 0) {
    *error = "the preprocessor failed on it";
    return false;
  }
  return true;
}

// Neither expanding run keeps what __COUNTER__ means in a condition: gcc's refuses to
// expand it there, clang's decides the conditions with counts that leave out those of the
// code between them. Such a file is built plain.
constexpr char kCounterInDirective[] =
    "__COUNTER__ in a directive, which the expanded text cannot keep";

// clang's expanded text follows each conditional and each include with a line marker that
// names the file's own line: KeepLineDirectives renumbers those after a #line, which a
// #line whose number is a macro does not let it do. Such a file is built plain too.
constexpr char kLineInRewritten[] =
    "a #line directive whose number is a macro, which clang's expanded text does not keep";

// Why `text` (clang's expanded text) cannot be compiled in the source's place: a directive
// that names __COUNTER__. Null when it can.
const char* RewrittenProblem(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    size_t k = at;
    while (k < end && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (k < end && text[k] == '#') {
      const std::string_view line = text.substr(k, end - k);
      if (line.find("__COUNTER__") != std::string_view::npos) return kCounterInDirective;
    }
    at = end + 1;
  }
  return nullptr;
}

// The source's whole translation unit with its includes expanded, written by the
// compiler: gcc's -fdirectives-only text (conditionals decided, macros not expanded, their
// definitions listed), or else clang's -frewrite-includes text (every directive but the
// includes kept). The run also writes the depfile the compile would.
bool Expand(const InstrumentContext& cmd, Source* s, const std::string& dir, std::string* text,
            std::string* error) {
  const std::string compiler = Basename(cmd.compiler);
  // Traditional preprocessing has no form that keeps the directives apart.
  if (std::any_of(cmd.args->begin(), cmd.args->end(), [](const std::string& a) {
        return a == "-traditional" || a == "-traditional-cpp";
      })) {
    *error = "traditional preprocessing (-traditional-cpp)";
    return false;
  }
  // Try the compiler's own form first when its name tells it.
  bool rewrite = compiler.find("clang") != std::string::npos;
  for (int attempt = 0; attempt < 2; ++attempt, rewrite = !rewrite) {
    std::string out;
    {
      const UniqueFd file(CreateTempFileIn(dir, Basename(s->arg.path) + ".expanded", &out));
      if (file.get() < 0) {
        *error = Why("temporary file");
        return false;
      }
    }
    std::vector<std::string> argv{cmd.compiler};
    for (std::string& a : ExpandArgs(*cmd.args, *cmd.info, s->arg.path, out, rewrite)) {
      argv.push_back(std::move(a));
    }
    std::string messages;
    const bool ok = RunCompiler(argv, &messages, error);
    const bool read = ok && ReadFile(out, text);
    unlink(out.c_str());
    if (read) {
      s->rewritten = rewrite;
      if (rewrite) return true;
      // gcc has decided the conditionals: its #warning and the like are said only here.
      // What it cannot tell with -fdirectives-only (-Wunused-macros) a plain preprocessing
      // run tells.
      if (std::any_of(cmd.args->begin(), cmd.args->end(), IsDirectivesOnlyConflict)) {
        argv = {cmd.compiler};
        for (std::string& a : ExpandArgs(*cmd.args, *cmd.info, s->arg.path, "/dev/null", true)) {
          argv.push_back(a == "-frewrite-includes" ? "-P" : std::move(a));
        }
        if (!RunCompiler(argv, &messages, error)) return false;
      }
      s->expand_messages = std::move(messages);
      return true;
    }
    if (ok) {
      *error = Why("reading the expanded text");
      return false;
    }
    // gcc's expanding run cannot expand __COUNTER__ in a directive.
    if (!rewrite && messages.find("__COUNTER__ expanded inside directive") != std::string::npos) {
      *error = kCounterInDirective;
      return false;
    }
    // An option the compiler does not know: the other form. Any other failure is the
    // source's own, which the compile reports.
    if (messages.find(rewrite ? "-frewrite-includes" : "-fdirectives-only") == std::string::npos) {
      return false;
    }
  }
  return false;
}

// gcc compiles its expanded text as the main file, whose name __BASE_FILE__ would give:
// each use in code and in definitions is replaced by the source's name.
void NameBaseFile(const std::string& source, std::string* text) {
  constexpr std::string_view kWord = "__BASE_FILE__";
  if (text->find(kWord) == std::string::npos) return;
  const std::vector<uint8_t> cls = Classify(*text);
  const std::string name = "\"" + QuotedPath(source) + "\"";
  std::string out;
  size_t at = 0;
  for (size_t p = text->find(kWord); p != std::string::npos; p = text->find(kWord, p + 1)) {
    const size_t end = p + kWord.size();
    if (KindOf(cls[p]) != kCode || (p > 0 && IsIdentChar((*text)[p - 1])) ||
        (end < text->size() && IsIdentChar((*text)[end]))) {
      continue;
    }
    out.append(*text, at, p - at);
    out += name;
    at = end;
  }
  out.append(*text, at, std::string::npos);
  *text = std::move(out);
}

// What the compiler's own preprocessor tells of an expanded text: which branches it
// compiles, and which macros hold a `return`. gcc's text has its conditionals decided and
// lists the definitions; clang's is run through the preprocessor once more, as a copy in
// `dir` with a marker line at the head of each branch.
struct Preprocessed {
  std::vector<bool> compiled;                        // per branch; empty: every branch is compiled
  std::unordered_set<std::string> returning_macros;  // when the exit needs hookgen's calls
  bool cleanup = false;     // the compiler has the cleanup form's attribute (form.h)
  bool long_lines = false;  // a #line may name a line above 32767 (C99 and later)
};

// A line after the text that the preprocessor keeps where the compiler takes the form of
// the inserted text that records the exit by a cleanup (form.h chooses it the same way).
constexpr std::string_view kCleanupProbeWord = "hookcc_form_cleanup";
constexpr std::string_view kCleanupProbe =
    "\n#if defined(__GNUC__)\nhookcc_form_cleanup\n#endif\n"
    "#if defined(__STDC_VERSION__)\nhookcc_form_c99\n#endif\n";
constexpr std::string_view kC99ProbeWord = "hookcc_form_c99";

// Whether gcc's expanded text has `macro` defined before `end`: the last of its
// definitions and #undef there decides.
bool Defines(std::string_view text, size_t end, std::string_view macro) {
  const std::string define = "#define " + std::string(macro) + " ";
  const std::string undef = "#undef " + std::string(macro);
  bool defined = false;
  for (size_t at = 0; at < end && at < text.size();) {
    size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = text.substr(at, eol - at);
    if (line.starts_with(define)) defined = true;
    if (line == undef) defined = false;
    at = eol + 1;
  }
  return defined;
}

bool Preprocess(const InstrumentContext& cmd, const Source& s, const std::string& dir,
                std::string_view text, size_t prologue, const std::vector<Branch>& branches,
                Preprocessed* pre, std::string* error) {
  if (!s.rewritten) {
    pre->cleanup = Defines(text, prologue, "__GNUC__");
    pre->long_lines = Defines(text, prologue, "__STDC_VERSION__");
    if (!pre->cleanup) pre->returning_macros = MacrosThatReturn(text);
    return true;
  }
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
  for (std::string& a : PreprocessArgs(*cmd.args, *cmd.info, copy)) argv.push_back(std::move(a));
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
    pre->long_lines = c99 != std::string::npos && c99 > 0 && out[c99 - 1] == '\n';
  }
  if (!pre->cleanup) pre->returning_macros = MacrosThatReturn(out);
  return true;
}

// Blanks, in the view, what comes from files whose bodies are not instrumented: system
// headers, files not selected, and what precedes the source's own first line (the
// compiler's definitions, -include files).
void BlankOthers(const Expansion& e, std::string* view, std::vector<uint8_t>* view_cls) {
  std::string& v = *view;
  const auto blank = [&](size_t from, size_t to) {
    for (size_t p = from; p < to && p < v.size(); ++p) {
      if (v[p] != '\n') v[p] = ' ';
      (*view_cls)[p] = kCode;
    }
  };
  blank(0, e.stretches.empty() ? v.size() : e.stretches[0].begin);
  for (size_t i = 0; i < e.stretches.size(); ++i) {
    const Stretch& st = e.stretches[i];
    const size_t end = i + 1 < e.stretches.size() ? e.stretches[i + 1].begin : v.size();
    const bool mine =
        st.begin > e.prologue && st.file >= 0 && e.files[static_cast<size_t>(st.file)].project;
    if (!mine) blank(st.begin, end);
  }
}

// The names of the function-like macros that `text` defines.
std::unordered_set<std::string> FunctionLikeMacros(std::string_view text,
                                                   const std::vector<uint8_t>& cls) {
  std::unordered_set<std::string> names;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (text[at] == '#' && (cls[at] & kDirective)) {
      size_t k = at + 1;
      while (k < end && (text[k] == ' ' || text[k] == '\t')) ++k;
      if (text.substr(k, 6) == "define") {
        k += 6;
        const size_t spaces = k;
        while (k < end && (text[k] == ' ' || text[k] == '\t')) ++k;
        const size_t word = k;
        while (k < end && IsIdentChar(text[k])) ++k;
        if (k > word && word > spaces && k < end && text[k] == '(') {
          names.emplace(text.substr(word, k - word));
        }
      }
    }
    at = end + 1;
  }
  return names;
}

// Marks the definitions whose name is the one argument of a function-like macro that the
// text defines, `MACRO(name)(...)`: their name is recorded as the compiler expands it.
void NameMacros(std::string_view text, const std::vector<uint8_t>& cls, std::string_view view,
                std::vector<Function>* functions) {
  std::unordered_set<std::string> macros;
  bool read = false;
  const auto blank = [&](size_t p) { return view[p] == ' ' || view[p] == '\t' || view[p] == '\n'; };
  for (Function& f : *functions) {
    if (f.name_pos == std::string::npos || f.name_pos == 0) continue;
    size_t after = f.name_pos + f.name.size();
    while (after < f.open && blank(after)) ++after;
    if (after >= f.open || view[after] != ')') continue;
    size_t p = f.name_pos;
    while (p > f.head && blank(p - 1)) --p;
    if (p <= f.head || view[p - 1] != '(') continue;
    --p;
    while (p > f.head && blank(p - 1)) --p;
    const size_t end = p;
    while (p > f.head && IsIdentChar(view[p - 1])) --p;
    if (p == end || !IsIdentStart(view[p])) continue;
    if (!read) {
      macros = FunctionLikeMacros(text, cls);
      read = true;
    }
    const std::string word(view.substr(p, end - p));
    if (macros.count(word)) f.name_macro = word;
  }
}

// Whether an instrumented definition has a name formed by a macro.
bool ExpandsNames(const std::vector<Function>& functions, const FileCheck& c) {
  for (size_t i = 0; i < functions.size(); ++i) {
    if (c.functions[i].instrumented && !functions[i].name_macro.empty()) return true;
  }
  return false;
}

// Whether the compiler reads trigraphs under this command's options: told by its
// preprocessor, run on a probe in `dir` (without warnings, which -Wtrigraphs -Werror would
// make errors).
constexpr std::string_view kTrigraphProbe = "hookcc_trigraphs ?\?-\n";
constexpr std::string_view kTrigraphRead = "hookcc_trigraphs ~";

bool TrigraphsApply(const InstrumentContext& cmd, const std::string& dir, bool* on,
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
  for (std::string& a : PreprocessArgs(*cmd.args, *cmd.info, probe)) argv.push_back(std::move(a));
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
// the text as the compiler wrote it, lines and columns kept: columns.h), or as hookgen
// writes it.
struct Layout {
  bool cleanup = false;
  std::string_view own;       // the expanded text as it is
  std::string_view spaced;    // the text the offsets are in: with blanks before returns
  std::string_view analysed;  // `spaced` without those blanks
  std::vector<long> numbers;  // the number of each line
  long max_line = 32767;      // the highest a #line may name
  std::vector<size_t> added;  // AddedBlanks(analysed, spaced)
  const std::vector<uint8_t>* cls = nullptr;  // the classes of `spaced`

  // The offset in `own` of offset `pos` of `spaced`.
  size_t Own(size_t pos) const {
    return pos -
           static_cast<size_t>(std::lower_bound(added.begin(), added.end(), pos) - added.begin());
  }
};

// The name function `i` is recorded under: the one its entry declaration carries (for a
// name formed by a macro, the word given to the macro).
std::string RecordedNameOf(const std::vector<Function>& functions,
                           const std::vector<Insertion>& ins, size_t i) {
  if (!functions[i].name.empty()) return RecordedName(functions[i].name);
  for (const Insertion& x : ins) {
    if (x.kind == Kind::kEntry && x.function == static_cast<int>(i)) return std::string(x.name);
  }
  return {};
}

// Puts the sound insertions into `text` (the spaced text as it is), but none into a
// function that `filter` (when given) leaves out: that one is built as a definition left
// plain is, without a warning. Records the counts and the plain definitions, each at its
// own file and line.
std::string Instrumented(std::string_view text, const Expansion& e,
                         const std::vector<Function>& functions, const std::vector<Insertion>& ins,
                         FileCheck* check, const Filter* filter, const Layout& layout, Source* s) {
  FileCheck& c = *check;
  s->functions = static_cast<int>(functions.size());
  if (filter) s->filtered = 0;
  std::vector<bool> left_out(functions.size(), false);
  for (size_t i = 0; i < functions.size(); ++i) {
    if (filter && !filter->Keeps(RecordedNameOf(functions, ins, i))) {
      // Left out on purpose: no warning, whatever else kept it plain.
      c.instrumented -= c.functions[i].instrumented;
      c.functions[i].instrumented = false;
      left_out[i] = true;
      ++s->filtered;
    }
  }
  s->bodies = c.instrumented;
  for (size_t i = 0; i < functions.size(); ++i) {
    const Function& f = functions[i];
    const int file = e.FileAt(f.open);
    const bool own = file < 0 || e.files[static_cast<size_t>(file)].source;
    const std::string path = own ? std::string() : e.files[static_cast<size_t>(file)].path;
    if (!c.functions[i].instrumented) {
      if (left_out[i]) continue;
      // At the file and line the compiler would name.
      const size_t at = f.name_pos != std::string::npos ? f.name_pos : f.open;
      std::string shown = own ? std::string() : e.NameAt(at);
      while (shown.starts_with("./") && shown.size() > 2) shown.erase(0, 2);
      s->plain_functions.push_back(
          {f.name, static_cast<int>(e.LineAt(at)), c.functions[i].cause, shown});
    } else if (!own) {
      auto it = std::find_if(s->included.begin(), s->included.end(),
                             [&](const IncludedCount& n) { return n.path == path; });
      if (it == s->included.end()) it = s->included.insert(it, IncludedCount{path, 0});
      ++it->bodies;
    }
  }
  const auto kept = [&](const Insertion& x) {
    return x.function >= 0 && c.functions[x.function].instrumented;
  };
  if (!layout.cleanup) return Apply(text, ins, functions, kept);
  // The cleanup records every exit: the entries alone, at their offsets in the text.
  std::vector<Entry> entries;
  size_t at = 0;
  long depth = 0;  // of parentheses in the code before `at`, directives left out
  const std::string_view t = layout.spaced;
  for (const Insertion& x : ins) {
    if (x.kind != Kind::kEntry || !kept(x)) continue;
    for (; at < x.pos && at < t.size(); ++at) {
      if ((*layout.cls)[at] != kCode) continue;
      depth += t[at] == '(' ? 1 : t[at] == ')' ? -1 : 0;
    }
    entries.push_back({layout.Own(x.pos), InsertedText(x, &functions[x.function]), depth != 0});
  }
  return PutEntries(layout.own, entries, layout.numbers, layout.max_line);
}

}  // namespace

std::string CompiledExpandedText(std::string_view output, size_t prologue, bool expanded_names,
                                 bool cleanup) {
  std::string text(output.substr(kPrologue.size(), prologue));
  text += kPrologue;
  text += cleanup ? CleanupFormDefinitions() : FormDefinitions();
  if (expanded_names) text += ExpandedNameDefinitions();
  text += output.substr(kPrologue.size() + prologue);
  return text;
}

void Instrument(const InstrumentContext& cmd, Source* s) {
  std::string dir, error, output, text;
  if (!MakeStableTempDir(s->temp_key, &dir)) return s->BuildPlain(1, Why("temporary directory"));
  if (!Expand(cmd, s, dir, &text, &error)) {
    if (error.empty()) error = "the preprocessor failed on it";
    return s->BuildPlain(1, error);
  }
  if (s->rewritten && !KeepLineDirectives(&text)) return s->BuildPlain(1, kLineInRewritten);
  if (const char* why = s->rewritten ? RewrittenProblem(text) : nullptr) {
    return s->BuildPlain(1, why);
  }
  // gcc's text writes macro definitions in a form of its own: the files' own, so that the
  // messages about them name the plain compile's columns.
  if (!s->rewritten) {
    text = WithOwnDefinitions(
        text, [](const std::string& path, std::string* out) { return ReadFile(path, out); });
    NameBaseFile(s->arg.path, &text);
  }
  // Where the compiler reads trigraphs, the text is read as it reads them (`analysed`);
  // the insertions go into the text as it is (`real`), at the same offsets.
  std::string replaced;
  std::string_view analysed = text;
  if (HasTrigraph(text)) {
    bool on = false;
    if (!TrigraphsApply(cmd, dir, &on, &error)) return s->BuildPlain(1, error);
    if (on) analysed = replaced = TrigraphsReplaced(text);
  }
  // The text is classified once; the spaced text's classes and the view's are derived.
  std::vector<uint8_t> cls;
  const std::string spaced = BlankBeforeReturns(analysed, Classify(analysed), &cls);
  const std::string_view source = spaced;
  const std::string spaced_own =
      replaced.empty() ? std::string() : SameBlanks(text, replaced, spaced);
  const std::string_view real = replaced.empty() ? source : std::string_view(spaced_own);
  const Expansion e = ReadExpansion(source, cls, s->arg.path,
                                    [](const std::string& path) { return Selected(path); });
  const std::vector<Branch> branches =
      s->rewritten ? FindBranches(source, cls) : std::vector<Branch>();
  Preprocessed pre;
  if (!Preprocess(cmd, *s, dir, real, e.prologue, branches, &pre, &error))
    return s->BuildPlain(1, error);
  std::vector<uint8_t> view_cls;
  std::string view = MakeView(source, cls, branches, pre.compiled, &view_cls);
  BlankOthers(e, &view, &view_cls);
  std::vector<Function> functions = FindFunctions(view, view_cls);
  NameMacros(source, cls, view, &functions);
  NormaliseHeads(functions, &view, &view_cls);
  if (!RunFilter({cmd.hookgen}, view, &output, &error)) return s->BuildPlain(1, error);

  std::vector<Insertion> ins;
  size_t bad = 0;
  if (!Align(view, output, &ins, &bad)) {
    return s->BuildPlain(static_cast<int>(e.LineAt(bad)),
                         "hookgen's output does not match its input");
  }
  Tie(functions, &ins);
  // The checker reads the real text where it is instrumented: the rest is as blank as in
  // the view (system headers may name what hookgen inserts).
  std::string checked(source);
  std::vector<uint8_t> checked_cls = cls;
  BlankOthers(e, &checked, &checked_cls);
  FileCheck c = CheckFunctions(checked, checked_cls, view, view_cls, functions, &ins,
                               &pre.returning_macros, pre.cleanup);
  if (!c.ok) {
    const size_t at = c.line > 0 && static_cast<size_t>(c.line) <= e.line_starts.size()
                          ? e.line_starts[static_cast<size_t>(c.line) - 1]
                          : 0;
    // A problem in an included file is told at its own file and line.
    const int file = e.FileAt(at);
    if (file > 0) {
      return s->BuildPlain(1, e.files[static_cast<size_t>(file)].path + ":" +
                                  std::to_string(e.LineAt(at)) + ": " + c.reason);
    }
    return s->BuildPlain(static_cast<int>(e.LineAt(at)), c.reason);
  }
  Layout layout;
  layout.cleanup = pre.cleanup;
  size_t prologue = e.prologue;
  if (layout.cleanup) {
    layout.own = text;
    layout.spaced = source;
    layout.analysed = analysed;
    layout.numbers = LineNumbers(source, cls, branches, pre.compiled);
    layout.max_line = pre.long_lines ? 2147483647 : 32767;
    layout.added = AddedBlanks(analysed, source);
    layout.cls = &cls;
    prologue = layout.Own(prologue);
  }
  s->cleanup = layout.cleanup;
  const std::string final_text = Instrumented(real, e, functions, ins, &c, cmd.filter, layout, s);
  // With nothing instrumented the expanded text is compiled as it is: when the command
  // instruments another source, it compiles every source from its copy.
  const UniqueFd file(CreateTempFileIn(dir, Basename(s->arg.path), &s->temp_path));
  if (file.get() < 0 ||
      !fdio::WriteAll(file.get(),
                      c.instrumented == 0
                          ? text
                          : CompiledExpandedText(final_text, prologue, ExpandsNames(functions, c),
                                                 layout.cleanup))) {
    return s->BuildPlain(1, Why("temporary file"));
  }
  s->instrumented = c.instrumented > 0;
}

}  // namespace hookcc
