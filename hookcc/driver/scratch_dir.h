// For tests: a scratch directory under $TMPDIR (or /tmp), removed with everything in it.
#ifndef HOOKCC_DRIVER_SCRATCH_DIR_H_
#define HOOKCC_DRIVER_SCRATCH_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace hookcc {

// googletest makes a new fixture object for each TEST_F, so each test gets an empty directory of
// its own in dir_.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    t += "/hookcc_test-XXXXXX";
    // mkdtemp() writes the final name over the X's in place, so t is copied to dir_ only
    // afterwards.
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void Write(const std::string& name, const std::string& text, mode_t mode = 0644) {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    // The umask limits the mode of a newly created file; chmod() sets it exactly.
    chmod(p.c_str(), mode);
  }
  // A file that cannot be opened reads as an empty string.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_SCRATCH_DIR_H_
