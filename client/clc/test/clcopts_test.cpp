// The command-line-only options as the parser hands them over: keyword
// values, text bounds, the fields each stores, the defaulted file names, and
// the catalogue entry of every message the client's units print.
#include "client/clc/clcopts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/clc/clcmsgs.h"
#include "client/clc/clcparse.h"
#include "common/nls/nlscat.h"
#include "common/nls/test/nlstestutil.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/fakemounts.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"

namespace {

// Each test gets its own option object in the global optionsP and a newly initialised rvqcCB,
// because the parser reports its results through these globals. Tests that use this fixture
// therefore cannot run at the same time within one process.
struct CLOnly : ::testing::Test {
  clientOptions* savedOptions = nullptr;
  clientOptions* opts = nullptr;

  void SetUp() override {
    ASSERT_EQ(nlstest::startMessages(nlstest::builtInstallDir()), 0);
    savedOptions = optionsP;
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    optionsP = opts;
    InitRvqcCB(&rvqcCB, 0);
    ScheduleMode = 0;
  }
  void TearDown() override {
    // The cleanup runs while optionsP still leads to the test's options. The old pointer is put
    // back before the object is deleted, so the global does not point at freed memory in between.
    LoopCleanup();
    optionsP = savedOptions;
    delete opts;
    nlstest::stopMessages();
  }

  // Parses one line at the LOOP prompt; the messages printed ("1107 1450").
  int parse(const std::string& line, std::string* msgs) {
    // The cleanup stands at the start and not at the end, so that the caller can look at rvqcCB
    // after parse returns. What one line stored is gone as soon as the next one is parsed.
    LoopCleanup();
    nlstest::printed().clear();
    gRC->clearAllRC();
    // The stream reads the bytes of line directly and is opened for reading only, which is why
    // casting away const does no harm. The string has to outlive the stream.
    FILE* in = fmemopen(const_cast<char*>(line.data()), line.size(), "r");
    rvqcCB.inputFile = in;
    rvqcCB.loopMode = 1;
    int rc = clcParseCmdLine(0, nullptr, 1);
    rvqcCB.loopMode = 0;
    // The global goes back to stdin before the stream is closed, so it does not keep a closed
    // file.
    rvqcCB.inputFile = stdin;
    fclose(in);
    msgs->clear();
    // The number starts behind the three letters of the prefix and atoi stops at the severity
    // letter, so a text beginning with QBS1107E is noted as 1107.
    for (const auto& p : nlstest::printed()) {
      if (!msgs->empty()) *msgs += ' ';
      *msgs += std::to_string(atoi(p.second.c_str() + 3));
    }
    return rc;
  }
};

TEST_F(CLOnly, KeywordValuesAndBounds) {
  struct Case {
    const char* line;
    int rc;
    const char* msgs;
    int RvqcGlobalCB_t::*field;  // null: only rc and messages
    int want;
  };
  const std::string node64(64, 'n'), node65(65, 'n');
  // The table keeps only the pointers from c_str, so these lines need named strings that live as
  // long as the table; a temporary would leave dangling pointers.
  const std::string fromNode64 = "q fi -fromnode=" + node64;
  const std::string fromNode65 = "q fi -fromnode=" + node65;
  // Which words a value may take depends on the sub-command: -mode=full is taken by back nas and
  // back group but refused by back image, which takes i instead. Abbreviations have a lower limit
  // too: -pp=nob passes and -pp=n does not, -groupstate=open passes and -groupstate=op does not.
  const Case cases[] = {
      {"restore -pp=f x", 0, "", nullptr, 0},
      {"restore -pp=n x", -1, "1107", nullptr, 0},
      {"restore -pp=nob x", 0, "", nullptr, 0},
      {"back nas -mode=full", 0, "", &RvqcGlobalCB_t::modeValue, CLC_MODE_FULL},
      {"back nas -mode=diff", 0, "", &RvqcGlobalCB_t::modeValue, CLC_MODE_DIFFERENTIAL},
      {"back nas -mode=incremental", -1, "1107", nullptr, 0},
      {"back image -mode=full", -1, "1107", nullptr, 0},
      {"back image -mode=i", 0, "", &RvqcGlobalCB_t::modeValue, CLC_MODE_INCREMENTAL},
      {"back group -mode=full -groupname=g -virtualfsname=/v -filelist=f", 0, "",
       &RvqcGlobalCB_t::modeValue, CLC_MODE_FULL},
      {"q group -groupstate=open", 0, "", &RvqcGlobalCB_t::groupState, 1},
      {"q group -groupstate=op", -1, "1107", nullptr, 0},
      {"del ba -objtype=img x", 0, "", &RvqcGlobalCB_t::objType, 1},
      {"del ba -objtype=image x", 0, "", &RvqcGlobalCB_t::objType, 1},
      {"del ba -deltype=all x", 0, "", &RvqcGlobalCB_t::delType, CLC_DELTYPE_ALL},
      {"del ba -deltype=all -pick x", -1, "1597", nullptr, 0},
      {"q node -type=s", 0, "", &RvqcGlobalCB_t::nodeType, 3},
      {"q node -type=x", -1, "1107", nullptr, 0},
      {"set event -type=a", 0, "", &RvqcGlobalCB_t::eventType, 1},
      {"q ba -location=t", -1, "1108", nullptr, 0},
      {"q backupset -location=t", 0, "", &RvqcGlobalCB_t::location, CLC_LOCATION_TAPE},
      {"q ba -backupsetnames=set*", -1, "1107", nullptr, 0},
      {"q backupset -backupsetnames=set*", 0, "", nullptr, 0},
      {"back nas -toc=pre", 0, "", &RvqcGlobalCB_t::tocChoiceSet, 1},
      {"back nas -toc=maybe", -1, "1107", &RvqcGlobalCB_t::tocGiven, 1},
      {"back nas -monitor=yes", 0, "", &RvqcGlobalCB_t::monitorValue, 1},
      {"back nas -monitor=no", 0, "", &RvqcGlobalCB_t::monitorValue, 0},
      {"back nas -monitor=maybe", -1, "1107", nullptr, 0},
      {fromNode64.c_str(), 0, "", &RvqcGlobalCB_t::fromNodeGiven, 1},
      {fromNode65.c_str(), -1, "1107", &RvqcGlobalCB_t::fromNodeGiven, 0},
      {"i -snapshotroot=/snap/ /a", -1, "7530", &RvqcGlobalCB_t::snapshotRootGiven, 1},
      {"i -virtualfsname=data", -1, "1107", nullptr, 0},
      {"i -virtualfsname=/data", 0, "", &RvqcGlobalCB_t::virtualFsNameGiven, 1},
      {"back group -groupname=a/b", -1, "1107", nullptr, 0},
      {"i -filelist=\"\"", -1, "1107", &RvqcGlobalCB_t::fileListGiven, 1},
      {"archive -description=\"\" x", 0, "1261", &RvqcGlobalCB_t::descriptionGiven, 0},
      {"q ar -description=\"\"", 0, "", &RvqcGlobalCB_t::descriptionGiven, 1},
      {"q ba -fromdate=13/45/2006", -1, "1107", &RvqcGlobalCB_t::fromDateGiven, 0},
      {"q ba -fromdate=01/02/2006 -fromtime=25:00:00", -1, "1107", nullptr, 0},
      {"q ba -detail", 0, "", &RvqcGlobalCB_t::detail, 1},
      {"back image -imagetype=x /a", 0, "1665", nullptr, 0},
      {"restore qd9udb -database=d -backupdestination=kvr", 0, "", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string msgs;
    EXPECT_EQ(parse(c.line, &msgs), c.rc) << c.line;
    EXPECT_EQ(msgs, c.msgs) << c.line;
    // The field is compared after refused lines as well, and the options differ there: -toc=maybe
    // fails with tocGiven already 1, while a node name of 65 characters fails with fromNodeGiven
    // still 0.
    if (c.field != nullptr) {
      EXPECT_EQ(rvqcCB.*c.field, c.want) << c.line;
    }
  }
}

TEST_F(CLOnly, StoredValues) {
  std::string msgs;
  ASSERT_EQ(parse("restore -pp=nob x", &msgs), 0);
  EXPECT_EQ(rvqcCB.ppMode, CLC_PP_NOBASE);
  ASSERT_EQ(parse("restore -pp=f x", &msgs), 0);
  EXPECT_EQ(rvqcCB.ppMode, CLC_PP_FLATTEN);
  // Without -pp the mode is partial again, although the line before asked for flatten; the value
  // does not carry over from one command to the next.
  ASSERT_EQ(parse("restore x", &msgs), 0);
  EXPECT_EQ(rvqcCB.ppMode, CLC_PP_PARTIAL);
  ASSERT_EQ(parse("q tracestatus -basic", &msgs), 0);
  EXPECT_EQ(rvqcCB.traceStatusKind, 'h');
  ASSERT_EQ(parse("restore qd9udb -database=d -backupdestination=b", &msgs), 0);
  EXPECT_EQ(rvqcCB.backupDestination, 3);
  EXPECT_STREQ(rvqcCB.database, "d");
  ASSERT_EQ(parse("q backupset -location=server -backupsetnames=weekly", &msgs), 0);
  EXPECT_STREQ(rvqcCB.backupSetName, "WEEKLY");
  ASSERT_EQ(parse("archive -archmc=gold x", &msgs), 0);
  ASSERT_NE(optionsP->opt.ARCHMC, nullptr);
  EXPECT_STREQ(optionsP->opt.ARCHMC, "GOLD");
  // A description that is too long is cut to the maximum and the line still succeeds. File names
  // are treated differently: they are refused.
  std::string longDescription(300, 'd');
  ASSERT_EQ(parse("archive -description=" + longDescription + " x", &msgs), 0);
  EXPECT_EQ(strlen(rvqcCB.description), CLC_DESCRIPTION_MAX);
}

TEST_F(CLOnly, EachCommandStartsFromTheStartingValues) {
  std::string msgs;
  ASSERT_EQ(
      parse("restore -pp=complete -fromdate=01/02/2006 -todate=01/03/2006 -inactive x", &msgs), 0);
  // Makes sure the options really took effect. Without it the zeros expected below would also be
  // met by a parser that ignored them.
  ASSERT_EQ(rvqcCB.fromDateGiven, 1);
  ASSERT_EQ(parse("q backupset -location=file", &msgs), 0);
  ASSERT_EQ(parse("back nas -toc=yes -monitor=no", &msgs), 0);
  ASSERT_EQ(parse("back qd9udb -database=d -backupdestination=both -copytype=noincr", &msgs), 0);
  // This line changes the traversal, the filter and the file name in one go. As each parse cleans
  // up first, only its values are still in place when the cleanup below runs.
  ASSERT_EQ(parse("preview backup -traverse=no -filter=include -filename=/tmp/p /x", &msgs), 0);
  LoopCleanup();
  const RvqcGlobalCB_t& cb = rvqcCB;
  EXPECT_EQ(cb.ppMode, CLC_PP_PARTIAL);
  EXPECT_EQ(cb.traceStatusKind, 'g');
  EXPECT_EQ(cb.fromDateGiven + cb.toDateGiven + cb.pitDateGiven + cb.inactive, 0);
  EXPECT_EQ(cb.fromDate.hour + cb.fromDate.min + cb.fromDate.sec, 0);
  // The time is packed into one number, 23 * 10000 + 59 * 100 + 59 = 235959. The start date begins
  // at midnight, and the end and point-in-time dates reach to the last second, so a date given
  // without a time covers the whole day.
  EXPECT_EQ(cb.toDate.hour * 10000 + cb.toDate.min * 100 + cb.toDate.sec, 235959);
  EXPECT_EQ(cb.pitDate.hour * 10000 + cb.pitDate.min * 100 + cb.pitDate.sec, 235959);
  EXPECT_EQ(cb.monitorValue, 1);
  EXPECT_EQ(cb.location, CLC_LOCATION_SERVER);
  EXPECT_EQ(cb.tocChoice, CLC_TOC_PREFERRED);
  EXPECT_EQ(cb.tocGiven, 0);
  EXPECT_EQ(cb.dynamicImage, CLC_DYNAMICIMAGE_NO);
  EXPECT_EQ(cb.traverse, 1);
  EXPECT_EQ(cb.previewFilter, CLC_FILTER_ALL);
  EXPECT_STREQ(cb.previewFile, CLC_PREVIEW_FILE);
  EXPECT_EQ(cb.backupDestination, 1);
  EXPECT_EQ(cb.backupType, 38);
  EXPECT_EQ(cb.copyType, 1);
  EXPECT_EQ(cb.operandCount, 0);
  EXPECT_EQ(cb.cmdLine, nullptr);
}

TEST_F(CLOnly, FileNamesDefaultAndAreBounded) {
  std::string msgs;
  // An empty name is no error: the default file is used, message 1450 names it and the return code
  // rises to 8. The return code has to be read before the next parse, which clears it.
  ASSERT_EQ(parse("q systeminfo -filename=\"\"", &msgs), 0);
  EXPECT_EQ(msgs, "1450");
  EXPECT_STREQ(rvqcCB.outputFile, CLC_INFO_FILE);
  ASSERT_FALSE(nlstest::printed().empty());
  EXPECT_NE(nlstest::printed()[0].second.find("rvqinfo.txt"), std::string::npos);
  EXPECT_EQ(gRC->get(), 8);
  ASSERT_EQ(parse("q systeminfo -console", &msgs), 0);
  EXPECT_STREQ(rvqcCB.outputFile, CLC_CONSOLE_OUTPUT);
  ASSERT_EQ(parse("preview backup -filename=\"\" /home", &msgs), 0);
  EXPECT_STREQ(rvqcCB.previewFile, CLC_PREVIEW_FILE);

  // The fields hold 1,024 and 1,023 characters; a longer value is refused
  // rather than cut to another name.
  const std::string name1024 = "/" + std::string(1023, 'f');
  ASSERT_EQ(parse("q systeminfo -filename=" + name1024, &msgs), 0);
  EXPECT_EQ(std::string(rvqcCB.outputFile), name1024);
  EXPECT_EQ(parse("q systeminfo -filename=" + name1024 + "x", &msgs), -1);
  EXPECT_EQ(msgs, "1107");
  // A slash and 1,022 letters make 1,023 characters, the longest name accepted. One more letter is
  // refused with 1107, and the snapshot root below is refused at that same length.
  const std::string vfs1023 = "/" + std::string(1022, 'v');
  ASSERT_EQ(parse("i -virtualfsname=" + vfs1023, &msgs), 0);
  EXPECT_EQ(parse("i -virtualfsname=" + vfs1023 + "v", &msgs), -1);
  EXPECT_EQ(msgs, "1107");
  EXPECT_EQ(parse("i -snapshotroot=" + vfs1023 + "v /a", &msgs), -1);
  EXPECT_EQ(msgs, "1107");
}

TEST_F(CLOnly, TheSnapshotRootServesOnlyLocalFileSystems) {
  testsupport::TempDir dir;
  testsupport::FakeMounts mounts(dir);
  mounts.setMounts(
      "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /data xfs rw 0 0\n"
      "srv:/export /net nfs rw 0 0\n");
  struct Case {
    const char* operand;
    const char* root;
    int rc;
    const char* fsName;
  };
  // Both paths are looked up, and fsName receives the mount point of the one that is not local: a
  // root under /net is refused even for an operand under /data. The match works on whole path
  // components, so /netx/y belongs to the root file system and not to /net.
  const Case cases[] = {
      {"/data/x", "/snap", 0, ""},
      {"/net/x", "/snap", RC_NO_MOUNT_POINT, "/net"},
      {"/data/x", "/net/snap", RC_NO_MOUNT_POINT, "/net"},
      {"/netx/y", "/snap", 0, ""},
      {"", "/snap", RC_INVALID_PARM, ""},
  };
  for (const Case& c : cases) {
    std::string operand = c.operand, root = c.root;
    char fsName[CLC_VFS_NAME_LEN] = "";
    EXPECT_EQ(RqcValidateSnapshotroot(operand.data(), root.data(), fsName), c.rc) << c.operand;
    EXPECT_STREQ(fsName, c.fsName) << c.operand;
  }
  std::string msgs;
  // The same check reached through the parser: a refusal becomes message 7533 and the line fails.
  // When the line is accepted, the snapshot root ends up in virtualFsName.
  EXPECT_EQ(parse("i -snapshotroot=/snap /net/x", &msgs), -1);
  EXPECT_EQ(msgs, "7533");
  EXPECT_EQ(parse("i -snapshotroot=/snap /data/x", &msgs), 0);
  EXPECT_STREQ(rvqcCB.virtualFsName, "/snap");
}

TEST_F(CLOnly, TypeNeedsItsCommand) {
  // The handler is called directly, so the command codes that a parse would have set are filled in
  // by hand. The value s is valid for q node, and here it is refused because of the command alone.
  rvqcCB.cmdCode = CMD_QUERY;
  rvqcCB.subCmdCode = SUB_FILESPACE;
  char s[] = "s";
  EXPECT_EQ(HandleOptType(s), -1);
  char empty[] = "";
  // Drops the message of the first call, so the count below belongs to the empty value alone. An
  // empty value has nothing to show and appears in the message as NULL in angle brackets.
  nlstest::printed().clear();
  EXPECT_EQ(HandleOptType(empty), -1);
  ASSERT_EQ(nlstest::printed().size(), 1u);
  EXPECT_NE(nlstest::printed()[0].second.find("<NULL>"), std::string::npos);
}

TEST_F(CLOnly, EveryMessageHasItsCatalogueEntry) {
  // A number without a catalogue entry has the severity NLS_SEV_UNKNOWN, so a message added to the
  // table but not to the catalogue fails here with its number.
  for (int i = 0; i < clcMessageCount; ++i)
    EXPECT_NE(nlGetMsgSev(clcMessageTable[i]), NLS_SEV_UNKNOWN) << clcMessageTable[i];
  struct Case {
    int msg;
    unsigned char sev;
  };
  const Case cases[] = {{1107, NLS_SEV_E}, {1138, NLS_SEV_E}, {1261, NLS_SEV_W}, {1389, NLS_SEV_W},
                        {1450, NLS_SEV_W}, {1490, NLS_SEV_W}, {1891, NLS_SEV_W}, {1665, NLS_SEV_I},
                        {1900, NLS_SEV_I}, {11001, NLS_SEV_I}};
  for (const Case& c : cases) EXPECT_EQ(nlGetMsgSev(c.msg), c.sev) << c.msg;
}

}  // namespace
