/*
 * Checks how local objects are matched with the server's inventory, at two levels. Some tests give
 * CompareIncr a single object, with or without its server entry, and look at the queued items, the
 * journal notices and the answer on which list to advance. Others fill w.inventory, build the tree
 * with loadTree, choose the directory with dtStrtExam and let ProcList merge the lists; the steps
 * must come in this order, as each works on the result of the one before. Tests that call
 * CompareIncr directly first put the name into the file specification, from which the queued names
 * are made.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/ba/walk/dirtree.h"
#include "common/ba/walk/incrwalk.h"
#include "common/ba/pipeline/jnlproto.h"
#include "common/filem/fmname.h"
#include "common/testsupport/incrwalkfake.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::FakeWalk;
using Item = FakeWalk::Item;

constexpr uint16_t kFile = ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY | ATTRIB_TYPE_BIT6;

class IncrMerge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    fs = fmNewFileSpec("/fs", "/d", "");
    ASSERT_NE(fs, nullptr);
    fs->bIsFSCaseSensitive = 1;
    bs = baInitDefaultSpec(fs, BACKTYPE_INCREMENTAL);
    bs.journaled = 0;
    bs.isEntireFilespace = 1;
    bs.inventoryMode = 1;
    // Both copy groups get the same frequency, so being bound to the other class does not change
    // when an object is due.
    w.defBcg.frequency = 5;
    w.otherBcg.frequency = 5;
  }
  void TearDown() override {
    // Tests that need a pattern allocate it with new[] and leave the last one here; for the others
    // the pointer is null, which delete[] accepts.
    delete[] w.bo.pattern;
    fmDeleteFileSpec(fs);
  }
  // A local list of the names, in the order given.
  S_DirEntNode* list(std::initializer_list<std::pair<const char*, uint16_t>> entries) {
    S_DirEntNode* head = nullptr;
    // Points at the link to fill next, first head and then the next field of the last node, so the
    // order is kept and an empty list gives null.
    S_DirEntNode** tail = &head;
    for (const auto& e : entries) {
      nodes.emplace_back();
      S_DirEntNode& n = nodes.back();
      // Clears next as well, which ends the list at this node until another one is linked behind
      // it.
      memset(&n, 0, sizeof n);
      snprintf(n.name, sizeof n.name, "%s", e.first);
      n.attrib = local(e.second);
      *tail = &n;
      tail = &n.next;
    }
    return head;
  }
  // Builds the local side of a pair that counts as equal to what FakeWalk::serverAttrib returns.
  // Tests make a difference by changing one field afterwards, so a new default here needs the same
  // value on the server side, or the rows marked equal would no longer be equal.
  Attrib local(uint16_t type, unsigned mc = FakeWalk::kDefaultMC) {
    Attrib a{};
    a.type = type;
    a.os = 12;
    a.client = 1;
    a.size = 1;
    a.mcNum = mc;
    a.boundClass = w.classOf(mc);
    a.dep.depType = ATTRIBDEP_VERSION_CURRENT;
    a.dep.mode = 0100644;
    return a;
  }
  FakeWalk w;
  fileSpec_t* fs = nullptr;
  backupSpec bs{};
  // Holds the nodes that list() links together. A deque leaves existing elements in place when one
  // is added at the end; a vector could move them and break the next pointers.
  std::deque<S_DirEntNode> nodes;
};

// The difference put between the two sides: kBackup makes the server's size 2 against the local 1,
// which calls for the data again, and kUpdate changes only the mode, 0600 against 0644.
enum Attrs { kEqual, kBackup, kUpdate };

// Both sides present, a copy group bound: one row per line of the decision.
TEST_F(IncrMerge, DecisionTable) {
  struct Case {
    const char* row;
    Attrs attrs;
    int daysOld;  // the frequency is 5 days
    uint8_t copyMode;
    bool matched;
    bool classDiffers;
    std::vector<Item> want;
  };
  const unsigned L = FakeWalk::kOtherMC;  // the local class when the classes differ
  const Item send{"back", BA_ITEM_FILE, "/d/x", FakeWalk::kDefaultMC};
  const Item sendL{"back", BA_ITEM_FILE, "/d/x", L};
  const Item update{"back", BA_ITEM_ATTR_UPDATE, "/d/x", FakeWalk::kDefaultMC};
  const Item updateL{"back", BA_ITEM_ATTR_UPDATE, "/d/x", L};
  const Item rebindL{"rebind", 8, "/d/x", L};
  // The frequency is tested first: at 1 day against 5 even a changed or absolute object is not
  // sent, though a differing class is still rebound. At 5 days the object is due, so reaching the
  // limit is enough. An object sent whole carries its new class along and needs no rebind, while
  // an attribute update is followed by one.
  const Case kCases[] = {
      {"within frequency: skip", kBackup, 1, 1, true, false, {}},
      {"within frequency, absolute: skip", kEqual, 1, 2, true, false, {}},
      {"within frequency, class differs: rebind", kBackup, 1, 1, true, true, {rebindL}},
      {"changed: send", kBackup, 5, 1, true, false, {send}},
      {"changed, class differs: send", kBackup, 9, 1, true, true, {sendL}},
      {"absolute: send", kEqual, 5, 2, true, false, {send}},
      {"attributes only: update", kUpdate, 5, 1, true, false, {update}},
      {"attributes only, class differs: update, rebind", kUpdate, 5, 1, true, true,
       {updateL, rebindL}},
      {"equal, class differs: rebind", kEqual, 5, 1, true, true, {rebindL}},
      {"equal: unchanged", kEqual, 5, 1, true, false, {}},
      {"not matched: unchanged", kBackup, 9, 2, false, true, {}},
  };
  ASSERT_EQ(fmSetFileName(fs, "/x"), 0);  // as the merge names the object in hand
  for (const Case& c : kCases) {
    w.items.clear();
    w.defBcg.copyMode = c.copyMode;
    w.otherBcg.copyMode = c.copyMode;
    // An unmatched row needs the flag cleared and a pattern that fails; 'q' cannot match a name
    // that begins with a slash.
    bs.isEntireFilespace = c.matched ? 1 : 0;
    delete[] w.bo.pattern;
    // The encoded '*' and the closing zero, a pattern that takes any name. It is allocated anew
    // for each row because the row may overwrite it.
    w.bo.pattern = new char[2]{'\x18', 0};
    if (!c.matched) w.bo.pattern[0] = 'q';
    Attrib loc = local(kFile, c.classDiffers ? L : FakeWalk::kDefaultMC);
    FakeWalk::ServerObj so{"/d", "/x"};
    so.daysOld = c.daysOld;
    Attrib srv = w.serverAttrib(so);
    if (c.attrs == kBackup) srv.size = 2;
    if (c.attrs == kUpdate) srv.dep.mode = 0100600;
    dsTriState_t adv = dsTriFirst;
    EXPECT_EQ(CompareIncr(&w.bo, &bs, const_cast<char*>("/x"), &loc, const_cast<char*>("/x"), &srv,
                          1, 2, &adv, 7),
              0)
        << c.row;
    // Both lists advance whatever was decided, even for a pair that is skipped or outside the
    // pattern, since both entries have been dealt with.
    EXPECT_EQ(adv, dsTriBoth) << c.row;
    EXPECT_EQ(w.items, c.want) << c.row;
  }
}

// The local object is not sent when its class has no backup copy group. Instead the server's copy
// is rebound to the default class, or to the grace class if the default has no copy group either;
// a server copy with class number 0 is left as it is.
TEST_F(IncrMerge, LocalObjectWithoutBackupCopyGroupRebindsTheServersCopy) {
  struct Case {
    const char* what;
    unsigned serverMC;
    bool defaultHasCopy;
    std::vector<Item> want;
  };
  const Case kCases[] = {
      {"to the default class", FakeWalk::kOtherMC, true,
       {{"rebind", 8, "/d/x", FakeWalk::kDefaultMC}}},
      {"to the grace class", FakeWalk::kOtherMC, false,
       {{"rebind", 8, "/d/x", FakeWalk::kGraceMC}}},
      {"server copy without class: nothing", 0, true, {}},
  };
  ASSERT_EQ(fmSetFileName(fs, "/x"), 0);
  for (const Case& c : kCases) {
    w.items.clear();
    // Making the class without a copy group the default one closes the first choice and forces the
    // grace class.
    w.defaultClass = c.defaultHasCopy ? &w.defMC : &w.noCopyMC;
    Attrib loc = local(kFile, FakeWalk::kNoCopyMC);
    FakeWalk::ServerObj so{"/d", "/x"};
    so.mcNum = c.serverMC;
    Attrib srv = w.serverAttrib(so);
    dsTriState_t adv;
    EXPECT_EQ(CompareIncr(&w.bo, &bs, const_cast<char*>("/x"), &loc, const_cast<char*>("/x"), &srv,
                          1, 2, &adv, 7),
              0)
        << c.what;
    EXPECT_EQ(w.items, c.want) << c.what;
  }
}

TEST_F(IncrMerge, NamesDifferingOnlyInCasePairUpAndAreSentAgain) {
  fs->bIsFSCaseSensitive = 0;
  w.inventory = {{"/d", "/README"}};
  w.loadTree(true);
  w.bo.dirTree != nullptr ? (void)dtStrtExam(w.bo.dirTree, "/d", 0) : (void)0;
  // Makes the pair due at once, so that the frequency cannot hide the effect of the changed
  // spelling.
  w.defBcg.frequency = 0;
  EXPECT_EQ(ProcList(&w.bo, &bs, 2, list({{"/readme", kFile}}), nullptr, 0), 0);
  EXPECT_EQ(w.itemNames(), (std::vector<std::string>{"/d/readme"}));
  // Had the two names not been paired, /README would have counted as gone and been expired.
  EXPECT_TRUE(w.itemNames("back", BA_ITEM_EXPIRE).empty());
}

// Local {a, c} against server {b, c}: a is new, b expired, c compared; b is
// reported examined by the step that meets a and by the one that meets c.
TEST_F(IncrMerge, LocalAndServerListsMerge) {
  w.inventory = {{"/d", "/b"}, {"/d", "/c"}};
  // Size 9 against the local 1. It has to be set before loadTree, which builds the tree from the
  // inventory.
  w.inventory[1].size = 9;  // c changed
  w.loadTree(true);
  ASSERT_EQ(dtStrtExam(w.bo.dirTree, "/d", 1), 1);
  EXPECT_EQ(ProcList(&w.bo, &bs, 2, list({{"/a", kFile}, {"/c", kFile}}), nullptr, 0), 0);
  // The items follow the order of the names: /a sorts before /b and has no partner, /b sorts
  // before /c and has none either, and then /c meets /c.
  EXPECT_EQ(w.items, (std::vector<Item>{{"back", BA_ITEM_FILE, "/d/a", FakeWalk::kDefaultMC},
                                         {"back", BA_ITEM_EXPIRE, "/d/b", FakeWalk::kDefaultMC},
                                         {"back", BA_ITEM_FILE, "/d/c", FakeWalk::kDefaultMC}}));
  std::vector<std::string> seen;
  for (const auto& r : w.reportsOf(BA_CB_PROCESSED)) seen.push_back(r.name);
  EXPECT_EQ(seen, (std::vector<std::string>{"/d/b", "/d/b", "/d/c"}));
}

// An entry of a kind the backup does not handle is passed over together with
// its namesake on the server, which must not meet the next local name.
TEST_F(IncrMerge, UnhandledKindKeepsItsServerNamesake) {
  w.inventory = {{"/d", "/s"}, {"/d", "/t"}};
  w.loadTree(true);
  ASSERT_EQ(dtStrtExam(w.bo.dirTree, "/d", 1), 1);
  EXPECT_EQ(ProcList(&w.bo, &bs, 2,
                     list({{"/s", ATTRIB_KIND_OTHER | ATTRIB_SUB_ORDINARY}, {"/t", kFile}}),
                     nullptr, 0),
            0);
  // If /s stayed behind on the server side, it would be compared with the local /t, sort before it
  // and be expired, although it still exists locally.
  EXPECT_TRUE(w.itemNames("back", BA_ITEM_EXPIRE).empty());
  EXPECT_TRUE(w.items.empty());  // t is unchanged
}

TEST_F(IncrMerge, ServerNameBeyondItsFieldEndsTheMerge) {
  for (size_t len : {size_t{257}, size_t{258}}) {
    w.items.clear();
    // The length includes the leading slash, so 257 stands for the slash and 256 letters.
    const std::string name = "/" + std::string(len - 1, 'n');
    w.inventory = {{"/d", name}};
    w.loadTree(true);
    ASSERT_EQ(dtStrtExam(w.bo.dirTree, "/d", 1), 1);
    // With no local entries the server's name can only be expired. The longer one makes ProcList
    // return an error before anything is queued for it.
    EXPECT_EQ(ProcList(&w.bo, &bs, 2, nullptr, nullptr, 0), len == 257 ? 0 : RC_SESSION_FAILURE)
        << len;
    EXPECT_EQ(w.items.size(), len == 257 ? 1u : 0u) << len;  // the expiry, when it fits
  }
}

// Audit lines: an object passed over as unreadable at BASIC and FULL, an
// unchanged object at FULL only.
TEST_F(IncrMerge, AuditLinesFollowTheLevel) {
  struct Case {
    int level;
    std::vector<std::string> want;
  } kCases[] = {
      {0, {}},
      {1, {"1659 /d/s"}},
      {4, {"1659 /d/s", "1661 /d/t"}},
  };
  for (const Case& c : kCases) {
    w.audit.clear();
    w.auditLevel = c.level;
    w.inventory = {{"/d", "/t"}};
    w.loadTree(true);
    ASSERT_EQ(dtStrtExam(w.bo.dirTree, "/d", 1), 1);
    EXPECT_EQ(ProcList(&w.bo, &bs, 2,
                       list({{"/s", ATTRIB_KIND_OTHER | ATTRIB_SUB_ORDINARY}, {"/t", kFile}}),
                       nullptr, 0),
              0);
    // The level changes nothing but the audit lines; the merge itself queues no item at any level.
    EXPECT_TRUE(w.items.empty());
    EXPECT_EQ(w.audit, c.want) << c.level;
  }
}

// An object not yet due on a journaled file space stays in the journal; a
// notice that fails ends the use of the journal for the file space.
TEST_F(IncrMerge, ObjectNotYetDueStaysInTheJournal) {
  int conn = 0;  // stands for the journal connection
  w.bo.jnlComm = reinterpret_cast<Comm_p*>(&conn);
  ASSERT_EQ(fmSetFileName(fs, "/x"), 0);
  struct Case {
    const char* what;
    int journal, entire, noticeRc;
    Attrs attrs;
    size_t wantNotices;
    int wantJournalAfter;
  } kCases[] = {
      {"equal, whole file space", 1, 1, 0, kEqual, 1, 1}, {"notice fails", 1, 1, 113, kEqual, 1, 0},
      {"changed: not kept", 1, 1, 0, kBackup, 0, 1},      {"not journaled", 0, 1, 0, kEqual, 0, 0},
      {"part of the file space", 1, 0, 0, kEqual, 0, 1},
  };
  // In each row the object is 1 day old against a frequency of 5, so nothing is queued, not even
  // for the changed one. A notice takes three things together: a journaled object, the entire file
  // space and equal attributes.
  for (const Case& c : kCases) {
    w.notices.clear();
    w.noticeRc = c.noticeRc;
    // Set again for each row, because the row with the failing notice leaves it at 0.
    fs->isJournalObj = c.journal;
    bs.isEntireFilespace = c.entire;
    delete[] w.bo.pattern;
    w.bo.pattern = new char[2]{'\x18', 0};
    Attrib loc = local(kFile);
    loc.dep.mtime = 1790000123;
    FakeWalk::ServerObj so{"/d", "/x"};
    so.daysOld = 1;  // the frequency is 5 days
    so.mtime = 1790000123;
    Attrib srv = w.serverAttrib(so);
    if (c.attrs == kBackup) srv.size = 2;
    dsTriState_t adv;
    EXPECT_EQ(CompareIncr(&w.bo, &bs, const_cast<char*>("/x"), &loc, const_cast<char*>("/x"), &srv,
                          1, 2, &adv, 7),
              0)
        << c.what;
    EXPECT_TRUE(w.items.empty()) << c.what;
    ASSERT_EQ(w.notices.size(), c.wantNotices) << c.what;
    if (c.wantNotices == 1) {
      EXPECT_EQ(w.notices[0].object, "/fs/d/x") << c.what;
      // The notice carries the object's own modification time.
      EXPECT_EQ(w.notices[0].time, 1790000123L) << c.what;
      EXPECT_EQ(w.notices[0].flag, addJournalEntry) << c.what;
    }
    EXPECT_EQ(fs->isJournalObj, c.wantJournalAfter) << c.what;
  }
  // The fake outlives this function while conn does not, so the pointer is taken back before the
  // address becomes invalid.
  w.bo.jnlComm = nullptr;
}

// A journal-based run compares nothing with the server: an entry the journal
// marked as changed in its attributes only goes as an attribute update, even
// outside the request's pattern; an unmarked one is sent whole.
TEST_F(IncrMerge, JournalAttributeChangeSendsAnAttributeUpdate) {
  bs.journaled = 1;
  ASSERT_EQ(fmSetFileName(fs, "/x"), 0);
  struct Case {
    const char* what;
    int attribOnly;
    bool matched;
    std::vector<Item> want;
  } kCases[] = {
      {"attributes only", 1, true, {{"back", BA_ITEM_ATTR_UPDATE, "/d/x", FakeWalk::kDefaultMC}}},
      {"attributes only, outside the pattern", 1, false,
       {{"back", BA_ITEM_ATTR_UPDATE, "/d/x", FakeWalk::kDefaultMC}}},
      {"created or changed", 0, true, {{"back", BA_ITEM_FILE, "/d/x", FakeWalk::kDefaultMC}}},
  };
  for (const Case& c : kCases) {
    w.items.clear();
    fs->isJournalObj = 1;
    fs->isAttribChangeObj = c.attribOnly;
    // With the flag cleared, the pattern alone decides whether the row is matched.
    bs.isEntireFilespace = 0;
    delete[] w.bo.pattern;
    w.bo.pattern = new char[2]{c.matched ? '\x18' : 'q', 0};
    Attrib loc = local(kFile);
    dsTriState_t adv = dsTriFirst;
    EXPECT_EQ(CompareIncr(&w.bo, &bs, const_cast<char*>("/x"), &loc, nullptr, nullptr, 1, 2, &adv,
                          0),
              0)
        << c.what;
    // There is no server entry to step over, so only the second list, the local one, advances.
    EXPECT_EQ(adv, dsTriSecond) << c.what;
    EXPECT_EQ(w.items, c.want) << c.what;
  }
}

// An object of long-name kind 4 is sent under its alternate name.
TEST_F(IncrMerge, LongNameKindFourIsSentUnderItsAlternateName) {
  ASSERT_EQ(fmSetFileName(fs, "/x"), 0);
  ASSERT_EQ(fmSetAltPathName(fs, "/D~1"), 0);
  ASSERT_EQ(fmSetAltFileName(fs, "/X~1"), 0);
  // The alternate names are present in both rounds, which shows that having them is not enough:
  // with 0 the object still goes as /d/x.
  for (uint32_t info : {0u, 4u}) {
    w.items.clear();
    fs->longNameInfo = info;
    Attrib loc = local(kFile);
    FakeWalk::ServerObj so{"/d", "/x"};
    // Nine days against a frequency of 5, together with the changed size below, makes sure that
    // the object is sent in both rounds.
    so.daysOld = 9;
    Attrib srv = w.serverAttrib(so);
    srv.size = 2;
    dsTriState_t adv;
    EXPECT_EQ(CompareIncr(&w.bo, &bs, const_cast<char*>("/x"), &loc, const_cast<char*>("/x"), &srv,
                          1, 2, &adv, 7),
              0);
    ASSERT_EQ(w.items.size(), 1u) << info;
    EXPECT_EQ(w.items[0].name, info == 4 ? "/D~1/X~1" : "/d/x") << info;
  }
  // The request's own specification keeps its names.
  EXPECT_STREQ(fs->hl, "/d");
  EXPECT_STREQ(fs->ll, "/x");
}

// In mode 1 the contents are found in the loaded tree and the server is not asked; in mode 2 one
// query brings all three files. In both modes the directory itself is expired last, after
// everything in it.
TEST_F(IncrMerge, ServerOnlyDirectoryExpiresItsContentsFirst) {
  struct Case {
    uint8_t mode;
    int queries;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 1}}) {
    w.items.clear();
    w.dirListQueries = 0;
    bs.inventoryMode = c.mode;
    FakeWalk::ServerObj gone{"/d", "/gone"};
    gone.isDir = true;
    w.inventory = {gone, {"/d/gone", "/f1"}, {"/d/gone", "/f2"}, {"/d/gone", "/f3"}};
    // The argument has to agree with inventoryMode, since only mode 1 expects to find the contents
    // of /d/gone in the tree.
    w.loadTree(c.mode == 1);
    ASSERT_EQ(dtStrtExam(w.bo.dirTree, "/d", 1), 1);
    EXPECT_EQ(ProcList(&w.bo, &bs, 1, nullptr, nullptr, 0), 0);
    EXPECT_EQ(w.itemNames("back", BA_ITEM_EXPIRE),
              (std::vector<std::string>{"/d/gone/f1", "/d/gone/f2", "/d/gone/f3", "/d/gone"}))
        << int(c.mode);
    EXPECT_EQ(w.dirListQueries, c.queries) << int(c.mode);
  }
}

}  // namespace
