// The server process commands: the list of remote operations as printed, the
// choice asked until it names a listed entry, and CANCEL PROCESS run by rvqc
// against the stand-in server's scripted operations.
#include "client/clc/rqcproc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "client/clc/cmdtables.h"
#include "client/clc/rvqccb.h"
#include "client/clc/test/consoleprompt.h"
#include "common/testsupport/enginerun.h"

namespace {

using clctest::count;
using clctest::prompt;

ProcessEntry_t entry(uint32_t id, const char* dest, uint8_t ignore) {
  ProcessEntry_t e{};
  e.processID = id;
  e.remoteMoverType = 1;
  e.operationType = 2;
  e.status = 1;
  e.percentComplete = 40;
  e.bytesMoved = 4096;
  e.valuesToIgnore = ignore;
  snprintf(e.sourceFsName, sizeof e.sourceFsName, "/vol/vol1");
  snprintf(e.destFsName, sizeof e.destFsName, "%s", dest);
  snprintf(e.nodeName, sizeof e.nodeName, "NAS1");
  return e;
}

// A list of two: the first complete, the second without a destination and
// with its bytes not meaningful.
int chooseFromTwo(dsChooseProcessType_t type) {
  rvqcCB.cmdCode = type == dsChooseCancel ? CMD_CANCEL : CMD_MONITOR;
  rvqcCB.subCmdCode = SUB_PROCESS;
  ProcessList_t* list = new_ProcessList();
  ProcessEntry_t a = entry(42, "/vol/vol2", 0), b = entry(43, "", PROC_IGNORE_BYTES);
  pmAddProcessItem(list, &a);
  pmAddProcessItem(list, &b);
  ProcessEntry_t* chosen = nullptr;
  unsigned number = 0;
  int rc = ChooseProcess(list, &chosen, type, &number);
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
    EXPECT_EQ(count(p.out, "QBS1212E"), c.refused) << p.out;
    EXPECT_EQ(count(p.out, "QBS1074E"), c.quit) << p.out;
  }
}

TEST(ProcessChoice, EntryLinesLeaveOutWhatIsNotMeaningful) {
  auto p = prompt("q\n", [] { return chooseFromTwo(dsChooseCancel); });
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
  EXPECT_EQ(count(rest, "Bytes moved:"), 0);
  EXPECT_EQ(count(rest, "Percent complete:     40\n"), 1);
}

constexpr const char* kNode = "PROCNODE";
constexpr const char* kPassword = "procpw1";

// rvqc with args and standard input from input: exit code and output.
int rvqcWithInput(testsupport::EngineRun& run, std::vector<std::string> args,
                  const std::string& input, std::string* out) {
  std::string in = run.dir.write("stdin", input), got = run.dir.file("stdout");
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

TEST(CancelProcess, AgainstTheServersRemoteOperations) {
  struct Case {
    const char* profile;
    const char* input;
    int handlerResult;  // the low byte
    const char* want;
    const char* serverWants;  // in the server's log, or ""
  };
  const Case cases[] = {
      {"", "", 121, "QBS1324I", ""},
      {"remoteop tokA|42|1|50|PROCNODE\nremoteop tokB|43|1|10|PROCNODE\n", "0\n2\n", 0,
       "QBS1212E", ""},
      {"remoteop tokA|42|1|50|PROCNODE\n", "q\n", 0xff, "QBS1074E", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
    ASSERT_TRUE(run.start(c.profile, kNode, kPassword)) << run.serverLog();
    // The crypto library of the build tree stands in for the installed one.
    std::filesystem::create_directories(run.dir.file("inst/plugins"));
    std::filesystem::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                              run.dir.file("inst/vyr"));
    run.dir.write("inst/rvq.sys",
                  testsupport::readFile(run.dir.file("inst/rvq.sys")) + "TESTFLAGS LOCALVYR\n");
    std::string out;
    int rc = rvqcWithInput(run,
                           {"cancel", "process", "-password=" + std::string(kPassword),
                            "-testflags=DISABLECONSISTENTRC"},
                           c.input, &out);
    EXPECT_EQ(rc, c.handlerResult) << out;
    EXPECT_NE(out.find(c.want), std::string::npos) << out;
  }
}

}  // namespace
