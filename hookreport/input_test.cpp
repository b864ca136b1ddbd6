// Reading the event file through its windows: holes, a file that grows and one that shrinks
// while it is read.
#include "input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace hookreport {
namespace {

namespace fs = std::filesystem;

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("hookreport_input_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    close(fd_);
    fs::remove(path_);
  }
  void Put(off_t at, const std::string& bytes) {
    ASSERT_EQ(pwrite(fd_, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }

  fs::path path_;
  int fd_ = -1;
  std::vector<unsigned char> buf_ = std::vector<unsigned char>(64 << 10);
};

// Every byte, in order, for files of a few sizes: a hole reads as zeros, wherever it lies
// against the windows and slices.
TEST_F(Input, HolesReadAsZeros) {
  const struct {
    off_t size;       // the file's length
    off_t data_at;    // where a block of data stands; the rest is holes
    std::size_t len;  // its length
  } cases[] = {
      {1, 0, 1},
      {4096, 4095, 1},
      {(9 << 20) + 5, 0, 3},              // a hole over two slices and into a third
      {(9 << 20) + 5, (9 << 20) + 2, 3},  // data only at the end
      {(9 << 20) + 5, (4 << 20) - 2, 4},  // data across the first slices' boundary
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    ASSERT_EQ(ftruncate(fd_, c.size), 0);
    std::string data(c.len, '\0');
    for (std::size_t i = 0; i < c.len; ++i) data[i] = static_cast<char>('a' + i);
    Put(c.data_at, data);
    std::string want(static_cast<std::size_t>(c.size), '\0');
    want.replace(static_cast<std::size_t>(c.data_at), c.len, data);

    InputFile in(path_.string());
    ASSERT_EQ(in.Open(), 0);
    EXPECT_EQ(in.size(), static_cast<std::uint64_t>(c.size));
    std::string got;
    ASSERT_EQ(
        in.MapAll(buf_, [&](const unsigned char* p,
                            std::size_t n) { got.append(reinterpret_cast<const char*>(p), n); }),
        0);
    EXPECT_TRUE(got == want) << "read " << got.size() << " bytes of " << want.size();
  }
}

// Bytes appended after the open (a program still running) are read too.
TEST_F(Input, BytesAppendedAfterTheOpenAreRead) {
  Put(0, "12345678");
  InputFile in(path_.string());
  ASSERT_EQ(in.Open(), 0);
  Put(8, "abcdefgh");
  std::string got;
  ASSERT_EQ(
      in.MapAll(buf_, [&](const unsigned char* p,
                          std::size_t n) { got.append(reinterpret_cast<const char*>(p), n); }),
      0);
  EXPECT_EQ(got, "12345678abcdefgh");
}

// A file cut short while it is read is an error, said as such, whether the bytes cut away
// are met while a slice is handed on (the reader reads past the cut) or when the next
// slice is taken.
TEST_F(Input, AFileCutShortWhileReadShrank) {
  constexpr off_t kSize = 10 << 20;
  constexpr std::size_t kCut = 1 << 20;
  for (const bool past_the_cut : {true, false}) {
    SCOPED_TRACE(past_the_cut);
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    Put(0, std::string(static_cast<std::size_t>(kSize), 'x'));
    InputFile in(path_.string());
    ASSERT_EQ(in.Open(), 0);
    // Counted through memory: the count must survive the jump out of a fault.
    volatile std::uint64_t seen = 0;
    bool cut = false;
    const int err = in.MapAll(buf_, [&](const unsigned char* p, std::size_t n) {
      if (!cut) {
        cut = true;
        if (ftruncate(fd_, kCut) != 0) std::abort();
        if (!past_the_cut) n = kCut;
      }
      for (std::size_t i = 0; i < n; i += 4096) seen = seen + (p[i] == 'x');
    });
    EXPECT_EQ(err, kShrank);
    EXPECT_EQ(InputError(err), "the file shrank while it was being read");
    EXPECT_GE(seen, kCut / 4096);
    EXPECT_LE(seen, static_cast<std::uint64_t>(kSize) / 4096);
  }
}

}  // namespace
}  // namespace hookreport
