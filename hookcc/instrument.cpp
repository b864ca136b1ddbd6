#include "instrument.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "check.h"
#include "fd_io.h"
#include "form.h"
#include "functions.h"
#include "insertions.h"
#include "lexer.h"
#include "paths.h"
#include "plan.h"
#include "prepare.h"
#include "process.h"
#include "tempfiles.h"
#include "view.h"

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

// Which branches of `text` the compiler compiles, by its own preprocessor on a marked
// copy in `dir` named like the source. Empty when `text` cannot be marked.
bool Compiled(const InstrumentContext& cmd, const Source& s, const std::string& dir,
              std::string_view text, const std::vector<Branch>& branches,
              std::vector<bool>* compiled, std::string* error) {
  if (branches.empty() || text.find(kMarker) != std::string_view::npos) return true;
  std::string copy;
  {
    const UniqueFd file(CreateTempFileIn(dir, Basename(s.arg.path), &copy));
    if (file.get() < 0 || !fdio::WriteAll(file.get(), MarkedCopy(text, branches))) {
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
  *compiled = CompiledBranches(out, branches.size());
  return true;
}

// The definitions in the project headers that `text` includes with "...", found beside
// the source: their bodies are not instrumented, and the verbose count says so.
int HeaderBodies(const std::string& source, std::string_view text,
                 const std::vector<uint8_t>& cls) {
  int bodies = 0;
  for (size_t p = text.find("include"); p != std::string_view::npos;
       p = text.find("include", p + 1)) {
    if (!(cls[p] & kDirective)) continue;
    const size_t open = text.find('"', p);
    const size_t eol = text.find('\n', p);
    if (open == std::string_view::npos || open > eol) continue;
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos || close > eol) continue;
    std::string header;
    const std::string name(text.substr(open + 1, close - open - 1));
    if (!ReadFile(name.starts_with("/") ? name : Dirname(source) + "/" + name, &header)) continue;
    const std::string prepared = Prepare(header);
    const std::vector<uint8_t> hcls = Classify(prepared);
    bodies += static_cast<int>(FindFunctions(MakeView(prepared, hcls, {}, {})).size());
  }
  return bodies;
}

// Puts the sound insertions into `prepared`; records the counts and the plain definitions.
std::string Instrumented(std::string_view prepared, const std::vector<Function>& functions,
                         const std::vector<Insertion>& ins, const FileCheck& c, Source* s) {
  s->functions = static_cast<int>(functions.size());
  s->bodies = c.instrumented;
  for (size_t i = 0; i < functions.size(); ++i) {
    if (!c.functions[i].instrumented) {
      s->plain_functions.push_back({functions[i].name, functions[i].line, c.functions[i].cause});
    }
  }
  return Apply(prepared, ins, functions, [&](const Insertion& x) {
    return x.function >= 0 && c.functions[x.function].instrumented;
  });
}

}  // namespace

std::string CompiledText(const std::string& path, std::string_view output, std::string_view bom) {
  std::string text(bom);
  text += kPrologue;
  text += FormDefinitions();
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
  const std::string_view source(text);
  const std::string_view bom = source.starts_with(kByteOrderMark) ? kByteOrderMark : "";
  const std::string prepared = Prepare(source.substr(bom.size()));
  const std::vector<uint8_t> cls = Classify(prepared);
  const std::vector<Branch> branches = FindBranches(prepared, cls);
  std::string dir, error, output;
  if (!MakeStableTempDir(s->temp_key, &dir)) return s->BuildPlain(1, Why("temporary directory"));
  std::vector<bool> compiled;
  if (!Compiled(cmd, *s, dir, prepared, branches, &compiled, &error)) {
    return s->BuildPlain(1, error);
  }
  const std::string view = MakeView(prepared, cls, branches, compiled);
  if (!RunFilter({cmd.hookgen}, view, &output, &error)) return s->BuildPlain(1, error);

  const std::vector<Function> functions = FindFunctions(view);
  std::vector<Insertion> ins;
  size_t bad = 0;
  if (!Align(view, output, &ins, &bad)) {
    return s->BuildPlain(LineOf(view, bad), "hookgen's output does not match its input");
  }
  Tie(functions, &ins);
  const FileCheck c = CheckFunctions(prepared, functions, &ins, view);
  if (!c.ok) return s->BuildPlain(c.line, c.reason);
  const std::string final_text = Instrumented(prepared, functions, ins, c, s);
  if (cmd.count_headers) s->header_bodies = HeaderBodies(s->arg.path, prepared, cls);
  if (c.instrumented == 0) return;  // compiled as it is; the report tells why
  const UniqueFd file(CreateTempFileIn(dir, Basename(s->arg.path), &s->temp_path));
  if (file.get() < 0 || !fdio::WriteAll(file.get(), CompiledText(s->arg.path, final_text, bom))) {
    return s->BuildPlain(1, Why("temporary file"));
  }
  s->instrumented = true;
}

}  // namespace hookcc
