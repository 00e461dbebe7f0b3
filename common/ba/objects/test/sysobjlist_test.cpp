/*
 * Checks a list of restore specifications that takes system objects and shadow-copy file spaces
 * and answers lookups by group id. Each test fills a list on the stack through the add calls and
 * reads it back through its count and getGroupInfo. The first test also changes a global test flag
 * and puts it back; the second hands a found entry on to the request start and the
 * post-processing, with a restore object made for it.
 */
#include "common/ba/objects/sysobjlist.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/unx/testflagrec.h"

namespace {

// Frees the specification at scope exit, also when a failing ASSERT returns early. A copied guard
// would free the same pointer twice, so guards are built in place.
struct SpecGuard {
  fileSpec_t* s;
  ~SpecGuard() { fmDeleteFileSpec(s); }
};

// One system-object group per restore: the first leader is listed and found
// by its id; a second one is not, so its members find no leader.
TEST(SystemObjectList, OnlyTheFirstSystemObjectLeaderIsListed) {
  DccSystemObjectList l;
  SpecGuard a{fmNewFileSpec("/SYSTEM OBJECT", "/A", "/x")};
  SpecGuard b{fmNewFileSpec("/SYSTEM OBJECT", "/B", "/y")};
  Attrib attr{};
  EXPECT_EQ(l.addSystemObject(nullptr, nullptr, a.s, &attr, 41), 0);
  EXPECT_EQ(l.addSystemObject(nullptr, nullptr, b.s, &attr, 42), 0);
  EXPECT_EQ(l.count(), 1u);
  RestoreSpec_t* found = nullptr;
  ASSERT_EQ(l.getGroupInfo(41, &found), 0);
  EXPECT_EQ(found->objType, 0u);
  ASSERT_NE(found->srcFileSpec, nullptr);
  EXPECT_STREQ(a.s->hl, "/A");
  EXPECT_STREQ(found->srcFileSpec->fs, "/SYSTEM OBJECT");
  EXPECT_STREQ(found->srcFileSpec->hl, "/A");
  EXPECT_NE(found->srcFileSpec, a.s) << "the list keeps its own copy";
  // Adding the second leader returned 0 as well, so only the count and this lookup show that it
  // was left out.
  EXPECT_EQ(l.getGroupInfo(42, &found), -1);

  // The flag belongs to the whole process. It is saved whole and written back after checks that do
  // not return early, or later tests would run with it set.
  const TestFlag saved = TEST_SYSTEMOBJECT;
  TEST_SYSTEMOBJECT.set = 1;
  TEST_SYSTEMOBJECT.value = 1;
  DccSystemObjectList off;
  EXPECT_EQ(off.addSystemObject(nullptr, nullptr, a.s, &attr, 41), 0);
  EXPECT_EQ(off.count(), 0u) << "test flag SYSTEMOBJECT lists nothing";
  TEST_SYSTEMOBJECT = saved;

  // The id alone decides: 0 gives a leader, while 1 and the all-ones value, the two ends of the
  // nonzero range, give a member.
  struct Case {
    unsigned long long id;
    unsigned char want;
  } const kCases[] = {{0, SYSOBJ_TYPE_LEADER}, {1, SYSOBJ_TYPE_MEMBER}, {~0ull, SYSOBJ_TYPE_MEMBER}};
  for (const Case& c : kCases) EXPECT_EQ(l.getObjectType(c.id), c.want) << c.id;
}

// Shadow-copy data: one entry per file space whatever the letter case; the
// system state and the metadata objects add nothing; a trailing "/" goes.
TEST(SystemObjectList, ShadowCopyFileSpacesAreListedOnce) {
  DccSystemObjectList l;
  SpecGuard s{fmNewFileSpec("/vss", "/data", "/f")};
  Attrib attr{};
  // The cases share one list, so wantCount is a running total: "/vss" makes 1, "/VSS" matches it
  // and leaves 1, "/vss2" makes 2.
  struct Case {
    const char* fs;
    const char* hl;
    unsigned wantCount;
    const char* wantHl;  // hl after the call
  } const kCases[] = {
      {"/vss", "/BACKUP_STATE", 0, "/BACKUP_STATE"},
      {"/vss", "/BACKUP_STATE/writer/", 0, "/BACKUP_STATE/writer"},
      {"/vss", "\\VSS_METADATA", 0, "\\VSS_METADATA"},
      {"/vss", "\\VSS_METADATA/", 0, "\\VSS_METADATA"},
      {"/vss", "/data/", 1, "/data"},
      {"/VSS", "/other", 1, "/other"},
      {"/vss2", "/data", 2, "/data"},
  };
  for (const Case& c : kCases) {
    // The call trims the path in place, so it needs a writable copy, not the literal.
    std::string hl = c.hl;
    EXPECT_EQ(l.addVssObject(nullptr, const_cast<char*>(c.fs), hl.data(), const_cast<char*>("f"),
                             &attr, s.s, 7),
              0)
        << c.hl;
    EXPECT_EQ(l.count(), c.wantCount) << c.fs << c.hl;
    EXPECT_STREQ(hl.c_str(), c.wantHl);
  }
  EXPECT_EQ(l.findVssCompForObject(const_cast<char*>("/vss"), 7), nullptr)
      << "no component is registered here";
  // "/vss" and "/vss2" were both added with id 7; the lookup gives the one listed first.
  RestoreSpec_t* found = nullptr;
  ASSERT_EQ(l.getGroupInfo(7, &found), 0);
  EXPECT_EQ(found->objType, SYSOBJ_VSS_OBJTYPE);
  EXPECT_EQ(found->func, FUNC_LIST_RESTORE);
  EXPECT_STREQ(found->fsName, "/vss");

  // Shadow-copy entries without components that need it record no reboot.
  void* rObj = new_RestoreObj(nullptr, RP_BACKUP, nullptr, nullptr);
  ASSERT_NE(rObj, nullptr);
  EXPECT_EQ(l.startVssRequest(rObj, found, const_cast<char*>("/VSS")), 0);
  EXPECT_EQ(l.postProcess(rObj), 0);
  EXPECT_EQ(rmGetRebootMsg(rObj), 0);
  delete_RestoreObj(rObj);
}

}  // namespace
