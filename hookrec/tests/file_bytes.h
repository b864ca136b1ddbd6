// A whole file's bytes, read or written at once, for the recorder's tests.
#ifndef HOOK_HOOKREC_TESTS_FILE_BYTES_H_
#define HOOK_HOOKREC_TESTS_FILE_BYTES_H_

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace file_bytes {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace file_bytes

#endif  // HOOK_HOOKREC_TESTS_FILE_BYTES_H_
