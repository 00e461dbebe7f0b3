/*
 * Exercises point-in-time reconciliation at three levels: the name check and delete helpers on
 * temporary directories, rpDoPitRecon against replies queued beforehand, and rpDoPitRecon against
 * a running server fixture. In the queued tests the replies must be in the order the client asks:
 * the session ping, then, with the delete mark, one transaction for files and one for directories
 * to remove, then one each for directories and files to restore. Recording callbacks stand in for
 * the real restore there, so those tests check which objects were chosen, while the last test
 * compares restored contents.
 */
#include "common/ba/restore/rppitrecon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/cuverb.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/fio/attribdep.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

// Uses lstat so that a symbolic link counts as itself: a link whose target is gone still exists,
// and a link is not mistaken for what it points to.
bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

TEST(RpRecon, NameChecks) {
  // hl may be empty or a slash-led path without empty, "." or ".." components; ll must be one
  // slash and one ordinary component. So "" with "/c" passes, while "/a" with "/b/c" fails because
  // ll has two levels.
  struct Case {
    const char* hl;
    const char* ll;
    int want;
  } const kCases[] = {
      {"/a/b", "/c", 1},     {"", "/c", 1},      {"/a", "/..", 0},  {"/..", "/c", 0},
      {"/a/../..", "/c", 0}, {"/a", "/b/c", 0},  {"/a", "c", 0},    {"/a", "/", 0},
      {"/a", "", 0},         {"/a//b", "/c", 0}, {"/a/.", "/c", 0}, {"a", "/c", 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(rpReconNameOk(c.hl, c.ll), c.want) << c.hl << "|" << c.ll;
}

TEST(RpRecon, DeletesDeeperDirectoriesFirst) {
  testsupport::TempDir t;
  const std::string fs = t.file("fs");
  for (const char* d : {"", "/a", "/a/b", "/a/b/c", "/x", "/y"})
    ASSERT_EQ(mkdir((fs + d).c_str(), 0700), 0) << d;
  // Parents are listed before their children on purpose. Removing in this order would fail on "/a"
  // while "/a/b" is still in it, so the helper has to sort by depth itself.
  const std::vector<rpReconName_t> dirs = {
      {"", "/a"}, {"/a", "/b"}, {"/a/b", "/c"}, {"", "/x"}, {"", "/y"}};
  std::vector<std::string> order;
  EXPECT_EQ(rpReconDeleteDirs(fs.c_str(), dirs, &order), 5u);
  // Equal depth goes in reverse string order.
  const std::vector<std::string> want = {fs + "/a/b/c", fs + "/a/b", fs + "/y", fs + "/x",
                                         fs + "/a"};
  EXPECT_EQ(order, want);
  EXPECT_FALSE(exists(fs + "/a"));
  // The destination root is never an entry in the list and has to survive even when everything
  // below it goes.
  EXPECT_TRUE(exists(fs));
}

TEST(RpRecon, DeletesNothingOutsideTheDestination) {
  testsupport::TempDir t;
  const std::string fs = t.file("fs");
  const std::string out = t.file("out");
  ASSERT_EQ(mkdir(fs.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((out + "/d").c_str(), 0700), 0);
  t.write("out/f", "keep");
  t.write("fs/gone", "x");
  // A link planted where a directory of the answer should be.
  ASSERT_EQ(symlink(out.c_str(), (fs + "/a").c_str()), 0);
  // Three of the four names reach out/f: "/a/f" through the link, the other two through "..", once
  // in hl and once in ll. Only "/gone" may be removed, hence the count of 1.
  const std::vector<rpReconName_t> files = {
      {"/a", "/f"}, {"/..", "/out/f"}, {"", "/../out/f"}, {"", "/gone"}};
  EXPECT_EQ(rpReconDeleteFiles(fs.c_str(), files), 1u);
  EXPECT_FALSE(exists(fs + "/gone"));
  // The last entry names the link itself, which must not be removed as if it were a directory.
  EXPECT_EQ(rpReconDeleteDirs(fs.c_str(), {{"/a", "/d"}, {"/..", "/out"}, {"", "/a"}}, nullptr),
            0u);
  EXPECT_EQ(testsupport::readFile(out + "/f"), "keep");
  EXPECT_TRUE(exists(out + "/d"));
  EXPECT_TRUE(exists(fs + "/a"));
}

}  // namespace

namespace {

// A reconcile answer as the server lays it out: action 1 carries no
// attributes, action 2 an attribute header of this platform.
Bytes reconResp(unsigned char action, const std::string& hl, const std::string& ll) {
  const unsigned code = VB_PITReconQryResp;
  Bytes v(cuVarOff(code));
  v[cuFieldOff(code, "action")] = action;
  SetFour(v.data() + cuFieldOff(code, "objIdLo"), 5);
  auto put = [&](const char* f, const Bytes& content) {
    // Each variable field has a four-byte descriptor: a two-byte offset counted from cuVarOff,
    // then a two-byte length. For "/a/" and "b", hl gets 0 and 3, ll gets 3 and 1, and objInfo
    // starts at 4. The offset is the buffer's size before the append, so it must be written before
    // the insert.
    const unsigned d = cuFieldOff(code, f);
    SetTwo(v.data() + d, static_cast<unsigned short>(v.size() - cuVarOff(code)));
    SetTwo(v.data() + d + 2, static_cast<unsigned short>(content.size()));
    v.insert(v.end(), content.begin(), content.end());
  };
  put("hl", Bytes(hl.begin(), hl.end()));
  put("ll", Bytes(ll.begin(), ll.end()));
  Bytes info(NAH_LEN);
  info[NAH_OFF_MAJOR] = 7;
  info[NAH_OFF_MINOR] = 9;
  info[NAH_OFF_HDRLEN] = NAH_LEN;
  info[NAH_OFF_PLATFORM] = ATTRIB_OS_UNIX;
  info[NAH_OFF_FSTYPE] = 3;
  info[NAH_OFF_CLIENT] = 1;
  SetFour(info.data() + NAH_OFF_SIZE + 4, 0x200);
  SetTwo(info.data() + NAH_OFF_OBJTYPE, ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY);
  put("objInfo", info);
  // The total length goes in last, because every put lengthens the buffer.
  SetTwo(v.data(), static_cast<unsigned short>(v.size()));
  v[2] = static_cast<unsigned char>(code);
  v[3] = 0xA5;
  return v;
}

// The tests use three endings: vote 1 with reason 0 closes a query normally, vote 2 with reason 2
// means nothing was found, and vote 2 with another reason, such as 41, is an error that becomes
// the return code.
Bytes endTxn(unsigned char vote, unsigned char reason) {
  return cutest::shortVerb(VB_EndTxn, {vote, reason});
}

struct Added {
  int type;
  std::string name;
};
// The recorders are plain functions that ignore their context pointer, so results gather in
// globals, which SetUp clears for each test.
std::vector<Added> gAdded;
int gRestores = 0;

int recordAdd(void*, RestoreSpec_t* spec, uint8_t objType, Attrib*, Attrib*, ServerAttrib*) {
  gAdded.push_back({objType, std::string(spec->srcFileSpec->hl) + spec->srcFileSpec->ll});
  return 0;
}
int recordRestore(void*, RestoreSpec_t*) {
  ++gRestores;
  return 0;
}

class PitRecon : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    cutest::CuSessionTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it must be checked
    // for here before the session is used.
    if (HasFatalFailure()) return;
    setFuncMap({});
    // The session check's ping comes first.
    serverSends(cutest::shortVerb(VB_Ping));
    gAdded.clear();
    gRestores = 0;
    rpReconOps_t ops{recordAdd, recordRestore};
    rpSetReconOps(&ops);
    fs = t.file("fs");
    out = t.file("out");
    // Parents come first, since mkdir creates a single level.
    for (const std::string& d : {fs, out, fs + "/a", fs + "/a/b", fs + "/a/b/c"})
      ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    t.write("fs/a/f", "x");
    t.write("out/f", "keep");
    rObj = new_RestoreObj(sess, RP_BACKUP, nullptr, nullptr);
    ASSERT_NE(rObj, nullptr);
    src.fs = const_cast<char*>("/fs");
    // dest borrows the buffer of the fixture's fs string, so fs must not be changed while dest is
    // in use.
    dest.fs = const_cast<char*>(fs.c_str());
  }
  void TearDown() override {
    delete_RestoreObj(rObj);
    // Drops the recorders so that later tests in this process run with the default operations.
    rpSetReconOps(nullptr);
    cutest::CuSessionTest::TearDown();
  }
  int recon(int bDeleteFiles) {
    nfDate from{};
    return rpDoPitRecon(rObj, "node", &src, &dest, 7, &from, nullptr, bDeleteFiles, 0);
  }

  testsupport::TempDir t;
  std::string fs, out;
  void* rObj = nullptr;
  fileSpec_t src{}, dest{};
};

TEST_F(PitRecon, WithoutTheDeleteMarkOnlyRestores) {
  // Whatever the server would list as gone, the client never asks.
  serverSends(reconResp(2, "/a/", "b"));
  serverSends(endTxn(1, 0));
  serverSends(reconResp(2, "/a/", "f"));
  serverSends(endTxn(1, 0));
  EXPECT_EQ(recon(0), 0);
  ASSERT_EQ(gAdded.size(), 2u);
  // Both replies carry the same file-kind attribute header, yet the first object must be added as
  // a directory: the type follows the query being answered.
  EXPECT_EQ(gAdded[0].type, RM_OBJ_DIR);
  EXPECT_EQ(gAdded[0].name, "/a/b");
  EXPECT_EQ(gAdded[1].type, RM_OBJ_FILE);
  EXPECT_EQ(gRestores, 1);
  EXPECT_TRUE(exists(fs + "/a/f"));
  EXPECT_TRUE(exists(fs + "/a/b/c"));
}

TEST_F(PitRecon, DeletesListedObjectsBelowTheDestinationOnly) {
  ASSERT_EQ(symlink(out.c_str(), (fs + "/via").c_str()), 0);
  serverSends(reconResp(1, "/a/", "f"));
  serverSends(reconResp(1, "/via/", "f"));
  serverSends(reconResp(1, "/../out/", "f"));
  serverSends(endTxn(1, 0));
  // Directories arrive parent first and must be removed as c, b, a. "/a" is empty by then only
  // because "/a/f" went in the file pass before.
  serverSends(reconResp(1, "/", "a"));
  serverSends(reconResp(1, "/a/", "b"));
  serverSends(reconResp(1, "/a/b/", "c"));
  serverSends(endTxn(1, 0));
  // Nothing to restore: both ends are normal.
  serverSends(endTxn(2, 2));
  serverSends(endTxn(1, 0));
  EXPECT_EQ(recon(1), 0);
  EXPECT_FALSE(exists(fs + "/a"));
  EXPECT_TRUE(exists(fs + "/via"));
  EXPECT_EQ(testsupport::readFile(out + "/f"), "keep");
  EXPECT_TRUE(gAdded.empty());
  // The restore step runs once even when no object was added.
  EXPECT_EQ(gRestores, 1);
}

TEST_F(PitRecon, AFailedDeletionQueryEndsBeforeAnyRestore) {
  // The very first query fails, so 41 must come back with nothing deleted and no restore started.
  serverSends(endTxn(2, 41));
  EXPECT_EQ(recon(1), 41);
  EXPECT_EQ(gRestores, 0);
  EXPECT_TRUE(exists(fs + "/a/f"));
}

}  // namespace

namespace {

using testsupport::TreeEntry;

// The reconcile with its default operations against the stand-in server:
// what the point in time holds comes back below the destination under the
// reconcile's own request, over the older copy the image put back.
TEST(PitReconServer, RestoresWhatThePointInTimeHolds) {
  testsupport::EngineFixture fx(RVQSERVER_PATH);
  ASSERT_TRUE(fx.ok()) << fx.serverLog();
  const std::vector<TreeEntry> tree = {{TreeEntry::Dir, "sub"},
                                       {TreeEntry::File, "small", 10},
                                       {TreeEntry::File, "empty", 0},
                                       {TreeEntry::File, "sub/medium", 5000}};
  const std::string src = fx.makeTree("src", tree);
  ASSERT_FALSE(src.empty());
  ASSERT_EQ(fx.storeTree(src), 0) << fx.serverLog();
  const uint32_t fsID = fx.addFileSpace("/");
  ASSERT_NE(fsID, 0u);
  // The image's state: the tree's directory with an older copy of one file.
  const std::string image = fx.dir().file("image");
  std::string at = image;
  ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
  // Creates each ancestor of src below image, one level per pass. For "/t/src" it stops at
  // positions 2 and 6, making image/t and image/t/src. Starting at 1 skips the leading slash, and
  // running to src.size() includes the last component. A trailing or doubled slash in src would
  // make mkdir fail on an existing directory.
  for (size_t pos = 1; pos <= src.size(); ++pos) {
    if (pos < src.size() && src[pos] != '/') continue;
    at = image + src.substr(0, pos);
    ASSERT_EQ(mkdir(at.c_str(), 0700), 0) << at;
  }
  // "older" differs from the stored ten-byte content, so the comparison below fails if this copy
  // is left in place.
  FILE* older = fopen((image + src + "/small").c_str(), "w");
  ASSERT_NE(older, nullptr);
  fputs("older", older);
  fclose(older);

  // The restore object keeps a pointer to this, so it must outlive ro; it is also read after ro is
  // deleted.
  DccRestoreGlobalData shared;
  void* ro = new_RestoreObj(fx.session(), RP_BACKUP, nullptr, nullptr);
  ASSERT_NE(ro, nullptr);
  static_cast<RestorePrivObject_t*>(ro)->restGlobalDataP = &shared;
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> from(fmNewFileSpec("/", "", ""),
                                                          fmDeleteFileSpec);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> to(fmNewFileSpec(image.c_str(), "", ""),
                                                        fmDeleteFileSpec);
  nfDate backupDate{};
  const int rc = rpDoPitRecon(ro, testsupport::EngineFixture::kNode, from.get(), to.get(), fsID,
                              &backupDate, nullptr, 0, 0);
  delete_RestoreObj(ro);
  ASSERT_EQ(rc, 0) << fx.serverLog();
  // The source file space is "/", so an object's full path reappears below image, as in image +
  // src + "/sub/medium".
  for (const TreeEntry& e : tree) {
    const std::string got = image + src + "/" + e.path;
    struct stat st {};
    ASSERT_EQ(lstat(got.c_str(), &st), 0) << got;
    if (e.kind == TreeEntry::File)
      EXPECT_EQ(testsupport::readFile(got), testsupport::sampleContent(e.path, e.size)) << e.path;
    else
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << e.path;
  }
  int replaceFile = 0, replaceMode = 0;
  shared.getReplace(&replaceFile, &replaceMode);
  EXPECT_EQ(replaceFile, RR_REPLACE_ALL);
}

}  // namespace
