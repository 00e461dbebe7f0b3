/*
 * Checks the steps that prepare a backup request. Name limits are computed from faked server and
 * client capabilities, then overlong names are sent through baPrepareRequest over a scripted
 * session to see what is reported, and finally an INCLUDE.FS statement is looked up by the key
 * built from a file space. The limits are allocated for the request, and the tests free them after
 * each case.
 */
#include "common/ba/walk/baprep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/incrwalk.h"
#include "common/com/session.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/pol/ieoptval.h"
#include "common/pol/test/iefixture.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/verbcodes.h"

namespace {

// The session takes plain function pointers that carry no state, so the answers sit in statics
// which each case sets before the call. Bits other than 28 and 40 for the server and 31 for the
// client read as 0.
struct FakeCaps {
  static bool longLl, level55, clientLong;
  static int testFuncMap(Sess_o*, unsigned bit) {
    return bit == 28 ? longLl : bit == 40 ? level55 : 0;
  }
  static int testClientFuncMap(Sess_o*, unsigned bit) { return bit == 31 ? clientLong : 0; }
};
bool FakeCaps::longLl, FakeCaps::level55, FakeCaps::clientLong;

// The long path needs the server's long names, its bit 40 and the client's
// bit 31 together, and an archive never gets it.
TEST(BaPrep, NameLimitsFollowBothSidesAndNeverGiveArchivesLongPaths) {
  Sess_o sess{};
  sess.sessTestFuncMap = FakeCaps::testFuncMap;
  sess.sessTestClientFuncMap = FakeCaps::testClientFuncMap;
  // Bit 28 alone raises the name limit from 256 to 512. The path limit goes from 1024 to 8192 only
  // with all three capabilities, the test flag off and a type other than archive.
  struct Case {
    dsBackType_t type;
    bool longLl, level55, clientLong, testOff;
    uint16_t name, path;
  } const kCases[] = {
      {BACKTYPE_INCREMENTAL, false, true, true, false, 256, 1024},
      {BACKTYPE_INCREMENTAL, true, false, true, false, 512, 1024},
      {BACKTYPE_INCREMENTAL, true, true, false, false, 512, 1024},
      {BACKTYPE_INCREMENTAL, true, true, true, false, 512, 8192},
      {BACKTYPE_SELECTIVE, true, true, true, false, 512, 8192},
      {BACKTYPE_INCREMENTAL, true, true, true, true, 512, 1024},
      {BACKTYPE_ARCHIVE, true, true, true, false, 512, 1024},
  };
  for (const Case& c : kCases) {
    FakeCaps::longLl = c.longLl;
    FakeCaps::level55 = c.level55;
    FakeCaps::clientLong = c.clientLong;
    TEST_DISABLE_LONG_NAME.set = c.testOff ? 1 : 0;
    backupSpec spec{};
    spec.backType = c.type;
    ASSERT_EQ(SetNameLimits(&sess, &spec), RC_OK);
    // Index 1 limits the name and index 2 the path.
    EXPECT_EQ(spec.nameLimits[1], c.name) << c.type << c.longLl << c.level55 << c.clientLong;
    EXPECT_EQ(spec.nameLimits[2], c.path) << c.type << c.longLl << c.level55 << c.clientLong;
    rvqFree(spec.nameLimits, __FILE__, __LINE__);
  }
  // The flag is global, so it is cleared for the tests that follow.
  TEST_DISABLE_LONG_NAME.set = 0;
}

std::vector<int> gFailed;  // code 66: the item's return code
int record(int code, TxnBlock* item, void*) {
  if (code == BA_CB_FAILED) gFailed.push_back(item->itemRc);
  return RC_CONTINUE;
}

// A request whose names exceed the session's limits is reported once and
// counts as handled; the file-space steps are not reached.
class BaPrepSessionTest : public cutest::CuSessionTest {};

TEST_F(BaPrepSessionTest, OverlongNamesAreReportedAndHandled) {
  // With no capabilities the lower limits apply, 256 for the name and 1024 for the path, and the
  // cases sit right on and one past them.
  setFuncMap({});
  struct Case {
    size_t hl, ll;  // the path's length, the name's without its delimiter
    int want, reported;  // reported 0: no report
  } const kCases[] = {
      {10, 256, RC_OK, 0},
      {10, 257, RC_BA_REPORTED, RC_FILE_NAME_TOO_LONG},
      {1024, 10, RC_OK, 0},
      {1025, 10, RC_BA_REPORTED, RC_OPERAND_TOO_LONG},
      {1025, 257, RC_BA_REPORTED, RC_FILE_NAME_TOO_LONG},
  };
  for (const Case& c : kCases) {
    gFailed.clear();
    // The path's leading delimiter counts towards its limit, so one character fewer is filled in.
    // The name's does not: 256 characters plus the delimiter still pass.
    fileSpec_t* fs = fmNewFileSpec("/home", ("/" + std::string(c.hl - 1, 'p')).c_str(),
                                   ("/" + std::string(c.ll, 'n')).c_str());
    ASSERT_NE(fs, nullptr);
    // A database backup of an object kind with no file-space step: only the
    // checks of the names decide.
    backupSpec spec{};
    spec.fileSpec = fs;
    spec.backType = BACKTYPE_DATABASE;
    spec.objectType = 8;
    spec.isFileList = 1;
    serverSends(cutest::shortVerb(VB_Ping));  // the session check's ping
    EXPECT_EQ(baPrepareRequest(sess, &spec, nullptr, record, nullptr), c.want) << c.hl << "/" << c.ll;
    // Comparing the whole list also proves that there is a single report. When both are too long,
    // 1025 and 257, it is the name that is reported.
    EXPECT_EQ(gFailed, c.reported ? std::vector<int>{c.reported} : std::vector<int>{})
        << c.hl << "/" << c.ll;
    rvqFree(spec.nameLimits, __FILE__, __LINE__);
    fmDeleteFileSpec(fs);
  }
}

using IncludeFsTest = ietest::IEFixture;

TEST_F(IncludeFsTest, FileSpaceStatementIsFoundByItsKey) {
  fileSpec_t* fs = fmNewFileSpec("/home", "/u", "/f");
  ASSERT_NE(fs, nullptr);
  fs->bIsFSCaseSensitive = 1;
  char key[64];
  // The returned length leaves out the terminating zero: 5 for the file space and 6 for each of
  // the two parts, 17 in all. A buffer of 10 cannot hold that and gives 0.
  EXPECT_EQ(baIncludeFsKey(fs, key, sizeof key), strlen("/home/IE_FS/IE_FS"));
  EXPECT_STREQ(key, "/home/IE_FS/IE_FS");
  EXPECT_EQ(baIncludeFsKey(fs, key, 10), 0u);

  EXPECT_EQ(BaHandleFileSpaceInclExcl(o, fs), nullptr);
  ASSERT_EQ(stmt("INCLUDE.FS /home MEMORYEFFICIENTBACKUP=DISKCACHEMETHOD"), 0);
  DccIEOptValFs* v = BaHandleFileSpaceInclExcl(o, fs);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->diskCacheMethod);
  // The same statement no longer matches once the file space differs, so the lookup really goes by
  // the key.
  fmSetFileSpace(fs, "/var");
  EXPECT_EQ(BaHandleFileSpaceInclExcl(o, fs), nullptr);
  EXPECT_EQ(BaHandleFileSpaceInclExcl(nullptr, fs), nullptr);
  fmDeleteFileSpec(fs);
}

}  // namespace
