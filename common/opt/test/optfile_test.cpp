// Options files and option processing: the user and system options files, the
// early passes, single-option validation, completion, USERS/GROUPS and the
// editor's line lists.
#include "common/opt/optfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/string/dstringutils.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/unxsvc/fssubsys.h"
#include "common/ut/envtable.h"

using testsupport::TempDir;

namespace {

using ErrPtr = std::unique_ptr<optError, void (*)(optError*)>;
ErrPtr newErr() { return ErrPtr(new_optError(), delete_optError); }

// The manager's hooks are plain functions without a context argument, so what they see is kept at
// namespace level. recordError appends to both vectors together, so equal indexes belong to the
// same error; SetUp clears them for each test.
std::vector<int> gReported;
std::vector<std::string> gReportedFile;
int gAfterReads = 0;
void recordError(optError* e) {
  gReported.push_back(e->rc);
  gReportedFile.push_back(e->fileName);
}
void countAfterRead(clientOptions*) { ++gAfterReads; }

// Runs each test against a real options manager with its files in a private directory. user() and
// sys() write an options file and process it, while set() enters one option directly. Calls on mgr
// go through the hooks above; calls on o return their code and fill the error object only.
struct OptFile : ::testing::Test {
  TempDir dir;
  Optmgr_t* mgr = nullptr;
  clientOptions* o = nullptr;
  clientOptions* savedP = nullptr;

  void SetUp() override {
    // Building a manager points the global optionsP at its option block, so the earlier pointer is
    // kept here and put back in TearDown once that block is gone.
    savedP = optionsP;
    gReported.clear();
    gReportedFile.clear();
    gAfterReads = 0;
    dir.setEnv("RVQ_DIR", dir.path());
    dir.setEnv("RVQ_LOG", dir.path());
    dir.setEnv("RVQ_CONFIG", dir.file("rvq.opt"));
    // The environment is read again after the variables are set; otherwise the code under test
    // could still see older values. RVQ_CONFIG names a file that does not exist until a test
    // writes it.
    euGetEnvironment(nullptr);
    build(ctCLBackup);
  }
  void build(cliType_t type) {
    // Table tests call this for each case to start from default values. The old block is cleaned
    // up before its manager is deleted, because the block was obtained from that manager.
    if (mgr) {
      optmgrCleanUpOpt(o);
      delete_OptionMgrObject(mgr);
    }
    mgr = new_OptionMgrObject(type, countAfterRead, recordError);
    ASSERT_NE(mgr, nullptr);
    o = mgr->optmgrReturnOptBlock();
    ASSERT_EQ(optionsP, o);
  }
  void TearDown() override {
    optmgrCleanUpOpt(o);
    delete_OptionMgrObject(mgr);
    euFreeEnvironment(nullptr);
    optionsP = savedP;
  }
  // Without RVQ_CONFIG the user file falls back to its default name, which changes how a missing
  // file is treated: accepted instead of 406.
  void unsetConfig() {
    unsetenv("RVQ_CONFIG");
    euGetEnvironment(nullptr);
  }
  int user(const std::string& text, optError* err) {
    std::string p = dir.write("rvq.opt", text);
    return o->optProcessOptions(optStoreUserFile, p.data(), OPT_FROM_FILE, err);
  }
  // The name is passed empty, so the file is found through the environment that SetUp prepared.
  int sys(const std::string& text, optError* err) {
    dir.write("rvq.sys", text);
    char empty[1] = "";
    return o->optProcessOptions(optStoreSysFile, empty, OPT_FROM_FILE, err);
  }
  // One option as the system options file would give it.
  int set(const char* kw, const char* value) {
    std::string v = value;
    std::string k = kw;
    // The valid mode is switched to the system file for one call and then restored, since options
    // such as TCPPORT are refused in user file mode. Restoring it keeps later checks in a test
    // under the mode the test chose.
    unsigned mode = 0;
    o->optGetValidMode(&mode);
    o->optSetValidMode(OPT_SRC_SYSFILE);
    int rc = o->optValidateOption(v.data(), k.data(), 0, 1, OPT_FROM_FILE);
    o->optSetValidMode(mode);
    return rc;
  }
};

// ---- The user options file ----

TEST_F(OptFile, MissingDefaultUserFileIsAcceptedAndReportedAs401) {
  struct stat st;
  // The default path is fixed and lies outside the temporary directory, so a machine that really
  // has such a file cannot show the missing-file behaviour.
  if (stat("/opt/quelm/kvr/client/ba/bin/rvq.opt", &st) == 0)
    GTEST_SKIP() << "a default options file exists on this machine";
  unsetConfig();
  auto err = newErr();
  EXPECT_EQ(o->optProcessOptions(optStoreUserFile, const_cast<char*>(""), OPT_FROM_FILE, err.get()),
            0);
  EXPECT_STREQ(err->fileName, "/opt/quelm/kvr/client/ba/bin/rvq.opt");
  EXPECT_EQ(mgr->optmgrRead_opt(o, 1), 0);
  EXPECT_TRUE(gReported.empty());
  // A missing default file counts as a completed read, so the after-read hook still runs.
  EXPECT_EQ(gAfterReads, 1);
  // Start-up's early pass tells the program's hook 401 and goes on.
  auto pre = newErr();
  EXPECT_EQ(mgr->optmgrPrescan(pre.get(), 0), 0);
  ASSERT_EQ(gReported, std::vector<int>{401});
  EXPECT_EQ(gReportedFile[0], "/opt/quelm/kvr/client/ba/bin/rvq.opt");
}

TEST_F(OptFile, MissingFileNamedByTheUserGives406) {
  auto err = newErr();
  // RVQ_CONFIG names a file that is not there.
  EXPECT_EQ(o->optProcessOptions(optStoreUserFile, const_cast<char*>(""), OPT_FROM_FILE, err.get()),
            406);
  EXPECT_EQ(err->rc, 406);
  EXPECT_EQ(std::string(err->fileName), dir.file("rvq.opt"));
  // The manager leaves 406 to start-up; the early pass reports it and fails.
  EXPECT_EQ(mgr->optmgrRead_opt(o, 1), 406);
  EXPECT_TRUE(gReported.empty());
  auto pre = newErr();
  EXPECT_EQ(mgr->optmgrPrescan(pre.get(), 0), 406);
  // The vector holds just one entry, which shows that the full read above did not report its 406
  // as well.
  EXPECT_EQ(gReported, std::vector<int>{406});
  // Named on the command line while RVQ_CONFIG is unset: the same.
  unsetConfig();
  std::string named = dir.file("elsewhere.opt");
  EXPECT_EQ(o->optProcessOptions(optStoreUserFile, named.data(), OPT_FROM_FILE, err.get()), 406);
}

TEST_F(OptFile, UnreadableDefaultFileIsNotPassedOver) {
  unsetConfig();
  // A directory stands where the file is looked for: there, but not readable.
  std::string p = dir.file("rvq.opt");
  // A directory can be opened for reading on Linux but not read, so this separates "not there"
  // from "there but failing". Only the first may be passed over.
  mkdir(p.c_str(), 0700);
  auto err = newErr();
  EXPECT_EQ(o->optProcessOptions(optStoreUserFile, p.data(), OPT_FROM_FILE, err.get()), 406);
  EXPECT_EQ(mgr->optmgrSetOptFileName(p.c_str()), 0);
  auto pre = newErr();
  EXPECT_EQ(mgr->optmgrPrescan(pre.get(), 0), 406);
  EXPECT_EQ(gReported, std::vector<int>{406});
}

TEST_F(OptFile, EmptyAndCommentOnlyFilesReadClean) {
  auto err = newErr();
  EXPECT_EQ(user("", err.get()), 0);
  EXPECT_EQ(user("\n   \n\t\n* a comment\n   * indented comment\n*\n", err.get()), 0);
  // 5 is the default; the commented and blank lines must not have changed it.
  EXPECT_EQ(o->opt.MAXMIGRATORS, 5u);
}

TEST_F(OptFile, CommentsAbbreviationsAndCase) {
  auto err = newErr();
  // Both comment forms are skipped, so MAXMIGRATORS comes from "maxm 7". Trailing blanks and the
  // carriage return are dropped, and the server name is stored in upper case: "mysrv" becomes
  // "MYSRV".
  ASSERT_EQ(user("* MAXMIGRATORS 8\n"
                 "  *MAXMIGRATORS 9\n"
                 "maxm 7\n"
                 "ArchSymLinkAsFile    no   \n"
                 "SERVERN   mysrv\r\n",
                 err.get()),
            0);
  EXPECT_EQ(o->opt.MAXMIGRATORS, 7u);
  EXPECT_EQ(o->opt.ARCHSYMLINKASFILE, 0);
  EXPECT_STREQ(o->opt.SERVERNAME, "MYSRV");
  unsigned char src = 0;
  ASSERT_EQ(o->optGetSourceEntry(OPT_MAXMIGRATORS, &src), 1);
  EXPECT_EQ(src, OPT_FROM_FILE);
  // An asterisk after the keyword is part of the value, not a comment.
  EXPECT_EQ(user("MAXMIGRATORS *7\n", err.get()), 400);
  // The server's options belong to the system options file.
  EXPECT_EQ(user("TCPPORT 1600\n", err.get()), 400);
}

TEST_F(OptFile, FailingLineStopsTheReadAndNothingOfItStays) {
  auto err = newErr();
  ASSERT_EQ(user("MAXMIGRATORS 7\nARCHSYMLINKASFILE no\n\n* note\nmaxmigrators 99\n"
                 "SERVERNAME after\n",
                 err.get()),
            400);
  EXPECT_EQ(err->rc, 400);
  EXPECT_EQ(err->lineNumber, 5);
  EXPECT_STREQ(err->line, "maxmigrators 99");
  EXPECT_STREQ(err->keyword, "MAXMIGRATORS");
  EXPECT_EQ(std::string(err->fileName), dir.file("rvq.opt"));
  EXPECT_EQ(o->opt.MAXMIGRATORS, 5u);
  EXPECT_EQ(o->opt.ARCHSYMLINKASFILE, 1);
  // Starting from 0xFF shows that the 0 read back was really written: the source flag is undone
  // along with the value.
  unsigned char src = 0xFF;
  o->optGetSourceEntry(OPT_MAXMIGRATORS, &src);
  EXPECT_EQ(src, 0);
  // An unknown keyword too.
  EXPECT_EQ(user("MAXMIGRATORS 7\nNOSUCHOPTION 1\n", err.get()), 400);
  EXPECT_STREQ(err->keyword, "NOSUCHOPTION");
  EXPECT_EQ(err->lineNumber, 2);
  EXPECT_EQ(o->opt.MAXMIGRATORS, 5u);
  // The manager hands it to the program's hook.
  mgr->optmgrSetOptFileName(dir.file("rvq.opt").c_str());
  EXPECT_EQ(mgr->optmgrRead_opt(o), 400);
  EXPECT_EQ(gReported, std::vector<int>{400});
  // The after-read hook is for reads that succeeded; a failing one calls only the error hook.
  EXPECT_EQ(gAfterReads, 0);
}

TEST_F(OptFile, OverlongLineIsRefusedWhole) {
  auto err = newErr();
  // The tail past the 3583rd character looks like an option of its own.
  std::string head = "SERVERNAME a";
  // The head has 12 characters, so 3571 blanks fill the line to 3583 and MAXMIGRATORS starts at
  // character 3584. A reader that split the line there would take the tail as a new line and set
  // the option to 9.
  std::string line = head + std::string(3583 - head.size(), ' ') + "MAXMIGRATORS 9";
  EXPECT_EQ(user("ARCHSYMLINKASFILE no\n" + line + "\n", err.get()), 400);
  EXPECT_EQ(err->lineNumber, 2);
  // The error keeps the part that fitted, so the message can still show which option the line
  // began with.
  EXPECT_EQ(strlen(err->line), 3583u);
  EXPECT_STREQ(err->keyword, "SERVERNAME");
  EXPECT_EQ(o->opt.MAXMIGRATORS, 5u);
  EXPECT_EQ(o->opt.ARCHSYMLINKASFILE, 1);
  // 3583 characters fit, with or without a carriage return.
  std::string fits = "MAXMIGRATORS 11" + std::string(3583 - 15, ' ');
  EXPECT_EQ(user(fits + "\n", err.get()), 0);
  EXPECT_EQ(o->opt.MAXMIGRATORS, 11u);
  // The carriage return does not count towards the limit, and a last line without a newline is
  // still applied.
  EXPECT_EQ(user(fits + "\r\nARCHSYMLINKASFILE no", err.get()), 0);
  EXPECT_EQ(o->opt.ARCHSYMLINKASFILE, 0);
  // One more blank makes 3584 characters. The line is refused although the excess carries no text.
  EXPECT_EQ(user(fits + " \n", err.get()), 400);
  // A long comment is never parsed, so it does no harm.
  EXPECT_EQ(user("*" + std::string(5000, 'x') + " MAXMIGRATORS 1\nMAXMIGRATORS 12\n", err.get()),
            0);
  EXPECT_EQ(o->opt.MAXMIGRATORS, 12u);
  // A NUL byte would hide the rest of the line.
  EXPECT_EQ(user(std::string("MAXMIGRATORS 13\0MAXMIGRATORS 1", 30) + "\n", err.get()), 400);
}

TEST_F(OptFile, UserFileValuesAreNormalisedUpToTheFirstDoubleQuote) {
  auto err = newErr();
  // Runs of blanks and tabs shrink to one blank inside single quotes, while text inside double
  // quotes keeps its spacing. Both kinds of quotes are removed from the stored value.
  std::string p = dir.write("single.opt", "PRESCHEDULECMD 'run\t\tthe   job'\n");
  ASSERT_EQ(o->optProcessOptions(optStoreSingleFile, p.data(), OPT_FROM_FILE, err.get()), 0);
  EXPECT_STREQ(o->opt.PRESCHEDULECMD, "run the job");
  p = dir.write("single.opt", "PRESCHEDULECMD \"run\t\tthe   job\"\n");
  ASSERT_EQ(o->optProcessOptions(optStoreSingleFile, p.data(), OPT_FROM_FILE, err.get()), 0);
  EXPECT_STREQ(o->opt.PRESCHEDULECMD, "run\t\tthe   job");
}

// ---- The system options file ----

TEST_F(OptFile, StanzaChoice) {
  // The columns after the text give the port, which shows whose stanza was applied, the server
  // chosen and the migration server. The last two can differ.
  struct Case {
    const char* userServer;  // SERVERNAME from the user options file, or null
    const char* text;
    int port;
    const char* server;
    const char* migrate;
  };
  // In the first case the user asks for b while DEFAULTSERVER says a, so stanza b supplies port
  // 1602 and the migration server stays A. Without DEFAULTSERVER the first stanza in the file
  // becomes the migration server, even if another one is applied.
  const Case cases[] = {
      // SERVERNAME wins over DEFAULTSERVER.
      {"b", "DEFAULTSERVER a\nSERVERNAME a\nTCPPORT 1601\nSERVERNAME b\nTCPPORT 1602\n", 1602, "B",
       "A"},
      // DEFAULTSERVER picks its stanza and is the migration server.
      {nullptr, "DEFAULTSERVER b\nSERVERNAME a\nTCPPORT 1601\nSERVERNAME b\nTCPPORT 1602\n", 1602,
       "B", "B"},
      // Neither: the first stanza.
      {nullptr,
       "* global part\nSERVERNAME first\n  TCPPORT 1601\nSERVERNAME second\nTCPPORT 1602\n", 1601,
       "FIRST", "FIRST"},
      // Names compare upper-cased.
      {"Second", "SERVERNAME first\nTCPPORT 1601\nserv SECOND\nTCPPORT 1602\n", 1602, "SECOND",
       "FIRST"},
  };
  for (const Case& c : cases) {
    // A new manager for each case, because a SERVERNAME left from the case before would choose the
    // stanza.
    build(ctCLBackup);
    if (c.userServer) {
      // This has to come before the system file is read, as the stanza is picked during that read.
      ASSERT_EQ(set("SERVERNAME", c.userServer), 0);
    }
    auto err = newErr();
    ASSERT_EQ(sys(c.text, err.get()), 0) << c.text << " line " << err->lineNumber;
    EXPECT_EQ(o->opt.TCPPORT, c.port) << c.text;
    EXPECT_STREQ(o->opt.SERVERNAME, c.server) << c.text;
    EXPECT_STREQ(o->opt.MIGRATESERVER, c.migrate) << c.text;
  }
}

TEST_F(OptFile, SystemFileFailures) {
  struct Case {
    const char* userServer;
    const char* text;
    int rc;
    int line;
    const char* keyword;
  };
  const std::string name65(65, 'S');
  // Declared ahead of the table because a row keeps only a pointer into this string, which must
  // outlive the loop. The 65-character name in it is refused.
  const std::string tooLong = "SERVERNAME " + name65 + "\nTCPPORT 1601\n";
  // 410 is a server option placed before the first SERVERNAME, 400 a bad keyword or value, and 409
  // means no stanza was found for the server. With 409 the keyword field holds the wanted server
  // in upper case, or nothing if none was named.
  const Case cases[] = {
      {nullptr, "MAXMIGRATORS 2\nTCPPORT 1600\nSERVERNAME a\n", 410, 2, "TCPPORT"},
      {nullptr, "NOSUCH 1\nSERVERNAME a\n", 400, 1, "NOSUCH"},
      {nullptr, "MAXMIGRATORS 0\nSERVERNAME a\n", 400, 1, "MAXMIGRATORS"},
      {nullptr, tooLong.c_str(), 400, 1, "SERVERNAME"},
      {nullptr, "SERVERNAME\nTCPPORT 1\n", 400, 1, "SERVERNAME"},
      {"x", "SERVERNAME a\nTCPPORT 1601\nSERVERNAME b\n", 409, 0, "X"},
      {nullptr, "", 409, 0, ""},
      {nullptr, "DEFAULTSERVER c\n", 409, 0, "C"},
      {nullptr, "SERVERNAME a\nTCPPORT 1601\nTCPPORT 0\n", 400, 3, "TCPPORT"},
  };
  for (const Case& c : cases) {
    build(ctCLBackup);
    if (c.userServer) {
      ASSERT_EQ(set("SERVERNAME", c.userServer), 0);
    }
    auto err = newErr();
    EXPECT_EQ(sys(c.text, err.get()), c.rc) << c.text;
    EXPECT_EQ(err->rc, c.rc) << c.text;
    // A line of 0 in the table means the line number is not checked, as with 409, where no single
    // line is at fault.
    if (c.line) {
      EXPECT_EQ(err->lineNumber, c.line) << c.text;
    }
    EXPECT_STREQ(err->keyword, c.keyword) << c.text;
    // Nothing of a failed file stays. In the first case MAXMIGRATORS 2 was valid but is back at 5,
    // and in the last one port 1601 is back at 1500.
    EXPECT_EQ(o->opt.TCPPORT, 1500) << c.text;
    EXPECT_EQ(o->opt.MAXMIGRATORS, 5u) << c.text;
  }
  // No system options file at all.
  unlink(dir.file("rvq.sys").c_str());
  build(ctCLBackup);
  auto err = newErr();
  char empty[1] = "";
  EXPECT_EQ(o->optProcessOptions(optStoreSysFile, empty, OPT_FROM_FILE, err.get()), 406);
  EXPECT_EQ(std::string(err->fileName), dir.file("rvq.sys"));
  EXPECT_EQ(mgr->optmgrRead_sys(o, 1), 406);
  EXPECT_TRUE(gReported.empty());
}

TEST_F(OptFile, ManagerReadsBothFilesAndRemembersTheirNames) {
  dir.write("rvq.opt", "SERVERNAME two\nARCHSYMLINKASFILE no\n");
  dir.write("rvq.sys", "SERVERNAME one\nTCPPORT 1601\nSERVERNAME two\nTCPPORT 1602\n");
  // As start-up does: the early pass takes SERVERNAME, the full read the rest.
  auto pre = newErr();
  // The early pass must come first: it makes "two" the server, so the system file's second stanza
  // and port 1602 apply.
  ASSERT_EQ(mgr->optmgrPrescan(pre.get(), 0), 0);
  ASSERT_EQ(mgr->optmgrRead_opt(o, 1), 0);
  EXPECT_EQ(std::string(mgr->optmgrGetOptFileName()), dir.file("rvq.opt"));
  ASSERT_EQ(mgr->optmgrRead_sys(o, 1), 0);
  EXPECT_EQ(std::string(mgr->optmgrGetSysOptFileName()), dir.file("rvq.sys"));
  EXPECT_EQ(o->opt.TCPPORT, 1602);
  EXPECT_EQ(o->opt.ARCHSYMLINKASFILE, 0);
  // One call for each full read; the early pass does not run the hook.
  EXPECT_EQ(gAfterReads, 2);
  // No DOMAIN given: the local file systems are to be expanded.
  EXPECT_EQ(o->ctl.expansionPending, 1);
  EXPECT_EQ(o->domainExplicitTail, nullptr);
  // An empty name clears the stored one, and the getter then returns null rather than an empty
  // string.
  EXPECT_EQ(mgr->optmgrSetOptFileName(""), 0);
  EXPECT_EQ(mgr->optmgrGetOptFileName(), nullptr);
}

// The scheduler re-reads both files between its runs: every re-read of the
// same files leaves the same lists.
TEST_F(OptFile, ReReadingTheSameFilesLeavesTheSameLists) {
  testsupport::FakeMounts mounts(dir);
  mounts.addAutomounter();
  dir.write("rvq.opt", "DOMAIN /home\nAUTOMOUNT /\n");
  dir.write("rvq.sys",
            "SERVERNAME one\nSCHEDCMDEXCEPTION \"rc 4\"\nSCHEDCMDEXCEPTION \"rc 8\"\n"
            "VIRTUALMOUNTPOINT /v1\nFILESPACE /f1\n");
  // Copies a linked list into a vector, so that order and number of entries are compared in one
  // step.
  auto texts = [](optTextList_t* l) {
    std::vector<std::string> out;
    for (; l; l = l->next) out.push_back(l->text);
    return out;
  };
  // Repeating the cycle shows whether a read replaces the lists or adds to them. If they were only
  // appended to, the two exceptions would be four on the second pass.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(mgr->optmgrRead_opt(o, 1), 0) << pass;
    ASSERT_EQ(mgr->optmgrRead_sys(o, 1), 0) << pass;
    // Expansion works on the domain data between the reads, so the next read must also cope with a
    // list that has already been expanded.
    ASSERT_EQ(o->optGetLocalFS(0), 0) << pass;  // the expansion between the reads
    ASSERT_NE(o->domainList, nullptr) << pass;
    EXPECT_STREQ(o->domainList->name, "/home") << pass;
    EXPECT_EQ(o->domainList->next, nullptr) << pass;
    EXPECT_EQ(texts(o->schedCmdExceptions), (std::vector<std::string>{"rc 4", "rc 8"})) << pass;
    EXPECT_EQ(texts(o->automounts), std::vector<std::string>{"/"}) << pass;
    EXPECT_EQ(texts(o->vmpNames), std::vector<std::string>{"/v1"}) << pass;
    // The mount point list takes names from both VIRTUALMOUNTPOINT and FILESPACE, in file order,
    // while vmpNames holds only the former.
    EXPECT_EQ(texts(o->mountPoints), (std::vector<std::string>{"/v1", "/f1"})) << pass;
  }
}

TEST_F(OptFile, UpdatePassAppliesEveryLineWithTheCurrentSource) {
  auto err = newErr();
  std::string p = dir.write("upd.opt", "SERVERNAME upd\nMAXMIGRATORS 3\n");
  ASSERT_EQ(o->optProcessOptions(optStoreUpdate, p.data(), OPT_FROM_UPD_USER, err.get()), 0);
  EXPECT_STREQ(o->opt.SERVERNAME, "UPD");  // kept rows are not passed over here
  EXPECT_EQ(o->opt.MAXMIGRATORS, 3u);
  unsigned char src = 0;
  o->optGetSourceEntry(OPT_MAXMIGRATORS, &src);
  EXPECT_EQ(src, OPT_FROM_UPD_USER);
  // The current source is set only while the file is processed. If it stayed, later options could
  // be marked with the wrong origin.
  EXPECT_EQ(o->ctl.curSource, 0);
  std::string missing = dir.file("none.opt");
  EXPECT_EQ(o->optProcessOptions(optStoreUpdate, missing.data(), OPT_FROM_UPD_USER, err.get()),
            406);
  // A store kind outside the handled ones and a null error object are both refused with 109, even
  // though the file itself exists and is valid.
  EXPECT_EQ(o->optProcessOptions(static_cast<optionStore_e>(4), p.data(), 1, err.get()), 109);
  EXPECT_EQ(o->optProcessOptions(optStoreUserFile, p.data(), 1, nullptr), 109);
}

TEST_F(OptFile, AdministrativeCompletionTakesTheAdminPort) {
  ASSERT_EQ(set("TCPADMINPORT", "1700"), 0);
  // Administrative completion copies the admin port over the normal one, so code that reads
  // TCPPORT needs no special case.
  EXPECT_EQ(o->optPostProcessAdminOptions(), 0);
  EXPECT_EQ(o->opt.TCPPORT, 1700);
}

// ---- Early passes ----

TEST_F(OptFile, EarlyPassTakesOnlyTheKeptOptions) {
  auto err = newErr();
  // TCPPORT would make a full read of the user file fail with 400, but this pass skips it, as it
  // is not among the kept options. Of two SERVERNAME lines the last one wins.
  dir.write("rvq.opt", "TCPPORT 1601\nSERVERNAME srv\nSERVERNAME other\n");
  char empty[1] = "";
  ASSERT_EQ(o->optPrescanOptFile(empty, err.get()), 0);
  EXPECT_EQ(o->opt.TCPPORT, 1500);
  EXPECT_STREQ(o->opt.SERVERNAME, "OTHER");
  unsigned char src = 0;
  o->optGetSourceEntry(OPT_SERVERNAME, &src);
  // Values from the early pass are recorded as coming from the application, not from a file,
  // although a file supplied them.
  EXPECT_EQ(src, OPT_FROM_APPL);
  // The log settings belong to the system options file.
  dir.write("rvq.opt", "ERRORLOGMAX 5\n");
  // A kept option is still checked for where it may stand, and an unknown keyword is an error here
  // too. Only known options that are not kept are passed over.
  EXPECT_EQ(o->optPrescanOptFile(empty, err.get()), 400);
  dir.write("rvq.opt", "NOSUCH 5\n");
  EXPECT_EQ(o->optPrescanOptFile(empty, err.get()), 400);
}

TEST_F(OptFile, SystemFileEarlyPass) {
  auto err = newErr();
  dir.write("rvq.sys",
            "DEFAULTSERVER b\nSERVERNAME a\nERRORLOGMAX 7\nSERVERNAME b\nERRORLOGMAX 9\n"
            "ERRORLOGNAME " +
                dir.file("b.log") + "\nTCPPORT 1602\n");
  ASSERT_EQ(o->optPrescanSysOptFile(err.get()), 0);
  EXPECT_STREQ(o->opt.SERVERNAME, "B");
  // Only stanza b counts, so the 7 from stanza a is ignored. The value is given in megabytes and
  // stored in bytes: 9 becomes 9437184.
  EXPECT_EQ(o->opt.ERRORLOGMAX, 9u * 1024 * 1024);
  EXPECT_EQ(std::string(o->opt.ERRORLOGNAME), dir.file("b.log"));
  EXPECT_EQ(o->opt.TCPPORT, 1500);  // not a kept option
  // No stanza for the server.
  build(ctCLBackup);
  // The server is fixed beforehand, so DEFAULTSERVER b in the same file cannot rescue the missing
  // stanza.
  ASSERT_EQ(set("SERVERNAME", "zz"), 0);
  EXPECT_EQ(o->optPrescanSysOptFile(err.get()), 409);
  EXPECT_STREQ(err->keyword, "ZZ");
}

TEST_F(OptFile, TraceFileBelongsToTheUserOptionsFile) {
  auto err = newErr();
  // Only in rvq.sys: not valid there, the early pass fails.
  dir.write("rvq.sys", "SERVERNAME a\nTRACEFILE " + dir.file("sys.trc") + "\n");
  EXPECT_EQ(o->optPrescanSysOptFile(err.get()), 400);
  EXPECT_STREQ(o->opt.TRACEFILE, "");
}

// ---- Single options ----

TEST_F(OptFile, CommandLineValues) {
  struct Case {
    const char* keyword;
    const char* value;
    int rc;
  };
  const std::string longName = "/a b/" + std::string(1280, 'x');
  // A matching pair of either quote is removed. An opening quote without its partner gives 402 and
  // stores nothing, so the port stays at 1602 from the row before. The long name has 1285
  // characters and is refused for its length.
  const Case cases[] = {
      {"tcpport", "\"1601\"", 0}, {"TCPPORT", "'1602'", 0},
      {"TCPPORT", "\"1603", 402}, {"ERRORLOGNAME", longName.c_str(), 400},
      {"NOSUCHOPTION", "1", 400}, {"", "1", 400},
  };
  for (const Case& c : cases) {
    std::string v = c.value, k = c.keyword;
    EXPECT_EQ(o->optValidateOptionCL(v.data(), k.data(), 0, 1, OPT_FROM_APPL), c.rc)
        << c.keyword << "=" << c.value;
    // The mode must be back at user file after each call, including the failing ones; otherwise
    // the next option would be checked against the wrong place.
    unsigned mode = 0;
    o->optGetValidMode(&mode);
    EXPECT_EQ(mode, OPT_SRC_USERFILE);
  }
  EXPECT_EQ(o->opt.TCPPORT, 1602);
  // A log name with a blank stays one name.
  std::string v = dir.file("my logs/err.log"), k = "ERRORLOGNAME";
  ASSERT_EQ(o->optValidateOptionCL(v.data(), k.data(), 0, 1, OPT_FROM_APPL), 0);
  EXPECT_EQ(std::string(o->opt.ERRORLOGNAME), v);
  unsigned char src = 0;
  o->optGetSourceEntry(OPT_ERRORLOGNAME, &src);
  EXPECT_EQ(src, OPT_FROM_APPL);
}

TEST_F(OptFile, OptionStringsAndClientTypes) {
  // An array rather than a literal pointer, as the call takes writable text. Several blanks
  // between keyword and value are allowed.
  char text[] = "MAXMIGRATORS   14";
  EXPECT_EQ(o->optValidateOptionStr(text, 1, OPT_FROM_APPL), 0);
  EXPECT_EQ(o->opt.MAXMIGRATORS, 14u);
  char server[] = "TCPPORT 1604";
  // This form keeps to the current mode, and TCPPORT is not a user file option. The wide form
  // below accepts the same option without changing the mode first.
  EXPECT_EQ(o->optValidateOptionStr(server, 1, OPT_FROM_APPL), 400);
  wchar_t wide[] = L"TCPPORT 1605";
  EXPECT_EQ(o->optValidateAnyOptionStr(wide, 1, OPT_FROM_APPL), 0);
  EXPECT_EQ(o->opt.TCPPORT, 1605);
  // Accepting any option must not widen later checks: the client bit and the valid mode are the
  // backup client's usual ones afterwards.
  EXPECT_EQ(o->clientBit, 0x0001u);
  unsigned mode = 0;
  o->optGetValidMode(&mode);
  EXPECT_EQ(mode, OPT_SRC_USERFILE);
}

TEST_F(OptFile, RefusedOptionsStoreNothing) {
  // Sets the mode for the direct calls further down; set() switches to it by itself and then
  // restores this same value.
  o->optSetValidMode(OPT_SRC_SYSFILE);
  EXPECT_EQ(set("SSL", "yes"), 400);
  EXPECT_EQ(o->opt.SSL, 0);
  EXPECT_EQ(set("SNAPSHOTCACHESIZE", "50"), 400);
  // A refused value leaves the default of 100 in place.
  EXPECT_EQ(o->opt.SNAPSHOTCACHESIZE, 100);
  // An application's COMPRESSION wins over the options file.
  std::string v = "yes", k = "COMPRESSION";
  ASSERT_EQ(o->optValidateOption(v.data(), k.data(), 0, 1, OPT_FROM_APPL), 0);
  v = "no";
  // The call succeeds but does not store "no", so COMPRESSION stays 1. The value is still checked
  // first, which is why "maybe" fails below although it would not have been stored either.
  EXPECT_EQ(o->optValidateOption(v.data(), k.data(), 3, 1, OPT_FROM_FILE), 0);
  EXPECT_EQ(o->opt.COMPRESSION, 1);
  v = "maybe";
  EXPECT_EQ(o->optValidateOption(v.data(), k.data(), 3, 1, OPT_FROM_FILE), 400);
  // MAILPROG is announced and ignored.
  EXPECT_EQ(set("MAILPROG", "/bin/mail"), 0);
  EXPECT_STREQ(o->opt.MAILPROG, "");
  // IMAGEGAPSIZE remembers its unit.
  ASSERT_EQ(set("IMAGEGAPSIZE", "2G"), 0);
  // The unit is kept apart from the number, together with a flag that the option was given at all.
  EXPECT_EQ(o->ctl.imageGapUnit, OPT_UNIT_G);
  EXPECT_EQ(o->ctl.imageGapSet, 1);
}

// ---- Completion ----

TEST_F(OptFile, CompletionChecksLogLimitsAndPlacesLogs) {
  auto err = newErr();
  std::string errLog = dir.file("logs/err.log");
  ASSERT_EQ(set("ERRORLOGNAME", errLog.c_str()), 0);
  ASSERT_EQ(set("ERRORLOGMAX", "10"), 0);
  ASSERT_EQ(set("ERRORLOGRETENTION", "7"), 0);
  // A size limit and a retention in days exclude each other. With both set the error log gives 424
  // and the schedule log 425; a retention of N removes the conflict.
  EXPECT_EQ(o->optPostProcessOptions(err.get()), 424);
  EXPECT_EQ(err->rc, 424);
  ASSERT_EQ(set("ERRORLOGRETENTION", "N"), 0);
  ASSERT_EQ(set("SCHEDLOGMAX", "10"), 0);
  ASSERT_EQ(set("SCHEDLOGRETENTION", "3"), 0);
  EXPECT_EQ(o->optPostProcessOptions(err.get()), 425);
  ASSERT_EQ(set("SCHEDLOGRETENTION", "N"), 0);
  ASSERT_EQ(o->optPostProcessOptions(err.get()), 0);
  // Logs without a name of their own are placed beside the error log: logs/err.log leads to
  // logs/rvqsched.log.
  EXPECT_EQ(std::string(o->opt.SCHEDLOGNAME), dir.file("logs/rvqsched.log"));
  EXPECT_EQ(std::string(o->opt.AUDITLOGNAME), dir.file("logs/rvqaudit.log"));
  EXPECT_EQ(o->opt.DISKBUFFSIZE, 32u);
  EXPECT_EQ(o->opt.LARGECOMMBUFFERS, 0);
  // No node name was set, so completion has to supply one.
  EXPECT_NE(o->opt.NODENAME[0], '\0');
}

TEST_F(OptFile, CompletionCreatesThePasswordDirectoryForItsOwnerOnly) {
  auto err = newErr();
  // Neither level of this path exists, so completion must create the parent directory as well.
  std::string pw = dir.file("etc/pw");
  ASSERT_EQ(set("PASSWORDDIR", pw.c_str()), 0);
  ASSERT_EQ(o->optPostProcessOptions(err.get()), 0);
  struct stat st;
  ASSERT_EQ(stat(pw.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask covers the group's and others' bits. A mode of 0700 gives 0, while 0750 would give
  // 050 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(OptFile, CompletionOnAClusterNodeWithoutACluster) {
  auto err = newErr();
  ASSERT_EQ(set("CLUSTERNODE", "yes"), 0);
  // The cluster layer's own code is passed on unchanged, both as the result and in the error
  // object.
  EXPECT_EQ(o->optPostProcessOptions(err.get()), FSUB_CLUSTER_RC_UNAVAILABLE);
  EXPECT_EQ(err->rc, FSUB_CLUSTER_RC_UNAVAILABLE);
}

// ---- USERS and GROUPS ----

optUserIdentity_t gWho;
// Reports whatever the test put into gWho, so the result does not depend on who runs the tests.
int fakeIdentity(optUserIdentity_t* who) {
  *who = gWho;
  return 0;
}

TEST_F(OptFile, UsersAndGroups) {
  // The replacement applies to the whole process, not to one options object, so it is taken out
  // again at the end of the test.
  optSetIdentityFunc(fakeIdentity);
  struct Case {
    unsigned uid;
    const char* user;
    const char* group;
    const char* users;   // USERS value or null
    const char* groups;  // GROUPS value or null
    int want;
  };
  // 403 means authorised and 404 refused. A match in either list is enough: carol is not in USERS
  // but her group staff is in GROUPS. Names are compared whole, so "ali" does not match "alice".
  // With neither list set everyone passes, and uid 0 passes regardless.
  const Case cases[] = {
      {1000, "alice", "staff", "bob alice", nullptr, 403},
      {1000, "carol", "staff", "bob alice", nullptr, 404},
      {1000, "ali", "staff", "bob alice", nullptr, 404},  // no partial names
      {1000, "carol", "staff", "bob alice", "wheel staff", 403},
      {1000, "carol", "users", nullptr, "wheel staff", 404},
      {1000, "carol", "users", nullptr, nullptr, 403},
      {0, "root", "root", "bob", nullptr, 403},
  };
  for (const Case& c : cases) {
    build(ctCLBackup);
    // Clears the names and groups of the previous case before the new ones are filled in.
    memset(&gWho, 0, sizeof gWho);
    gWho.uid = c.uid;
    strcpy(gWho.user, c.user);
    gWho.groupCount = 1;
    strcpy(gWho.groups[0], c.group);
    if (c.users) {
      ASSERT_EQ(set("USERS", c.users), 0);
    }
    if (c.groups) {
      ASSERT_EQ(set("GROUPS", c.groups), 0);
    }
    EXPECT_EQ(o->optCheckUser(), c.want) << c.user;
  }
  // Programs outside the checked kinds are always authorised.
  build(ctCLAdmin);
  gWho.uid = 1000;
  strcpy(gWho.user, "carol");
  ASSERT_EQ(set("USERS", "bob"), 0);
  EXPECT_EQ(o->optCheckUser(), 403);
  optSetIdentityFunc(nullptr);
}

// ---- Line lists ----

TEST_F(OptFile, LineListsWriteBackExactly) {
  // Mixes the endings that have to survive a rewrite: a carriage return with newline, a blank
  // line, and a last line with no newline.
  const std::string text = "TCPPORT 1600\r\n* note\n\nCOMPRESSION yes";
  std::string p = dir.write("edit.opt", text);
  osListElement_t *head = nullptr, *tail = nullptr, *cursor = nullptr;
  unsigned count = 0;
  ASSERT_EQ(optGetFile(fopen(p.c_str(), "r"), &head, &tail, &cursor, &count), 1);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(cursor, head);
  EXPECT_STREQ(tail->text, "COMPRESSION yes");
  // Each element remembers its terminator, and 0 marks a line that had none. The writer adds
  // nothing of its own, so the element appended below lands on the same line: "COMPRESSION
  // yesNODENAME x".
  EXPECT_EQ(tail->term, 0);
  osListElement_t* c = nullptr;
  // The carriage return stays in the text; that is how it gets back into the file. Starting from a
  // null cursor returns the first line, and each call moves on by one.
  EXPECT_STREQ(getNextString(head, &c), "TCPPORT 1600\r");
  EXPECT_STREQ(getNextString(head, &c), "* note");
  // The cursor now stands on the second element, which is changed in place by putting an asterisk
  // in front.
  EXPECT_STREQ(optCommentOutString(c), "** note");
  ASSERT_NE(newElement(&head, &tail, "NODENAME x", '\n'), nullptr);
  EXPECT_EQ(optSetFile(fopen(p.c_str(), "w"), &head), 1);
  EXPECT_EQ(testsupport::readFile(p), "TCPPORT 1600\r\n** note\n\nCOMPRESSION yesNODENAME x\n");
  freeResources(&head, &tail, &cursor);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(optGetFile(nullptr, &head, &tail, &cursor, &count), 0);
}

// A password statement read, added or written shows in the trace without its
// value; the file itself keeps it.
TEST_F(OptFile, LineListTracesNeverShowAPassword) {
  // Covers an indented lower-case keyword followed by a blank; the "=" form is added below.
  // PASSWORDACCESS starts with the same word but carries no password, so it must stay readable.
  std::string p = dir.write("pw.opt", "NODENAME n\n  password sEcReT1\nPASSWORDACCESS generate\n");
  testsupport::TraceCapture cap;
  const unsigned char saved = TR_CONFIG;
  TR_CONFIG = 1;
  osListElement_t *head = nullptr, *tail = nullptr, *cursor = nullptr;
  unsigned count = 0;
  ASSERT_EQ(optGetFile(fopen(p.c_str(), "r"), &head, &tail, &cursor, &count), 1);
  ASSERT_NE(newElement(&head, &tail, "PASSWORD=oTheR2", '\n'), nullptr);
  EXPECT_EQ(optSetFile(fopen(p.c_str(), "w"), &head), 1);
  // Put back before the checks so that later tests find the class as it was.
  TR_CONFIG = saved;
  freeResources(&head, &tail, &cursor);
  EXPECT_FALSE(cap.traced("sEcReT1"));
  EXPECT_FALSE(cap.traced("oTheR2"));
  EXPECT_TRUE(cap.traced("PASSWORD ****"));
  EXPECT_TRUE(cap.traced("PASSWORDACCESS generate"));  // only the password is hidden
  // Hiding concerns the trace only: the list and the rewritten file still hold the value, with its
  // indentation.
  EXPECT_NE(testsupport::readFile(p).find("  password sEcReT1\n"), std::string::npos);
}

// A write that does not reach the disk is not reported as saved, and a read
// error is not taken for the end of the file.
TEST_F(OptFile, LineListFailuresAreReported) {
  std::string p = dir.write("edit.opt", "TCPPORT 1600\n");
  osListElement_t *head = nullptr, *tail = nullptr, *cursor = nullptr;
  unsigned count = 0;
  ASSERT_EQ(optGetFile(fopen(p.c_str(), "r"), &head, &tail, &cursor, &count), 1);
  // Writes to this device fail with "no space left". Such a short text fits in the stream's
  // buffer, so the failure may appear only when it is flushed, and the writer must check that too.
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(optSetFile(full, &head), 0);
  freeResources(&head, &tail, &cursor);
  // Reading a directory fails with EISDIR on the first read.
  FILE* d = fopen(dir.path().c_str(), "r");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(optGetFile(d, &head, &tail, &cursor, &count), 0);
  // After a failed read the caller still owns the stream. The list stays empty and the count is 0,
  // so a partial file cannot be mistaken for a whole one.
  fclose(d);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(count, 0u);
}

// An options file written back through the user file's "w" open replaces the
// file only when the whole list reached the disk, keeps its mode and owner,
// and replaces a link planted at the name instead of writing through it.
TEST_F(OptFile, RewriteOfTheUserFileIsWholeOrNothing) {
  std::string text;
  // The lines have 25 characters plus one to three digits each, 16690 bytes in all. That is well
  // above the 8000-byte limit of the first case, so writing stops partway.
  for (int i = 0; i < 600; ++i) text += "INCLUDE /home/user/dir" + std::to_string(i) + "/*\n";
  struct Case {
    const char* what;
    bool link;     // the name is a link to another file
    rlim_t limit;  // file-size limit while writing (0: none)
    bool written;
  };
  const Case kCases[] = {
      {"the disk fills up", false, 8000, false},
      {"written whole", false, 0, true},
      {"a link at the name", true, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    std::string p = d.file("rvq.opt");
    // The link case points at this file. If its content changed, the write went through the link.
    std::string victim = d.write("victim", "keep me\n");
    if (c.link) {
      ASSERT_EQ(symlink(victim.c_str(), p.c_str()), 0);
    } else {
      d.write("rvq.opt", text);
      ASSERT_EQ(chmod(p.c_str(), 0640), 0);
      // Only root may give a file away, so the ownership part is left out for other users.
      if (geteuid() == 0) {
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
      }
    }
    osListElement_t *head = nullptr, *tail = nullptr, *cursor = nullptr;
    for (int i = 0; i < 600; ++i)
      ASSERT_NE(newElement(&head, &tail,
                           ("INCLUDE /home/user/dir" + std::to_string(i) + "/*").c_str(), '\n'),
                nullptr);
    ASSERT_NE(newElement(&head, &tail, "NODENAME x", '\n'), nullptr);
    int ok;
    {
      // The limit lives in this inner block so that it ends before the results are read and
      // checked.
      std::unique_ptr<logtest::FileSizeLimit> limit;
      if (c.limit) limit.reset(new logtest::FileSizeLimit(c.limit));
      // Opened through the options object because a plain fopen with "w" would empty the old file
      // at once and follow a link.
      FILE* f = o->optOpenUserOptionFile(&p[0], const_cast<char*>("w"));
      ASSERT_NE(f, nullptr);
      ok = optSetFile(f, &head);
    }
    freeResources(&head, &tail, &cursor);
    EXPECT_EQ(ok, c.written ? 1 : 0);
    // After a failure the old text must be there in full, neither cut short nor partly replaced.
    EXPECT_EQ(testsupport::readFile(p), c.written ? text + "NODENAME x\n" : text);
    EXPECT_EQ(testsupport::readFile(victim), "keep me\n");
    // The directory holds just the two expected names, so no temporary file is left behind,
    // whether the write succeeded or failed.
    EXPECT_EQ(logtest::entries(d.path()), (std::vector<std::string>{"rvq.opt", "victim"}));
    struct stat st;
    // lstat looks at the name itself. stat would follow a link that was still there and report a
    // regular file.
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (!c.link) {
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 65534u);
      }
    }
  }
}

TEST_F(OptFile, EditorCheckFindsTheFailingLine) {
  std::string p = dir.write("edit.opt", "TCPPORT 1600\n* c\nCOMPRESSION\tmaybe\nNODENAME x\n");
  osListElement_t *head = nullptr, *tail = nullptr, *cursor = nullptr;
  unsigned count = 0;
  ASSERT_EQ(optGetFile(fopen(p.c_str(), "r"), &head, &tail, &cursor, &count), 1);
  // A null cursor starts the check at the first line. On an error the cursor stays on the failing
  // element, so the editor can show it and continue from there.
  cursor = nullptr;
  int line = 0;
  EXPECT_EQ(o->optGetNextErrorString(&head, &tail, &cursor, &line, 0, 0), 400);
  EXPECT_EQ(line, 3);
  // The check must not alter the list: the text still has its tab and can be written back as it
  // was.
  EXPECT_STREQ(cursor->text, "COMPRESSION\tmaybe");
  // Going on from there reaches the end cleanly.
  EXPECT_EQ(o->optGetNextErrorString(&head, &tail, &cursor, &line, 0, 0), 0);
  freeResources(&head, &tail, &cursor);

  p = dir.write("edit.sys", "MAXMIGRATORS 2\nTCPPORT 1600\nSERVERNAME a\n");
  ASSERT_EQ(optGetFile(fopen(p.c_str(), "r"), &head, &tail, &cursor, &count), 1);
  // With the last argument 1 the text is checked as a system options file, so TCPPORT before any
  // SERVERNAME gives 410. The check above passed 0 and accepted TCPPORT without a stanza.
  EXPECT_EQ(o->optGetNextErrorString(&head, &tail, &cursor, &line, 0, 1), 410);
  EXPECT_EQ(line, 2);
  freeResources(&head, &tail, &cursor);
}

TEST(OptMakeListUnique, SortsAndDropsDuplicates) {
  // The list frees its entries itself, so it is filled with heap copies rather than literals.
  // Dropped duplicates and the final delete both depend on that.
  LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
  for (const char* t : {"EXCLUDE /b", "EXCLUDE /a", "EXCLUDE /b", "EXCLUDE /a", "EXCLUDE /c"})
    list->llInsertAtBottom(list, ::StrDup(t));
  OptMakeListUnique(list);
  std::vector<std::string> got;
  // Passing null asks for the first item; after that, each node leads to the next until null ends
  // the loop.
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n; n = list->llGetNextItem(list, n))
    got.push_back(static_cast<char*>(list->llGetData(list, n)));
  // Five entries come down to three, in sorted order instead of the order in which they were
  // added.
  EXPECT_EQ(got, (std::vector<std::string>{"EXCLUDE /a", "EXCLUDE /b", "EXCLUDE /c"}));
  delete_LinkedList(list);
}

}  // namespace
