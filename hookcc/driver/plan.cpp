#include "driver/plan.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "driver/paths.h"

namespace hookcc {

Source Select(const SourceArg& a) {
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

std::string OverwrittenInput(const std::vector<std::string>& args, const CommandInfo& info) {
  for (const std::string* out : {&info.output, &info.depfile}) {
    struct stat o;
    if (out->empty() || *out == "-" || stat(out->c_str(), &o) != 0 || !S_ISREG(o.st_mode)) {
      continue;
    }
    for (size_t i : info.inputs) {
      struct stat in;
      if (stat(args[i].c_str(), &in) == 0 && in.st_dev == o.st_dev && in.st_ino == o.st_ino) {
        return args[i];
      }
    }
  }
  return {};
}

std::string RecorderLibrary(const char* value) {
  if (value == nullptr || *value == '\0' || std::strcmp(value, "mapped") == 0) {
    return "hookrec-mapped";
  }
  if (std::strcmp(value, "write") == 0) return "hookrec";
  return "";
}

bool LinksStatically(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "-static" || a == "--static" || a == "-static-pie") return true;
  }
  return false;
}

std::vector<std::string> RecorderLinkFlags(const std::string& libdir, const std::string& library,
                                           bool static_link) {
  if (static_link) return {libdir + "/lib" + library + ".a"};
  std::vector<std::string> flags{"-L" + libdir};
  if (libdir.find(',') == std::string::npos) {
    flags.push_back("-Wl,-rpath," + libdir);
  } else {  // -Wl, would split the directory at its commas
    flags.insert(flags.end(), {"-Xlinker", "-rpath", "-Xlinker", libdir});
  }
  flags.push_back("-l" + library);
  return flags;
}

std::vector<std::string> InstrumentedArgs(const std::vector<std::string>& args,
                                          const CommandInfo& info,
                                          const std::vector<Source>& sources,
                                          const std::vector<std::string>& link) {
  std::vector<std::string> copy = args, quote, tail;
  std::set<std::string> dirs;
  for (const Source& s : sources) {
    if (!s.instrumented) continue;
    copy[s.arg.index] = s.temp_path;
    // #include "..." looks beside the file compiled first: beside the original.
    const std::string dir = Dirname(s.arg.path);
    if (dirs.insert(dir).second) quote.insert(quote.end(), {"-iquote", dir});
    const std::string tmpdir = s.temp_path.substr(0, s.temp_path.rfind('/') + 1);
    const size_t slash = s.arg.path.rfind('/');
    const std::string srcdir = slash == std::string::npos ? "" : s.arg.path.substr(0, slash + 1);
    if (info.debug_info && tmpdir.find('=') == std::string::npos) {
      tail.push_back("-fdebug-prefix-map=" + tmpdir + "=" + srcdir);
    }
  }
  // Name the depfile that the compiler would pick itself, so that it is certain which
  // file to rewrite afterwards.
  if (info.wants_depfile && info.depfile.empty() && info.sources.size() == 1) {
    tail.insert(tail.end(), {"-MF", DefaultDepfile(info, info.sources[0].path)});
  }
  tail.insert(tail.end(), link.begin(), link.end());
  // hookcc's options go where only the compiler reads them, never between a wrapper
  // (ccache, distcc) and the compiler: at the end. The source's own directory is searched
  // first for quoted includes, so its -iquote goes before the user's first -iquote.
  size_t first_quote = copy.size();
  for (size_t i = 0; i < copy.size(); ++i) {
    if (copy[i].starts_with("-iquote")) {
      first_quote = i;
      break;
    }
  }
  const auto at = copy.begin() + static_cast<std::ptrdiff_t>(first_quote);
  copy.insert(at, quote.begin(), quote.end());
  copy.insert(copy.end(), tail.begin(), tail.end());
  return copy;
}

}  // namespace hookcc

namespace hookcc {
namespace {

// Options left out of the preprocessing run, with their values when they take one.
bool LeftOut(const std::string& a) {
  for (const char* o : {"-c", "-S", "-E", "-o", "-M", "-MM", "-MD", "-MMD", "-MG", "-MP", "-MF",
                        "-MT", "-MQ", "-MJ", "-P", "-save-temps", "--save-temps", "-Xlinker"}) {
    if (a == o) return true;
  }
  for (const char* prefix : {"-o", "-MF", "-MT", "-MQ", "-MJ", "-save-temps=", "-Wp,-M", "-Wl,",
                             "-l", "-dM", "-dD", "-dN", "-dI", "-dU", "-fdump-"}) {
    if (a.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> PreprocessArgs(const std::vector<std::string>& args,
                                        const CommandInfo& info, const std::string& source,
                                        const std::string& copy) {
  std::vector<bool> input(args.size(), false);
  for (size_t i : info.inputs) input[i] = true;
  std::vector<std::string> out;
  bool quoted = false;  // the source's directory is searched first for "..." includes
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (input[i]) continue;
    const bool value = TakesValue(a) && i + 1 < args.size();
    if (LeftOut(a)) {
      i += value;
      continue;
    }
    if (!quoted && a.starts_with("-iquote")) {
      out.insert(out.end(), {"-iquote", Dirname(source)});
      quoted = true;
    }
    out.push_back(a);
    if (value) out.push_back(args[++i]);
  }
  if (!quoted) out.insert(out.end(), {"-iquote", Dirname(source)});
  out.insert(out.end(), {"-E", "-dD", "-x", "c", copy});
  return out;
}

}  // namespace hookcc
