// The pieces of the loop and the top-level handlers that need no server:
// which commands sign on first, the system-object types, the console pager
// and stopping a running backup.
#include "client/clc/rqctop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "client/clc/cmdtables.h"
#include "client/clc/rqcloop.h"
#include "client/clc/rqcmain.h"
#include "client/clc/rvqccb.h"
#include "client/clc/test/consolechild.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/pseudoterm.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/pkmutex.h"

namespace {

TEST(RqcLoop, WhichCommandsSignOnFirst) {
  struct Case {
    int cmd, sub, location, fsClass;
    int want;
  } const kCases[] = {
      {CMD_HELP, SUB_NONE, CLC_LOCATION_SERVER, 0, 0},
      {CMD_LIST, SUB_NONE, CLC_LOCATION_SERVER, 0, 0},
      {CMD_QUIT, SUB_NONE, CLC_LOCATION_SERVER, 0, 0},
      {CMD_ESCAPE, 0, CLC_LOCATION_SERVER, 0, 0},
      {CMD_RESTORE, SUB_NONE, CLC_LOCATION_SERVER, 0, 1},
      {CMD_RESTORE, SUB_FILE, CLC_LOCATION_TAPE, 0, 0},
      {CMD_RESTORE, SUB_BACKUPSET, CLC_LOCATION_FILE, 0, 0},
      {CMD_RESTORE, SUB_IMAGE, CLC_LOCATION_FILE, 0, 1},
      {CMD_QUERY, SUB_TSA, CLC_LOCATION_SERVER, 0, 0},
      {CMD_QUERY, SUB_DISKINFO, CLC_LOCATION_SERVER, 0, 0},
      {CMD_QUERY, SUB_TRACESTATUS, CLC_LOCATION_SERVER, 0, 0},
      {CMD_QUERY, SUB_NODE, CLC_LOCATION_SERVER, 1, 0},
      {CMD_QUERY, SUB_NODE, CLC_LOCATION_SERVER, 0, 1},
      {CMD_QUERY, SUB_BACKUPSET, CLC_LOCATION_FILE, 0, 0},
      {CMD_QUERY, SUB_BACKUP, CLC_LOCATION_SERVER, 0, 1},
      {CMD_SHOW, SUB_PLUGINS, CLC_LOCATION_SERVER, 0, 0},
      {CMD_SHOW, SUB_OPTTABLE, CLC_LOCATION_SERVER, 0, 0},
      {CMD_SHOW, SUB_REGISTRY, CLC_LOCATION_SERVER, 0, 0},
      {CMD_SHOW, SUB_SYSTEMOBJECT, CLC_LOCATION_SERVER, 0, 1},
      {CMD_SHOW, SUB_SESSION, CLC_LOCATION_SERVER, 0, 1},
      {CMD_INCREMENTAL, SUB_NONE, CLC_LOCATION_SERVER, 0, 1},
  };
  InitRvqcCB(&rvqcCB, 0);
  for (const Case& c : kCases) {
    rvqcCB.cmdCode = c.cmd;
    rvqcCB.subCmdCode = c.sub;
    rvqcCB.location = c.location;
    rvqcCB.fsClass = c.fsClass;
    EXPECT_EQ(commandNeedsServerSession(), c.want) << c.cmd << "/" << c.sub;
  }
  InitRvqcCB(&rvqcCB, 0);
}

// An option one command changed is back for the next, and the command's
// own fields are reset.
TEST(RqcLoop, CleanupPutsTheOptionsBack) {
  clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  clientOptions* saved = optionsP;
  optionsP = &opts;
  InitRvqcCB(&rvqcCB, 0);
  opts.opt.SUBDIR = 0;
  ASSERT_EQ(ouCloneOptions(&opts, rvqcCB.shadowOptions), 0);
  opts.opt.SUBDIR = 1;  // as "-subdir=yes" on one macro line leaves it
  rvqcCB.detail = 1;
  rvqcCB.location = CLC_LOCATION_TAPE;
  LoopCleanup();
  EXPECT_EQ(opts.opt.SUBDIR, 0);
  EXPECT_EQ(rvqcCB.detail, 0);
  EXPECT_EQ(rvqcCB.location, CLC_LOCATION_SERVER);
  ouDeleteShadowOpts(rvqcCB.shadowOptions);
  InitRvqcCB(&rvqcCB, 0);
  optionsP = saved;
}

TEST(RqcInstrReport, OptionLines) {
  clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  opts.opt.COMMMETHOD = 6;
  opts.opt.TXNBYTELIMIT = 25600 * 1024 + 1023;  // divisions truncate
  opts.opt.TCPWINDOWSIZE = 63 * 1024;
  opts.opt.SUBFILECACHESIZE = 10u * 1048576u;
  opts.opt.ENCRYPTIONTYPE = 1;
  opts.opt.MEMORYEFFICIENTBACKUP = 1;
  opts.opt.SUBDIR = 1;
  opts.opt.MAXCMDRETRIES = -2;
  opts.opt.COMPRESSION = 0;
  struct Case {
    unsigned short id;
    const char* want;
  } const kCases[] = {
      {OPT_COMMMETHOD, "                    COMMMETHOD: v6TCP/IP\n"},
      {OPT_TXNBYTELIMIT, "                  TXNBYTELIMIT: 25600 KB\n"},
      {OPT_TCPWINDOWSIZE, "                 TCPWINDOWSIZE: 63 KB\n"},
      {OPT_SUBFILECACHESIZE, "              SUBFILECACHESIZE: 10 MB\n"},
      {OPT_ENCRYPTIONTYPE, "                ENCRYPTIONTYPE: AES128\n"},
      {OPT_MEMORYEFFICIENTBACKUP, "         MEMORYEFFICIENTBACKUP: YES\n"},
      {OPT_SUBDIR, "                        SUBDIR: 1\n"},
      {OPT_MAXCMDRETRIES, "                 MAXCMDRETRIES: -2\n"},
      {OPT_COMPRESSION, "                   COMPRESSION: NO\n"},
  };
  for (const Case& c : kCases) {
    char line[128];
    rqcFormatInstrOption(&opts, c.id, line, sizeof line);
    EXPECT_STREQ(line, c.want);
  }
  opts.ctl.memEffDiskCache = 1;
  opts.opt.COMMMETHOD = 4;
  char line[128];
  rqcFormatInstrOption(&opts, OPT_MEMORYEFFICIENTBACKUP, line, sizeof line);
  EXPECT_STREQ(line, "         MEMORYEFFICIENTBACKUP: DISKCACHEMETHOD\n");
  rqcFormatInstrOption(&opts, OPT_COMMMETHOD, line, sizeof line);
  EXPECT_STREQ(line, "                    COMMMETHOD: Unknown\n");
}

TEST(RqcObjectTypes, SystemObjectWalksEveryKindInTableOrder) {
  uint32_t types[33];
  memset(types, 0xff, sizeof types);
  RqcBuildObjectTypeArray(SUB_SYSTEMOBJECT, types, 33);
  const uint32_t kWant[] = {0x8000, 0x10000, 0x40, 0x1000, 0x100,    0x2000,
                            0x200,  0x20,    0x80, 0x200000, 0x4000, 0x800};
  for (unsigned i = 0; i < 12; ++i) EXPECT_EQ(types[i], kWant[i]) << i;
  for (unsigned i = 12; i < 33; ++i) EXPECT_EQ(types[i], 0u) << i;

  // One kind alone; a code without a type (41 itself, 76) gives nothing.
  RqcBuildObjectTypeArray(SUB_WMI, types, 33);
  EXPECT_EQ(types[0], 0x200000u);
  EXPECT_EQ(types[1], 0u);
  for (uint8_t code : {uint8_t(SUB_SYSTEMOBJECT), uint8_t(SUB_NONE), uint8_t(0)})
    EXPECT_EQ(RqcSubfuncToObjectType(code), 0u) << int(code);
  RqcBuildObjectTypeArray(SUB_NONE, types, 33);
  for (unsigned i = 0; i < 33; ++i) EXPECT_EQ(types[i], 0u) << i;
  // The count bounds what is written.
  uint32_t three[4] = {9, 9, 9, 9};
  RqcBuildObjectTypeArray(SUB_SYSTEMOBJECT, three, 3);
  EXPECT_EQ(three[2], 0x40u);
  EXPECT_EQ(three[3], 9u);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The pager in a child whose standard output is a 40-column terminal (39
// usable) and whose standard input holds the answers.
struct PagerRun {
  std::string out;
  int firstResult = -100, lastResult = -100;
};

PagerRun runPager(const testsupport::TempDir& dir, int scrollLines, const std::string& answers,
                  const std::vector<std::string>& lines) {
  PagerRun r;
  int master = -1, slave = -1;
  if (!testsupport::openRawPseudoTerminal(&master, &slave)) return r;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 40;
  ioctl(slave, TIOCSWINSZ, &ws);
  const std::string in = dir.write("answers", answers);
  const std::string results = dir.file("results");
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    const int fd = open(in.c_str(), O_RDONLY);
    dup2(fd, 0);
    dup2(slave, 1);
    if (!clctest::startChildMessages()) _exit(99);
    clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    opts.opt.SCROLLPROMPT = scrollLines > 0;
    opts.opt.SCROLLLINES = scrollLines;
    optionsP = &opts;
    InitRvqcCB(&rvqcCB, 0);
    rvqcCB.cmdCode = CMD_QUERY;
    rvqcCB.subCmdCode = SUB_OPTIONS;  // printed without headings
    rqcPagerReset();
    int counter = 0;
    std::string got;
    // As a listing does: the first answer that is not 0 ends it.
    for (const std::string& l : lines) {
      const int rc = RqcDisplayResp(l.c_str(), &counter);
      got += std::to_string(rc) + " ";
      if (rc != 0) break;
    }
    fflush(stdout);
    std::ofstream(results) << got;
    optionsP = nullptr;
    _exit(0);
  }
  close(slave);
  std::string text;
  for (;;) {
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.out = text;
  std::istringstream res(slurp(results));
  res >> r.firstResult;
  while (res >> r.lastResult) {
  }
  return r;
}

TEST(RqcPager, CutsLongLinesAtTheConsoleWidth) {
  testsupport::TempDir dir;
  const std::string a(39, 'a'), b(39, 'b');
  PagerRun r = runPager(dir, 0, "", {a + b + "   \n"});
  EXPECT_EQ(r.firstResult, 0);
  EXPECT_EQ(r.out, a + "\n" + b + "\n");  // two lines, no empty third one
  r = runPager(dir, 0, "", {a + "b"});
  EXPECT_EQ(r.out, a + "\nb\n");
  r = runPager(dir, 0, "", {""});
  EXPECT_EQ(r.firstResult, RQC_PAGER_EMPTY);
  EXPECT_EQ(r.out, "");
}

TEST(RqcPager, ScrollPromptAnswers) {
  testsupport::TempDir dir;
  // Q at the prompt stops the listing with 101.
  PagerRun r = runPager(dir, 2, "q\n", {"one", "two", "three", "four"});
  EXPECT_EQ(r.lastResult, RQC_PAGER_QUIT) << r.out;
  EXPECT_NE(r.out.find("one\ntwo\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("three\n"), std::string::npos) << r.out;

  // C: message 11322, and no prompt for the rest.
  r = runPager(dir, 2, "c\n", {"one", "two", "three", "four", "five", "six"});
  EXPECT_EQ(r.lastResult, 0) << r.out;
  EXPECT_NE(r.out.find("The rest of the listing is shown without stopping."), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("six\n"), std::string::npos) << r.out;
  size_t prompts = 0;
  for (size_t at = r.out.find("More?"); at != std::string::npos; at = r.out.find("More?", at + 1))
    ++prompts;
  EXPECT_EQ(prompts, 1u) << r.out;
}

// A backup that runs is asked to stop, and its threads get the bound.
TEST(RqcInterrupt, StopsTheRunningControllerWithinTheBound) {
  psSetThreadMode(1);  // the locks are real, as once start-up has run
  DccBackupController c;
  ASSERT_NE(c.bacMutex, nullptr);
  {
    pkMutexGuard g(c.bacMutex);
    c.numProducers = 1;
    c.numConsumers = 2;
  }
  std::atomic<bool> go{true};
  std::thread workers([&] {
    while (go) {
      pkMutexGuard g(c.bacMutex);
      if (c.numConsumers > 0) {
        --c.numConsumers;
      } else if (c.numProducers > 0) {
        --c.numProducers;
      }
    }
  });
  EXPECT_EQ(rqcStopController(&c, 20000), 1);
  go = false;
  workers.join();

  // Threads that never leave: the stop gives up at the bound.
  {
    pkMutexGuard g(c.bacMutex);
    c.numConsumers = 1;
  }
  EXPECT_EQ(rqcStopController(&c, 50), 0);
  {
    pkMutexGuard g(c.bacMutex);
    c.numConsumers = 0;
  }
  EXPECT_EQ(rqcStopController(nullptr, 50), 1);
}

// Every row of the command tables, run as a user types it against the
// stand-in server: only the platform's refusals answer with message 1184;
// every other row reaches a handler of its own. The refusals: the TSA and
// disk queries, SHOW SYSTEMSTATE, BACKUP VM without its test flag, and the
// system objects, ASR and system state of QUERY, BACKUP and RESTORE.
TEST(RqcCommandRows, OnlyThePlatformsRefusalsAnswer1184) {
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
  ASSERT_TRUE(run.start("", "ROWNODE", "rowpw1")) << run.serverLog();
  std::filesystem::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                            run.dir.file("inst/vyr"));
  run.dir.write("inst/rvq.sys", testsupport::readFile(run.dir.file("inst/rvq.sys")) +
                                    "TESTFLAGS LOCALVYR\n");
  // A backup without operands takes the domain: one empty directory here.
  std::filesystem::create_directories(run.dir.file("domain"));
  run.options("DOMAIN " + run.dir.file("domain") + "\n");
  const std::set<std::string> systemObjects = {
      "ASR",     "SYSTEMSTATE", "SYSTEMOBJECT", "ACTIVEDIRECTORY", "CERTSERVERDB", "CLUSTERDB",
      "COMPLUSDB", "EVENTLOG",  "FRS",          "REGISTRY",        "RSM",          "SYSFILES",
      "SYSVOL",  "WMI"};
  const std::set<std::string> refusals = {"QUERY TSA", "QUERY DISKINFO", "SHOW SYSTEMSTATE",
                                          "BACKUP VM"};
  auto refused = [&](const std::string& cmd, const std::string& sub) {
    if (refusals.count(cmd + " " + sub) != 0) return true;
    return (cmd == "QUERY" || cmd == "BACKUP" || cmd == "RESTORE") && systemObjects.count(sub) != 0;
  };
  int rows = 0;
  for (const cmdtab* c = cmdTable; c->name != nullptr; ++c) {
    // SCHEDULE waits for the server's next schedule window.
    if (strcmp(c->name, "SCHEDULE") == 0) continue;
    std::vector<std::string> subs;
    if (c->subCmdTable != nullptr)
      for (const cmdtab* sub = c->subCmdTable; sub->name != nullptr; ++sub)
        subs.push_back(sub->name);
    if (subs.empty()) subs.push_back("");
    for (const std::string& sub : subs) {
      std::vector<std::string> args = {"-s", "KILL", "60", RVQC_PATH, c->name};
      if (!sub.empty()) args.push_back(sub);
      args.push_back("-testflags=DISABLECONSISTENTRC");
      std::string out;
      testsupport::RunHow how;
      how.nullStdin = true;
      const auto began = std::chrono::steady_clock::now();
      testsupport::runProgram("/usr/bin/timeout", args, run.env(), run.dir.path(), &out, how);
      const std::string row = std::string(c->name) + " " + sub;
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(50))
          << row << ": did not end\n" << out;
      EXPECT_EQ(out.find("QBS1184E") != std::string::npos, refused(c->name, sub)) << row << "\n"
                                                                                 << out;
      ++rows;
    }
  }
  EXPECT_GT(rows, 0);
}

}  // namespace
