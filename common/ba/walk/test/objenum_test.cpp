/*
 * Exercises the object enumeration at three depths: the match of a path to a snapshot volume, the
 * scan that hands out names one at a time, and the walk that sends files or decides about a whole
 * group. The helpers build heap-allocated volume lists and enumeration entries, and the two scan
 * helpers run a handle from begin to end while collecting what it yields. Expansion and the walk
 * reach the file system and the server through a table of functions that objEnumSetOps swaps for
 * fakes. The walk's fakes read and record in one World that a global pointer exposes, so the
 * fixture has to set both up before a walk and take them down afterwards.
 */
#include "common/ba/walk/objenum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/basnap.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

// The copy comes from dsMalloc because the structures that receive it are released by library code
// or by freeText, which uses dsFree; a string literal could not be released that way.
char* text(const char* s) {
  char* p = static_cast<char*>(dsMalloc(strlen(s) + 1));
  strcpy(p, s);
  return p;
}

// Builds pairs of volume and snapshot volume in the order given. A null second name leaves
// snapVolumeName as baNewSnapVolEntry set it.
LinkedList_t* volumes(std::initializer_list<std::pair<const char*, const char*>> vols) {
  LinkedList_t* l = new_LinkedList(baDeleteSnapVolEntry, 0);
  for (auto& v : vols) {
    snapVolEntry_t* e = baNewSnapVolEntry(v.first);
    if (v.second != nullptr) e->snapVolumeName = text(v.second);
    l->llInsertAtBottom(l, e);
  }
  return l;
}

// The zeroed allocation leaves every flag and id off, so a test switches on just the ones it is
// about. The file list gets no item destructor; callers release the whole entry with
// objEnumDeleteEnumEntry.
objEnum_t* entry(std::initializer_list<std::pair<const char*, const char*>> files) {
  auto* e = static_cast<objEnum_t*>(dsCalloc(1, sizeof(objEnum_t)));
  e->files = new_LinkedList(nullptr, 0);
  for (auto& f : files) {
    auto* fe = static_cast<objEnumFile_t*>(dsCalloc(1, sizeof(objEnumFile_t)));
    fe->path = text(f.first);
    fe->name = text(f.second);
    e->files->llInsertAtBottom(e->files, fe);
  }
  return e;
}

// Returns the names in the order the scan gives them and puts the code that ended it into endRc,
// so a test can tell a finished scan from one that stopped at a pattern.
std::vector<std::string> scan(objEnum_t* e, LinkedList_t* vols, int* endRc) {
  std::vector<std::string> out;
  objEnumScanHandle_t* h = nullptr;
  EXPECT_EQ(objEnumScanBegin(&h, vols), 0);
  char name[OBJENUM_NAME_LEN];
  char vol[OBJENUM_VOL_LEN];
  int rc;
  // The guard stops a scan that would not end; rc is then still 0 and the caller's check of the
  // end code fails. The null needs its type to choose the form without destinations, since
  // restoreScan passes a char buffer in the same place.
  for (int guard = 0; guard < 100 && (rc = objEnumGetNextObj(h, e, name, vol, static_cast<uint8_t*>(nullptr))) == 0; ++guard)
    out.push_back(name);
  *endRc = rc;
  objEnumScanEnd(h);
  return out;
}

// Both "/" and "/export" prefix "/export/home/x", and the longer wins although it is second in the
// list. The volume comes back in the list's spelling, even for "/EXPORT". The rest keeps its
// leading delimiter except under "/", where the volume itself has used it up: "/usr/bin" leaves
// "usr/bin".
TEST(ObjEnum, TheLongestVolumeThatPrefixesThePathIsTakenIgnoringCase) {
  LinkedList_t* vols = volumes({{"/", "/snapRoot"}, {"/export", "/snapExport"}});
  struct Case {
    const char* path;
    int want;
    const char *vol, *snap, *rest;
  } kCases[] = {
      {"/export/home/x", 0, "/export", "/snapExport", "/home/x"},
      {"/EXPORT/home/x", 0, "/export", "/snapExport", "/home/x"},
      {"/export", 0, "/export", "/snapExport", ""},
      {"/usr/bin", 0, "/", "/snapRoot", "usr/bin"},
  };
  for (const Case& c : kCases) {
    char vol[OBJENUM_VOL_LEN], snap[OBJENUM_VOL_LEN], rest[OBJENUM_VOL_LEN];
    ASSERT_EQ(GetBestVolumeMatch(c.path, vols, vol, snap, rest), c.want) << c.path;
    EXPECT_STREQ(vol, c.vol) << c.path;
    EXPECT_STREQ(snap, c.snap) << c.path;
    EXPECT_STREQ(rest, c.rest) << c.path;
  }
  LinkedList_t* other = volumes({{"/data", nullptr}});
  char vol[OBJENUM_VOL_LEN], snap[OBJENUM_VOL_LEN], rest[OBJENUM_VOL_LEN];
  EXPECT_EQ(GetBestVolumeMatch("/export/x", other, vol, snap, rest), RC_DIR_MISSING);
  EXPECT_EQ(GetBestVolumeMatch(nullptr, other, vol, snap, rest), RC_INVALID_PARM);
  delete_LinkedList(vols);
  delete_LinkedList(other);
}

TEST(ObjEnum, ScanHandsOutPlainNamesMappedIntoSnapshotsAndPatternsEndWithThePlatformsAnswer) {
  objEnum_t* e = entry({{"/data", "a.txt"}, {"/export/home", "b"}});
  int rc = 0;
  EXPECT_EQ(scan(e, nullptr, &rc), (std::vector<std::string>{"/data/a.txt", "/export/home/b"}));
  EXPECT_EQ(rc, RC_FINISHED);

  // "/snapRoot/" ends with a delimiter and "/snapExport" does not; the joined names must have
  // exactly one delimiter at the seam in both cases.
  LinkedList_t* vols = volumes({{"/", "/snapRoot/"}, {"/export", "/snapExport"}});
  e->useSnapVolumes = 1;
  e->plainPaths = 1;
  EXPECT_EQ(scan(e, vols, &rc),
            (std::vector<std::string>{"/snapRoot/data/a.txt", "/snapExport/home/b"}));
  EXPECT_EQ(rc, RC_FINISHED);
  e->useSnapVolumes = 0;

  // The plain name ahead of the pattern is still handed out; the scan stops only on reaching
  // "*.log".
  objEnum_t* pattern = entry({{"/data", "a.txt"}, {"/data", "*.log"}});
  EXPECT_EQ(scan(pattern, nullptr, &rc), (std::vector<std::string>{"/data/a.txt"}));
  EXPECT_EQ(rc, RC_NOT_SUPPORTED);
  objEnumDeleteEnumEntry(e);
  objEnumDeleteEnumEntry(pattern);
  delete_LinkedList(vols);
}

// ---- The restore's form: names with their destinations ----

struct Named {
  std::string name, volume, dest;
  // Needed for comparing whole vectors with EXPECT_EQ; the stream operator below lets a failed
  // comparison print its elements readably.
  bool operator==(const Named& o) const {
    return name == o.name && volume == o.volume && dest == o.dest;
  }
};
std::ostream& operator<<(std::ostream& os, const Named& n) {
  return os << "{" << n.name << ", " << n.volume << ", " << n.dest << "}";
}

std::vector<Named> restoreScan(objEnum_t* e, LinkedList_t* vols, int* endRc) {
  std::vector<Named> out;
  objEnumScanHandle_t* h = nullptr;
  EXPECT_EQ(objEnumScanBegin(&h, vols), 0);
  char name[OBJENUM_NAME_LEN], vol[OBJENUM_VOL_LEN], dest[OBJENUM_NAME_LEN];
  int rc;
  for (int guard = 0; guard < 100; ++guard) {
    // Cleared before each call, so a name without a snapshot volume reads as "" and not as the
    // volume of the name before it. dest is not cleared: the scan itself has to empty it for a
    // file without an alternate location.
    vol[0] = '\0';
    if ((rc = objEnumGetNextObj(h, e, name, vol, dest)) != 0) break;
    out.push_back({name, vol, dest});
  }
  *endRc = rc;
  objEnumScanEnd(h);
  return out;
}

// The index counts from 0 in the order given to entry(), and must be that of an existing file. The
// entry takes over the copied text.
void setAlt(objEnum_t* e, unsigned i, const char* alt) {
  auto* f = static_cast<objEnumFile_t*>(e->files->llGetItemAt(e->files, i)->data);
  f->altLocation = text(alt);
}

TEST(ObjEnumRestore, AlternateLocationNamesOnlyTheDestinationAndOnlyStarIsAPattern) {
  objEnum_t* e = entry({{"/data", "a.txt"}, {"/data", "b?c"}, {"/data", "*.log"}});
  setAlt(e, 0, "/restore/a-copy");
  // An exclude list is not looked at: every name is copied.
  e->excludes = new_LinkedList(nullptr, 0);
  // The item is no valid address, so a scan that followed it would crash instead of passing
  // unnoticed.
  e->excludes->llInsertAtBottom(e->excludes, reinterpret_cast<void*>(0x1));
  int rc = 0;
  EXPECT_EQ(restoreScan(e, nullptr, &rc),
            (std::vector<Named>{{"/data/a.txt", "", "/restore/a-copy"}, {"/data/b?c", "", ""}}));
  EXPECT_EQ(rc, RC_NOT_SUPPORTED) << "the platform does not expand patterns";
  // Makes sure the list has no destructor to call on the 0x1 item when the entry is deleted.
  e->excludes->itemDestructor = nullptr;
  objEnumDeleteEnumEntry(e);
}

TEST(ObjEnumRestore, SnapshotVolumeIsTheFileSpaceItselfOrTheLongestPrefix) {
  // A path whose file space is "/" here, and a volume that is only a directory of it.
  int prc = 0;
  char probe[] = "/rvq-no-such-root/dir/x";
  // The expectations below hold only if this path belongs to the file space "/", so the test stops
  // here on a machine where it does not.
  fileSpec_t* fs = parseBackOperand(probe, &prc, 1);
  ASSERT_NE(fs, nullptr);
  ASSERT_STREQ(fs->fs, "/");
  fmDeleteFileSpec(fs);
  LinkedList_t* vols = volumes({{"/rvq-no-such-root", "/snapDir"}, {"/", "/snapRoot"}});
  objEnum_t* e = entry({{"/rvq-no-such-root/dir", "x"}});
  e->useSnapVolumes = 1;
  struct Case {
    int plainPaths;
    Named want;
  } kCases[] = {
      {0, {"/snapRoot/rvq-no-such-root/dir/x", "/", ""}},
      {1, {"/snapDir/dir/x", "/rvq-no-such-root", ""}},
  };
  // With plainPaths off, the volume must equal the file space "/", so the whole path goes under
  // /snapRoot. With it on, the longest prefix wins: "/rvq-no-such-root" is replaced by "/snapDir",
  // leaving "/dir/x".
  for (const Case& c : kCases) {
    e->plainPaths = c.plainPaths;
    int rc = 0;
    EXPECT_EQ(restoreScan(e, vols, &rc), std::vector<Named>{c.want}) << c.plainPaths;
    EXPECT_EQ(rc, RC_FINISHED) << c.plainPaths;
  }
  // Without the file space in the list, or without a list, the scan ends with 109.
  LinkedList_t* other = volumes({{"/rvq-no-such-root", "/snapDir"}});
  e->plainPaths = 0;
  // The list in "other" does hold a prefix of the path, which must not count while plainPaths is
  // off. The null is cast because a braced list needs one element type.
  for (LinkedList_t* l : {other, static_cast<LinkedList_t*>(nullptr)}) {
    int rc = 0;
    EXPECT_TRUE(restoreScan(e, l, &rc).empty());
    EXPECT_EQ(rc, RC_INVALID_PARM);
  }
  objEnumDeleteEnumEntry(e);
  delete_LinkedList(vols);
  delete_LinkedList(other);
}

// The names an expansion would give, through the unit's seam.
const char* const kExpanded[] = {"/data/sub/x.log", "/elsewhere/y.log"};
void freeText(void* p) { dsFree(p); }
// Ignores the pattern, so each expansion gives the same two names, in a new list that frees its
// own strings.
int fakeExpand(char*, char*, int, LinkedList_t** out, unsigned) {
  *out = new_LinkedList(freeText, 0);
  for (const char* n : kExpanded) (*out)->llInsertAtBottom(*out, text(n));
  return 0;
}

// "/data/sub/x.log" lies under the pattern's path "/data", so "sub/x.log" takes the place of "old"
// in "/restore/old". "/elsewhere/y.log" lies outside it and contributes just its last component.
// The second pattern has no alternate location, so its destinations stay empty.
TEST(ObjEnumRestore, ExpandedNamesReplaceTheLastComponentOfTheAlternateLocation) {
  objEnumOps ops{};
  ops.enumEntries = fakeExpand;
  objEnumSetOps(&ops);
  objEnum_t* e = entry({{"/data", "*"}, {"/data", "*.log"}});
  setAlt(e, 0, "/restore/old");
  int rc = 0;
  const std::vector<Named> got = restoreScan(e, nullptr, &rc);
  objEnumSetOps(nullptr);
  EXPECT_EQ(got, (std::vector<Named>{{"/data/sub/x.log", "", "/restore/sub/x.log"},
                                     {"/elsewhere/y.log", "", "/restore/y.log"},
                                     {"/data/sub/x.log", "", ""},
                                     {"/elsewhere/y.log", "", ""}}));
  EXPECT_EQ(rc, RC_FINISHED);
  objEnumDeleteEnumEntry(e);
}

// ---- The walk and the group decision, with the file system and the server faked ----

struct World {
  std::map<std::string, uint64_t> sizes;  // local files
  std::map<std::string, int> prevGroup;   // member -> 0 equal, -1 owner changed, 1 content, absent
  int days = 0, frequency = 5;
  std::vector<std::string> sent;
  std::vector<std::string> groupOps;
  std::vector<int> codes;
};
// The fakes are lambdas without captures and reach the running test's World through this pointer.
// It is valid only between SetUp and TearDown.
World* w = nullptr;
// A non-null marker for the bound class; the fakes never dereference it. getAttrib sets it because
// the fake bind does nothing.
S_mclass* const kBound = reinterpret_cast<S_mclass*>(0x10);

const objEnumOps kFakeOps = {
    .getAttrib = [](fileSpec_t* fs, Attrib* a) {
      auto it = w->sizes.find(fmGetFullName(fs));
      if (it == w->sizes.end()) return 104;
      a->size = it->second;
      a->type = ATTRIB_KIND_FILE;
      a->boundClass = kBound;
      return 0;
    },
    .bind = [](backupPrivObject_t*, fileSpec_t*, Attrib*) {},
    .backObj = [](backupPrivObject_t*, int, fileSpec_t* fs, Attrib*) {
      w->sent.push_back(fmGetFullName(fs));
      return 0;
    },
    .queryGroupMember = [](backupPrivObject_t*, fileSpec_t* fs, uint64_t, Attrib* server) {
      auto it = w->prevGroup.find(fmGetFullName(fs));
      if (it == w->prevGroup.end()) return 2;
      // For /data/b with 20 bytes, state 1 reports 21, a change of content; states 0 and -1 report
      // 20. The lookup would add a size of 0 for an unknown name, so members of prevGroup should
      // also be in sizes.
      server->size = w->sizes[it->first] + (it->second == 1 ? 1 : 0);
      server->type = ATTRIB_KIND_FILE;
      if (it->second == -1) server->dep.uid = 4711;
      return 0;
    },
    .assignToGroup = [](backupPrivObject_t*, uint64_t parent, uint64_t member) {
      w->groupOps.push_back("assign " + std::to_string(member) + " to " + std::to_string(parent));
      return 0;
    },
    .removeFromGroup = [](backupPrivObject_t*, uint64_t parent, uint64_t member) {
      w->groupOps.push_back("remove " + std::to_string(member) + " from " + std::to_string(parent));
      return 0;
    },
    .daysSinceStored = [](backupPrivObject_t*, const Attrib*) { return w->days; },
    .copyGroupFrequency = [](const Attrib*, int* mode) {
      *mode = 0;
      return w->frequency;
    },
    .enumEntries = nullptr,
};

class EnumWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w = &world;
    objEnumSetOps(&kFakeOps);
    bo.callback = [](int code, TxnBlock*, void*) {
      w->codes.push_back(code);
      return 140;
    };
    spec.backType = BACKTYPE_OBJ_ENUM;
    // The list does not own its entries: TearDown deletes them one by one before the list. A test
    // that deletes an entry itself must first take it out of the list.
    spec.objEnumList = new_LinkedList(nullptr, 0);
    world.sizes = {{"/data/a", 100}, {"/data/b", 20}};
  }
  void TearDown() override {
    for (llNode_t* n = spec.objEnumList->head; n != nullptr; n = n->next)
      objEnumDeleteEnumEntry(static_cast<objEnum_t*>(n->data));
    delete_LinkedList(spec.objEnumList);
    objEnumSetOps(nullptr);
    w = nullptr;
  }
  objEnum_t* add(objEnum_t* e) {
    spec.objEnumList->llInsertAtBottom(spec.objEnumList, e);
    return e;
  }
  // Three different ids let the recorded operations show which group was meant: 10 the parent, 20
  // the previous group, 30 the new one.
  objEnum_t* group() {
    objEnum_t* e = add(entry({{"/data", "a"}, {"/data", "b"}}));
    e->isGroup = 1;
    e->groupId = 30;
    e->parentGroupId = 10;
    e->prevGroupId = 20;
    return e;
  }
  World world;
  backupPrivObject_t bo{};
  backupSpec spec{};
};

// The counted entry totals 100 + 20 = 120 without a send; the other both counts its 20 and is
// sent.
TEST_F(EnumWalkTest, CountOnlyEntriesAddTheirSizesAndSendNothing) {
  objEnum_t* counted = add(entry({{"/data", "a"}, {"/data", "b"}}));
  counted->countOnly = 1;
  objEnum_t* sent = add(entry({{"/data", "b"}}));
  EXPECT_EQ(PrivObjEnumBack(&bo, &spec), 0);
  EXPECT_EQ(counted->sizeTotal, 120u);
  EXPECT_EQ(sent->sizeTotal, 20u);
  EXPECT_EQ(world.sent, (std::vector<std::string>{"/data/b"}));
}

TEST_F(EnumWalkTest, AMissingFileEndsTheWalkUnlessTheEntryGoesOnAfterErrors) {
  for (int goOn : {0, 1}) {
    world.sent.clear();
    objEnum_t* e = add(entry({{"/data", "gone"}, {"/data", "a"}}));
    e->continueOnError = goOn;
    EXPECT_EQ(PrivObjEnumBack(&bo, &spec), goOn ? 0 : 920) << goOn;
    EXPECT_EQ(world.sent, goOn ? std::vector<std::string>{"/data/a"} : std::vector<std::string>{});
    // Leaves the list empty for the next round, which would otherwise walk this entry again.
    spec.objEnumList->llDeleteItem(spec.objEnumList, spec.objEnumList->head);
    objEnumDeleteEnumEntry(e);
  }
}

// The previous group 20 is attached to the parent before the new group 30 is detached, and the
// order is part of the expectation.
TEST_F(EnumWalkTest, AGroupEqualToThePreviousOneIsReassignedAndNotSent) {
  objEnum_t* e = group();
  world.prevGroup = {{"/data/a", 0}, {"/data/b", 0}};
  EXPECT_EQ(PrivObjEnumBack(&bo, &spec), 0);
  EXPECT_TRUE(world.sent.empty());
  EXPECT_EQ(world.groupOps, (std::vector<std::string>{"assign 20 to 10", "remove 30 from 10"}));
  EXPECT_EQ(e->reassigned, 1);
  EXPECT_EQ(world.codes, (std::vector<int>{BA_STATUS_GROUP_REASSIGNED, BA_STATUS_GROUP_PROCESSED}));
}

// The frequency is 5 days. A missing member or a new owner causes a backup even at day 0; changed
// content waits until day 5, the limit itself included; an equal group is not sent even at day 9.
TEST_F(EnumWalkTest, AGroupIsBackedUpByTheFrequencyRules) {
  struct Case {
    const char* what;
    int bState;  // how /data/b differs from the previous group; 2: not in it
    int days;
    bool sent;
  } kCases[] = {
      {"member missing from the previous group", 2, 0, true},
      {"ownership changed inside the frequency", -1, 0, true},
      {"content changed inside the frequency", 1, 0, false},
      {"content changed after the frequency", 1, 5, true},
      {"equal after the frequency", 0, 9, false},
  };
  for (const Case& c : kCases) {
    world.sent.clear();
    world.groupOps.clear();
    // /data/a stays equal in each case, so /data/b alone decides for the whole group.
    world.prevGroup = {{"/data/a", 0}};
    if (c.bState != 2) world.prevGroup["/data/b"] = c.bState;
    world.days = c.days;
    objEnum_t* e = group();
    EXPECT_EQ(PrivObjEnumBack(&bo, &spec), 0) << c.what;
    EXPECT_EQ(!world.sent.empty(), c.sent) << c.what;
    // The outcomes exclude each other: a group that is sent records no reassignment, and one that
    // is not sent must record it.
    EXPECT_EQ(world.groupOps.empty(), c.sent) << c.what;
    spec.objEnumList->llDeleteItem(spec.objEnumList, spec.objEnumList->head);
    objEnumDeleteEnumEntry(e);
  }
}

}  // namespace
