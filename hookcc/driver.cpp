/*
 * Runs a compiler command with instrumented copies of its sources and falls back to the plain
 * command if that fails. HookccMain handles hookcc's own options and hands the rest to
 * Driver::Run, which classifies the arguments, selects sources, instruments them and compiles.
 * Commands with nothing to instrument replace this process by exec; the others run as children,
 * because temporary files must be removed and a report made afterwards. A source's `reason` and
 * `instrumented` fields carry its state from step to step.
 */
#include "driver.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "depfile.h"
#include "diagnostics.h"
#include "fd_io.h"
#include "instrument.h"
#include "paths.h"
#include "plan.h"
#include "process.h"
#include "source.h"
#include "tempfiles.h"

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
    "        -DCMAKE_C_LINKER_LAUNCHER=hookcc     a CMake project\n"
    "A file that cannot be instrumented safely is built as it is, with one warning.\n"
    "Environment:\n"
    "  HOOKCC_ONLY=GLOBS     instrument only the sources that match (colon-separated)\n"
    "  HOOKCC_EXCLUDE=GLOBS  never instrument the sources that match\n"
    "  HOOKCC_VERBOSE=1      one line per source on stderr: what was done with it\n"
    "  TMPDIR                where the temporary files go (default /tmp)\n"
    "Options (only as the first argument): --help, --version.\n";

class Driver {
 public:
  Driver(std::string compiler, std::vector<std::string> args)
      : compiler_(std::move(compiler)), args_(std::move(args)) {
    const char* v = getenv("HOOKCC_VERBOSE");
    // Unset, empty and "0" all mean quiet; any other value turns the report on.
    verbose_ = v && *v && std::strcmp(v, "0") != 0;
  }

  int Run() {
    const CommandInfo info = ClassifyArgs(args_);
    // Leaves before the tools are located, so such a command gets no recorder flags and no report.
    if (info.passthrough) return Exec(Command(args_, {}));
    tools_ = LocateTools(SelfPath());
    std::vector<std::string> link;
    // Recorder flags are added only if the command links and at least one input is a regular file.
    if (info.links && HasRegularInput(info))
      link = RecorderLinkFlags(tools_.libdir, LinksStatically(args_));

    std::vector<Source> sources;
    // An empty `reason` after Select marks a source that is still to be instrumented; a filled one
    // says why it is not.
    for (const SourceArg& a : info.sources) sources.push_back(Select(a));
    const bool any = std::any_of(sources.begin(), sources.end(),
                                 [](const Source& s) { return s.reason.empty(); });
    if (!any) {
      // Must come before the exec, which does not return when it succeeds.
      Report(sources, verbose_);
      return Exec(Command(args_, link));
    }
    // Checked only now, so commands without a source to instrument work even if hookgen is absent.
    if (!IsExecutable(tools_.hookgen)) {
      struct stat st;
      const bool exists = stat(tools_.hookgen.c_str(), &st) == 0;
      Say(tools_.hookgen + ": " + (exists ? "not an executable program" : std::strerror(ENOENT)));
      return 127;
    }
    // Comes before the instrumenting, so that an interrupted run can clean up too.
    InstallCleanupHandlers();
    for (Source& s : sources) {
      if (s.reason.empty()) Instrument(tools_.hookgen, &s);
    }
    // Instrumenting may have failed for some sources, or for all; Compile looks at `instrumented`
    // again for that reason.
    const int status = Compile(info, &sources, link);
    RemoveTemps();
    // Silent on failure: the plain command failed as well, and the compiler's own messages say
    // why.
    if (status == 0) Report(sources, verbose_);
    return status;
  }

 private:
  std::vector<std::string> Command(const std::vector<std::string>& args,
                                   const std::vector<std::string>& tail) const {
    std::vector<std::string> argv{compiler_};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
  }

  int Exec(const std::vector<std::string>& argv) {
    // A successful exec discards whatever is still in the stdio buffers.
    fflush(stderr);
    ExecProgram(argv);
    // Reached only if the exec failed, with errno still telling why.
    return CannotRun(errno);
  }

  int CannotRun(int err) {
    Say(compiler_ + ": " + std::strerror(err));
    // Follows the shell's convention: 127 for a command that is not found, 126 for one that cannot
    // be run.
    return err == ENOENT ? 127 : 126;
  }

  bool HasRegularInput(const CommandInfo& info) const {
    for (size_t i : info.inputs) {
      struct stat st;
      // Indexes in `inputs` refer to `args_`. A device such as /dev/null is not a regular file and
      // does not count.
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
    UniqueFd diagnostics(AnonymousTempFile());
    // The recorder flags go in through InstrumentedArgs, so the tail is empty here, unlike in
    // RunPlain.
    const RunResult r = RunProgram(Command(InstrumentedArgs(args_, info, *sources, link), {}), -1,
                                   -1, diagnostics.get());
    if (r.spawn_errno != 0) return CannotRun(r.spawn_errno);
    std::string messages;
    if (diagnostics.get() >= 0) {
      // The child wrote through the same open file, which leaves the shared offset at the end;
      // without the rewind nothing would be read.
      lseek(diagnostics.get(), 0, SEEK_SET);
      fdio::ReadToEnd(diagnostics.get(), &messages);
    }
    if (r.status == 0) {
      if (FixDepfiles(info, *sources)) {
        // Warnings from a successful compile are passed on only now, once it is certain that its
        // result is kept.
        fwrite(messages.data(), 1, messages.size(), stderr);
        return 0;
      }
      // A depfile naming a temporary file would break the next build: build it plain.
      for (Source& s : *sources) {
        if (s.instrumented) s.BuildPlain(1, "its depfile could not be rewritten");
      }
      return RunPlain(link);
    }
    // It does not build instrumented: build it as it is, and say so if that works.
    for (Source& s : *sources) {
      // Sources that were already plain keep their own reason, so the report does not blame this
      // compile for them.
      if (!s.instrumented) continue;
      s.BuildPlain(FirstErrorLine(messages, s.arg.path), "does not compile instrumented");
    }
    return RunPlain(link);
  }

  // Runs as a child even though it is the last command, since Run still has to remove the
  // temporary files and report.
  int RunPlain(const std::vector<std::string>& link) {
    const RunResult r = RunProgram(Command(args_, link));
    if (r.spawn_errno != 0) return CannotRun(r.spawn_errno);
    return r.status;
  }

  std::string compiler_;
  std::vector<std::string> args_;
  // Filled by Run after the passthrough check; empty until then.
  Tools tools_;
  bool verbose_ = false;
};

}  // namespace

int HookccMain(int argc, char** argv) {
  if (argc < 2) {
    Say("no compiler given (usage: hookcc COMPILER ARGS..., or hookcc --help)");
    return 2;
  }
  const std::string first = argv[1];
  // Only the first argument is compared, so `hookcc cc --version` still reaches the compiler.
  if (first == "--help") {
    fputs(kUsage, stdout);
    // The flush brings out write errors, such as a full disk, while they can still change the exit
    // status.
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (first == "--version") {
    fputs("hookcc " HOOK_VERSION "\n", stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (first.starts_with("-")) {
    Say(first + ": unknown option (usage: hookcc COMPILER ARGS..., or hookcc --help)");
    return 2;
  }
  return Driver(first, std::vector<std::string>(argv + 2, argv + argc)).Run();
}

}  // namespace hookcc
