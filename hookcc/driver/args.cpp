/*
 * Works out from a compiler's arguments what the command does, without running anything.
 * ClassifyArgs goes through them once from left to right, carrying the language set by the latest
 * -x, and sorts files into inputs, sources and compiled files by their position in the list.
 * TakesValue keeps an option's value from being read as a file. Some arguments end the walk early
 * with passthrough set; whether the command links is settled after the loop. DefaultDepfile then
 * works from the finished CommandInfo.
 */
#include "driver/args.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace hookcc {
namespace {

// Options whose value is the next argument when it is not joined to them.
constexpr std::array<std::string_view, 46> kTakesValue = {
    "-o",           "-x",
    "-I",           "-D",
    "-U",           "-include",
    "-imacros",     "-isystem",
    "-idirafter",   "-iprefix",
    "-iwithprefix", "-iwithprefixbefore",
    "-isysroot",    "-iquote",
    "-imultilib",   "-MF",
    "-MT",          "-MQ",
    "-MJ",          "-L",
    "-l",           "-u",
    "-T",           "-e",
    "-z",           "-B",
    "-A",           "-Xlinker",
    "-Xassembler",  "-Xpreprocessor",
    "-Xclang",      "-Xopenmp-target",
    "-aux-info",    "--param",
    "-target",      "-arch",
    "-dumpbase",    "-dumpbase-ext",
    "-dumpdir",     "-specs",
    "-wrapper",     "--sysroot",
    "-ivfsoverlay", "-resource-dir",
    "-mllvm",       "-gcc-toolchain",
};

// The result includes the dot. A dot in a directory name does not count, so `a.b/main` has no
// suffix.
std::string_view Suffix(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return {};
  }
  return path.substr(dot);
}

}  // namespace

// Matches the separate form only: `-I` takes the next argument, `-Idir` does not.
bool TakesValue(std::string_view a) {
  return std::find(kTakesValue.begin(), kTakesValue.end(), a) != kTakesValue.end();
}

// Looks at the file name alone, so a directory called `c++` does not matter, while `g++-12` still
// counts.
bool IsCxxDriver(const std::string& compiler) {
  const size_t slash = compiler.rfind('/');
  const std::string_view base =
      std::string_view(compiler).substr(slash == std::string::npos ? 0 : slash + 1);
  return base.find("++") != std::string_view::npos;
}

CommandInfo ClassifyArgs(const std::vector<std::string>& args, bool cxx_driver) {
  CommandInfo info;
  bool compile_only = false, assemble_only = false, relocatable = false;
  // "none" lets the suffix decide, and `-x none` later on the line returns to that state.
  std::string lang = "none";
  bool reads_stdin = false;
  // Returns a copy of info as filled so far, so after an early return its fields cover only the
  // arguments already read.
  auto passthrough = [&](std::string why) {
    info.passthrough = true;
    info.why = std::move(why);
    return info;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-") {  // read to the end, for what else the command does
      reads_stdin = true;
      info.stdin_source = lang == "c";
      continue;
    }
    if (a.starts_with("@")) return passthrough("reads arguments from a file");
    if (a.empty() || a[0] != '-') {
      info.inputs.push_back(i);
      // After `-x c` any file name is C. Otherwise the suffix decides, and a `.c` file given to a
      // C++ driver goes to cxx_sources instead.
      const bool is_c = lang == "c" || (lang == "none" && !cxx_driver && Suffix(a) == ".c");
      if (is_c) info.sources.push_back({i, a});
      if (lang == "none" && cxx_driver && Suffix(a) == ".c") info.cxx_sources.push_back({i, a});
      const std::string_view s = Suffix(a);
      // Files for the linker, including those with no suffix. `libz.so.1` has the suffix `.1`, so
      // the search for `.so.` is what recognises it.
      const bool object = lang == "none" && (s == ".o" || s == ".a" || s == ".so" || s.empty() ||
                                             a.find(".so.") != std::string::npos);
      if (!object) {
        info.compiles = true;
        info.compiled.push_back(i);
      }
      continue;
    }
    if (a == "-E" || a == "-M" || a == "-MM" || a == "-fsyntax-only" || a == "-###") {
      return passthrough("does not compile (" + a + ")");
    }
    if (a == "-c") {
      compile_only = true;
    } else if (a == "-S") {
      assemble_only = true;
    } else if (a == "-r") {
      relocatable = true;
    } else if (a == "-MD" || a == "-MMD") {
      info.wants_depfile = true;
    } else if (a.starts_with("-Wp,")) {
      // -Wp,-MD,FILE and -Wp,-MMD,FILE hand the depfile to the preprocessor directly.
      std::string_view rest = std::string_view(a).substr(4);
      for (std::string_view opt : {"-MD,", "-MMD,"}) {
        const size_t at = rest.find(opt);
        // The option must start the list or follow a comma. From `-Wp,-MD,out.d,-MP` the file is
        // `out.d`, cut at the next comma.
        if (at != std::string_view::npos && (at == 0 || rest[at - 1] == ',')) {
          std::string_view file = rest.substr(at + opt.size());
          info.wants_depfile = true;
          info.depfile = std::string(file.substr(0, file.find(',')));
        }
      }
    } else if (a.starts_with("-g") && a != "-gcc-toolchain") {
      // The last such option wins: `-g -g0` leaves this false.
      info.debug_info = a != "-g0";
    } else if (a.starts_with("-x")) {
      if (a.size() > 2) {
        lang = a.substr(2);
      } else if (i + 1 < args.size()) {
        lang = args[++i];
      }
      // The value has been consumed already. Going on to the TakesValue test below, which knows
      // `-x`, would swallow one more argument.
      continue;
    }
    // Steps over the value, so that `-include a.c` does not add a source.
    if (TakesValue(a) && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (a == "-o") info.output = v;
      if (a == "-MF") info.depfile = v;
    } else if (a.starts_with("-o") && a.size() > 2) {
      info.output = a.substr(2);
    } else if (a.starts_with("-MF") && a.size() > 3) {
      info.depfile = a.substr(3);
    }
  }
  if (reads_stdin) return passthrough("reads standard input");
  if (info.inputs.empty()) return passthrough("has no input files");
  info.links = !compile_only && !assemble_only && !relocatable;
  return info;
}

// With the output `out/a.o` the result is `out/a.d`. Without an output the source's directory is
// dropped, so `src/a.c` gives `a.d`.
std::string DefaultDepfile(const CommandInfo& info, const std::string& source) {
  std::string base;
  if (!info.output.empty()) {
    base = info.output;
  } else {
    const size_t slash = source.rfind('/');
    base = slash == std::string::npos ? source : source.substr(slash + 1);
  }
  const std::string_view suffix = Suffix(base);
  base.resize(base.size() - suffix.size());
  return base + ".d";
}

}  // namespace hookcc
