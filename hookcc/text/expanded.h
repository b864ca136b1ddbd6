// The text of a whole translation unit as the compiler's preprocessor writes it with its
// includes expanded (gcc -fdirectives-only, clang -frewrite-includes): the source and
// every file it includes, one after the other, each stretch introduced by a line marker
// `# N "FILE" FLAGS` that names the file and the line it continues at. These routines
// tell which file each stretch comes from, whether that is a project file (one whose
// bodies are instrumented) or a system header, and at which file and line an offset of
// the text stands.
//
// Pure functions on their arguments; FileTable::Build also reads the file system
// (realpath) to tell system directories however they were named.
#ifndef HOOKCC_TEXT_EXPANDED_H_
#define HOOKCC_TEXT_EXPANDED_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hookcc {

// A line marker of preprocessor output, `# N "FILE" FLAGS`: FLAGS 1 enters an included
// file, 2 returns to the includer, 3 marks a system header.
struct LineMarker {
  long line = 0;
  std::string file;  // as the marker writes it (escapes undone)
  bool enters = false;
  bool returns = false;
  bool system = false;
  bool pseudo = false;  // "<built-in>", "<command-line>"
};

// Reads `line` (without its line end) as a line marker; false when it is none.
bool ReadLineMarker(std::string_view line, LineMarker* m);

// Whether `path` (as a line marker names it) lies in one of the system's include
// directories, /usr/include and /usr/local/include, however it is spelled (symbolic links,
// "..", a relative path): found by its real path.
bool InSystemDirectory(const std::string& path);

// One stretch of the text between two line markers.
struct Stretch {
  size_t begin;  // offset of its first byte (just after the marker's line end)
  int file;      // the file it is written in: an index into Expansion::files, or -1 for
                 // the compiler's own text ("<built-in>", "<command-line>")
  int shown;     // the name the compiler gives it (an index into Expansion::names), which
                 // a #line in the file changes
  long line;     // the line (of that name) that the stretch begins at
};

// One file the text comes from.
struct ExpandedFile {
  std::string path;      // as the include found it, without a leading "./"
  bool source = false;   // the file compiled itself
  bool project = false;  // not a system header: its bodies are instrumented
};

struct Expansion {
  std::vector<ExpandedFile> files;  // the source first
  std::vector<std::string> names;   // as the markers write them
  std::vector<Stretch> stretches;   // in text order
  std::vector<size_t> line_starts;  // offset of every line of the text
  size_t prologue = 0;  // where the text that hookcc adds goes: before the source's first line

  // The stretch that holds `pos` (-1: before the first marker).
  int StretchAt(size_t pos) const;
  // The file (index, or -1) at `pos`, and the name and line the compiler gives `pos`.
  int FileAt(size_t pos) const;
  const std::string& NameAt(size_t pos) const;
  long LineAt(size_t pos) const;
};

// Reads the line markers of `text` (classified by `cls`: a marker is a directive).
// `source` is the path of the file compiled, as the command names it. The file a stretch
// is written in is the one its inclusion entered (flag 1), or the source outside every
// inclusion; a marker without flags (a #line) renames it and leaves it that file. A file
// is a project file when no marker flags it as a system header, it is not in a system
// directory and `selected` (given its path) is true.
Expansion ReadExpansion(std::string_view text, const std::vector<uint8_t>& cls,
                        const std::string& source,
                        const std::function<bool(const std::string&)>& selected);

}  // namespace hookcc

#endif  // HOOKCC_TEXT_EXPANDED_H_
