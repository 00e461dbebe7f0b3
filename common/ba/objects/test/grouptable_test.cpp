/*
 * Exercises the group table's lookups, iteration and mutex, the request entry built from a backup
 * specification, and the attribute snapshots taken of a file list. The snapshot tests share one
 * pattern: write files and a list naming them, call BuildAttribList on the list, change a file or
 * rewrite the list at the same path, then let CompareLists read that path again. They judge the
 * result by the return code and by the part of the error log added during the comparison. For
 * that, messages must be started before anything is logged and stopped at the end.
 */
#include "common/ba/objects/grouptable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ba/walk/baobject.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/linklist.h"

namespace {

using ListPtr = std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)>;

// The list frees its entries through StandardFreeDestructor, and the unique_ptr deletes the list
// itself, also when a failed ASSERT leaves the test early.
ListPtr attribList() {
  return ListPtr(new_LinkedList(StandardFreeDestructor, 0), delete_LinkedList);
}

// A failed ASSERT_EQ returns from this helper only: the invalid entry is not added, but the
// calling test goes on.
void add(groupTable_t& t, const char* name, uint64_t parent, uint64_t id) {
  auto* e = new groupEntry_t(name, parent, id, t.pool);
  ASSERT_EQ(e->valid, 1);
  t.gtAddToTable(e);
}

TEST(GroupTable, LookupsFindTheFirstEntryAddedAndTheIdOverTheName) {
  logtest::ErrorLogCapture log;
  ASSERT_EQ(logtest::startMessages(), 0);
  groupTable_t t;
  ASSERT_EQ(t.valid, 1);
  EXPECT_EQ(t.gtFindItem(0, "a"), nullptr) << "an empty table finds nothing";
  add(t, "a", 1, 10);
  add(t, "b", 1, 11);
  add(t, "a", 1, 12);
  add(t, "A", 1, 13);
  struct Case {
    uint64_t id;
    const char* name;
    // Zero can stand for "no entry" because none of the entries added above has group id 0.
    uint64_t want;  // 0: none
  } const kCases[] = {
      {0, "a", 10},   // a duplicate name: the first entry added wins
      {0, "A", 13},   // names are compared byte for byte
      {12, "b", 12},  // a nonzero id ignores the name
      {11, nullptr, 11},
      {99, "a", 0},
      {0, "c", 0},
  };
  // In {12, "b"} the name belongs to entry 11, so getting 12 shows that the id decided. {99, "a"}
  // finds nothing: an unknown id does not fall back on a name that exists.
  for (const Case& c : kCases) {
    groupEntry_t* e = t.gtFindItem(c.id, c.name);
    EXPECT_EQ(e != nullptr ? e->groupId : 0, c.want) << c.id << " " << (c.name ? c.name : "null");
  }
  // Message 20630 is shown without its identifier.
  const std::string noKey = "names neither a group id nor a group name";
  // Checked before the call without id and name, so that the lookups above, misses included, are
  // shown not to log this message.
  EXPECT_EQ(log.text().find(noKey), std::string::npos);
  EXPECT_EQ(t.gtFindItem(0, nullptr), nullptr);
  EXPECT_NE(log.text().find(noKey), std::string::npos) << log.text();

  // gtFindGroup searches the table passed to it, not the one it is called on: "a" is in t but not
  // in other, so it is not found. Of the two "x" entries the first added, 50, is returned.
  groupTable_t other;
  add(other, "x", 5, 50);
  add(other, "x", 5, 51);
  ASSERT_NE(t.gtFindGroup(&other, "x"), nullptr);
  EXPECT_EQ(t.gtFindGroup(&other, "x")->groupId, 50u);
  EXPECT_EQ(t.gtFindGroup(&other, "a"), nullptr);

  // A null argument starts the walk and each entry returned leads to the next. The order is that
  // of adding, and the duplicate name keeps its own place.
  std::vector<uint64_t> order;
  for (groupEntry_t* e = t.gtGetNextItem(nullptr); e != nullptr; e = t.gtGetNextItem(e))
    order.push_back(e->groupId);
  EXPECT_EQ(order, (std::vector<uint64_t>{10, 11, 12, 13}));
  logtest::stopMessages();
}

TEST(GroupTable, TheMutexIsReentrant) {
  groupTable_t t;
  pkMutexNestedGuard outer(t.mutex);
  ASSERT_TRUE(outer.held());
  // Taken by the same thread while outer still holds the mutex; a mutex that does not nest could
  // not be acquired here.
  pkMutexNestedGuard inner(t.mutex);
  EXPECT_TRUE(inner.held());
}

TEST(GroupTable, RequestsCarryTheGroupWithoutItsLeadingSlash) {
  fileSpec_t* g = fmNewFileSpec("/vfs", "", "/nightly");
  backupSpec spec = baInitDefaultSpec(nullptr, 1);
  spec.groupSpec = g;
  char vfs[] = "/vfs";
  spec.virtualFsName = vfs;
  // Needs more than 32 bits: cut to 32 it would come out as 2, which the check below would catch.
  spec.groupId = 0x100000002ull;
  spec.groupMgmtClass = 3;
  spec.groupCopyGroup = 4;
  // The list is destroyed at the end of the scope, after g has been deleted, so freeing a request
  // must not reach into the file specification.
  ListPtr list(
      new_LinkedList([](void* r) { DeleteGroupReqEntry(static_cast<groupRequest_t*>(r)); }, 0),
      delete_LinkedList);
  ASSERT_EQ(InsertGroupReqEntry(&spec, list.get()), 0);
  ASSERT_EQ(list->llGetNumItems(list.get()), 1u);
  auto* r = static_cast<groupRequest_t*>(list->head->data);
  EXPECT_STREQ(r->groupName, "nightly");
  EXPECT_STREQ(r->virtualFsName, "/vfs");
  EXPECT_EQ(r->groupId, 0x100000002ull);
  EXPECT_EQ(r->mgmtClass, 3u);
  EXPECT_EQ(r->copyGroup, 4u);
  fmDeleteFileSpec(g);
}

// Files of a group's file list, listed and changed between the two
// snapshots.
class AttribListTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(logtest::startMessages(), 0); }
  void TearDown() override { logtest::stopMessages(); }

  // Creates the file only when it is missing. Naming it again in a later list therefore keeps the
  // contents and the modification time a test has set.
  std::string file(const std::string& name) {
    const std::string p = dir.file(name);
    if (::access(p.c_str(), F_OK) != 0) dir.write(name, name + " contents");
    return p;
  }
  // Writes one quoted full path per line, creating files not there yet. The same listName
  // overwrites the earlier list, which is how the tests change a list between the two snapshots.
  std::string listOf(const std::vector<std::string>& names, const std::string& listName) {
    std::string text;
    for (const std::string& n : names) text += "\"" + file(n) + "\"\n";
    return dir.write(listName, text);
  }
  // Sets access and modification time alike, in whole seconds.
  void touch(const std::string& name, time_t mtime) {
    utimbuf t{mtime, mtime};
    ASSERT_EQ(utime(dir.file(name).c_str(), &t), 0);
  }

  logtest::ErrorLogCapture log;
  testsupport::TempDir dir;
};

TEST_F(AttribListTest, ComparingTheSnapshotsFindsWhatChanged) {
  struct Case {
    const char* what;
    // "Deleted" means left out of the list at close: in the first case b stays on disk, yet the
    // result is 990. A name that appears only at close is no change and gives 0.
    std::vector<std::string> atOpen, atClose;
    const char* touched;  // a file whose modification time changes in between
    int want;
    std::vector<std::string> messages;  // in the error log
  } const kCases[] = {
      {"a file deleted", {"a", "b", "c"}, {"a", "c"}, nullptr, 990, {"QBS9065"}},
      {"a file added", {"a", "b"}, {"a", "b", "c"}, nullptr, 0, {}},
      {"a file changed", {"a", "b"}, {"a", "b"}, "b", 990, {"QBS9062"}},
      {"two empty lists", {}, {}, nullptr, 0, {}},
      {"an empty list at open", {}, {"a"}, nullptr, 0, {}},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string tag = std::to_string(n++);
    // Sets the times back before each snapshot at open, since a case may have moved one to
    // 1000000500.
    for (const char* f : {"a", "b", "c"}) {
      file(f);
      touch(f, 1000000000);
    }
    const std::string list = listOf(c.atOpen, "list" + tag);
    ListPtr open = attribList();
    ASSERT_EQ(BuildAttribList(list.c_str(), open.get()), 0) << c.what;
    ASSERT_EQ(open->llGetNumItems(open.get()), c.atOpen.size()) << c.what;
    listOf(c.atClose, "list" + tag);
    if (c.touched) touch(c.touched, 1000000500);
    // The log grows across the cases, so only the text after this point counts; otherwise the
    // first case's QBS9065 would fail the second.
    const std::string before = log.text();
    EXPECT_EQ(CompareLists(open.get(), list.c_str()), c.want) << c.what;
    const std::string logged = log.text().substr(before.size());
    for (const std::string& m : c.messages)
      EXPECT_NE(logged.find(m), std::string::npos) << c.what << "\n" << logged;
    // The prefix covers both QBS9062 and QBS9065.
    if (c.messages.empty()) {
      EXPECT_EQ(logged.find("QBS90"), std::string::npos) << c.what << logged;
    }
  }
}

// Names of one directory are read in it, with the specification of the
// directory's first name: each must still give what it gives read alone,
// across directories left and come back to, a directory's many names, names
// of the root directory and mount points among a directory's names.
TEST_F(AttribListTest, TheSnapshotHoldsWhatEachNameGivesReadAlone) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back(file("many" + std::to_string(i)));
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  names.push_back(file("sub/one"));
  names.push_back(file("sub/two"));
  // sub is a file system of its own here: the name after it, of the
  // directory above, is not in it.
  names.push_back(dir.file("sub"));
  // Back in the upper directory after names in sub, so a directory specification kept from sub
  // would give a wrong result here.
  names.push_back(file("again"));
  ASSERT_EQ(symlink(dir.file("sub/one").c_str(), dir.file("sub/link").c_str()), 0);
  names.push_back(dir.file("sub/link"));
  const std::string mounts = dir.write(
      "mounts", "/dev/root / ext4 rw 0 0\n/dev/sub " + dir.file("sub") + " ext4 rw 0 0\n");
  // This file is never created, which leaves the table written above as the only mount data
  // offered.
  const std::string noInfo = dir.file("no-mountinfo");
  const psMountPaths paths{mounts.c_str(), noInfo.c_str(), nullptr, nullptr};
  psSetMountPaths(&paths);
  // Declared after the path strings, so it is destroyed before them: the mount paths are reset
  // while the strings they point to still exist, also on an early return from a failed ASSERT.
  struct Restore {
    ~Restore() { psSetMountPaths(nullptr); }
  } restore;
  std::string text;
  for (const std::string& n : names) text += "\"" + n + "\"\n";
  // Nothing changes these between the two snapshots: the one at close reads
  // each as the one at open did.
  const std::string own = dir.write("own", text);
  ListPtr atOpen = attribList();
  ASSERT_EQ(BuildAttribList(own.c_str(), atOpen.get()), 0);
  const std::string before = log.text();
  EXPECT_EQ(CompareLists(atOpen.get(), own.c_str()), 0);
  EXPECT_EQ(log.text().substr(before.size()).find("QBS90"), std::string::npos);
  // These are added only after the comparison, as other processes may change them between two
  // snapshots. Names and text grow together, so that the index into names matches the list's
  // lines.
  for (const char* n :
       {"/dev/shm", "/dev/null", "/dev/pts", "/dev/zero", "/dev/tty", "/etc", "/usr"})
    if (::access(n, F_OK) == 0) {
      names.push_back(n);
      text += "\"" + std::string(n) + "\"\n";
    }
  const std::string list = dir.write("list", text);

  ListPtr l = attribList();
  ASSERT_EQ(BuildAttribList(list.c_str(), l.get()), 0);
  ASSERT_EQ(l->llGetNumItems(l.get()), names.size());
  size_t i = 0;
  // The snapshot keeps the order of the list file, so node i belongs to names[i].
  for (llNode_t* n = l->head; n != nullptr; n = n->next, ++i) {
    const auto* item = static_cast<const gtAttribItem*>(n->data);
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(names[i], item->name);
    // parseFullQName takes a writable buffer, so it gets a copy and names[i] stays as it is.
    std::string copy = names[i];
    char** fsList = nullptr;
    fileSpec_t* spec = parseFullQName(copy.data(), &fsList);
    ASSERT_NE(spec, nullptr);
    Attrib alone{};
    EXPECT_EQ(fioGetAttrib(spec, &alone, 1), 0);
    fmDeleteFileSpec(spec);
    psFreeFSList(fsList);
    // Times are not compared: another process may use a device such as /dev/null between the two
    // reads.
    EXPECT_EQ(item->attr.type, alone.type);
    EXPECT_EQ(item->attr.ino, alone.ino);
    EXPECT_EQ(item->attr.dev, alone.dev);
    EXPECT_EQ(item->attr.dep.mode, alone.dep.mode);
    EXPECT_EQ(item->attr.dep.aclSize, alone.dep.aclSize);
  }
}

// The two snapshots are matched by name whatever order the list gives
// them in: names that share a long leading part, differ only far behind it,
// one a leading part of another, bytes above 0x7f.
TEST_F(AttribListTest, SnapshotsInAnyOrderAreMatchedByName) {
  // The byte 0xc3 sorts after '~' (0x7e) when bytes are unsigned but before it when they are
  // signed, so sorting and matching must agree on one order.
  const std::vector<std::string> names = {"a-long-shared-part-001-x",
                                          "a-long-shared-part-001-y",
                                          "a-long-shared-part-002",
                                          "a-long-shared-part-0",
                                          "a-long-shared-part-00",
                                          "a-long-shared-part-\xc3\xa9",
                                          "a-long-shared-part-~",
                                          "a-long-shared-part-001-xz",
                                          "a-long-shared-part-0123456789-b",
                                          "a-long-shared-part-0123456789-a"};
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  std::vector<std::string> shuffled = {names[3], names[9], names[7], names[0], names[5],
                                       names[2], names[8], names[6], names[1], names[4]};
  // Drops shuffled[0], which is names[3], "a-long-shared-part-0". It is a leading part of other
  // names still listed, so a match on the leading part alone would miss that it is gone.
  std::vector<std::string> fewer(shuffled.begin() + 1, shuffled.end());
  struct Case {
    const char* what;
    const std::vector<std::string>* atOpen;
    const std::vector<std::string>* atClose;
    int want;
  } const kCases[] = {
      {"reversed", &names, &reversed, 0},
      {"shuffled", &reversed, &shuffled, 0},
      {"one gone", &names, &fewer, 990},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string list = listOf(*c.atOpen, "order" + std::to_string(n++));
    ListPtr open = attribList();
    ASSERT_EQ(BuildAttribList(list.c_str(), open.get()), 0) << c.what;
    // n was already advanced above, so n - 1 names the same list file again.
    listOf(*c.atClose, "order" + std::to_string(n - 1));
    const std::string before = log.text();
    EXPECT_EQ(CompareLists(open.get(), list.c_str()), c.want) << c.what;
    const std::string logged = log.text().substr(before.size());
    if (c.want == 0) EXPECT_EQ(logged.find("QBS90"), std::string::npos) << c.what << logged;
  }
}

// Each changed file gets a message naming it, in the order of the names,
// whatever order the lists give them in and whether the list at close names
// what it named at open or not.
TEST_F(AttribListTest, ChangedFilesAreReportedInTheOrderOfTheirNames) {
  struct Case {
    const char* what;
    std::vector<std::string> atClose;
    bool traced;  // with the attribute comparison's trace on
  } const kCases[] = {
      {"the same list", {"c", "a", "b"}, false},
      {"the same list, traced", {"c", "a", "b"}, true},
      {"a file added", {"c", "a", "b", "d"}, false},
      {"the list reordered", {"b", "a", "c"}, false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string tag = "changed" + std::to_string(n++);
    for (const char* f : {"a", "b", "c", "d"}) {
      file(f);
      touch(f, 1000000000);
    }
    const std::string list = listOf({"c", "a", "b"}, tag);
    ListPtr open = attribList();
    ASSERT_EQ(BuildAttribList(list.c_str(), open.get()), 0) << c.what;
    listOf(c.atClose, tag);
    // c is changed before a and also stands before it in the list at open, so a report with a
    // first can come from neither of these orders.
    touch("c", 1000000500);
    touch("a", 1000000500);
    const std::string before = log.text();
    // The flag is global and is cleared right after the call. The check between is an EXPECT, so a
    // failure still reaches the reset.
    TR_FIOATTRIBS = c.traced ? 1 : 0;
    EXPECT_EQ(CompareLists(open.get(), list.c_str()), 990) << c.what;
    TR_FIOATTRIBS = 0;
    std::vector<std::string> changed;
    const std::string logged = log.text().substr(before.size());
    // Goes through the log line by line and counts a message only where a line begins with its
    // identifier; text after the last newline is ignored.
    for (size_t at = 0, end; (end = logged.find('\n', at)) != std::string::npos; at = end + 1)
      if (logged.compare(at, 7, "QBS9062") == 0) changed.push_back(logged.substr(at, end - at));
    // Exactly two: b is unchanged, and d, where it is added, is not reported. The ASSERT also
    // guards the two indexes below.
    ASSERT_EQ(changed.size(), 2u) << c.what << "\n" << logged;
    EXPECT_NE(changed[0].find(dir.file("a")), std::string::npos) << c.what << "\n" << logged;
    EXPECT_NE(changed[1].find(dir.file("c")), std::string::npos) << c.what << "\n" << logged;
  }
}

TEST_F(AttribListTest, AListThatCannotBeReadGivesItsCode) {
  ListPtr l = attribList();
  // dir.file only forms the path; no list is written there.
  EXPECT_EQ(BuildAttribList(dir.file("none").c_str(), l.get()), RC_NOT_FOUND);
  // The fresh snapshot at close fails the same way.
  EXPECT_EQ(CompareLists(l.get(), dir.file("none").c_str()), RC_NOT_FOUND);
  // A listed file that is gone gives the attribute reader's code.
  const std::string list = dir.write("gone", dir.file("missing") + "\n");
  ListPtr l2 = attribList();
  // Any nonzero code will do here, unlike the fixed code for a missing list.
  EXPECT_NE(BuildAttribList(list.c_str(), l2.get()), 0);
}

}  // namespace
