// Single statements on temporary options files: where a new statement goes,
// a statement added twice, a lifted EXCLUDE.DIR taken from the file it came
// from, and statements that would break their line refused before any file
// is touched.
#include "common/ba/inclexcl/ieedit.h"

#include <gtest/gtest.h>

#include <string>

#include "common/opt/optmgr.h"
#include "common/pol/inclexcl.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/envtable.h"

namespace {

// Gives each test its own directory holding rvq.opt and rvq.sys, with an options object that reads
// them as server srv1. Tests call load() first; the edits then work on real files, which sys()
// reads back.
struct IeEdit : ::testing::Test {
  testsupport::TempDir dir;
  Optmgr_t* mgr = nullptr;
  clientOptions* o = nullptr;
  clientOptions* savedP = nullptr;

  void SetUp() override {
    inclExclInstallHooks();
    // optionsP is global, so its value is kept here and put back in TearDown for tests that run
    // later in the process.
    savedP = optionsP;
    dir.setEnv("RVQ_DIR", dir.path());
    dir.setEnv("RVQ_LOG", dir.path());
    dir.setEnv("RVQ_CONFIG", dir.file("rvq.opt"));
    // Must come after the three variables are set and before the option manager is created, so
    // that both see the temporary directory.
    euGetEnvironment(nullptr);
    mgr = new_OptionMgrObject(ctCLBackup, nullptr, nullptr);
    ASSERT_NE(mgr, nullptr);
    o = mgr->optmgrReturnOptBlock();
  }
  void TearDown() override {
    // The option block came from the manager, so its contents are cleaned up while the manager
    // still exists.
    optmgrCleanUpOpt(o);
    delete_OptionMgrObject(mgr);
    euFreeEnvironment(nullptr);
    optionsP = savedP;
  }
  // The files read as the client reads them for server srv1.
  void load(const std::string& sys) {
    // Writes both files and processes them in the order user file, then system file, since the
    // SERVERNAME in rvq.opt selects the stanza. A failing ASSERT here leaves only load(), not the
    // test that called it.
    dir.write("rvq.opt", "SERVERNAME srv1\n");
    dir.write("rvq.sys", sys);
    optError* err = new_optError();
    char user[1] = "";
    ASSERT_EQ(o->optProcessOptions(optStoreUserFile, user, OPT_FROM_FILE, err), 0) << err->line;
    // A file without the server's stanza is no configuration to read: the
    // server's name alone is enough here.
    if (sys.find("SERVERNAME srv1") != std::string::npos) {
      ASSERT_EQ(o->optProcessOptions(optStoreSysFile, user, OPT_FROM_FILE, err), 0) << err->line;
    }
    delete_optError(err);
    ASSERT_NE(o->inclExcl, nullptr);
  }
  std::string sys() const { return testsupport::readFile(dir.file("rvq.sys")); }
  inclExclObj* ie() const { return static_cast<inclExclObj*>(o->inclExcl); }
};

// srv1's stanza is followed by another, so a statement added at the end of the file instead of the
// stanza would show up under srv2.
const char kTwoStanzas[] =
    "SERVERNAME srv1\nTCPSERVERADDRESS h1\n* a comment of the stanza\n"
    "SERVERNAME srv2\nTCPSERVERADDRESS h2\n";

// Compares the whole file, so lines that moved or vanished are noticed too. In the first case the
// second call takes out the line of the first and appends it again, which leaves a single EXCLUDE.
TEST_F(IeEdit, ANewStatementEndsTheServersStanza) {
  struct Case {
    const char* what;
    std::string sys;
    int mode, function, times;
    std::string after;
  };
  const Case cases[] = {
      {"an exclude, twice", kTwoStanzas, 2, 1, 2,
       "SERVERNAME srv1\nTCPSERVERADDRESS h1\n* a comment of the stanza\n"
       "EXCLUDE \"/data/*.tmp\"\nSERVERNAME srv2\nTCPSERVERADDRESS h2\n"},
      {"an archive include", kTwoStanzas, 1, 2, 1,
       "SERVERNAME srv1\nTCPSERVERADDRESS h1\n* a comment of the stanza\n"
       "INCLUDE.ARCHIVE \"/data/*.tmp\"\nSERVERNAME srv2\nTCPSERVERADDRESS h2\n"},
      {"a directory exclude in the last stanza", "SERVERNAME srv1\nTCPSERVERADDRESS h1\n", 2, 6, 1,
       "SERVERNAME srv1\nTCPSERVERADDRESS h1\nEXCLUDE.DIR \"/data/*.tmp\"\n"},
      {"no stanza for the server: the end of the file", "SERVERNAME srv2\nTCPSERVERADDRESS h2\n", 2,
       1, 1, "SERVERNAME srv2\nTCPSERVERADDRESS h2\nEXCLUDE \"/data/*.tmp\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.sys);
    for (int i = 0; i < c.times; ++i)
      EXPECT_EQ(iePrepareStatement(o, nullptr, "/data/*.tmp", "/data/*.tmp", c.mode, c.function), 0);
    EXPECT_EQ(sys(), c.after);
  }
}

TEST_F(IeEdit, TheNewStatementIsInForceAtOnce) {
  load(kTwoStanzas);
  // 0 here means that no statement decided the object, so the later IE_MODE_EXCLUDE can only come
  // from the new one.
  EXPECT_EQ(ie()->checkIncludeExclude(ieListMain, "/data/x.tmp", 1, 1), 0);
  ASSERT_EQ(iePrepareStatement(o, nullptr, "/data/*.tmp", "/data/*.tmp", 2, 1), 0);
  EXPECT_EQ(ie()->checkIncludeExclude(ieListMain, "/data/x.tmp", 1, 1), IE_MODE_EXCLUDE);
  ASSERT_EQ(iePrepareStatement(o, nullptr, "/skip", "/skip", 2, 6), 0);
  // The opposite sense to checkIncludeExclude: 0 from CheckDirExclude means the directory is
  // excluded.
  EXPECT_EQ(ie()->CheckDirExclude("/skip", 1), 0);
}

// One EXCLUDE.DIR sits in the stanza and one in the file named by INCLEXCL; the source recorded in
// memory has to send the edit to the right one. Both are written without quotes but displayed with
// them, and must still match.
TEST_F(IeEdit, ALiftedDirectoryExcludeLeavesTheFileItCameFrom) {
  dir.write("ie.txt", "EXCLUDE.DIR /from/file\nEXCLUDE /keep/*\n");
  const std::string sys = "SERVERNAME srv1\nTCPSERVERADDRESS h1\nINCLEXCL \"" + dir.file("ie.txt") +
                          "\"\nEXCLUDE.DIR /from/sys\n";
  struct Case {
    const char* what;
    const char* shown;  // the statement as the browser shows it
    int rc;
    std::string sysAfter, fileAfter;
  };
  const Case cases[] = {
      {"from the statement file", "EXCLUDE.DIR \"/from/file\"", 0, sys, "EXCLUDE /keep/*\n"},
      {"from the stanza", "EXCLUDE.DIR \"/from/sys\"", 0,
       "SERVERNAME srv1\nTCPSERVERADDRESS h1\nINCLEXCL \"" + dir.file("ie.txt") + "\"\n",
       "EXCLUDE.DIR /from/file\nEXCLUDE /keep/*\n"},
      {"not in force", "EXCLUDE.DIR \"/nowhere\"", 970, sys,
       "EXCLUDE.DIR /from/file\nEXCLUDE /keep/*\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, because the first one removes a line from it.
    dir.write("ie.txt", "EXCLUDE.DIR /from/file\nEXCLUDE /keep/*\n");
    load(sys);
    EXPECT_EQ(iePrepareStatement(o, nullptr, c.shown, c.shown, 1, 6), c.rc);
    // this-> is needed because the local string sys hides the member function.
    EXPECT_EQ(this->sys(), c.sysAfter);
    EXPECT_EQ(testsupport::readFile(dir.file("ie.txt")), c.fileAfter);
  }
}

// The file changes after loading, so the entry is found and removed in memory but the search in
// the file fails with 970. The final 0 shows that the directory is excluded again.
TEST_F(IeEdit, AFileThatLostTheStatementPutsItBackInMemory) {
  dir.write("ie.txt", "EXCLUDE.DIR /from/file\n");
  load("SERVERNAME srv1\nINCLEXCL \"" + dir.file("ie.txt") + "\"\n");
  dir.write("ie.txt", "* edited meanwhile\n");
  EXPECT_EQ(iePrepareStatement(o, nullptr, "EXCLUDE.DIR \"/from/file\"", "", 1, 6), 970);
  EXPECT_EQ(ie()->CheckDirExclude("/from/file", 1), 0);
}

// Each case must give 109 and leave rvq.sys as it was. The lifted name is refused before the
// lookup in memory, otherwise the result would be 970, and mode 3 is refused before its pattern is
// examined.
TEST_F(IeEdit, StatementsThatWouldBreakTheirLineAreRefused) {
  struct Case {
    const char* what;
    const char* pattern;
    int mode, function;
  };
  const Case cases[] = {
      {"a quote", "/a\" PRESCHEDULECMD \"/bin/sh", 2, 1},
      {"a line feed", "/a\nPRESCHEDULECMD /bin/sh", 2, 1},
      {"a carriage return", "/a\rPRESCHEDULECMD /bin/sh", 1, 1},
      {"a lifted name with a line feed", "EXCLUDE.DIR \"/a\nPOSTSCHEDULECMD x\"", 1, 6},
      {"a mode without a keyword", "/a", 3, 1},
      {"an empty exclude", "", 2, 1},
      {"an empty include", "", 1, 1},
      {"an empty directory exclude", "", 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(kTwoStanzas);
    EXPECT_EQ(iePrepareStatement(o, nullptr, c.pattern, c.pattern, c.mode, c.function), 109);
    EXPECT_EQ(sys(), kTwoStanzas);
  }
}

TEST_F(IeEdit, AMissingOptionsFileIsReported) {
  load(kTwoStanzas);
  // Removed only after load(), so the options object is complete and the edit itself is the first
  // to miss the file.
  ASSERT_EQ(unlink(dir.file("rvq.sys").c_str()), 0);
  EXPECT_EQ(iePrepareStatement(o, nullptr, "/x", "/x", 2, 1), 152);
  // The file step failed, so iePrepareStatement returned before adding the entry to memory.
  EXPECT_EQ(ie()->checkIncludeExclude(ieListMain, "/x", 1, 1), 0);  // nothing in memory
}

}  // namespace
