/*
 * Calls ComparePartIncr, CompareSel and IsMatch directly, one local object at a time and with no
 * server entry beside it, and checks what they queue or report. The fixture holds a fake walk,
 * whose request block w.bo goes into each call, and a backup spec built from one file
 * specification. The fake collects queued items, reports and a failure count, and the tests read
 * these after the call. The lists grow from call to call, so the table tests clear w.items before
 * each row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/walk/incrwalk.h"
#include "common/filem/fmname.h"
#include "common/string/strutils.h"
#include "common/testsupport/incrwalkfake.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::FakeWalk;

class IncrCmp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    fs = fmNewFileSpec("/fs", "/d", "/x");
    ASSERT_NE(fs, nullptr);
    fs->bIsFSCaseSensitive = 1;
    bs = baInitDefaultSpec(fs, BACKTYPE_SELECTIVE);
    // Takes in /x and whatever begins with it, so /x and /x1 are inside the request while /y and
    // /other are outside.
    setPattern("/x*");
  }
  void TearDown() override {
    // The pattern comes from new[] in setPattern and belongs to the fixture, so a test that
    // replaces it must use new[] too.
    delete[] w.bo.pattern;
    fmDeleteFileSpec(fs);
  }
  // The drivers hand the pattern with '*' and '?' encoded.
  void setPattern(const std::string& p) {
    // Frees the earlier pattern first, because SetUp has already set one when a test calls this
    // again.
    delete[] w.bo.pattern;
    w.bo.pattern = new char[p.size() + 1];
    // Runs up to and including p.size(), so the closing zero is copied as well: "/x*" becomes the
    // four bytes '/', 'x', 0x18 and 0.
    for (size_t i = 0; i <= p.size(); ++i)
      w.bo.pattern[i] = p[i] == '*' ? 0x18 : p[i] == '?' ? 0x19 : p[i];
  }
  // Sets the class number and the bound class to the same default class; a test that needs an
  // object without a copy group replaces boundClass afterwards.
  Attrib attr(uint16_t type, uint32_t mtime = 0) {
    Attrib a{};
    a.type = type;
    a.mcNum = FakeWalk::kDefaultMC;
    a.boundClass = &w.defMC;
    a.dep.mtime = mtime;
    return a;
  }
  FakeWalk w;
  fileSpec_t* fs = nullptr;
  backupSpec bs{};
};

constexpr uint16_t kFile = ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY | ATTRIB_TYPE_BIT6;

TEST_F(IncrCmp, ByDateSendsOnlyWhatChangedAfterTheReference) {
  bs.backType = BACKTYPE_INCR_BY_DATE;
  bs.isEntireFilespace = 1;
  const uint32_t ref = 1790000000;
  nfDate since{};
  Attrib at = attr(kFile, ref);
  // Derives the reference from an attribute with mtime ref instead of writing the date out, so a
  // row's mtime can be compared with it to the second.
  ASSERT_EQ(fioAttrToNfdate(&at, &since, FIO_DATE_MTIME, 0), 0);
  struct Case {
    uint32_t mtime;
    uint8_t copyMode;
    bool sent;
  };
  const Case kCases[] = {
      {ref, 1, false},      // modified exactly at the reference
      {ref + 1, 1, true},   // one second later
      {ref - 3600, 1, false},
      {ref - 3600, BA_COPYMODE_ABSOLUTE, true},  // absolute: whatever the date
  };
  for (const Case& c : kCases) {
    w.items.clear();
    // The copy mode belongs to the copy group in the fake, not to the object, so it has to be set
    // again for each row.
    w.defBcg.copyMode = c.copyMode;
    Attrib a = attr(kFile, c.mtime);
    // Starts at a value other than the expected one, which shows that the call itself stored the
    // answer.
    dsTriState_t adv = dsTriFirst;
    EXPECT_EQ(ComparePartIncr(&w.bo, &bs, const_cast<char*>("/x"), &a, nullptr, nullptr, 1, 2,
                              &since, &adv),
              0);
    EXPECT_EQ(adv, dsTriSecond);
    EXPECT_EQ(w.items.size(), c.sent ? 1u : 0u) << c.mtime << " mode " << int(c.copyMode);
  }
}

// All the objects have mtime 2000000000 against a zeroed reference, so the date does not hold them
// back: the pattern, the missing copy group or the ACL error has to decide.
TEST_F(IncrCmp, ByDateLeavesUnmatchedAndUnboundObjectsAndReportsUnreadable) {
  bs.backType = BACKTYPE_INCR_BY_DATE;
  nfDate since{};
  Attrib outside = attr(kFile, 2000000000);
  Attrib unbound = attr(kFile, 2000000000);
  // Only the bound class changes. mcNum still holds the default class number, so it is boundClass
  // that keeps the object from being sent.
  unbound.boundClass = &w.noCopyMC;
  Attrib acl = attr(kFile | ATTRIB_TYPE_ACL_FAILED, 2000000000);
  dsTriState_t adv;
  EXPECT_EQ(ComparePartIncr(&w.bo, &bs, const_cast<char*>("/y"), &outside, nullptr, nullptr, 1, 2,
                            &since, &adv), 0);
  EXPECT_EQ(ComparePartIncr(&w.bo, &bs, const_cast<char*>("/x"), &unbound, nullptr, nullptr, 1, 2,
                            &since, &adv), 0);
  EXPECT_TRUE(w.items.empty());
  // The call returns 0 although the object cannot be read; the failure shows only in the report
  // and in failCount.
  EXPECT_EQ(ComparePartIncr(&w.bo, &bs, const_cast<char*>("/x"), &acl, nullptr, nullptr, 1, 2,
                            &since, &adv), 0);
  ASSERT_EQ(w.reportsOf(BA_CB_FAILED).size(), 1u);
  EXPECT_EQ(w.reportsOf(BA_CB_FAILED)[0].rc, RC_ACL_READ_FAILED);
  // A count of exactly 1 also shows that the unmatched and the unbound object were not counted as
  // failures.
  EXPECT_EQ(w.failCount, 1);
}

TEST_F(IncrCmp, SelectiveAndArchiveKinds) {
  struct Case {
    dsBackType_t type;
    uint16_t kindWord;
    const char* op;
    int kind;  // -1: nothing queued
  };
  const Case kCases[] = {
      {BACKTYPE_SELECTIVE, kFile, "back", BA_ITEM_FILE},
      {BACKTYPE_SELECTIVE, ATTRIB_KIND_SPECIAL | ATTRIB_SUB_ORDINARY, "back", BA_ITEM_FILE},
      {BACKTYPE_SELECTIVE, ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY, "back", BA_ITEM_DIR},
      {BACKTYPE_SELECTIVE, ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK, "back", BA_ITEM_LINK},
      {BACKTYPE_SELECTIVE, ATTRIB_KIND_FILE | BA_SUB_OTHER_KIND, "back", BA_ITEM_OTHER_KIND},
      {BACKTYPE_SELECTIVE, ATTRIB_KIND_DIR | ATTRIB_SUB_MOUNTPOINT, "", -1},  // only traced
      {BACKTYPE_SELECTIVE, ATTRIB_KIND_DIR | ATTRIB_SUB_OTHER_FS, "", -1},
      {BACKTYPE_SELECTIVE, ATTRIB_KIND_OTHER | ATTRIB_SUB_ORDINARY, "", -1},
      {BACKTYPE_ARCHIVE, kFile, "arch", BA_ITEM_ARCH_FILE},
      {BACKTYPE_ARCHIVE, ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY, "arch", BA_ITEM_ARCH_DIR},
      {BACKTYPE_ARCHIVE, ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK, "arch", BA_ITEM_ARCH_LINK},
  };
  for (const Case& c : kCases) {
    w.items.clear();
    bs.backType = c.type;
    // Reset for each row, so that the count afterwards is 1 for a queued object and 0 for one
    // passed over.
    bs.processed = 0;
    Attrib a = attr(c.kindWord);
    dsTriState_t adv = dsTriFirst;
    EXPECT_EQ(CompareSel(&w.bo, &bs, const_cast<char*>("/x"), &a, nullptr, nullptr, 1, 2, nullptr,
                         &adv), 0);
    EXPECT_EQ(adv, dsTriSecond);
    // Kinds that are passed over still return 0 and set adv to dsTriSecond, so the caller moves on
    // as it does after a queued object.
    if (c.kind < 0) {
      EXPECT_TRUE(w.items.empty()) << std::hex << c.kindWord;
      EXPECT_EQ(bs.processed, 0);
    } else {
      ASSERT_EQ(w.items.size(), 1u) << std::hex << c.kindWord;
      EXPECT_EQ(w.items[0].op, c.op);
      EXPECT_EQ(w.items[0].kind, c.kind) << std::hex << c.kindWord;
      EXPECT_EQ(bs.processed, 1);
    }
  }
}

// An archive that deletes what it archived queues the deleting kinds; a
// directory is archived alike either way.
TEST_F(IncrCmp, ArchiveAndDeleteUsesTheDeletingKinds) {
  struct Case {
    int deleteFiles;
    uint16_t kindWord;
    int kind;
  };
  const Case kCases[] = {
      {1, kFile, BA_ITEM_ARCH_FILE_DEL},
      {1, ATTRIB_KIND_SPECIAL | ATTRIB_SUB_ORDINARY, BA_ITEM_ARCH_FILE_DEL},
      {1, ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK, BA_ITEM_ARCH_LINK_DEL},
      {1, ATTRIB_KIND_FILE | BA_SUB_OTHER_KIND, BA_ITEM_ARCH_FILE_DEL},
      {1, ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY, BA_ITEM_ARCH_DIR},
      {0, kFile, BA_ITEM_ARCH_FILE},
      {0, ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK, BA_ITEM_ARCH_LINK},
  };
  bs.backType = BACKTYPE_ARCHIVE;
  for (const Case& c : kCases) {
    w.items.clear();
    w.deleteFiles = c.deleteFiles;
    Attrib a = attr(c.kindWord);
    dsTriState_t adv = dsTriFirst;
    EXPECT_EQ(
        CompareSel(&w.bo, &bs, const_cast<char*>("/x"), &a, nullptr, nullptr, 1, 2, nullptr, &adv),
        0);
    // One item for each object, also when it is to be deleted: the deletion is carried by the item
    // kind and not by a second item.
    ASSERT_EQ(w.items.size(), 1u) << std::hex << c.kindWord;
    EXPECT_EQ(w.items[0].op, "arch");
    EXPECT_EQ(w.items[0].kind, c.kind) << c.deleteFiles << " " << std::hex << c.kindWord;
  }
}

// An object outside the pattern is not part of the request: an unreadable
// one must neither end the merge nor be reported failed.
TEST_F(IncrCmp, SelectiveLeavesAnUnreadableObjectOutsideThePatternAlone) {
  Attrib a = attr(kFile | ATTRIB_TYPE_NAME_TOO_LONG);
  dsTriState_t adv;
  EXPECT_EQ(CompareSel(&w.bo, &bs, const_cast<char*>("/other"), &a, nullptr, nullptr, 1, 2,
                       nullptr, &adv), 0);
  // Checks the whole list, not just the failures, so a report of another code would also fail
  // here.
  EXPECT_TRUE(w.reports.empty());
  EXPECT_EQ(w.failCount, 0);
  // Inside the pattern it is reported and counted, and the merge goes on.
  EXPECT_EQ(CompareSel(&w.bo, &bs, const_cast<char*>("/x1"), &a, nullptr, nullptr, 1, 2, nullptr,
                       &adv), 0);
  ASSERT_EQ(w.reportsOf(BA_CB_FAILED).size(), 1u);
  EXPECT_EQ(w.reportsOf(BA_CB_FAILED)[0].rc, RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(w.failCount, 1);
  EXPECT_TRUE(w.items.empty());
}

TEST_F(IncrCmp, PatternMatchFollowsTheFileSpacesCase) {
  // The '?' needs exactly one character and '*' takes the rest: in /ABcd they take c and d, while
  // /AB leaves nothing for '?' and does not match. With a last argument of 0, /abcd is compared as
  // /ABCD.
  setPattern("/AB?*");
  EXPECT_NE(IsMatch(&w.bo, "/ABcd", 1), 0);
  EXPECT_EQ(IsMatch(&w.bo, "/abcd", 1), 0);
  EXPECT_NE(IsMatch(&w.bo, "/abcd", 0), 0);  // upper-cased first
  EXPECT_EQ(IsMatch(&w.bo, "/AB", 1), 0);
}

}  // namespace
