/*
 * These tests check how directories are enumerated, first in the local file system and then among
 * the objects a server holds, and end with an update of an archive copy's description. An
 * enumeration starts with a "first" call and goes on with "next" calls that take no handle, so the
 * position is kept behind the interface and a first call has to come before them. The helpers
 * clntNames and serv run this loop and collect the names and return codes that the tests compare.
 * The server tests run on an engine fixture with a server and session of its own, fill it in their
 * own body, and then list, count queries or update. The point-in-time date is also kept outside
 * the session, so it has to be cleared between tests.
 */
#include "common/ba/walk/hlsubdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/walk/hlquery.h"
#include "common/cu/cuarch.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using testsupport::EngineFixture;
using testsupport::TreeEntry;

// Every path the local enumeration hands out, in order; *end gets the code
// that ended it.
std::vector<std::string> clntNames(const std::string& fs, const std::string& path, int* first,
                                   int* end, unsigned* count) {
  std::vector<std::string> out;
  char* name = nullptr;
  Attrib* attr = nullptr;
  // The first call already yields an entry, so its code goes both to *first and into the loop.
  // Only this call gets count; the next calls have no way to pass it.
  int rc = *first = hlGetFirstClntSubDir(nullptr, fs.c_str(), path.c_str(), &name, &attr, count);
  // The bound of 100 stops an enumeration that never ends. In that case *end stays RC_OK, which a
  // check for RC_FINISHED catches.
  for (int i = 0; rc == RC_OK && i < 100; ++i) {
    out.push_back(name);
    EXPECT_NE(attr, nullptr) << name;
    rc = hlGetNextClntSubDir(&name, &attr);
  }
  *end = rc;
  return out;
}

TEST(HlClntSubDir, HandsOutEveryLocalDirectoryOnceThenEnds) {
  testsupport::TempDir dir;
  const std::string fs = dir.file("fs");
  // mkdir makes one level at a time, so parents come before children; the empty entry makes the
  // file space root itself.
  for (const char* d : {"", "/a", "/a/b", "/a/b/c", "/d"})
    ASSERT_EQ(mkdir((fs + d).c_str(), 0755), 0);
  dir.write("fs/a/file", "x");
  // The link points at a directory, yet neither it nor the plain file may show up in the list
  // below.
  ASSERT_EQ(symlink("a", (fs + "/link").c_str()), 0);
  int first = -1, end = -1;
  unsigned count = 0;
  EXPECT_EQ(clntNames(fs, "", &first, &end, &count),
            (std::vector<std::string>{"", "/a", "/a/b", "/a/b/c", "/d"}));
  EXPECT_EQ(first, RC_OK);
  EXPECT_EQ(end, RC_FINISHED);
  // The root counts as an entry: "" plus /a, /a/b, /a/b/c and /d make 5.
  EXPECT_EQ(count, 5u);
  // The tree went with the end: nothing more is handed out.
  char* name = nullptr;
  Attrib* attr = nullptr;
  EXPECT_EQ(hlGetNextClntSubDir(&name, &attr), RC_FINISHED);
}

TEST(HlClntSubDir, PathOverTheLocalLimitGives128) {
  testsupport::TempDir dir;
  std::string fs = dir.file("fs");
  ASSERT_EQ(mkdir(fs.c_str(), 0755), 0);
  const std::string part = "/" + std::string(200, 'p');
  std::string deep = fs;
  // Each part is 201 characters with its slash, so six levels add 1206 to the root's path, while
  // each single name stays short enough for mkdir.
  for (int i = 0; i < 6; ++i) {
    deep += part;
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  int first = -1, end = -1;
  unsigned count = 0;
  clntNames(fs, "", &first, &end, &count);
  // The error comes from the first call, before any name is handed out, although the overlong path
  // lies several levels down.
  EXPECT_EQ(first, RC_OPERAND_TOO_LONG);
}

// A bare attribute header for a directory: the header length equals the size of the block, so no
// data follows it. It goes with the object type 2 that the tests pass to cuArchIns.
std::vector<unsigned char> dirObjInfo() {
  std::vector<unsigned char> b(NAH_LEN, 0);
  b[NAH_OFF_MAJOR] = 7;
  b[NAH_OFF_HDRLEN] = NAH_LEN;
  b[NAH_OFF_PLATFORM] = ATTRIB_OS_UNIX;
  b[NAH_OFF_CLIENT] = 1;
  SetTwo(b.data() + NAH_OFF_OBJTYPE, ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY);
  return b;
}

class HlServSubDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f = std::make_unique<EngineFixture>(RVQSERVER_PATH);
    ASSERT_TRUE(f->ok()) << f->serverLog();
    // The session belongs to the fixture, so sess must be fetched again whenever f is replaced.
    sess = f->session();
  }
  // Runs even when an assertion ended the test early, so a date set by one test cannot filter the
  // listings of the next.
  void TearDown() override { hlResettoDate(nullptr); }

  // The sample tree stored as /fs of the file space that is the fixture's
  // directory; the file space's id.
  uint32_t storeSample() {
    const std::string root = f->makeTree("fs");
    EXPECT_FALSE(root.empty());
    EXPECT_EQ(f->storeTree(root, f->dir().path()), 0) << f->serverLog();
    return f->addFileSpace(f->dir().path());
  }
  // names and stored run in parallel: stored[i] tells about names[i].
  struct Listing {
    int first = -1, end = -1;
    unsigned count = 0;
    std::vector<std::string> names;
    std::vector<bool> stored;  // whether the entry came with server attributes
  };
  Listing serv(uint8_t kind, uint32_t fsId, const char* path, const char* node,
               const char* owner = "") {
    Listing l;
    char* name = nullptr;
    Attrib* attr = nullptr;
    ServerAttrib* srv = nullptr;
    // A session without an owner name: the superuser's.
    sess->sessSetString(sess, SESS_OWNER, const_cast<char*>(owner));
    int rc = l.first = hlGetFirstServSubDir(sess, kind, fsId, HL_STATE_ACTIVE, path, &name, &attr,
                                            &srv, &l.count, node, "", nullptr, 0);
    // RC_SRV_NO_MATCH does not end the loop, because an entry can come with it: an empty file
    // space gives that code together with the root "".
    for (int i = 0; (rc == RC_OK || rc == RC_SRV_NO_MATCH) && i < 100; ++i) {
      l.names.push_back(name);
      l.stored.push_back(srv != nullptr);
      rc = hlGetNextServSubDir(&name, &attr, &srv);
    }
    l.end = rc;
    return l;
  }
  // The backup queries the server received; ends the server.
  size_t backQueries() {
    const std::string t = f->finishTranscript();
    size_t n = 0, pos = 0;
    // A line counts only when all four fields parse, the direction is "in" and the code is
    // VB_BackQry. Text after the last newline is not looked at.
    for (size_t end; (end = t.find('\n', pos)) != std::string::npos; pos = end + 1) {
      unsigned conn = 0, code = 0, len = 0;
      char dir[4] = {};
      if (sscanf(t.substr(pos, end - pos).c_str(), "%u %3s %x %u:", &conn, dir, &code, &len) == 4 &&
          strcmp(dir, "in") == 0 && code == VB_BackQry)
        ++n;
    }
    return n;
  }

  std::unique_ptr<EngineFixture> f;
  Sess_o* sess = nullptr;
};

// The superuser's own node: the directories directly below the path and one
// level further, each with its stored attributes; the root only for the
// empty path.
TEST_F(HlServSubDirTest, BackupListsTheStoredDirectories) {
  const uint32_t id = storeSample();
  ASSERT_NE(id, 0u);
  Listing top = serv(HL_QRY_BACKUP, id, "", EngineFixture::kNode);
  EXPECT_EQ(top.first, RC_OK) << f->serverLog();
  EXPECT_EQ(top.end, RC_FINISHED);
  EXPECT_EQ(top.names, (std::vector<std::string>{"", "/fs"}));
  EXPECT_EQ(top.count, 2u);
  Listing below = serv(HL_QRY_BACKUP, id, "/fs", EngineFixture::kNode);
  EXPECT_EQ(below.first, RC_OK);
  EXPECT_EQ(below.names, (std::vector<std::string>{"", "/fs", "/fs/sub", "/fs/sub/deeper"}));
  // The way down to the path, "" and /fs, comes without server attributes; the directories below
  // it carry theirs.
  EXPECT_EQ(below.stored, (std::vector<bool>{false, false, true, true}));
}

TEST_F(HlServSubDirTest, EmptyFileSpaceGives2AndOnlyTheRoot) {
  const uint32_t id = f->addFileSpace("/nothing");
  ASSERT_NE(id, 0u);
  Listing l = serv(HL_QRY_BACKUP, id, "", EngineFixture::kNode);
  EXPECT_EQ(l.first, RC_SRV_NO_MATCH);
  EXPECT_EQ(l.names, (std::vector<std::string>{""}));
  EXPECT_EQ(l.stored, (std::vector<bool>{false}));
}

TEST_F(HlServSubDirTest, VersionsAfterThePointInTimeAreLeftOut) {
  const uint32_t id = storeSample();
  ASSERT_NE(id, 0u);
  // The year is stored high byte first: 0x07D0 is 2000, so this is midnight on 1 January 2000.
  const nfDate before{{0x07, 0xD0}, 1, 1, 0, 0, 0};  // long before the store
  hlSettoDate(&before);
  Listing l = serv(HL_QRY_BACKUP, id, "", EngineFixture::kNode);
  // The code stays RC_OK although the date filters out all the stored directories; a file space
  // with nothing stored gives RC_SRV_NO_MATCH instead.
  EXPECT_EQ(l.first, RC_OK);
  EXPECT_EQ(l.names, (std::vector<std::string>{""}));
  EXPECT_EQ(l.stored, (std::vector<bool>{false}));
}

// The superuser asking for its own node needs only the directory queries;
// for another node the files below the path are asked for as well.
TEST_F(HlServSubDirTest, OnlyTheSuperuserOnItsOwnNodeSkipsTheFileQuery) {
  struct Case {
    const char* node;
    const char* owner;
    size_t queries;
  } cases[] = {
      {EngineFixture::kNode, "", 2}, {EngineFixture::kNode, "someone", 3}, {"OTHERNODE", "", 3}};
  for (const Case& c : cases) {
    // backQueries ended the previous server, so each case needs a fresh fixture, session and
    // stored tree. The new fixture is built before the assignment destroys the old one.
    f = std::make_unique<EngineFixture>(RVQSERVER_PATH);
    ASSERT_TRUE(f->ok());
    sess = f->session();
    const uint32_t fsId = storeSample();
    ASSERT_NE(fsId, 0u);
    serv(HL_QRY_BACKUP, fsId, "/fs", c.node, c.owner);
    // The count covers the whole transcript, so a backup query sent while storing the sample would
    // be included too.
    EXPECT_EQ(backQueries(), c.queries) << c.node << " " << c.owner;
  }
}

// Archive copies give only the paths they lie in, without attributes.
TEST_F(HlServSubDirTest, ArchiveListsThePathsOfTheCopies) {
  const uint32_t id = f->addFileSpace("/home");
  ASSERT_NE(id, 0u);
  const std::vector<unsigned char> info = dirObjInfo();
  ASSERT_EQ(cuBeginTxn(sess), 0);
  for (auto [hl, ll] : {std::pair{"", "/a"}, {"/a", "/b"}, {"/a/b", "/c"}}) {
    // The deleter frees the specification even when a failed assertion leaves the test from inside
    // the loop.
    std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> spec(fmNewFileSpec("/home", hl, ll),
                                                            fmDeleteFileSpec);
    spec->fsID = id;
    ASSERT_EQ(cuArchIns(sess, spec.get(), 2, 1, 1, "", "d", info.data(),
                        static_cast<uint16_t>(info.size()), 0, 1),
              0);
  }
  // The vote goes in as a request to commit and is read again after the call; a return of 0 alone
  // is not taken as proof that the copies were stored.
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0);
  ASSERT_EQ(vote, CU_VOTE_COMMIT) << f->serverLog();
  Listing l = serv(HL_QRY_ARCHIVE, id, "/a", EngineFixture::kNode);
  EXPECT_EQ(l.first, RC_OK) << f->serverLog();
  // The copies are /a, /a/b and /a/b/c, which lie in "", /a and /a/b. /a/b/c is missing because no
  // copy lies in it.
  EXPECT_EQ(l.names, (std::vector<std::string>{"", "/a", "/a/b"}));
  EXPECT_EQ(l.stored, (std::vector<bool>{false, false, false}));
}

TEST_F(HlServSubDirTest, ArchiveUpdateCommitsInItsOwnTransaction) {
  const uint32_t id = f->addFileSpace("/home");
  ASSERT_NE(id, 0u);
  const std::vector<unsigned char> info = dirObjInfo();
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> spec(fmNewFileSpec("/home", "", "/adir"),
                                                          fmDeleteFileSpec);
  spec->fsID = id;
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuArchIns(sess, spec.get(), 2, 1, 1, "", "old", info.data(),
                      static_cast<uint16_t>(info.size()), 0, 1),
            0);
  // The insert's transaction has to be closed here, since the update further down is called with
  // none open.
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0);
  ASSERT_EQ(vote, CU_VOTE_COMMIT) << f->serverLog();
  std::vector<testsupport::StoredObject> got = f->storedObjects(1);
  ASSERT_EQ(got.size(), 1u);

  Attrib a{};
  ServerAttrib s{};
  // The query by the description "old" supplies the object id that the update needs to address the
  // copy.
  ASSERT_EQ(hlQryOneObj(sess, HL_QRY_ARCHIVE, spec.get(), HL_STATE_ACTIVE, EngineFixture::kNode, "",
                        2, &a, &s, "old", nullptr, BACKTYPE_INCREMENTAL),
            RC_OK);
  ASSERT_NE(s.objId, 0u);
  EXPECT_EQ(hlArchUpdObj(sess, 8, 0, s.objId, nullptr, nullptr, 0, "new", 0), RC_OK);
  got = f->storedObjects(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].description, "new");
  // The server refuses an unknown copy at the commit: its reason, not 0.
  EXPECT_NE(hlArchUpdObj(sess, 8, 0, s.objId + 1000, nullptr, nullptr, 0, "x", 0), RC_OK);
  // The refused update must also leave the stored copy as it was, with the description from the
  // successful one.
  EXPECT_EQ(f->storedObjects(1)[0].description, "new");
}

}  // namespace
