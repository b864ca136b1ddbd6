#include "driver.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "args.h"
#include "check.h"
#include "fd_io.h"
#include "prepare.h"
#include "process.h"
#include "tempfiles.h"

#ifndef HOOK_VERSION
#define HOOK_VERSION "unknown"
#endif
#ifndef HOOKCC_INSTALL_LIBDIR
#define HOOKCC_INSTALL_LIBDIR "lib"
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

std::string Dirname(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string SelfPath() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

void Say(const std::string& line) {
  const std::string text = "hookcc: " + line + "\n";
  fwrite(text.data(), 1, text.size(), stderr);
}

bool ReadFile(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fdio::ReadToEnd(fd, out);
  close(fd);
  return ok;
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The line of the first error that the compiler reported in `path` (1 when none).
int FirstErrorLine(std::string_view diagnostics, const std::string& path) {
  int first = 0;
  size_t at = 0;
  while (at < diagnostics.size()) {
    size_t end = diagnostics.find('\n', at);
    if (end == std::string_view::npos) end = diagnostics.size();
    std::string_view line = diagnostics.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(path) || line.size() <= path.size() || line[path.size()] != ':') {
      continue;
    }
    std::string_view rest = line.substr(path.size() + 1);
    int n = 0;
    size_t k = 0;
    while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9' && n < 100000000) {
      n = n * 10 + (rest[k++] - '0');
    }
    if (k == 0 || k >= rest.size() || rest[k] != ':') continue;
    if (rest.find("error") != std::string_view::npos) return n;
    if (first == 0) first = n;
  }
  return first > 0 ? first : 1;
}

// One C source of the command and what became of it.
struct Source {
  SourceArg arg;
  bool instrumented = false;
  std::string temp_path;  // the instrumented copy that is compiled instead
  int bodies = 0;
  int line = 0;        // when not instrumented: where the problem is
  std::string reason;  // when not instrumented: why (empty: nothing to say)
  bool warn = false;   // the reason is a warning, not only a verbose note
};

class Driver {
 public:
  Driver(std::string compiler, std::vector<std::string> args)
      : compiler_(std::move(compiler)), args_(std::move(args)) {
    const char* v = getenv("HOOKCC_VERBOSE");
    verbose_ = v && *v && std::strcmp(v, "0") != 0;
  }

  int Run() {
    const CommandInfo info = ClassifyArgs(args_);
    if (info.passthrough) return Exec(Command(args_, {}));
    tools_ = LocateTools(SelfPath());
    std::vector<std::string> link;
    if (info.links && HasRegularInput(info)) link = LinkFlags();

    std::vector<Source> sources;
    for (const SourceArg& a : info.sources) sources.push_back(Select(a));
    const bool any = std::any_of(sources.begin(), sources.end(),
                                 [](const Source& s) { return s.reason.empty(); });
    if (!any) {
      Report(sources);
      return Exec(Command(args_, link));
    }
    if (!IsExecutable(tools_.hookgen)) {
      struct stat st;
      const bool exists = stat(tools_.hookgen.c_str(), &st) == 0;
      Say(tools_.hookgen + ": " + (exists ? "not an executable program" : std::strerror(ENOENT)));
      return 127;
    }
    InstallCleanupHandlers();
    for (Source& s : sources) {
      if (s.reason.empty()) Instrument(&s);
    }
    const int status = Compile(info, &sources, link);
    RemoveTemps();
    if (status == 0) Report(sources);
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
    fflush(stderr);
    ExecProgram(argv);
    const int err = errno;
    Say(compiler_ + ": " + std::strerror(err));
    return err == ENOENT ? 127 : 126;
  }

  bool HasRegularInput(const CommandInfo& info) const {
    for (size_t i : info.inputs) {
      struct stat st;
      if (stat(args_[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
  }

  std::vector<std::string> LinkFlags() const {
    const std::string& dir = tools_.libdir;
    std::vector<std::string> flags{"-L" + dir};
    if (dir.find(',') == std::string::npos) {
      flags.push_back("-Wl,-rpath," + dir);
    } else {  // -Wl, would split the directory at its commas
      flags.insert(flags.end(), {"-Xlinker", "-rpath", "-Xlinker", dir});
    }
    flags.push_back("-lhookrec");
    return flags;
  }

  // Decides whether the source is to be instrumented at all.
  Source Select(const SourceArg& a) const {
    Source s;
    s.arg = a;
    struct stat st;
    if (stat(a.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      s.reason = "not a regular file";  // a probe such as -x c /dev/null, or missing
      return s;
    }
    const char* only = getenv("HOOKCC_ONLY");
    const char* exclude = getenv("HOOKCC_EXCLUDE");
    if (only && *only && !MatchesAny(only, a.path)) {
      s.reason = "not selected by HOOKCC_ONLY";
    } else if (exclude && *exclude && MatchesAny(exclude, a.path)) {
      s.reason = "excluded by HOOKCC_EXCLUDE";
    }
    if (!s.reason.empty()) s.line = 1;
    return s;
  }

  void Plain(Source* s, int line, std::string reason) {
    s->instrumented = false;
    s->line = line;
    s->reason = std::move(reason);
    s->warn = true;
  }

  // Prepares, runs hookgen, checks and writes the copy to compile; on any failure the
  // source stays plain with the reason.
  void Instrument(Source* s) {
    std::string text;
    if (!ReadFile(s->arg.path, &text)) {
      s->reason = std::string("cannot be read: ") + std::strerror(errno);
      s->line = 0;  // the compiler reports it
      return;
    }
    const std::string prepared = Prepare(text);
    Fd in(AnonymousTempFile());
    Fd out(AnonymousTempFile());
    if (in.get() < 0 || out.get() < 0 || !fdio::WriteAll(in.get(), prepared) ||
        lseek(in.get(), 0, SEEK_SET) != 0) {
      return Plain(s, 1, std::string("temporary file: ") + std::strerror(errno));
    }
    const RunResult r = RunProgram({tools_.hookgen}, in.get(), out.get(), -1);
    if (r.spawn_errno != 0) {
      return Plain(s, 1, "hookgen: " + std::string(std::strerror(r.spawn_errno)));
    }
    if (r.status != 0) {
      return Plain(s, 1, "hookgen failed with status " + std::to_string(r.status));
    }
    std::string output;
    if (lseek(out.get(), 0, SEEK_SET) != 0 || !fdio::ReadToEnd(out.get(), &output)) {
      return Plain(s, 1, std::string("reading hookgen's output: ") + std::strerror(errno));
    }
    const CheckResult c = CheckInstrumented(prepared, output);
    if (!c.ok) return Plain(s, c.line, c.reason);
    std::string dir;
    if (!MakeTempDir(&dir)) {
      return Plain(s, 1, std::string("temporary directory: ") + std::strerror(errno));
    }
    const Fd file(CreateTempFileIn(dir, Basename(s->arg.path), &s->temp_path));
    if (file.get() < 0 || !fdio::WriteAll(file.get(), CompiledText(s->arg.path, output))) {
      return Plain(s, 1, std::string("temporary file: ") + std::strerror(errno));
    }
    s->instrumented = true;
    s->bodies = c.bodies;
  }

  int Compile(const CommandInfo& info, std::vector<Source>* sources,
              const std::vector<std::string>& link) {
    std::vector<std::string> front, args = args_, tail;
    std::set<std::string> dirs;
    bool any = false;
    for (const Source& s : *sources) {
      if (!s.instrumented) continue;
      any = true;
      args[s.arg.index] = s.temp_path;
      // #include "..." looks beside the file compiled first: beside the original.
      const std::string dir = Dirname(s.arg.path);
      if (dirs.insert(dir).second) front.insert(front.end(), {"-iquote", dir});
      const std::string tmpdir = s.temp_path.substr(0, s.temp_path.rfind('/') + 1);
      const size_t slash = s.arg.path.rfind('/');
      const std::string srcdir = slash == std::string::npos ? "" : s.arg.path.substr(0, slash + 1);
      if (info.debug_info && tmpdir.find('=') == std::string::npos) {
        tail.push_back("-fdebug-prefix-map=" + tmpdir + "=" + srcdir);
      }
    }
    if (!any) return RunPlain(link);
    // Name the depfile that the compiler would pick itself, so that it is certain which
    // file to rewrite afterwards.
    if (info.wants_depfile && info.depfile.empty() && info.sources.size() == 1) {
      tail.insert(tail.end(), {"-MF", DefaultDepfile(info, info.sources[0].path)});
    }
    tail.insert(tail.end(), link.begin(), link.end());
    front.insert(front.end(), args.begin(), args.end());

    Fd diagnostics(AnonymousTempFile());
    const RunResult r = RunProgram(Command(front, tail), -1, -1, diagnostics.get());
    if (r.spawn_errno != 0) return CannotRun(r.spawn_errno);
    std::string messages;
    if (diagnostics.get() >= 0) {
      lseek(diagnostics.get(), 0, SEEK_SET);
      fdio::ReadToEnd(diagnostics.get(), &messages);
    }
    if (r.status == 0) {
      if (FixDepfiles(info, *sources)) {
        fwrite(messages.data(), 1, messages.size(), stderr);
        return 0;
      }
      // A depfile naming a temporary file would break the next build: build it plain.
      for (Source& s : *sources) {
        if (s.instrumented) Plain(&s, 1, "its depfile could not be rewritten");
      }
      return RunPlain(link);
    }
    // It does not build instrumented: build it as it is, and say so if that works.
    for (Source& s : *sources) {
      if (!s.instrumented) continue;
      Plain(&s, FirstErrorLine(messages, s.arg.path), "does not compile instrumented");
    }
    return RunPlain(link);
  }

  int RunPlain(const std::vector<std::string>& link) {
    const RunResult r = RunProgram(Command(args_, link));
    if (r.spawn_errno != 0) return CannotRun(r.spawn_errno);
    return r.status;
  }

  int CannotRun(int err) {
    Say(compiler_ + ": " + std::strerror(err));
    return err == ENOENT ? 127 : 126;
  }

  // The depfiles name the original sources, never the copies compiled instead. False
  // when a depfile that the compiler wrote could not be rewritten.
  bool FixDepfiles(const CommandInfo& info, const std::vector<Source>& sources) {
    if (!info.wants_depfile) return true;
    for (const Source& s : sources) {
      if (!s.instrumented) continue;
      const std::string depfile =
          info.depfile.empty() ? DefaultDepfile(info, s.arg.path) : info.depfile;
      if (access(depfile.c_str(), F_OK) != 0) continue;  // none written: nothing to fix
      if (!ReplaceInFile(depfile, MakeEscaped(s.temp_path), MakeEscaped(s.arg.path))) {
        return false;
      }
    }
    return true;
  }

  void Report(const std::vector<Source>& sources) const {
    for (const Source& s : sources) {
      if (s.instrumented) {
        if (verbose_) {
          Say(s.arg.path + ": " + std::to_string(s.bodies) + " function bodies instrumented");
        }
      } else if (s.warn) {
        Say("warning: " + s.arg.path + ":" + std::to_string(s.line) +
            ": built without instrumentation (" + s.reason + ")");
      } else if (verbose_ && !s.reason.empty()) {
        Say(s.arg.path + ": built without instrumentation (" + s.reason + ")");
      }
    }
  }

  std::string compiler_;
  std::vector<std::string> args_;
  Tools tools_;
  bool verbose_ = false;
};

}  // namespace

Tools LocateTools(const std::string& self) {
  const std::string dir = Dirname(self);
  const std::string parent = Dirname(dir);
  const std::string base = parent == "/" ? "" : parent;
  Tools t;
  if (IsExecutable(base + "/hookgen/hookgen")) {
    t.hookgen = base + "/hookgen/hookgen";
    t.libdir = base + "/hookrec";
  } else {
    t.hookgen = dir + "/hookgen";
    const std::string libdir = HOOKCC_INSTALL_LIBDIR;
    t.libdir = libdir.starts_with("/") ? libdir : base + "/" + libdir;
  }
  return t;
}

bool MatchesAny(std::string_view patterns, const std::string& path) {
  const std::string base = Basename(path);
  while (true) {
    const size_t colon = patterns.find(':');
    const std::string glob(patterns.substr(0, colon));
    if (!glob.empty()) {
      if (fnmatch(glob.c_str(), path.c_str(), 0) == 0) return true;
      if (glob.find('/') == std::string::npos && fnmatch(glob.c_str(), base.c_str(), 0) == 0) {
        return true;
      }
    }
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

std::string QuotedPath(const std::string& path) {
  std::string q;
  for (unsigned char c : path) {
    if (c == '\\' || c == '"') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\%03o", c);
      q += buf;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q;
}

std::string CompiledText(const std::string& path, std::string_view output) {
  std::string text(kPrologue);
  // With -Wwrite-strings a string literal is const: the entry declaration's literal is
  // handed on through an integer so that neither that nor -Wcast-qual objects.
  text +=
      "#ifdef __UINTPTR_TYPE__\n"
      "#define DbxEnterFunc(s) (DbxEnterFunc)((char *)(__UINTPTR_TYPE__)(s))\n"
      "#else\n"
      "#define DbxEnterFunc(s) (DbxEnterFunc)((char *)(s))\n"
      "#endif\n";
  text += "#line 1 \"" + QuotedPath(path) + "\"\n";
  text += output.substr(kPrologue.size());
  return text;
}

std::string MakeEscaped(const std::string& path) {
  std::string e;
  for (char c : path) {
    if (c == ' ' || c == '\t' || c == '#') e += '\\';
    if (c == '$') e += '$';
    e += c;
  }
  return e;
}

bool ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text;
  if (from.empty() || !ReadFile(path, &text)) return false;
  std::string out;
  size_t at = 0, hit;
  bool changed = false;
  while ((hit = text.find(from, at)) != std::string::npos) {
    out.append(text, at, hit - at);
    out += to;
    at = hit + from.size();
    changed = true;
  }
  if (!changed) return true;
  out.append(text, at, std::string::npos);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  std::string tmp = path + ".hookcc-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  const bool ok = fdio::WriteAll(fd, out) && fchmod(fd, st.st_mode & 07777) == 0;
  if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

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
  if (first.starts_with("-")) {
    Say(first + ": unknown option (usage: hookcc COMPILER ARGS..., or hookcc --help)");
    return 2;
  }
  return Driver(first, std::vector<std::string>(argv + 2, argv + argc)).Run();
}

}  // namespace hookcc
