/*
 * Checks the backup, restore and statistics verbs at byte offsets written out as numbers. The
 * response tests build a received verb in the fixture's buffer: start writes the header, then
 * addText appends each text at the verb's current length and raises that length, so start has to
 * come first. The request tests go the other way, packing a struct and reading the bytes back.
 */
#include "common/cu/iccubackrest.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/cu/test/iccufixture.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using IccuBackRestTest = IccuVerbTest;

TEST_F(IccuBackRestTest, RestoreResponseReadsFsIdAsA32BitNumber) {
  start(VB_diRestoreResp, 73);
  // Big-endian 0x00010002 is 65538; reading only one 16-bit half would give 1 or 2.
  const unsigned char id[] = {0x00, 0x01, 0x00, 0x02};
  memcpy(buf() + 14, id, sizeof id);
  addText(18, 73, "/home/");
  addText(51, 73, "12:00");
  SetTwo(buf() + 48, 4);
  auto r = std::make_unique<diRestoreResp_t>();
  ASSERT_EQ(iccuUnpackDiRestoreResp(buf(), r.get()), 0);
  EXPECT_EQ(r->fsID, 65538u);
  EXPECT_STREQ(r->srcHL, "/home/");
  EXPECT_STREQ(r->srcLL, "");
  EXPECT_STREQ(r->reopenTime, "12:00");
  EXPECT_EQ(r->resultCode, 4);

  start(VB_diBackupResp, 54);
  EXPECT_EQ(iccuUnpackDiRestoreResp(buf(), r.get()), RC_PROTOCOL_ERROR);
}

TEST_F(IccuBackRestTest, BackupRequestSendsTextsInFieldOrder) {
  diBackupReq_t req{};
  req.node = "NODE1";
  req.fs = "/home";
  req.archDescription = "";
  req.parentGroupId = 0x100000002ull;
  req.backupType = 0x102;  // only the low byte travels
  ASSERT_EQ(iccuPackDiBackup(buf(), &req), 0);
  EXPECT_EQ(GetFour(buf() + 4), VB_diBackup);
  EXPECT_EQ(GetTwo(buf() + 12), 0);
  EXPECT_EQ(GetTwo(buf() + 16), 0);
  // Five characters make 10 UCS-2 bytes, so the node has offset 0, length 10 and the file system
  // offset 10, length 10: the 20 bytes above 185.
  EXPECT_EQ(GetTwo(buf() + 18), 10);
  EXPECT_EQ(GetTwo(buf() + 20), 10);
  EXPECT_EQ(GetTwo(buf() + 22), 10);
  // An empty text leaves its whole descriptor zero in this verb, unlike the restore request, where
  // it carries the offset reached so far.
  EXPECT_EQ(GetFour(buf() + 41), 0u) << "empty archive description";
  EXPECT_EQ(buf()[32], 2);
  EXPECT_EQ(GetFour(buf() + 113), 1u);
  EXPECT_EQ(GetFour(buf() + 117), 2u);
  EXPECT_EQ(length(), 185u + 20);
  EXPECT_EQ(std::vector<unsigned char>(buf() + 185, buf() + 195), ucs("NODE1"));
  EXPECT_EQ(iccuPackDiBackup(nullptr, &req), RC_PROTOCOL_ERROR);
}

TEST_F(IccuBackRestTest, RestoreRequestSwapsTheMiddleOrderWords) {
  auto req = std::make_unique<diRestoreReq_t>();
  memset(req.get(), 0, sizeof *req);
  strcpy(req->node, "N");
  const unsigned order[5] = {1, 2, 3, 4, 5};
  memcpy(req->restoreOrder, order, sizeof order);
  const unsigned char info[] = {9, 8, 7};
  req->objInfo = info;
  req->objInfoLen = sizeof info;
  ASSERT_EQ(iccuPackDiRestore(buf(), req.get()), 0);
  const unsigned want[5] = {1, 2, 4, 3, 5};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(GetFour(buf() + 54 + 4 * i), want[i]) << i;
  EXPECT_EQ(GetTwo(buf() + 16), 2) << "node";
  // Empty texts still get a descriptor pointing at the end of what precedes.
  EXPECT_EQ(GetTwo(buf() + 20), 2);
  EXPECT_EQ(GetTwo(buf() + 22), 0);
  EXPECT_EQ(GetTwo(buf() + 77), 3);
  EXPECT_EQ(memcmp(buf() + 296 + GetTwo(buf() + 75), info, 3), 0);
}

// Prepares a statistics verb whose variable area starts at 457: eight entries of 34 bytes from
// byte 185 end exactly there, 185 + 34 * 8 = 457.
class IccuStatsTest : public IccuVerbTest {
 protected:
  void SetUp() override {
    IccuVerbTest::SetUp();
    start(VB_diStatsNew, 457);
    SetFour(buf() + 15, 11);
    addText(74, 457, "running");
  }
  // Entries beyond ICCU_MINISTAT_MAX would lie in the variable area.
  void fillEntries(unsigned announced) {
    // The count is written as given while the same full set of entries is filled in, so a test can
    // announce more than the verb holds.
    SetFour(buf() + 83, announced);
    for (unsigned i = 0; i < ICCU_MINISTAT_MAX; ++i) {
      unsigned off = 185 + 34 * i;
      SetFour(buf() + off, 100 + i);
      SetFour(buf() + off + 4, 1);
      SetFour(buf() + off + 8, i);
      // Appends again on each call, so later calls lengthen the verb and point the descriptors at
      // the new text.
      addText(off + 12, 457, "fs" + std::to_string(i));
      buf()[off + 33] = static_cast<unsigned char>(i);
    }
  }
};

TEST_F(IccuStatsTest, TakesAtMostTheEntriesThatFitBeforeTheVariableArea) {
  struct Case {
    unsigned announced, listSize, want;
  };
  // The expected count is the smallest of the announced number, the list size and 8: announcing 9
  // with room for 10 gives 8, and 8 with room for 2 gives 2.
  const Case kCases[] = {{3, 10, 3}, {8, 10, 8}, {9, 10, 8}, {0xFFFFFFFF, 10, 8}, {8, 2, 2}};
  for (const Case& c : kCases) {
    fillEntries(c.announced);
    // One element more than the unpacker is told about; its marker shows a write past the list.
    std::vector<miniStatList> list(c.listSize + 1);
    list.back().number1 = 0xDEAD;
    diStatsNew_t s{};
    ASSERT_EQ(iccuUnpackDiStatsNew(buf(), &s, list.data(), c.listSize), 0);
    EXPECT_EQ(s.numMiniStat, c.want) << c.announced;
    EXPECT_EQ(s.objectsExamined, 11u);
    EXPECT_STREQ(s.statusMsg, "running");
    for (unsigned i = 0; i < c.want; ++i) {
      EXPECT_EQ(list[i].number1, 100 + i);
      EXPECT_EQ(list[i].number64, (1ull << 32) + i);
      EXPECT_EQ(list[i].text1, "fs" + std::to_string(i));
      EXPECT_EQ(list[i].flag2, i);
    }
    for (unsigned i = c.want; i < c.listSize; ++i) EXPECT_EQ(list[i].number1, 0u) << i;
    EXPECT_EQ(list.back().number1, 0xDEADu);
  }
}

TEST_F(IccuStatsTest, JournalAndAgentFieldsOnlyWhenFlagged) {
  // Byte 127 governs the text at 128 and byte 132 the number at 133; with both zero, the old file
  // system name has to survive.
  addText(128, 457, "/journaled");
  SetFour(buf() + 133, 5);
  diStatsNew_t s{};
  strcpy(s.journaledFs, "keep");
  ASSERT_EQ(iccuUnpackDiStatsNew(buf(), &s, nullptr, 0), 0);
  EXPECT_STREQ(s.journaledFs, "keep");
  EXPECT_EQ(s.VsAgntBytesSent, 0u);

  buf()[127] = 1;
  buf()[132] = 1;
  ASSERT_EQ(iccuUnpackDiStatsNew(buf(), &s, nullptr, 0), 0);
  EXPECT_STREQ(s.journaledFs, "/journaled");
  EXPECT_EQ(s.VsAgntBytesSent, 5ull << 32);

  start(VB_diBackupResp, 54);
  EXPECT_EQ(iccuUnpackDiStatsNew(buf(), &s, nullptr, 0), RC_PROTOCOL_ERROR);
  EXPECT_EQ(iccuUnpackDiStatsNew(nullptr, &s, nullptr, 0), RC_PROTOCOL_ERROR);
}

// A remote agent's names longer than the members are cut to fit each one.
TEST_F(IccuBackRestTest, BackupResponseTextsAreCutToTheirMembers) {
  struct Case {
    unsigned desc;
    size_t len;
  };
  const Case kCases[] = {{14, ICCU_FS_SIZE + 40}, {22, ICCU_LL_SIZE + 40}, {38, ICCU_TIME_SIZE + 40}};
  for (const Case& c : kCases) {
    start(VB_diBackupResp, 54);
    addText(c.desc, 54, std::string(c.len, 'x'));
    auto r = std::make_unique<diBackupResp_t>();
    // Filling with 'y' leaves no terminator behind, so the zero lengths below show that empty
    // texts are written too.
    memset(r.get(), 'y', sizeof *r);
    ASSERT_EQ(iccuUnpackDiBackupResp(buf(), r.get()), 0) << c.desc;
    EXPECT_EQ(strlen(r->fs), c.desc == 14 ? ICCU_FS_SIZE - 1 : 0u) << c.desc;
    EXPECT_EQ(strlen(r->ll), c.desc == 22 ? ICCU_LL_SIZE - 1 : 0u) << c.desc;
    EXPECT_EQ(strlen(r->reopenTime), c.desc == 38 ? ICCU_TIME_SIZE - 1 : 0u) << c.desc;
    EXPECT_EQ(r->hl[0], '\0') << c.desc;
  }
}

TEST_F(IccuBackRestTest, BeginRestoreResponseTextCountsFromByte49) {
  start(VB_diBeginRestoreResp, 50);
  // Sets the length to 49 so that addText puts the text at byte 49 with descriptor offset 0; from
  // 50 the offset would be 1.
  SetFour(buf() + ICCU_OFF_LENGTH, 49);
  addText(25, 49, "/dest");
  buf()[24] = 1;
  buf()[30] = 1;
  auto r = std::make_unique<diBeginRestoreResp_t>();
  ASSERT_EQ(iccuUnpackDiBeginRestoreResp(buf(), r.get()), 0);
  EXPECT_STREQ(r->dfltEvtLogRestDest, "/dest");
  EXPECT_EQ(r->arDelPermitted, 1);
  EXPECT_EQ(r->imageDeleteFiles, 1);
}

}  // namespace
