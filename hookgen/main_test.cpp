// Runs the hookgen program itself: its streams, exit status and messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "inserted_text.h"
#include "scanner.h"
#include "stream.h"

namespace hookgen {
namespace {

using namespace std::string_literals;

struct Outcome {
  int status = -1;  // exit status, or -1 if it did not exit normally
  std::string out;
  std::string err;
  long max_rss_kb = 0;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/hookgen_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    for (const char* f : {"/in", "/out", "/err"}) std::remove((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }

  // Runs hookgen with `stdin_path` as standard input and `stdout_path` (default: a file
  // in the test's directory) as standard output.
  Outcome Exec(const std::string& stdin_path, std::string stdout_path = "",
               std::vector<std::string> args = {}) {
    if (stdout_path.empty()) stdout_path = dir_ + "/out";
    std::string err_path = dir_ + "/err";
    pid_t pid = fork();
    if (pid == 0) {
      int in = open(stdin_path.c_str(), O_RDONLY);
      int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) _exit(127);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(HOOKGEN_EXE)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(HOOKGEN_EXE, argv.data());
      _exit(127);
    }
    Outcome r;
    int status = 0;
    struct rusage usage {};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.max_rss_kb = usage.ru_maxrss;
    if (stdout_path == dir_ + "/out") r.out = ReadFile(stdout_path);
    r.err = ReadFile(err_path);
    return r;
  }

  std::string Input(const std::string& text) {
    std::string path = dir_ + "/in";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
};

TEST_F(ProgramTest, FiltersStandardInputSilentlyAndIgnoresArguments) {
  std::string text = "static int sq(int x)\n{\n  return x * x;\n}\n";
  std::string in = Input(text);
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, std::vector<std::string>{"--help", "-x", "file.c"}}) {
    Outcome r = Exec(in, "", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Instrument(text));
  }
}

// Output of many blocks, with CR, 0x1A and 0 bytes, comes out as it does in memory.
TEST_F(ProgramTest, LargeInputIsByteIdentical) {
  std::string unit = "int f\0(int a)\r\n{ if (a) { return a; } \x1A g(\"}\"); }\r\n"s;
  std::string text;
  while (text.size() < 3 * kOutBlockSize + 11) text += unit;
  Outcome r = Exec(Input(text));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == Instrument(text)) << "sizes " << r.out.size();
}

TEST_F(ProgramTest, FullOutputDeviceIsAnError) {
  // Small enough to be written only at the final flush, and large enough for a block
  // write on the way.
  for (std::size_t size : {std::size_t{10}, 4 * kOutBlockSize}) {
    Outcome r = Exec(Input(std::string(size, 'a') + "f(){}"), "/dev/full");
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.err, "hookgen: writing standard output: No space left on device\n") << size;
  }
}

TEST_F(ProgramTest, UnreadableInputIsAnError) {
  Outcome r = Exec("/");  // read() of a directory fails with EISDIR
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hookgen: reading standard input: Is a directory\n");
}

// Ten million open parentheses and braces: one stack frame per level would overflow any
// default stack, and memory must not grow with the depth. The peak memory of a child
// counts what it shared with this process before exec, so the big strings are gone by
// then.
TEST_F(ProgramTest, TenMillionLevelsRunInConstantMemory) {
  const std::size_t n = 10000000;
  std::string flat_in = dir_ + "/flat";
  {
    std::string flat = "f(" + std::string(2 * n, 'a') + ") {" + std::string(2 * n, 'b') + "}";
    std::ofstream(flat_in, std::ios::binary) << flat;
  }
  std::string deep_in;
  {
    deep_in = Input("f(" + std::string(n, '(') + std::string(n, ')') + ") {" + std::string(n, '{') +
                    std::string(n, '}') + "}");
  }
  Outcome base = Exec(flat_in, "/dev/null");
  std::remove(flat_in.c_str());
  ASSERT_EQ(base.status, 0);
  Outcome r = Exec(deep_in);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.max_rss_kb, base.max_rss_kb + 1024) << "flat input: " << base.max_rss_kb << " KB";
  std::string want = std::string(inserted::kPrologue) + "f(" + std::string(n, '(') +
                     std::string(n, ')') + ") {" + std::string(inserted::kEntryOpen) + "f" +
                     std::string(inserted::kEntryClose) + std::string(n, '{') +
                     std::string(n, '}') + std::string(inserted::kExitCall) + "}";
  EXPECT_TRUE(r.out == want) << "sizes " << r.out.size() << " and " << want.size();
}

}  // namespace
}  // namespace hookgen
