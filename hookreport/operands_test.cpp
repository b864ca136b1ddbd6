// The operand grammar: what each form of operand resolves to, in what order, with which
// process ids.
#include "operands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hookreport {
namespace {

namespace fs = std::filesystem;

TEST(Operands, PidOfADirectorysName) {
  // The bounds come in pairs: 4194304 is the largest id accepted and 4194305 is one past it, while
  // "99999999" already fails for its eight digits. In "run1" and "1st" a letter touches the
  // number, and "v2x" has digits at neither end.
  const struct {
    const char* name;
    int pid;
  } cases[] = {
      {"12041", 12041},
      {"12041.minigzip", 12041},
      {"12041 minigzip", 12041},
      {"minigzip-12041", 12041},
      {"minigzip.12041", 12041},
      {"run1", 0},
      {"1st", 0},
      {"v2x", 0},
      {"", 0},
      {"0", 0},
      {"99999999", 0},
      {"4194304", 4194304},
      {"4194305", 0},
      {".", 0},
      {"a.b", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PidOfName(c.name), c.pid);
  }
}

// Gives each test an empty directory of its own and removes it afterwards.
class OperandDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart. Clearing the path first
    // removes what an interrupted run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("hookreport_operands_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Empty files are enough, because resolving an operand checks that files exist and does not read
  // them.
  void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
  }
  std::string At(const std::string& p) const { return (dir_ / p).string(); }
  fs::path dir_;
};

TEST_F(OperandDirs, EachFormResolves) {
  Touch(dir_ / "one" / "KALVORN.DBX");
  // Created out of order on purpose. "09x" and "9a" both start with the value 9, so the letters
  // decide and "9a" comes first, though plain text order would put "09x" ahead.
  for (const char* p : {"10", "9", "100", "09x", "9a"}) Touch(dir_ / "runs" / p / "KALVORN.DBX");
  fs::create_directories(dir_ / "runs" / "empty");  // no trace: not one of the processes
  Touch(dir_ / "runs" / "KALVORN.NMS");             // a file beside them: ignored
  Touch(dir_ / "saved" / "first.DBX");
  Touch(dir_ / "saved" / "first.NMS");
  // No "second.nms" is made: the name file's path is derived from the event file's and returned
  // whether or not it exists.
  Touch(dir_ / "saved" / "second.dbx");
  // A file without a known extension is taken as an event file and paired with the default name
  // file in its directory.
  Touch(dir_ / "saved" / "events");
  fs::create_directories(dir_ / "nothing");
  const struct {
    std::string operand;
    std::vector<std::string> events, names, titles;
    bool processes;
    std::string error;
  } cases[] = {
      {At("one"), {At("one/KALVORN.DBX")}, {At("one/KALVORN.NMS")}, {"one"}, false, ""},
      {At("one/"), {At("one/KALVORN.DBX")}, {At("one/KALVORN.NMS")}, {"one"}, false, ""},
      {At("runs"),
       {At("runs/9/KALVORN.DBX"), At("runs/9a/KALVORN.DBX"), At("runs/09x/KALVORN.DBX"),
        At("runs/10/KALVORN.DBX"), At("runs/100/KALVORN.DBX")},
       {At("runs/9/KALVORN.NMS"), At("runs/9a/KALVORN.NMS"), At("runs/09x/KALVORN.NMS"),
        At("runs/10/KALVORN.NMS"), At("runs/100/KALVORN.NMS")},
       {"9", "9a", "09x", "10", "100"},  // numbers by value, then what follows them
       true,
       ""},
      {At("saved/first.DBX"),
       {At("saved/first.DBX")},
       {At("saved/first.NMS")},
       {"saved"},
       false,
       ""},
      {At("saved/second.dbx"),
       {At("saved/second.dbx")},
       {At("saved/second.nms")},
       {"saved"},
       false,
       ""},
      {At("saved/events"), {At("saved/events")}, {At("saved/KALVORN.NMS")}, {"saved"}, false, ""},
      {At("saved/first.NMS"),
       {At("saved/first.DBX")},
       {At("saved/first.NMS")},
       {"saved"},
       false,
       ""},
      {At("nothing"),
       {},
       {},
       {},
       false,
       "no trace in " + At("nothing") +
           ": run the instrumented program there first, or name its directory (hookreport DIR)"},
      {At("missing"), {}, {}, {}, false, At("missing") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operand);
    // With a null HOOKREC_DIR the message for "nothing" ends after its general advice, so the
    // expected text does not depend on the environment.
    const Operand r = ResolveOperand(c.operand, nullptr);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.processes, c.processes);
    std::vector<std::string> events, names, titles;
    // The fields are split into parallel lists so that a failure prints plain strings, and an
    // order mistake shows up in all three.
    for (const TraceFiles& t : r.traces) {
      events.push_back(t.events);
      names.push_back(t.names);
      titles.push_back(t.title);
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(titles, c.titles);
  }
}

// The pids the viewer files give: the directories' own when all give distinct ones, else
// 1, 2, ...; a single trace that is not a process is 1.
TEST(Operands, ProcessNumbers) {
  // In "one gives none" the usable ids 12041 and 7 are dropped too, since a single 0 renumbers the
  // whole list. The last two cases differ just in the processes flag, which decides whether a lone
  // trace keeps its id.
  const struct {
    const char* what;
    std::vector<int> given;
    bool processes;
    std::vector<int> pids;
  } cases[] = {
      {"all distinct", {12041, 12042, 7}, true, {12041, 12042, 7}},
      {"one gives none", {12041, 0, 7}, true, {1, 2, 3}},
      {"two the same", {5, 5}, true, {1, 2}},
      {"one trace", {12041}, false, {1}},
      {"one process", {12041}, true, {12041}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Traces t;
    t.processes = c.processes;
    for (const int pid : c.given) t.traces.push_back({"e", "n", "t", pid});
    NumberProcesses(t);
    std::vector<int> pids;
    for (const TraceFiles& f : t.traces) pids.push_back(f.pid);
    EXPECT_EQ(pids, c.pids);
    // Several traces turn the flag on, and a flag that was already set stays set for a single
    // trace.
    EXPECT_EQ(t.processes, c.processes || c.given.size() > 1);
  }
}

}  // namespace
}  // namespace hookreport
