/*
 * Exercises the restore of symbolic and hard links against a real temporary directory, judging
 * results by link texts, inode numbers and owners on disk. A fixture creates the restore object
 * with a recording callback, so a test can also check what was reported and choose the answer to
 * an "exists" question. Hard link groups are built as chains of entries, and a fake per-object
 * restore counts how often the code falls back to it.
 */
#include "common/ba/restore/restlink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restwrite.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

struct Calls {
  std::vector<std::pair<int, int>> reports;  // (type, value)
  int existsAnswer = RP_ANSWER_YES;
};

// The low 16 bits of type hold the report kind, and the rest is masked off before storing and
// comparing. The user pointer is the Calls given to new_RestoreObj. Only a "file exists" report
// gets the configurable answer; others are told to continue.
int recordCb(int type, rCallBackData*, void* user, int value, uint64_t, double, int) {
  auto* c = static_cast<Calls*>(user);
  c->reports.emplace_back(type & 0xFFFF, value);
  return (type & 0xFFFF) == RCB_FILE_EXISTS ? c->existsAnswer : RP_ANSWER_CONTINUE;
}

// Looks for the pair anywhere in the record, so neither order nor repeats matter. Clear the
// reports first when an earlier step could have left the same pair.
bool has(const Calls& c, int type, int value) {
  for (const auto& r : c.reports)
    if (r.first == type && r.second == value) return true;
  return false;
}

struct SpecDel {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using Spec = std::unique_ptr<fileSpec_t, SpecDel>;

// Uses lstat so that a dangling symbolic link still counts as present.
bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Gives 0 for a missing name, so two missing names compare equal. An equality check proves a hard
// link only if one of the names is known to exist.
ino_t inodeOf(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// readlink adds no terminating null, so the string is built from the returned length. Texts beyond
// 256 bytes would be cut.
std::string linkText(const std::string& p) {
  char buf[256];
  ssize_t n = readlink(p.c_str(), buf, sizeof buf);
  return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
}

class RestLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ro = new_RestoreObj(nullptr, RP_BACKUP, recordCb, &calls);
    ASSERT_NE(ro, nullptr);
    obj()->restGlobalDataP = &global;
    fs = dir.file("dest");
    ASSERT_EQ(mkdir(fs.c_str(), 0755), 0);
  }
  void TearDown() override {
    // The global data is a member of this fixture, not of the restore object, so it is detached
    // before the object is deleted.
    obj()->restGlobalDataP = nullptr;
    delete_RestoreObj(ro);
  }
  RestorePrivObject_t* obj() { return static_cast<RestorePrivObject_t*>(ro); }
  // The caller owns the result and must keep it in a variable for as long as a raw pointer from
  // get() is in use, as with destSpec below.
  Spec spec(const char* hl, const char* ll) { return Spec(fmNewFileSpec(fs.c_str(), hl, ll)); }

  testsupport::TempDir dir;
  std::string fs;
  Calls calls;
  DccRestoreGlobalData global;
  void* ro = nullptr;
};

TEST_F(RestLinkTest, SymlinkKeepsTextAndLeavesTheCreationMaskAlone) {
  mode_t before = umask(027);
  std::string name = fs + "/l";
  int rc = rpCreateSymlink("../some/where", name.c_str(), 0700, 3);
  // umask can only be read by setting it, so this one call both fetches the mask left by
  // rpCreateSymlink and puts the process's own mask back.
  mode_t after = umask(before);
  ASSERT_EQ(rc, 0) << strerror(errno);
  EXPECT_EQ(after, static_cast<mode_t>(027));
  EXPECT_EQ(linkText(name), "../some/where");
  // A second link of the same name fails with the system's error number.
  EXPECT_EQ(rpCreateSymlink("x", name.c_str(), 0777, 0), -1);
  EXPECT_EQ(errno, EEXIST);
  std::string deep = fs + "/no/such/l";
  EXPECT_EQ(rpCreateSymlink("x", deep.c_str(), 0777, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The second argument matters for ENAMETOOLONG: with 0 it gives RC_OPERAND_TOO_LONG, with 1 the
// general RC_LINK_FAILED that EIO also gets.
TEST_F(RestLinkTest, SymlinkErrorNumbersMapToCodes) {
  struct Case {
    int err;
    int zeroLength;
    int want;
  };
  const Case kCases[] = {
      {ENOENT, 0, RC_DIR_MISSING},        {ENOTDIR, 0, RC_DIR_MISSING},
      {EACCES, 0, RC_ACCESS_DENIED},      {EEXIST, 0, RC_ACCESS_DENIED},
      {ETXTBSY, 0, RC_ACCESS_DENIED},     {EROFS, 0, RC_ACCESS_DENIED},
      {ENFILE, 0, RC_LINK_NO_HANDLES},    {ENOSPC, 0, RC_DISK_FULL},
      {ENAMETOOLONG, 0, RC_OPERAND_TOO_LONG}, {ENAMETOOLONG, 1, RC_LINK_FAILED},
      {ENOSYS, 0, RC_LINK_UNSUPPORTED},   {ELOOP, 0, RC_LINK_LOOP},
      {EIO, 0, RC_LINK_FAILED},
  };
  for (const Case& c : kCases) EXPECT_EQ(rlSymlinkCode(c.err, c.zeroLength), c.want) << c.err;
}

// The link texts a backup holds: relative, absolute, dangling and empty;
// each restored into a directory that does not exist yet.
TEST_F(RestLinkTest, MakeSymlinkRestoresTextsAndRefusesTheEmptyOne) {
  struct Case {
    const char* hl;
    const char* text;
    int want;
  };
  const Case kCases[] = {
      {"/rel", "../target/file", 0},
      {"/abs", "/etc/hostname", 0},
      {"/dangling", "no-such-object", 0},
      {"/empty", "", RC_DIR_MISSING},
  };
  for (const Case& c : kCases) {
    // The cases share one record, so a success reported for an earlier link must not satisfy the
    // check for this one.
    calls.reports.clear();
    Spec s = spec(c.hl, "/l");
    Attrib a{};
    a.type = 0x10;
    a.dep.mode = S_IFLNK | 0777;
    a.dep.uid = getuid();
    a.dep.gid = getgid();
    EXPECT_EQ(rlMakeSymlink(ro, s.get(), c.text, &a), c.want) << c.hl;
    std::string name = fs + c.hl + "/l";
    if (c.want == 0) {
      EXPECT_EQ(linkText(name), c.text) << c.hl;
      EXPECT_TRUE(has(calls, RCB_RESTORED, 0)) << c.hl;
    } else {
      // Nothing is made for a text the system refuses.
      EXPECT_FALSE(exists(fs + c.hl)) << c.hl;
      EXPECT_TRUE(has(calls, RCB_FAILED, c.want)) << c.hl;
    }
  }
}

// The name is taken by a regular file, and the link still goes in without the test choosing a
// replace setting.
TEST_F(RestLinkTest, MakeSymlinkReplacesAnExistingObject) {
  dir.write("dest/l", "old");
  Spec s = spec("", "/l");
  Attrib a{};
  a.dep.mode = S_IFLNK | 0777;
  a.dep.uid = getuid();
  a.dep.gid = getgid();
  ASSERT_EQ(rlMakeSymlink(ro, s.get(), "new-target", &a), 0);
  EXPECT_EQ(linkText(fs + "/l"), "new-target");
}

// Consecutive links into one directory share its descriptor, but a link put
// in the directory's place between two of them is never followed; as root
// each link gets the recorded owner, the link itself and not what it names.
TEST_F(RestLinkTest, MakeSymlinkFollowsNoLinkSwappedForItsDirectoryAndSetsTheOwner) {
  const std::string outside = dir.file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  const std::string target = dir.write("outside/t", "named");
  Attrib a{};
  a.dep.mode = S_IFLNK | 0777;
  // Only root can give a link away to another user. Other users record their own ids, so the owner
  // checks hold in both cases.
  a.dep.uid = geteuid() == 0 ? 65534 : getuid();
  a.dep.gid = geteuid() == 0 ? 65534 : getgid();
  Spec first = spec("/sub", "/l1");
  ASSERT_EQ(rlMakeSymlink(ro, first.get(), target.c_str(), &a), 0);
  struct stat st {};
  ASSERT_EQ(lstat((fs + "/sub/l1").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, a.dep.uid);
  EXPECT_EQ(st.st_gid, a.dep.gid);
  // stat follows nothing here but reads the named file itself: had the ownership change gone
  // through the link, its owner would now be 65534 when run as root.
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, getuid());

  // The real directory moves to "moved" and a link to "outside" takes its name. A stale descriptor
  // would put l2 in "moved", and a followed path would put it in "outside", so both places are
  // checked.
  ASSERT_EQ(rename((fs + "/sub").c_str(), dir.file("moved").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (fs + "/sub").c_str()), 0);
  Spec second = spec("/sub", "/l2");
  EXPECT_NE(rlMakeSymlink(ro, second.get(), "x", &a), 0);
  EXPECT_FALSE(exists(outside + "/l2"));
  EXPECT_FALSE(exists(dir.file("moved/l2")));
  EXPECT_EQ(linkText(fs + "/sub"), outside);
}

// Names a server answered with ".." parts or a delimiter in the file name
// never reach outside the destination, whatever the replace setting.
TEST_F(RestLinkTest, HandleHardLinkRemovesNothingOutsideTheDestination) {
  std::string victim = dir.write("victim", "keep me");
  dir.write("dest/first", "data");
  struct Case {
    const char* hl;
    const char* ll;
  };
  const Case kCases[] = {{"/..", "/victim"}, {"", "/../victim"}, {"/sub/../..", "/victim"}};
  // The most permissive setting is used so that the refusal must come from the name and not from
  // the replace rules. For example, "/.." + "/victim" under dest names the victim file beside it.
  global.setReplace(RR_REPLACE_ALL);
  for (const Case& c : kCases) {
    Spec first = spec("", "/first");
    RestoreData_t rd{};
    Spec dest = spec(c.hl, c.ll);
    rd.destSpec = dest.get();
    EXPECT_EQ(HandleHardLink(ro, nullptr, &rd, first.get()), RC_SESSION_FAILURE) << c.hl << c.ll;
    EXPECT_TRUE(exists(victim)) << c.hl << c.ll;
    EXPECT_NE(inodeOf(victim), inodeOf(fs + "/first"));
  }
}

TEST_F(RestLinkTest, HandleHardLinkLinksOverOrBesideTheDestination) {
  dir.write("dest/first", "data");
  struct Case {
    const char* hl;
    bool existing;
    int replaceFile;
    bool linked;
  };
  const Case kCases[] = {
      {"", true, RR_REPLACE_ALL, true},      // replaced at once
      {"", true, RR_REPLACE_YES, true},      // replaced after the access check
      {"", true, RR_REPLACE_NO, false},      // kept, reported as existing
      {"/new/dirs", false, RR_REPLACE_NO, true},  // directories made, link retried
  };
  for (const Case& c : kCases) {
    global.setReplace(c.replaceFile);
    std::string name = fs + c.hl + "/second";
    if (c.existing) dir.write(std::string("dest") + c.hl + "/second", "unrelated");
    Spec first = spec("", "/first");
    Spec dest = spec(c.hl, "/second");
    RestoreData_t rd{};
    rd.destSpec = dest.get();
    // A kept file also returns 0, so the return code cannot tell the cases apart; the inode
    // comparison on the next line does.
    EXPECT_EQ(HandleHardLink(ro, nullptr, &rd, first.get()), 0) << c.replaceFile;
    EXPECT_EQ(inodeOf(name) == inodeOf(fs + "/first"), c.linked) << c.hl << c.replaceFile;
    // Three cases use the same name, so it is removed to let each start from its own state.
    unlink(name.c_str());
  }
}

// Stands in for the per-object restore that HardLinkRestore is handed. Its counters are static
// because restore is a static function with no fixture to reach, so they outlive a test and must
// be reset before use. An entry is marked done only when rc is 0.
struct FakeRestore {
  static int calls;
  static int rc;
  static int restore(void*, RestoreSpec_t*, RestEntry_t* e) {
    ++calls;
    if (rc == 0) e->done = 1;
    return rc;
  }
};
int FakeRestore::calls = 0;
int FakeRestore::rc = 0;

// Builds one chain member under the destination. The places sit in a static deque because
// emplace_back there does not move existing elements, so e.place stays valid as more are added.
// destFs points into fsName's own buffer, so that string must stay alive and unchanged while the
// entry is used.
RestEntry_t entry(std::string& fsName, const char* ll) {
  static std::deque<RestPlace_t> places;
  RestPlace_t& p = places.emplace_back();
  p.destFs = &fsName[0];
  p.destHl = const_cast<char*>("");
  RestEntry_t e{};
  e.type = RL_TYPE_HARDLINK;
  e.place = &p;
  e.destLl = const_cast<char*>(ll);
  return e;
}

// A later member whose name is taken by an unrelated file: with replace
// allowed it becomes a link of the group's first member; otherwise the
// per-object restore (which asks or keeps the file) handles it.
TEST_F(RestLinkTest, HardLinkRestoreLinksMembersOverUnrelatedFiles) {
  struct Case {
    int replaceFile;
    bool linked;
    int restoreCalls;
  };
  const Case kCases[] = {
      {RR_REPLACE_YES, true, 0},
      {RR_REPLACE_ALL, true, 0},
      {RR_REPLACE_NO, false, 1},
  };
  for (const Case& c : kCases) {
    // All three names are cleared because the previous case left links behind; writing "b" through
    // a leftover link would also change "a".
    for (const char* n : {"/a", "/b", "/c"}) unlink((fs + n).c_str());
    dir.write("dest/a", "data");
    dir.write("dest/b", "unrelated");
    global.setReplace(c.replaceFile);
    RestEntry_t head = entry(fs, "/a");
    RestEntry_t b = entry(fs, "/b");
    RestEntry_t fresh = entry(fs, "/c");
    head.nextLink = &b;
    b.nextLink = &fresh;
    FakeRestore::calls = 0;
    FakeRestore::rc = 0;
    // The 0 says the head is already restored, which the written "a" stands for. With
    // RR_REPLACE_NO only "b" goes to the fake restore, and "c", whose name is free, is still
    // linked to "a".
    EXPECT_EQ(HardLinkRestore(ro, nullptr, &head, 0, FakeRestore::restore), 0);
    EXPECT_EQ(inodeOf(fs + "/b") == inodeOf(fs + "/a"), c.linked) << c.replaceFile;
    EXPECT_EQ(inodeOf(fs + "/c"), inodeOf(fs + "/a")) << c.replaceFile;
    EXPECT_EQ(FakeRestore::calls, c.restoreCalls) << c.replaceFile;
    if (!c.linked) {
      EXPECT_EQ(testsupport::readFile(fs + "/b"), "unrelated");
    }
  }
}

TEST_F(RestLinkTest, HardLinkRestoreAlreadyLinkedMemberIsReportedNotTouched) {
  dir.write("dest/a", "data");
  ASSERT_EQ(link((fs + "/a").c_str(), (fs + "/b").c_str()), 0);
  global.setReplace(RR_REPLACE_PROMPT);
  RestEntry_t head = entry(fs, "/a");
  RestEntry_t b = entry(fs, "/b");
  RestEntry_t c = entry(fs, "/c");
  head.nextLink = &b;
  b.nextLink = &c;
  // "b" already shares the inode of "a", so it is reported as existing through the callback. This
  // answer stops the walk there, which is why "c" must not appear.
  calls.existsAnswer = RP_ANSWER_NONE;  // ends the whole chain
  FakeRestore::calls = 0;
  EXPECT_EQ(HardLinkRestore(ro, nullptr, &head, 0, FakeRestore::restore), 0);
  EXPECT_TRUE(has(calls, RCB_FILE_EXISTS, RC_FILE_EXISTS));
  EXPECT_FALSE(exists(fs + "/c"));
  EXPECT_EQ(FakeRestore::calls, 0);
}

TEST_F(RestLinkTest, HardLinkRestoreMovesTheDataToTheNextMemberWhenTheHeadFailed) {
  global.setReplace(RR_REPLACE_NO);
  RestEntry_t head = entry(fs, "/a");
  RestEntry_t b = entry(fs, "/b");
  RestEntry_t c = entry(fs, "/c");
  head.nextLink = &b;
  b.nextLink = &c;
  FakeRestore::calls = 0;
  FakeRestore::rc = 0;
  // The fake restore leaves the data where the next member expects it.
  dir.write("dest/b", "data");
  // The head's failure code makes "b" the new source: it is restored once through the fake, then
  // "c" is linked to it. The result is 0 although the head itself failed.
  EXPECT_EQ(HardLinkRestore(ro, nullptr, &head, RC_ACCESS_DENIED, FakeRestore::restore), 0);
  EXPECT_EQ(FakeRestore::calls, 1);
  EXPECT_EQ(inodeOf(fs + "/c"), inodeOf(fs + "/b"));
}

}  // namespace
