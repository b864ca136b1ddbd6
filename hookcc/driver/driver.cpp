#include "driver/driver.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/args.h"
#include "driver/command.h"
#include "driver/depfile.h"
#include "driver/diagnostics.h"
#include "driver/filter.h"
#include "driver/paths.h"
#include "driver/plan.h"
#include "driver/process.h"
#include "driver/source.h"
#include "driver/tempfiles.h"
#include "fd_io.h"
#include "text/instrument.h"

#ifndef HOOK_VERSION
#define HOOK_VERSION "unknown"
#endif

namespace hookcc {
namespace {

constexpr char kUsage[] =
    "usage: hookcc COMPILER [ARGS...]\n"
    "Runs the compiler command with every C source it compiles instrumented by hookgen,\n"
    "and links the hook recorder into every program or library it links.\n"
    "  make CC=\"hookcc cc\"                       a make or autoconf project\n"
    "  cmake -DCMAKE_C_COMPILER_LAUNCHER=hookcc \\\n"
    "        -DCMAKE_C_LINKER_LAUNCHER=hookcc     a CMake project (for a C and C++\n"
    "        -DCMAKE_CXX_LINKER_LAUNCHER=hookcc   target, the C++ link as well)\n"
    "  make CC=\"hookcc ccache cc\"  or  CC=\"ccache hookcc cc\"   with a compiler cache\n"
    "A function that cannot be instrumented safely is built as it is, with one warning;\n"
    "the rest of its file is instrumented.\n"
    "Environment:\n"
    "  HOOKCC_ONLY=GLOBS     instrument only the sources that match (colon-separated)\n"
    "  HOOKCC_EXCLUDE=GLOBS  never instrument the sources that match\n"
    "  HOOKCC_FILTER=FILE    leave out the functions that FILE's rules name: one rule a\n"
    "                        line, 'exclude GLOB' or 'include GLOB' (the last match decides)\n"
    "  HOOKCC_VERBOSE=1      one line per source on stderr: N of M functions instrumented\n"
    "  HOOKCC_RECORDER=write link the write recorder (-lhookrec) instead of the mapped\n"
    "                        one (-lhookrec-mapped, HOOKCC_RECORDER=mapped)\n"
    "  TMPDIR                where the temporary files go (default /tmp)\n"
    "Options (only as the first argument): --help, --version, --fingerprint (what the\n"
    "objects depend on besides the compiler: for CCACHE_COMPILERCHECK).\n";

class Driver {
 public:
  // `launcher`: the compiler, or wrappers ending in the compiler; `args`: what follows.
  Driver(std::vector<std::string> launcher, std::vector<std::string> args)
      : launcher_(std::move(launcher)), args_(std::move(args)) {
    const char* v = getenv("HOOKCC_VERBOSE");
    verbose_ = v && *v && std::strcmp(v, "0") != 0;
  }

  int Run() {
    const char* recorder = getenv("HOOKCC_RECORDER");
    recorder_ = RecorderLibrary(recorder);
    if (recorder_.empty()) {
      Say(std::string("HOOKCC_RECORDER: unknown recorder '") + recorder + "' (write or mapped)");
      return 2;
    }
    const CommandInfo info = ClassifyArgs(args_, IsCxxDriver(launcher_.back()));
    if (info.passthrough) {
      if (!(verbose_ && info.stdin_source)) return Exec(Command(args_, {}));
      // A source read from standard input is compiled as it is; the line says so.
      const int status = RunPlain({});
      if (status == 0) Say("<stdin>: built without instrumentation (read from standard input)");
      return status;
    }
    // The compiler's own check would see hookcc's copy in the source's place.
    if (const std::string input = OverwrittenInput(args_, info); !input.empty()) {
      Say(input + ": the output would overwrite the input");
      return 1;
    }
    // A filter that cannot be read stops every compile of a C source before it starts:
    // never an unfiltered build in its place.
    if (!info.sources.empty()) {
      std::string error;
      if (!LoadFilter(getenv("HOOKCC_FILTER"), &filter_, &filtered_, &error)) {
        Say(error);
        return 2;
      }
    }
    tools_ = LocateTools(SelfPath());
    std::vector<std::string> link;
    if (info.links && HasRegularInput(info))
      link = RecorderLinkFlags(tools_.libdir, recorder_, LinksStatically(args_));

    std::vector<Source> sources;
    for (const SourceArg& a : info.sources) {
      sources.push_back(Select(a));
      sources.back().temp_key = TempKey(a);
    }
    const bool any = std::any_of(sources.begin(), sources.end(),
                                 [](const Source& s) { return s.reason.empty(); });
    if (!any) {
      Report(sources, verbose_);
      ReportCxx(info);
      return Exec(Command(args_, link));
    }
    if (!IsExecutable(tools_.hookgen)) {
      struct stat st;
      const bool exists = stat(tools_.hookgen.c_str(), &st) == 0;
      Say(tools_.hookgen + ": " + (exists ? "not an executable program" : std::strerror(ENOENT)));
      return 127;
    }
    InstallCleanupHandlers();
    const InstrumentContext cmd{tools_.hookgen, launcher_.back(), &args_, &info,
                                filtered_ ? &filter_ : nullptr};
    for (Source& s : sources) {
      if (s.reason.empty()) Instrument(cmd, &s);
    }
    LeaveMixedPlain(info, &sources);
    const int status = Compile(info, &sources, link);
    RemoveTemps();
    if (status == 0) {
      Report(sources, verbose_, NamedObject(info));
      ReportCxx(info);
    }
    return status;
  }

 private:
  std::vector<std::string> Command(const std::vector<std::string>& args,
                                   const std::vector<std::string>& tail) const {
    std::vector<std::string> argv = launcher_;
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
  }

  int Exec(const std::vector<std::string>& argv) {
    fflush(stderr);
    ExecProgram(argv);
    return CannotRun(errno);
  }

  int CannotRun(int err) {
    if (err == ENOENT) {
      Say(launcher_.front() + ": compiler not found");
      return 127;
    }
    Say(launcher_.front() + ": " + std::strerror(err));
    return 126;
  }

  // What the directory of the source's copy is named after: everything that the compile
  // depends on, so that the same command compiles the copy at the same path every time
  // (a compiler cache in front of the compiler then finds its earlier result).
  std::string TempKey(const SourceArg& a) const {
    std::string key = "hookcc " HOOK_VERSION;
    const auto add = [&key](std::string_view part) {
      key += '\0';
      key += part;
    };
    std::string cwd(4096, '\0');
    add(getcwd(cwd.data(), cwd.size()) ? cwd.c_str() : "");
    for (const std::string& w : launcher_) add(w);
    for (const std::string& w : args_) add(w);
    add(std::to_string(a.index));
    for (const char* name : {"HOOKCC_ONLY", "HOOKCC_EXCLUDE", "HOOKCC_FILTER"}) {
      const char* v = getenv(name);
      add(v ? v : "-");
    }
    add(filter_.Rules());
    return key;
  }

  // With HOOKCC_VERBOSE, a line for each .c file that a C++ driver compiles: it is C++ to
  // that driver, and hookcc instruments C alone.
  void ReportCxx(const CommandInfo& info) const {
    if (!verbose_) return;
    for (const SourceArg& a : info.cxx_sources) {
      Say(a.path + ": built without instrumentation (" + Basename(launcher_.back()) +
          " compiles it as C++)");
    }
  }

  // The object that warnings name: the -o file of a compile of one source, so that a
  // source compiled twice (a static and a shared object) gets a warning for each.
  static std::string NamedObject(const CommandInfo& info) {
    if (info.links || info.sources.size() != 1) return {};
    return info.output;
  }

  bool HasRegularInput(const CommandInfo& info) const {
    for (size_t i : info.inputs) {
      struct stat st;
      if (stat(args_[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
  }

  // Compiles with the instrumented copies; falls back to the plain command when nothing
  // is instrumented, the instrumented compile fails, or a depfile cannot be mended.
  int Compile(const CommandInfo& info, std::vector<Source>* sources,
              const std::vector<std::string>& link) {
    const bool any = std::any_of(sources->begin(), sources->end(),
                                 [](const Source& s) { return s.instrumented; });
    if (!any) return RunPlain(link);
    // Its output and messages are shown only if it succeeds: on a fallback the user sees
    // the plain compile's alone.
    // Inputs compiled from their own text beside the copies, when they cannot share the
    // copies' command (see LeaveMixedPlain), are compiled by a command of their own after.
    std::vector<bool> copied(args_.size(), false);
    for (const Source& s : *sources) copied[s.arg.index] = !s.temp_path.empty();
    const bool split = Split(info, *sources, copied);
    UniqueFd printed(AnonymousTempFile());
    UniqueFd diagnostics(AnonymousTempFile());
    const RunResult r =
        RunProgram(Command(InstrumentedArgs(args_, info, *sources, link, split), Colour(*sources)),
                   -1, printed.get(), diagnostics.get());
    if (r.spawn_errno != 0) return CannotRun(r.spawn_errno);
    const std::string messages = Contents(diagnostics.get());
    if (r.status == 0) {
      if (FixDepfiles(info, *sources)) {
        const std::string out = Contents(printed.get());
        fwrite(out.data(), 1, out.size(), stdout);
        fflush(stdout);
        for (const Source& s : *sources) {
          if (s.instrumented) fwrite(s.expand_messages.data(), 1, s.expand_messages.size(), stderr);
        }
        fwrite(messages.data(), 1, messages.size(), stderr);
        if (!split) return 0;
        std::vector<std::string> rest;
        for (size_t i = 0; i < args_.size(); ++i) {
          if (!copied[i]) rest.push_back(args_[i]);
        }
        const RunResult p = RunProgram(Command(rest, {}));
        if (p.spawn_errno != 0) return CannotRun(p.spawn_errno);
        return p.status;
      }
      // A depfile naming a temporary file would break the next build: build it plain.
      for (Source& s : *sources) {
        if (s.instrumented) s.BuildPlain(1, "its depfile could not be rewritten");
      }
      return RunPlain(link);
    }
    // It does not build instrumented: build it as it is, and say so if that works.
    for (Source& s : *sources) {
      if (!s.instrumented) continue;
      s.BuildPlain(FirstErrorLine(messages, s.arg.path), "does not compile instrumented");
    }
    return RunPlain(link);
  }

  // The compile's messages are kept in a file until it is known whether it worked, which
  // a compiler takes for no terminal: where it would colour them (gcc and clang, standard
  // error a terminal that is not dumb, no colour option given), it is told to.
  std::vector<std::string> Colour(const std::vector<Source>& sources) const {
    const bool gnu = std::any_of(sources.begin(), sources.end(),
                                 [](const Source& s) { return s.instrumented && s.cleanup; });
    const char* term = getenv("TERM");
    if (!gnu || !isatty(STDERR_FILENO) || !term || !*term || std::strcmp(term, "dumb") == 0) {
      return {};
    }
    for (const std::string& a : args_) {
      for (const char* o : {"-fdiagnostics-color", "-fno-diagnostics-color", "-fcolor-diagnostics",
                            "-fno-color-diagnostics"}) {
        if (a.starts_with(o)) return {};
      }
    }
    return {"-fdiagnostics-color=always"};
  }

  // The compile of expanded copies leaves out the depfile options and -include, and reads
  // gcc's copies as preprocessed: a command that also compiles an input from its own text
  // where that input would need them is split (Compile), or built plain when it links.
  void LeaveMixedPlain(const CommandInfo& info, std::vector<Source>* sources) const {
    const size_t copies = static_cast<size_t>(std::count_if(
        sources->begin(), sources->end(), [](const Source& s) { return !s.temp_path.empty(); }));
    if (copies == 0 || copies == info.compiled.size() || !info.links) return;
    const bool preprocessed = std::any_of(sources->begin(), sources->end(), [](const Source& s) {
      return !s.temp_path.empty() && !s.rewritten;
    });
    if (!preprocessed && std::none_of(args_.begin(), args_.end(), DropsForExpanded)) return;
    for (Source& s : *sources) {
      if (!s.temp_path.empty()) {
        s.BuildPlain(1, "compiled in one command with files that are not instrumented");
      }
    }
  }

  // Whether the inputs compiled from their own text need a command of their own.
  bool Split(const CommandInfo& info, const std::vector<Source>& sources,
             const std::vector<bool>& copied) const {
    const bool plain_inputs = std::any_of(info.compiled.begin(), info.compiled.end(),
                                          [&](size_t i) { return !copied[i]; });
    if (!plain_inputs) return false;
    return std::any_of(sources.begin(), sources.end(),
                       [](const Source& s) { return !s.temp_path.empty() && !s.rewritten; }) ||
           std::any_of(args_.begin(), args_.end(), DropsForExpanded);
  }

  // What was written to the anonymous file `fd` (nothing when it could not be made).
  static std::string Contents(int fd) {
    std::string text;
    if (fd >= 0 && lseek(fd, 0, SEEK_SET) == 0) fdio::ReadToEnd(fd, &text);
    return text;
  }

  int RunPlain(const std::vector<std::string>& link) {
    const RunResult r = RunProgram(Command(args_, link));
    if (r.spawn_errno != 0) return CannotRun(r.spawn_errno);
    return r.status;
  }

  std::vector<std::string> launcher_;
  std::vector<std::string> args_;
  Tools tools_;
  std::string recorder_;  // the recorder library linked in
  bool verbose_ = false;
  Filter filter_;          // HOOKCC_FILTER's rules
  bool filtered_ = false;  // HOOKCC_FILTER names a filter
};

}  // namespace

int HookccMain(int argc, char** argv) {
  if (argc < 2) {
    Say("no compiler given (usage: hookcc COMPILER ARGS..., or hookcc --help)");
    return 2;
  }
  const std::string first = argv[1];
  if (first == "--help") {
    fputs(kUsage, stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (first == "--version") {
    fputs("hookcc " HOOK_VERSION "\n", stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (first == "--fingerprint") {
    const std::string self = SelfPath();
    fputs(Fingerprint(self, LocateTools(self).hookgen).c_str(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (first.starts_with("-")) {  // a compiler's option: CC=hookcc without the compiler
    Say(first + ": hookcc goes in front of the compiler: CC=\"hookcc cc\"");
    return 2;
  }
  std::vector<std::string> words(argv + 1, argv + argc);
  const size_t n = LauncherLength(words);
  // The first word, and the compiler at the end of a wrapper chain, must be programs.
  for (size_t k : {size_t{0}, n - 1}) {
    if (const std::string problem = CompilerProblem(words[k]); !problem.empty()) {
      Say(problem);
      return 127;
    }
  }
  std::vector<std::string> launcher(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n));
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n));
  return Driver(std::move(launcher), std::move(words)).Run();
}

}  // namespace hookcc
