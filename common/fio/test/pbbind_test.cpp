/*
 * Tests how files and directories are bound to a management class and how include-exclude
 * statements shape the result. A test first calls statements(), which rebuilds the statement list
 * and loads a policy set into pol, then binds a zeroed Attrib and reads back its state, class,
 * class number and copy group number. Later tests ask whether a bound object counts as excluded
 * and which statement decided. The operation code passed to the calls matters throughout: 0
 * selects backup groups and 3 archive groups.
 */
#include "common/fio/pbbind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/pol/policy.h"
#include "common/pol/test/policyfixture.h"
#include "common/testsupport/policyfake.h"
#include "common/unx/testflagrec.h"

using namespace testsupport;

namespace {

// DEFAULT is STD; GOLD and STD have both groups, SILVER and BIGCLASS only a
// backup group, NOBACKUP only an archive group.
Bytes policySet() {
  // Group numbers are ten times the class number plus 1 for backup or 2 for archive, so an
  // expected cgNum shows both class and kind: 22 is GOLD's archive group. GOLD's 60 is the largest
  // second value given to a backup group, which is why directories bind to it.
  return psCat({psHeader("STD", 1), psClass("STD", 1, {psBcg(11, 30), psAcg(12, 5)}),
                psClass("GOLD", 2, {psBcg(21, 60), psAcg(22, 5)}),
                psClass("SILVER", 3, {psBcg(31, 10)}), psClass("BIGCLASS", 4, {psBcg(41, 10)}),
                psClass("NOBACKUP", 5, {psAcg(52, 10)})});
}

struct BindTest : ietest::PolicyFixture {
  overRideMC arch{};

  // A fresh list of the statements (the last one given is the newest) and
  // the set loaded over it.
  void statements(const std::vector<std::string>& texts, Bytes set = policySet()) {
    // Without the reset, statements from an earlier case in the same test would stay in the list
    // and could decide the next one.
    ie()->ResetIncludeExcludeList();
    // A failed ASSERT leaves only this helper, so the set is then not loaded and the calling test
    // still runs on.
    for (const std::string& t : texts) ASSERT_EQ(stmt(t), 0) << t;
    r.areas = {set};
    ASSERT_EQ(pol->psqSendQuery(pol, r.session(), nullptr), 0);
  }
  static Attrib attrib(uint64_t size = 10, uint16_t type = ATTRIB_KIND_FILE) {
    Attrib a;
    // Zeroing gives a null boundClass and empty stateFlags, which the comparison of the whole flag
    // word in SourceBitsFollowTheDecidingStatement relies on.
    memset(&a, 0, sizeof a);
    a.size = size;
    a.type = type;
    return a;
  }
  // A missing class becomes "(none)", so it shows as a failed comparison and not as a null
  // dereference.
  static std::string name(const Attrib& a) { return a.boundClass ? a.boundClass->name : "(none)"; }
};

TEST_F(BindTest, FileBindingWritesStateClassAndNumbers) {
  // The newest matching statement wins, but symbolic-link statements are consulted before the
  // ordinary ones: for a link, the older EXCLUDE.ATTRIBUTE.SYMLINK beats the newer INCLUDE, while
  // a plain file at the same path gets GOLD.
  struct Case {
    const char* what;
    std::vector<std::string> stmts;
    cliFuncState_t op;
    const char* file;
    uint16_t type;
    // 0 is excluded, 1 included by a statement, 2 no statement decided.
    unsigned state;
    const char* mc;
    // An object excluded from backup keeps both numbers, but one excluded from archive still gets
    // them, here 1 and 12. Space management writes the class number alone, so cgNum stays 88.
    uint32_t mcNum, cgNum;  // 77 and 88: left as they were
  } cases[] = {
      {"EXCLUDE does not concern archive",
       {"EXCLUDE /data/*"},
       3,
       "/data/x",
       ATTRIB_KIND_FILE,
       2,
       "DEFAULT",
       1,
       12},
      {"EXCLUDE.ARCHIVE does",
       {"EXCLUDE.ARCHIVE /data/*"},
       3,
       "/data/x",
       ATTRIB_KIND_FILE,
       0,
       "DEFAULT",
       1,
       12},
      {"EXCLUDE.BACKUP under 0",
       {"EXCLUDE.BACKUP /data/*"},
       0,
       "/data/x",
       ATTRIB_KIND_FILE,
       0,
       "DEFAULT",
       77,
       88},
      {"EXCLUDE.BACKUP under 1",
       {"EXCLUDE.BACKUP /data/*"},
       1,
       "/data/x",
       ATTRIB_KIND_FILE,
       0,
       "DEFAULT",
       77,
       88},
      {"EXCLUDE.BACKUP not under 2",
       {"EXCLUDE.BACKUP /data/*"},
       2,
       "/data/x",
       ATTRIB_KIND_FILE,
       2,
       "DEFAULT",
       1,
       11},
      {"INCLUDE with a class, archive",
       {"INCLUDE /data/* gold"},
       3,
       "/data/x",
       ATTRIB_KIND_FILE,
       1,
       "GOLD",
       2,
       22},
      {"INCLUDE with a class, backup",
       {"INCLUDE /data/* gold"},
       0,
       "/data/x",
       ATTRIB_KIND_FILE,
       1,
       "GOLD",
       2,
       21},
      {"no statement decides",
       {"INCLUDE /other/* gold"},
       0,
       "/data/x",
       ATTRIB_KIND_FILE,
       2,
       "DEFAULT",
       1,
       11},
      {"excluded keeps its numbers",
       {"EXCLUDE /data/*"},
       0,
       "/data/x",
       ATTRIB_KIND_FILE,
       0,
       "DEFAULT",
       77,
       88},
      {"symbolic-link statements first",
       {"EXCLUDE.ATTRIBUTE.SYMLINK /l/*", "INCLUDE /l/* gold"},
       0,
       "/l/x",
       ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK,
       0,
       "DEFAULT",
       77,
       88},
      {"not a link: the include decides",
       {"EXCLUDE.ATTRIBUTE.SYMLINK /l/*", "INCLUDE /l/* gold"},
       0,
       "/l/x",
       ATTRIB_KIND_FILE,
       1,
       "GOLD",
       2,
       21},
      {"group member", {"EXCLUDE /g/*"}, 23, "/g/x", ATTRIB_KIND_FILE, 2, "DEFAULT", 1, 11},
      {"newest statement first",
       {"EXCLUDE /data/*", "INCLUDE /data/* silver"},
       0,
       "/data/x",
       ATTRIB_KIND_FILE,
       1,
       "SILVER",
       3,
       31},
      {"space management: class number only",
       {"INCLUDE /data/* gold"},
       7,
       "/data/x",
       ATTRIB_KIND_FILE,
       1,
       "GOLD",
       2,
       88},
      {"EXCLUDE.SPACEMGMT under space management",
       {"EXCLUDE.SPACEMGMT /data/*"},
       7,
       "/data/x",
       ATTRIB_KIND_FILE,
       0,
       "DEFAULT",
       77,
       88},
      {"EXCLUDE.SPACEMGMT not under backup",
       {"EXCLUDE.SPACEMGMT /data/*"},
       0,
       "/data/x",
       ATTRIB_KIND_FILE,
       2,
       "DEFAULT",
       1,
       11},
  };
  for (const Case& c : cases) {
    statements(c.stmts);
    Attrib a = attrib(10, c.type);
    a.mcNum = 77;
    a.cgNum = 88;
    // The bind call takes a mutable char pointer, so each case works on its own writable copy of
    // the path.
    std::string file = c.file;
    pbFileBind(pol, &file[0], &a, c.op, PB_OBJ_FILE);
    EXPECT_EQ(pbGetState(&a), c.state) << c.what;
    EXPECT_EQ(name(a), c.mc) << c.what;
    EXPECT_EQ(a.mcNum, c.mcNum) << c.what;
    EXPECT_EQ(a.cgNum, c.cgNum) << c.what;
  }
}

TEST_F(BindTest, SourceBitsFollowTheDecidingStatement) {
  ie()->setSourceCode(IE_SRC_FIRST_FILE + 1);  // as if read from the second file
  statements({"EXCLUDE /data/*"});
  // Changing the code before the bind proves that the source is recorded with the statement when
  // it is added, not looked up at bind time.
  ie()->setSourceCode(IE_SRC_OPTFILE);
  std::string file = "/data/x";
  Attrib a = attrib();
  pbFileBind(pol, &file[0], &a, 0, PB_OBJ_FILE);
  // The source sits from bit 27 upwards, above the state, which starts at bit 24.
  EXPECT_EQ(a.stateFlags & ATTRIB_STATE_SOURCE_MASK, 5u << 27);
  EXPECT_EQ(pbGetState(&a), PB_STATE_EXCLUDED);

  std::string other = "/other/x";
  Attrib b = attrib();
  pbFileBind(pol, &other[0], &b, 0, PB_OBJ_FILE);
  EXPECT_EQ(b.stateFlags, 2u << 24);  // state 2, source bits 0
}

TEST_F(BindTest, SizeTestFlagExcludesLargeObjects) {
  statements({"INCLUDE /data/* gold"});
  // The flag is global. It is restored straight after the two binds so that the changed limit
  // cannot reach other tests.
  TestFlag saved = TEST_EXCLUDESIZE;
  TEST_EXCLUDESIZE.set = 1;
  TEST_EXCLUDESIZE.value = 1;  // objects above 1 MiB
  std::string file = "/data/x";
  // The small object is exactly 1 MiB, the limit itself, and must stay included: only sizes above
  // the limit are excluded. The big one loses GOLD as well, although the INCLUDE matches it.
  Attrib big = attrib(2u << 20), small = attrib(1u << 20);
  pbFileBind(pol, &file[0], &big, 0, PB_OBJ_FILE);
  pbFileBind(pol, &file[0], &small, 0, PB_OBJ_FILE);
  TEST_EXCLUDESIZE = saved;
  EXPECT_EQ(pbGetState(&big), PB_STATE_EXCLUDED);
  EXPECT_EQ(name(big), "DEFAULT");
  EXPECT_EQ(pbGetState(&small), PB_STATE_INCLUDED);
  EXPECT_EQ(name(small), "GOLD");
}

TEST_F(BindTest, ArchiveCommandClassWins) {
  statements({"INCLUDE /data/* gold", "EXCLUDE.ARCHIVE /data/skip"});
  // The lower-case name must still find the class NOBACKUP.
  strcpy(arch.name, "nobackup");
  pol->psqSetOverRideMC(pol, PSQ_OVR_ARCHMC, &arch);
  r.areas = {policySet()};
  ASSERT_EQ(pol->psqSendQuery(pol, r.session(), nullptr), 0);
  // The first path would otherwise get GOLD from the INCLUDE, and the second matches the
  // EXCLUDE.ARCHIVE. Both must end with the override's class 5 and archive group 52.
  for (const char* f : {"/data/x", "/data/skip"}) {
    std::string file = f;
    Attrib a = attrib();
    pbFileBind(pol, &file[0], &a, 3, PB_OBJ_FILE);
    EXPECT_EQ(name(a), "NOBACKUP") << f;
    EXPECT_EQ(a.mcNum, 5u) << f;
    EXPECT_EQ(a.cgNum, 52u) << f;
  }
  pol->psqSetOverRideMC(pol, PSQ_OVR_ARCHMC, nullptr);
}

TEST_F(BindTest, SizeStatementRebindsWhenItsClassHasTheGroup) {
  // The ull suffix is needed because 2 << 30 does not fit a 32-bit int. The size is twice the
  // statement's 1G.
  const uint64_t twoGiB = 2ull << 30;
  statements({"INCLUDE.SIZE /big/* bigclass SIZE=1G"});
  std::string file = "/big/f";
  Attrib a = attrib(twoGiB);
  pbFileBind(pol, &file[0], &a, 0, PB_OBJ_FILE);
  EXPECT_EQ(name(a), "BIGCLASS");
  EXPECT_EQ(a.mcNum, 4u);
  EXPECT_EQ(a.cgNum, 41u);
  // The size statement changes the class and numbers but does not count as an include, so the
  // state remains the default one.
  EXPECT_EQ(pbGetState(&a), PB_STATE_DEFAULT);

  Attrib small = attrib(1000);
  pbFileBind(pol, &file[0], &small, 0, PB_OBJ_FILE);
  EXPECT_EQ(name(small), "DEFAULT");

  // NOBACKUP has no backup group, so a backup cannot be rebound to it: the file keeps DEFAULT with
  // group 11 and a warning is logged.
  statements({"INCLUDE.SIZE /big/* nobackup SIZE=1G"});
  Attrib b = attrib(twoGiB);
  pbFileBind(pol, &file[0], &b, 0, PB_OBJ_FILE);
  EXPECT_EQ(name(b), "DEFAULT");
  EXPECT_EQ(b.cgNum, 11u);
  EXPECT_NE(log->text().find("QBS7500W"), std::string::npos) << log->text();
}

TEST_F(BindTest, DirectoryBinding) {
  statements({"EXCLUDE.DIR /a"});
  Attrib d = attrib(0, ATTRIB_KIND_DIR);
  // This call gets no name, so the EXCLUDE.DIR statement cannot apply and the state stays at its
  // default.
  pbDirBind(pol, &d, 0);
  EXPECT_EQ(name(d), "GOLD");  // the greatest retain-only-version
  EXPECT_EQ(d.cgNum, 21u);
  EXPECT_EQ(pbGetState(&d), PB_STATE_DEFAULT);

  struct Case {
    const char* dir;
    unsigned state;
  } cases[] = {{"/a", PB_STATE_EXCLUDED}, {"/a/b", PB_STATE_DIR_NOT_EXCLUDED}, {"/b", 3}};
  // EXCLUDE.DIR /a marks /a itself but not /a/b, and even the excluded directory is still bound to
  // GOLD.
  for (const Case& c : cases) {
    std::string dir = c.dir;
    Attrib a = attrib(0, ATTRIB_KIND_DIR);
    pbDirBindWithName(pol, &dir[0], &a, 0, PB_OBJ_FILE);
    EXPECT_EQ(pbGetState(&a), c.state) << c.dir;
    EXPECT_EQ(name(a), "GOLD") << c.dir;
  }

  // No class with a backup group: the directory counts as excluded.
  statements({}, psCat({psHeader("NOBACKUP"), psClass("NOBACKUP", 5, {psAcg(52, 10)})}));
  Attrib e = attrib(0, ATTRIB_KIND_DIR);
  // The 9 shows that a failed directory bind clears the class number, unlike an excluded file,
  // which keeps its old one.
  e.mcNum = 9;
  pbDirBind(pol, &e, 0);
  EXPECT_EQ(e.boundClass, nullptr);
  EXPECT_EQ(e.mcNum, 0u);
  EXPECT_EQ(pbGetState(&e), PB_STATE_EXCLUDED);
  EXPECT_TRUE(pbIsConsideredExcluded(&e, 0));
}

TEST_F(BindTest, ConsideredExcluded) {
  // An object counts as excluded by its state or because its class lacks the group the operation
  // needs. NOBACKUP therefore gives true for 0 and false for 3, and SILVER the reverse.
  statements({"INCLUDE /nb/* nobackup", "INCLUDE /sv/* silver", "EXCLUDE /ex/*"});
  struct Case {
    const char* file;
    cliFuncState_t op;
    bool want;
  } cases[] = {
      {"/nb/x", 0, true},  {"/nb/x", 3, false}, {"/sv/x", 3, true},
      {"/sv/x", 0, false}, {"/ex/x", 0, true},  {"/plain", 0, false},
  };
  for (const Case& c : cases) {
    std::string file = c.file;
    Attrib a = attrib();
    pbFileBind(pol, &file[0], &a, c.op, PB_OBJ_FILE);
    EXPECT_EQ(pbIsConsideredExcluded(&a, c.op), c.want) << c.file << " op " << c.op;
  }
  EXPECT_FALSE(pbIsConsideredExcluded(nullptr, 0));
  Attrib none = attrib();
  // With no class bound the state alone decides: included gives false here, while the classless
  // directory in DirectoryBinding is excluded and gives true.
  none.stateFlags = PB_STATE_INCLUDED << PB_STATE_SHIFT;
  EXPECT_FALSE(pbIsConsideredExcluded(&none, 0));  // no class at all
}

TEST_F(BindTest, DecidingStatementTexts) {
  statements({"EXCLUDE.DIR /a", "EXCLUDE.BACKUP /tmp/*", "EXCLUDE.ATTRIBUTE.SYMLINK /l/*"});
  struct Case {
    bool dir;
    const char* name;
    uint16_t type;
    const char* want;
  } cases[] = {
      {true, "/a", ATTRIB_KIND_DIR, "EXCLUDE.DIR \"/a\""},
      {true, "/a/b", ATTRIB_KIND_DIR, ""},
      {false, "/tmp/f", ATTRIB_KIND_FILE, "EXCLUDE.BACKUP \"/tmp/*\""},
      {false, "/l/x", ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK, "Exclude Symlink /l/*"},
      {false, "/other", ATTRIB_KIND_FILE, ""},
  };
  for (const Case& c : cases) {
    char out[PB_PATTERN_TEXT_MAX] = "";
    // 99 is a marker: when no statement decides, source must be left as it was. When one does,
    // these statements report source 0.
    unsigned source = 99;
    std::string n = c.name;
    if (c.dir)
      pbGetIEDirPattern(pol, &n[0], 0, 0, c.type, out, source);
    else
      pbGetIEFilePattern(pol, &n[0], 0, 0, c.type, out, source);
    EXPECT_STREQ(out, c.want) << c.name;
    EXPECT_EQ(source, *c.want ? 0u : 99u) << c.name;
  }
}

}  // namespace
