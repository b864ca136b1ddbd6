// The trace format pinned in bytes. Round trips through trace_format.h cannot see a field
// change that the writer and the reader agree on; these tables can: each record and slot is
// written out by hand, byte by byte, and checked both ways through the header, and one run
// of the recorder's test program is compared with hand-written files.
#include "trace_format.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// "03 00 ff .." -> the bytes; ".." stands for a byte that is not compared (mask 0) and reads
// as 0.
struct Pattern {
  std::vector<unsigned char> bytes, mask;
};

Pattern Hex(const std::string& text) {
  Pattern p;
  std::istringstream in(text);
  for (std::string b; in >> b;) {
    const bool any = b == "..";
    p.bytes.push_back(any ? 0 : static_cast<unsigned char>(std::stoul(b, nullptr, 16)));
    p.mask.push_back(any ? 0 : 0xff);
  }
  return p;
}

std::string ToHex(const unsigned char* p, std::size_t n) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// ---- records ---------------------------------------------------------------------------

struct RecordCase {
  const char* what;
  const char* bytes;
  std::uint16_t index;
  std::uint32_t time;
  std::int16_t thread;
};

const RecordCase kRecords[] = {
    // The example of docs/trace-format.md, entry and exit.
    {"documented entry", "03 00 45 23 01 00 01 00", 3, 0x00012345, 1},
    {"documented exit", "03 00 45 23 01 00 ff ff", 3, 0x00012345, -1},
    {"exit of index 0xFFFF", "ff ff 78 56 34 12 f9 ff", 0xffff, 0x12345678, -7},
    {"thread -32768", "01 00 00 00 00 00 00 80", 1, 0, -32768},
    {"highest thread number", "02 01 01 00 00 80 ff 7f", 0x0102, 0x80000001, 32767},
    {"index 0, time at its top", "00 00 ff ff ff ff 05 00", 0, 0xffffffff, 5},
    {"all zero: padding", "00 00 00 00 00 00 00 00", 0, 0, 0},
};

TEST(TraceFormatBytes, RecordsDecodeAndEncodeToTheWrittenBytes) {
  for (const RecordCase& c : kRecords) {
    SCOPED_TRACE(c.what);
    const Pattern p = Hex(c.bytes);
    ASSERT_EQ(p.bytes.size(), trace::kRecordSize);
    const trace::Kalvorn k = trace::DecodeRecord(p.bytes.data());
    EXPECT_EQ(k.Index, c.index);
    EXPECT_EQ(k.Time, c.time);
    EXPECT_EQ(k.Thread, c.thread);
    // At an odd address too: the header promises any alignment.
    unsigned char buf[trace::kRecordSize + 1] = {};
    trace::EncodeRecord({c.index, c.time, c.thread}, buf + 1);
    EXPECT_EQ(ToHex(buf + 1, trace::kRecordSize), c.bytes);
    const trace::Kalvorn again = trace::DecodeRecord(buf + 1);
    EXPECT_EQ(again.Index, c.index);
    EXPECT_EQ(again.Time, c.time);
    EXPECT_EQ(again.Thread, c.thread);
  }
}

TEST(TraceFormatBytes, OffsetsAndLimits) {
  EXPECT_EQ(trace::RecordOffset(0), 0u);
  EXPECT_EQ(trace::RecordOffset(1), 8u);
  EXPECT_EQ(trace::RecordOffset(0x100000000ull), 0x800000000ull);  // past 4 GiB
  EXPECT_EQ(trace::SlotOffset(1), 0u);
  EXPECT_EQ(trace::SlotOffset(2), 32u);
  EXPECT_EQ(trace::SlotOffset(65535), 2097088u);  // the last slot ends at 2,097,120
  EXPECT_EQ(trace::kMaxIndex, 65535u);
  EXPECT_EQ(trace::kMaxThread, 32767);
  EXPECT_EQ(trace::kMaxNameLength, 31u);
  EXPECT_STREQ(trace::kEventFileName, "KALVORN.DBX");
  EXPECT_STREQ(trace::kNameFileName, "KALVORN.NMS");
}

// ---- name slots ------------------------------------------------------------------------

struct SlotCase {
  const char* what;
  std::string name;   // what the slot names: its bytes up to the first zero byte
  const char* bytes;  // all 32
};

const SlotCase kSlots[] = {
    {"short name", "ab",
     "61 62 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00"},
    {"31-byte name", "abcdefghijklmnopqrstuvwxyz01234",
     "61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76 77 78 79 7a 30 31 32 33 "
     "34 00"},
    // Not written by a recorder, met by a reader: the name is all 32 bytes.
    {"slot without a zero byte", "0123456789abcdefghijklmnopqrstuv",
     "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 "
     "75 76"},
};

TEST(TraceFormatBytes, NameSlotsHoldTheNameThenAZeroByte) {
  for (const SlotCase& c : kSlots) {
    SCOPED_TRACE(c.what);
    const Pattern p = Hex(c.bytes);
    ASSERT_EQ(p.bytes.size(), trace::kSlotSize);
    // bytes -> slot
    trace::NameSlot slot;
    std::memcpy(&slot, p.bytes.data(), sizeof slot);
    EXPECT_EQ(std::string(slot.Name, strnlen(slot.Name, sizeof slot.Name)), c.name);
    // slot -> bytes, the way a writer fills it: the name, then zeros
    trace::NameSlot out{};
    std::memcpy(out.Name, c.name.data(), c.name.size());
    EXPECT_EQ(ToHex(reinterpret_cast<const unsigned char*>(&out), sizeof out), c.bytes);
  }
}

// ---- one recorder run ------------------------------------------------------------------

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The name as a slot's 32 hand-written bytes.
std::string SlotHex(const std::string& name) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < trace::kSlotSize; ++i) {
    snprintf(b, sizeof b, i ? " %02x" : "%02x",
             i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
    s += b;
  }
  return s;
}

// Compares the file's bytes with the records' patterns, times masked. A mapped trace may end
// in all-zero padding records: those are dropped first.
void ExpectEvents(std::string bytes, const std::vector<std::string>& records) {
  ASSERT_EQ(bytes.size() % trace::kRecordSize, 0u);
  while (!bytes.empty() &&
         bytes.find_first_not_of('\0', bytes.size() - trace::kRecordSize) == std::string::npos)
    bytes.resize(bytes.size() - trace::kRecordSize);
  ASSERT_EQ(bytes.size(), records.size() * trace::kRecordSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Pattern p = Hex(records[i]);
    ASSERT_EQ(p.bytes.size(), trace::kRecordSize);
    unsigned char got[trace::kRecordSize];
    for (std::size_t j = 0; j < trace::kRecordSize; ++j)
      got[j] = static_cast<unsigned char>(bytes[i * trace::kRecordSize + j]) & p.mask[j];
    EXPECT_EQ(ToHex(got, sizeof got), ToHex(p.bytes.data(), p.bytes.size())) << "record " << i;
  }
}

struct RunCase {
  const char* mode;
  std::vector<std::string> names;
  std::vector<std::string> records;  // 8 bytes each; ".." where the time goes
};

// What recprog's modes record, written out by hand (see tests/recprog.c).
const RunCase kRuns[] = {
    {"basic",
     {"run_basic", "alpha", "Alpha", "ab", "abc", "abcdefghijklmnopqrstuvwxyz01234", "rec"},
     {
         "01 00 .. .. .. .. 01 00",  // run_basic
         "02 00 .. .. .. .. 01 00",  // alpha
         "02 00 .. .. .. .. ff ff",
         "03 00 .. .. .. .. 01 00",  // Alpha
         "03 00 .. .. .. .. ff ff",
         "04 00 .. .. .. .. 01 00",  // ab
         "04 00 .. .. .. .. ff ff",
         "05 00 .. .. .. .. 01 00",  // abc
         "05 00 .. .. .. .. ff ff",
         "06 00 .. .. .. .. 01 00",  // the 31-byte name
         "06 00 .. .. .. .. ff ff",
         "07 00 .. .. .. .. 01 00",  // rec(3), rec(2), rec(1)
         "07 00 .. .. .. .. 01 00", "07 00 .. .. .. .. 01 00", "07 00 .. .. .. .. ff ff",
         "07 00 .. .. .. .. ff ff", "07 00 .. .. .. .. ff ff",
         "02 00 .. .. .. .. 01 00",  // alpha again, its old index
         "02 00 .. .. .. .. ff ff", "01 00 .. .. .. .. ff ff",
     }},
    // Three threads one after the other: numbers 1, 2, 3, exits negated.
    {"two",
     {"run_two", "shared"},
     {
         "01 00 .. .. .. .. 01 00",
         "02 00 .. .. .. .. 02 00",
         "02 00 .. .. .. .. fe ff",
         "02 00 .. .. .. .. 03 00",
         "02 00 .. .. .. .. fd ff",
         "01 00 .. .. .. .. ff ff",
     }},
};

// Runs recprog MODE in dir; its exit status.
int RunRecprog(const fs::path& dir, const char* mode) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    execl(RECPROG, RECPROG, mode, nullptr);
    _exit(122);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TraceFormatBytes, RecorderRunMatchesHandWrittenFiles) {
  for (const RunCase& c : kRuns) {
    SCOPED_TRACE(c.mode);
    std::string tmpl = (fs::temp_directory_path() / "trace-format-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    EXPECT_EQ(RunRecprog(dir, c.mode), 0);
    ExpectEvents(ReadFile(dir / "KALVORN.DBX"), c.records);
    std::string names;
    for (const std::string& n : c.names) names += SlotHex(n) + " ";
    const std::string got = ReadFile(dir / "KALVORN.NMS");
    EXPECT_EQ(ToHex(reinterpret_cast<const unsigned char*>(got.data()), got.size()) + " ", names);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

}  // namespace
