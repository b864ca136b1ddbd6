// Depfiles (-MD, -MMD) of an instrumented compile name the copy that was compiled; these
// routines make them name the original source again, as the plain build's do.
//
// Not thread-safe only in that two callers must not rewrite the same file at once.
#ifndef HOOKCC_DRIVER_DEPFILE_H_
#define HOOKCC_DRIVER_DEPFILE_H_

#include <string>
#include <vector>

#include "driver/args.h"
#include "driver/source.h"

namespace hookcc {

// `path` as a depfile writes it (spaces and '#' escaped, '$' doubled).
std::string MakeEscaped(const std::string& path);

// Replaces every `from` by `to` in the file at `path`, through a temporary file in the
// same directory and a rename, so that the file is never half-written. Returns false when
// the file could not be read or written (it is then left as it was).
bool ReplaceInFile(const std::string& path, const std::string& from, const std::string& to);

// Makes every depfile that the command wrote for an instrumented source name that source
// instead of its copy. False when a depfile that the compiler wrote could not be
// rewritten (the build is then redone plain, since the next build would need the copy).
bool FixDepfiles(const CommandInfo& info, const std::vector<Source>& sources);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_DEPFILE_H_
