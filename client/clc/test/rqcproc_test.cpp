// The server process commands: the list of remote operations as printed, the
// choice asked until it names a listed entry, and CANCEL PROCESS run by rvqc
// against the stand-in server's scripted operations.
#include "client/clc/rqcproc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/clc/cmdtables.h"
#include "client/clc/rvqccb.h"
#include "client/clc/test/consoleprompt.h"
#include "common/testsupport/enginerun.h"

namespace {

using clctest::count;
using clctest::prompt;

// Builds a list entry whose mover, operation, status, source and counters are fixed. Only the id,
// the destination and the mask of values to ignore differ, so a difference between two printed
// entries comes from those three.
ProcessEntry_t entry(uint32_t id, const char* dest, uint8_t ignore) {
  ProcessEntry_t e{};
  e.processID = id;
  e.remoteMoverType = 1;
  e.operationType = 2;
  e.status = 1;
  e.percentComplete = 40;
  e.bytesMoved = 4096;
  e.valuesToIgnore = ignore;
  // snprintf cuts a name that is too long and still terminates it within the field.
  snprintf(e.sourceFsName, sizeof e.sourceFsName, "/vol/vol1");
  snprintf(e.destFsName, sizeof e.destFsName, "%s", dest);
  snprintf(e.nodeName, sizeof e.nodeName, "NAS1");
  return e;
}

// A list of two: the first complete, the second without a destination and
// with its bytes not meaningful.
int chooseFromTwo(dsChooseProcessType_t type) {
  // The global command code is set to agree with the type that is also passed to ChooseProcess, so
  // both tell of the same command.
  rvqcCB.cmdCode = type == dsChooseCancel ? CMD_CANCEL : CMD_MONITOR;
  rvqcCB.subCmdCode = SUB_PROCESS;
  ProcessList_t* list = new_ProcessList();
  ProcessEntry_t a = entry(42, "/vol/vol2", 0), b = entry(43, "", PROC_IGNORE_BYTES);
  pmAddProcessItem(list, &a);
  pmAddProcessItem(list, &b);
  ProcessEntry_t* chosen = nullptr;
  unsigned number = 0;
  int rc = ChooseProcess(list, &chosen, type, &number);
  // The choice is printed as "[id number]" because the caller gets back only the return code and
  // the output. It is read before the list is deleted, as chosen may point into it; without a
  // choice it prints "[0 0]".
  printf("[%u %u]", chosen != nullptr ? chosen->processID : 0, number);
  delete_ProcessList(list);
  return rc;
}

TEST(ProcessChoice, AskedUntilAListedNumberOrQuit) {
  struct Case {
    dsChooseProcessType_t type;
    const char* input;
    int want;
    const char* wantChosen;
    int refused;  // message 1212
    int quit;     // message 1074
  };
  // With two entries only 1 and 2 are taken: "0\n3\n2\n" is refused twice, then picks process 43.
  // A monitor choice also reports the position, giving "[43 2]", while a cancel choice leaves
  // number at 0, giving "[43 0]".
  const Case cases[] = {
      {dsChooseCancel, "2\n", 0, "[43 0]", 0, 0},
      {dsChooseMonitor, "0\n3\n2\n", 0, "[43 2]", 2, 0},
      {dsChooseMonitor, "1\n", 0, "[42 1]", 0, 0},
      {dsChooseCancel, "q\n", 101, "[0 0]", 0, 1},
      {dsChooseCancel, "5\n", 101, "[0 0]", 1, 1},  // then the end of input quits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto p = prompt(c.input, [&] { return chooseFromTwo(c.type); });
    EXPECT_EQ(p.result, c.want);
    EXPECT_NE(p.out.find(c.wantChosen), std::string::npos) << p.out;
    // Exact counts also catch a question asked once too often after a good answer.
    EXPECT_EQ(count(p.out, "QBS1212E"), c.refused) << p.out;
    EXPECT_EQ(count(p.out, "QBS1074E"), c.quit) << p.out;
  }
}

TEST(ProcessChoice, EntryLinesLeaveOutWhatIsNotMeaningful) {
  auto p = prompt("q\n", [] { return chooseFromTwo(dsChooseCancel); });
  // The output is cut where the second entry starts, so a line can be counted for each entry by
  // itself.
  size_t second = p.out.find("Remote operation 2");
  ASSERT_NE(second, std::string::npos) << p.out;
  std::string first = p.out.substr(0, second), rest = p.out.substr(second);
  for (const char* line : {"Remote operation 1\n", "  Process:              42\n",
                           "  Operation:            Restore of a NAS file system\n",
                           "  Source:               /vol/vol1\n",
                           "  Destination:          /vol/vol2\n", "  Status:               Running\n",
                           "  Percent complete:     40\n"})
    EXPECT_EQ(count(first, line), 1) << line;
  EXPECT_EQ(count(first, "Bytes moved:"), 1);
  EXPECT_EQ(count(rest, "Destination:"), 0);
  // The second entry also carries 4096 bytes, so only PROC_IGNORE_BYTES keeps the line away. Its
  // percentage is not masked and must still appear.
  EXPECT_EQ(count(rest, "Bytes moved:"), 0);
  EXPECT_EQ(count(rest, "Percent complete:     40\n"), 1);
}

// The remoteop lines in the tests below spell this name out as their fifth field; keep them in
// step with it.
constexpr const char* kNode = "PROCNODE";
constexpr const char* kPassword = "procpw1";

// rvqc with args and standard input from input: exit code and output.
int rvqcWithInput(testsupport::EngineRun& run, std::vector<std::string> args,
                  const std::string& input, std::string* out) {
  std::string in = run.dir.write("stdin", input), got = run.dir.file("stdout");
  // Standard input is replaced in a child, so the test process keeps its own and rvqc inherits the
  // file. Memory written there is lost to the parent, hence the output comes back through a file.
  // 125 marks a failed setup and is no result that the tests below expect.
  int rc = testsupport::inChild([&] {
    if (freopen(in.c_str(), "r", stdin) == nullptr) return 125;
    std::string text;
    int code = run.run(args, &text, true);
    FILE* f = fopen(got.c_str(), "w");
    if (f == nullptr) return 125;
    fputs(text.c_str(), f);
    fclose(f);
    return code;
  });
  *out = testsupport::readFile(got);
  return rc;
}

// rvqc's command against a server that scripts the profile's remote
// operations: the exit code and the output.
int runAgainst(const char* profile, const char* command, const char* input, std::string* out) {
  // Each call has a server and directory of its own, so no case sees the operations of another.
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
  if (!run.start(profile, kNode, kPassword)) {
    *out = run.serverLog();
    // The server's log takes the place of the output and shows up in the caller's failure text. As
    // an int, -1 differs from every expected result, 0xff included.
    return -1;
  }
  // The crypto library of the build tree stands in for the installed one.
  std::filesystem::create_directories(run.dir.file("inst/plugins"));
  std::filesystem::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                            run.dir.file("inst/vyr"));
  // The file is read whole and written back with one more line, so the settings already in it
  // stay.
  run.dir.write("inst/rvq.sys",
                testsupport::readFile(run.dir.file("inst/rvq.sys")) + "TESTFLAGS LOCALVYR\n");
  // The password goes in as an option, which leaves the input for answers to the command's own
  // questions.
  int rc = rvqcWithInput(run,
                         {command, "process", "-password=" + std::string(kPassword),
                          "-testflags=DISABLECONSISTENTRC"},
                         input, out);
  return rc;
}

TEST(CancelProcess, AgainstTheServersRemoteOperations) {
  struct Case {
    const char* profile;
    const char* input;
    int handlerResult;  // the low byte
    const char* want;
  };
  // An empty profile scripts no operation, so the command ends with 121 before any choice. In the
  // second case 0 is refused with 1212 and 2 then cancels process 43. Quitting ends here with
  // 0xff, whereas MONITOR passes on the 101 of the choice.
  const Case cases[] = {
      {"", "", 121, "QBS1324I"},
      {"remoteop tokA|42|1|50|PROCNODE\nremoteop tokB|43|1|10|PROCNODE\n", "0\n2\n", 0,
       "QBS1212E"},
      {"remoteop tokA|42|1|50|PROCNODE\n", "q\n", 0xff, "QBS1074E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    std::string out;
    EXPECT_EQ(runAgainst(c.profile, "cancel", c.input, &out), c.handlerResult) << out;
    EXPECT_NE(out.find(c.want), std::string::npos) << out;
  }
}

TEST(MonitorProcess, OperationKindOfTheMoverAndOperation) {
  struct Case {
    uint8_t mover, operation;
    int kind;
  };
  // The same operation can map differently by mover: 9 gives 22 for mover 3 but 28 for mover 1.
  // Operations 0 and 10, on either side of the others, both give 33.
  const Case cases[] = {
      {3, 1, 14}, {3, 2, 14}, {3, 3, 22}, {3, 9, 22}, {1, 1, 17}, {0, 2, 17}, {1, 5, 17},
      {1, 8, 17}, {1, 3, 20}, {1, 4, 20}, {1, 9, 28}, {1, 0, 33}, {1, 10, 33},
  };
  for (const Case& c : cases)
    EXPECT_EQ(monitorKind(c.mover, c.operation), c.kind)
        << int(c.mover) << "/" << int(c.operation);
}

// MONITOR PROCESS follows the chosen operation's progress answers to their end.
TEST(MonitorProcess, FollowsTheChosenOperation) {
  struct Case {
    const char* what;
    const char* profile;
    const char* input;
    int handlerResult;  // the low byte
    std::vector<const char*> want;
  };
  // A remoteprogress line belongs to an operation by its token, so the input must pick the one
  // that has a script. In the image case 3 is out of range for two operations and is refused, then
  // 1 picks tokA; in the NAS case 2 picks tokB. The failing case needs only one answer to end, and
  // the command then returns 4.
  const Case cases[] = {
      {"nothing to monitor", "", "", 121, {"QBS1324I"}},
      {"quit at the choice", "remoteop tokA|42|1|50|PROCNODE|1|2|/vol/a|0\n", "q\n", 101,
       {"QBS1074E"}},
      {"an image backup to its end",
       "remoteop tokA|42|1|50|PROCNODE|3|2||2\n"
       "remoteop tokB|43|1|10|PROCNODE|1|3|/vol/b|0\n"
       "remoteprogress tokA|100,1,0,0;4096,2,0,0\n",
       "3\n1\n", 0, {"QBS1212E", "Image operation 1", "Image backup of", "Objects backed up:                1"}},
      {"a NAS restore to its end",
       "remoteop tokA|42|1|50|PROCNODE|1|2||0\n"
       "remoteop tokB|43|1|10|PROCNODE|1|3|/vol/b|0\n"
       "remoteprogress tokB|100,1,0,0;250,2,0,0\n",
       "2\n", 0, {"Objects restored:                 1"}},
      {"failed at the server",
       "remoteop tokA|42|1|50|PROCNODE|1|1|/vol/a|0\nremoteprogress tokA|100,7,12,0\n", "1\n", 4,
       {"QBS1228W", "QBS1312E", "Objects failed:                   1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(runAgainst(c.profile, "monitor", c.input, &out), c.handlerResult) << out;
    // Only the presence of each text is checked, not the order; a missing one is named together
    // with the whole output.
    for (const char* w : c.want) EXPECT_NE(out.find(w), std::string::npos) << w << "\n" << out;
  }
}

}  // namespace
