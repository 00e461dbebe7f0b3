// Restore lists from the browser against the stand-in server: a sample tree
// is backed up into it first, then the browser (a stand-in session that keeps
// what the agent sends) sends its diRestore requests one by one as the state
// machine hands them over, the later ones of a drain queued to be received.
#include "diagent/agent/direstore.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/fio/netattrib.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/bsetwriter.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/enginerun.h"
#include "common/thrd/pktsd.h"
#include "common/unx/anchor.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/agentstart.h"
#include "diagent/agent/distate.h"
#include "diagent/common/diinit.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

constexpr unsigned kRestoreFixed = 296 - 12;
constexpr unsigned kEndTxn = 0x10c00;
constexpr int kFollowYes = 1, kFollowNo = 2;
// The browser's restore kinds: with a server query, and without one.
constexpr unsigned kKindRestore = 1, kKindNoQuery = 2;

unsigned off(const char* field) { return cuFieldOff(VB_diRestore, field); }

// One request of a list as the browser builds it: a pattern below hl,
// restored to dest with its complete path.
struct Request {
  unsigned kind = 1;
  unsigned version = 1;
  unsigned finished = 0;
  unsigned fsID = 0;
  std::string fs = "/", hl, ll = "/*", dest;
  unsigned subDirs = 0;
};

Verb verbOf(const Request& r) {
  Verb v(VB_diRestore, kRestoreFixed);
  v.u16(off("verbVersion"), r.version)
      .ucs(off("node"), EngineFixture::kNode)
      .ucs(off("fsName"), r.fs)
      .ucs(off("hl"), r.hl)
      .ucs(off("ll"), r.ll)
      .ucs(off("destination"), r.dest)
      .u8(off("restoreType"), r.kind)
      .u8(off("finished"), r.finished)
      .u32(off("fsID"), r.fsID)
      .u8(off("objState"), 1)
      .u8(off("wildcarded"), 1)
      .u8(off("procSubDirs"), r.subDirs)
      .u8(off("replaceFile"), 2)
      .u8(off("preservePath"), RL_PRESERVE_COMPLETE);
  return v;
}

// What one path of a tree is, for comparing two trees.
struct Node {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  time_t mtime = 0;
  std::string content;  // a file's bytes, a link's target
};

std::string readAll(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[8192];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    fclose(f);
  }
  return s;
}

void walk(const std::string& root, const std::string& rel, std::map<std::string, Node>* out) {
  const std::string p = root + rel;
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return;
  Node n;
  n.mode = st.st_mode;
  n.uid = st.st_uid;
  n.gid = st.st_gid;
  if (!S_ISDIR(st.st_mode)) {
    n.size = st.st_size;
    n.mtime = st.st_mtime;
  }
  if (S_ISREG(st.st_mode)) n.content = readAll(p);
  if (S_ISLNK(st.st_mode)) {
    char t[4096];
    const ssize_t len = readlink(p.c_str(), t, sizeof t);
    n.content.assign(t, len > 0 ? static_cast<size_t>(len) : 0);
  }
  (*out)[rel.empty() ? "." : rel] = n;
  if (!S_ISDIR(st.st_mode)) return;
  if (DIR* d = opendir(p.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") walk(root, rel + "/" + name, out);
    }
    closedir(d);
  }
}

std::map<std::string, Node> treeOf(const std::string& root) {
  std::map<std::string, Node> t;
  walk(root, "", &t);
  t.erase(".");  // the roots themselves are made by different hands
  return t;
}

class BrowserRestore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, profile);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    tree = fx->makeTree("tree");
    ASSERT_FALSE(tree.empty());
    ASSERT_EQ(fx->storeTree(tree, "/"), 0) << fx->serverLog();
    fsID = fx->addFileSpace("/");
    ASSERT_NE(fsID, 0u);
    saved = optionsP;
    optionsP = fx->options();
    fake.options = fx->options();
    ASSERT_EQ(pkTSDinit(), 0);
    ctInstallFsTableHooks();  // as the process start-up does
    if (GAnchorP == nullptr) GAnchorP = new DccAnchor;
    GAnchorP->store(ANCHOR_THREAD_MGR, testsupport::engineThreadManager());
    dest = fx->dir().file("restored");
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  }
  void TearDown() override {
    optionsP = saved;
    fx.reset();
  }
  Request request(const std::string& below, unsigned finished) {
    Request r;
    r.fsID = fsID;
    r.hl = tree + below;
    r.dest = dest + "/";
    r.finished = finished;
    return r;
  }
  // Hands the request to the handler as the state machine does; the verbs of
  // later requests wait to be received.
  int send(const Request& r, const std::vector<Request>& queued = {}) {
    fake.place(verbOf(r));
    for (const Request& q : queued) fake.toRecv.push_back(verbOf(q).bytes());
    return diRestore(fx->session(), &fake.sess, &word);
  }
  std::vector<Received> endTxns() const {
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i)
      if (fake.at(i).code == kEndTxn) out.push_back(fake.at(i));
    return out;
  }
  // The one answer of a list: vote and reason.
  void expectOneEnd(unsigned vote, unsigned reason) {
    const std::vector<Received> ends = endTxns();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].u8(14), vote);
    EXPECT_EQ(ends[0].u16(15), reason);
  }
  std::string restoredRoot() const { return dest + tree; }

  std::string profile;  // the server's, set before SetUp
  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
  clientOptions* saved = nullptr;
  std::string tree, dest;
  unsigned fsID = 0;
  void* word = nullptr;
};

TEST_F(BrowserRestore, OneFinishedRequestRunsTheOperationAndAnswersOnce) {
  Request r = request("", 1);
  r.subDirs = 1;
  EXPECT_EQ(send(r), 0);
  expectOneEnd(1, 0);
  EXPECT_EQ(word, nullptr);
  EXPECT_EQ(treeOf(restoredRoot()).size(), treeOf(tree).size());
}

// The round trip: three requests, the first two unanswered, the tree and
// every attribute the restore sets back as they were.
TEST_F(BrowserRestore, ThreeRequestsRestoreTheTreeAsItWasBackedUp) {
  EXPECT_EQ(send(request("", 0)), DI_RC_ALTERNATIVE);
  EXPECT_EQ(send(request("/sub", 0)), DI_RC_ALTERNATIVE);
  EXPECT_TRUE(fake.sent.empty()) << "a request in the middle of the list was answered";
  EXPECT_NE(word, nullptr);
  EXPECT_EQ(send(request("/sub/deeper", 1)), 0);
  expectOneEnd(1, 0);
  EXPECT_EQ(word, nullptr);

  const std::map<std::string, Node> want = treeOf(tree), got = treeOf(restoredRoot());
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [path, w] : want) {
    auto it = got.find(path);
    ASSERT_NE(it, got.end()) << path;
    const Node& g = it->second;
    EXPECT_EQ(g.mode, w.mode) << path;
    EXPECT_EQ(g.uid, w.uid) << path;
    EXPECT_EQ(g.gid, w.gid) << path;
    EXPECT_EQ(g.size, w.size) << path;
    EXPECT_EQ(g.content, w.content) << path;
    if (!S_ISLNK(w.mode)) EXPECT_EQ(g.mtime, w.mtime) << path;
  }
}

// A whole tree restored without a server query (the server offers it): the
// request names the directory, and the tree comes back whole below the
// destination, under its own name (the partial path).
TEST(BrowserNoQueryRestore, AWholeTreeComesBack) {
  psNlsInit();
  EngineFixture fx(RVQSERVER_PATH, testsupport::noQueryProfile());
  ASSERT_TRUE(fx.ok()) << fx.serverLog();
  const std::string tree = fx.makeTree("tree");
  ASSERT_EQ(fx.storeTree(tree, "/"), 0) << fx.serverLog();
  const unsigned fsID = fx.addFileSpace("/");
  clientOptions* saved = optionsP;
  optionsP = fx.options();
  FakeSess fake;
  fake.options = fx.options();
  ASSERT_EQ(pkTSDinit(), 0);
  ctInstallFsTableHooks();
  if (GAnchorP == nullptr) GAnchorP = new DccAnchor;
  GAnchorP->store(ANCHOR_THREAD_MGR, testsupport::engineThreadManager());
  const std::string dest = fx.dir().file("restored");
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  Request r;
  r.kind = 2;
  r.finished = 1;
  r.fsID = fsID;
  r.hl = tree;
  r.dest = dest + "/";
  r.subDirs = 1;
  Verb v = verbOf(r);
  v.u8(off("fullyWildcarded"), 1).u8(off("preservePath"), RL_PRESERVE_PARTIAL);
  fake.place(v);
  void* word = nullptr;
  EXPECT_EQ(diRestore(fx.session(), &fake.sess, &word), 0);
  EXPECT_EQ(fake.last().code, kEndTxn);
  EXPECT_EQ(fake.last().u8(14), 1u);
  const std::map<std::string, Node> want = treeOf(tree), got = treeOf(dest + "/tree");
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [path, w] : want) {
    auto it = got.find(path);
    ASSERT_NE(it, got.end()) << path;
    EXPECT_EQ(it->second.content, w.content) << path;
    EXPECT_EQ(it->second.mode, w.mode) << path;
  }
  optionsP = saved;
}

// A server that offers the restore without a query (function-map bit 6):
// the browser's kind 1 goes the road with a query, kind 2 the one without.
class BrowserRestoreBothRoads : public BrowserRestore {
 protected:
  void SetUp() override {
    profile = testsupport::noQueryProfile();
    BrowserRestore::SetUp();
  }
};

// Where each preserve-path value the browser sends puts everything below the
// tree, with and without its subdirectories, on the road with a query and on
// the one without: one rule for both. The partial path is cut at the source
// path's last delimiter, so it keeps the tree's own name below the
// destination; no base drops it.
TEST_F(BrowserRestoreBothRoads, ThePreservePathPlacesObjectsAlikeOnBothRoads) {
  const std::string& full = tree;  // the complete path, below the destination
  struct Case {
    unsigned preserve, subDirs;
    std::vector<std::string> want, wantNot;  // below the destination
  } const kCases[] = {
      {RL_PRESERVE_PARTIAL,
       1,
       {"/tree/small", "/tree/sub/medium", "/tree/sub/deeper/large"},
       {"/small", "/sub"}},
      {RL_PRESERVE_PARTIAL, 0, {"/tree/small"}, {"/small", "/tree/sub/medium"}},
      {RL_PRESERVE_NOBASE, 1, {"/small", "/sub/medium", "/sub/deeper/large"}, {"/tree"}},
      {RL_PRESERVE_NOBASE, 0, {"/small"}, {"/tree", "/sub/medium"}},
      {RL_PRESERVE_COMPLETE, 1, {full + "/small", full + "/sub/deeper/large"}, {"/tree", "/small"}},
      {RL_PRESERVE_COMPLETE, 0, {full + "/small"}, {"/small", full + "/sub/medium"}},
      {RL_PRESERVE_NONE, 1, {"/small", "/medium", "/large"}, {"/tree", "/sub/medium"}},
      {RL_PRESERVE_NONE, 0, {"/small"}, {"/tree", "/medium"}},
  };
  // What each restored name holds: its original's bytes.
  const std::map<std::string, std::string> kOriginal = {
      {"small", "small"}, {"medium", "sub/medium"}, {"large", "sub/deeper/large"}};
  int n = 0;
  for (const unsigned kind : {kKindRestore, kKindNoQuery}) {
    for (const Case& c : kCases) {
      const std::string what = std::string(kind == kKindNoQuery ? "without" : "with") +
                               " a query, preserve path " + std::to_string(c.preserve) +
                               (c.subDirs ? ", subdirectories" : "");
      SCOPED_TRACE(what);
      const std::string into = dest + "/pp" + std::to_string(n++);
      ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
      Request r = request("", 1);
      r.kind = kind;
      r.subDirs = c.subDirs;
      r.dest = into + "/";
      Verb v = verbOf(r);
      v.u8(off("fullyWildcarded"), 1).u8(off("preservePath"), c.preserve);
      const size_t before = testsupport::readFile(fx->dir().file("transcript")).size();
      fake.sent.clear();
      fake.place(v);
      EXPECT_EQ(diRestore(fx->session(), &fake.sess, &word), 0);
      expectOneEnd(1, 0);
      const std::string verbs = testsupport::readFile(fx->dir().file("transcript")).substr(before);
      const bool noQuery = verbs.find(" in 0x53 ") != std::string::npos ||
                           verbs.find(" in 0x65200 ") != std::string::npos;
      EXPECT_EQ(noQuery, kind == kKindNoQuery);
      for (const std::string& w : c.want) {
        const std::string original = tree + "/" + kOriginal.at(w.substr(w.rfind('/') + 1));
        struct stat st;
        EXPECT_TRUE(lstat((into + w).c_str(), &st) == 0 && readAll(into + w) == readAll(original))
            << w << " is not " << original;
      }
      for (const std::string& w : c.wantNot) {
        struct stat st;
        EXPECT_NE(lstat((into + w).c_str(), &st), 0) << w;
      }
    }
  }
}

// A failed request drains the list up to the finished one and the exchange
// ends with one abort; what was queued behind the finished mark stays.
TEST_F(BrowserRestore, AFailedRequestDrainsTheListAndAborts) {
  struct Case {
    const char* name;
    Request failing;
    unsigned reason;
  };
  Request badKind = request("", 0);
  badKind.kind = 0;
  Request badVersion = request("", 0);
  badVersion.version = 2;
  Request noFs = request("", 0);
  noFs.fsID = 0;
  Request kind33 = request("", 0);
  kind33.kind = 33;
  Request nas = request("", 0);
  nas.kind = 20;
  const Case cases[] = {
      {"restoreType 0", badKind, 113},
      {"restoreType 33", kind33, 113},
      {"NAS image without a NAS object", nas, 113},
      {"file-space id 0", noFs, 163},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.sent.clear();
    fake.toRecv.clear();
    ASSERT_EQ(send(request("", 0)), DI_RC_ALTERNATIVE);
    // The failing request in the middle, two more behind it, the last
    // finished, and one of the next exchange that must not be read.
    Request after = request("/sub", 0), last = request("/sub", 1), next = request("", 1);
    EXPECT_EQ(send(c.failing, {after, last, next}), 0);
    expectOneEnd(2, c.reason);
    EXPECT_EQ(fake.toRecv.size(), 1u) << "the drain read past the finished request";
    EXPECT_EQ(word, nullptr);
  }
  // A request whose version cannot be read ends the drain at once.
  fake.sent.clear();
  fake.toRecv.clear();
  EXPECT_EQ(send(badVersion, {request("", 1)}), 0);
  expectOneEnd(2, 113);
  EXPECT_EQ(fake.toRecv.size(), 1u);
  EXPECT_TRUE(treeOf(dest).empty()) << "a failed list restored something";
}

TEST_F(BrowserRestore, AFailingFinishedRequestReadsNothingMore) {
  Request r = request("", 1);
  r.kind = 0;
  EXPECT_EQ(send(r, {request("", 1)}), 0);
  expectOneEnd(2, 113);
  EXPECT_EQ(fake.toRecv.size(), 1u);
}

// An image request without a file-space id is one of file space 1: it reaches
// the engine, which answers as it does without the image plug-in.
TEST_F(BrowserRestore, ImageRequestWithoutFileSpaceIdReachesTheEngine) {
  Request r = request("", 1);
  r.kind = 7;
  r.fsID = 0;
  r.dest = "";
  EXPECT_EQ(send(r), 0);
  const std::vector<Received> ends = endTxns();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].u8(14), 2u);
  EXPECT_NE(ends[0].u16(15), 163u) << "file-space id 0 was not taken as 1";
}

TEST_F(BrowserRestore, DestinationLinkIsTakenOnlyWithFollowSymbolic) {
  const std::string target = fx->dir().file("elsewhere");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  const std::string link = fx->dir().file("destlink");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct Case {
    int follow;
    std::string dest;
    unsigned vote, reason;
  };
  const Case cases[] = {
      {kFollowNo, link, 2, 3027},
      {kFollowNo, link + "/", 2, 3027},
      {kFollowYes, link, 1, 0},
      {kFollowYes, link + "/", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest + (c.follow == kFollowYes ? " followed" : " not followed"));
    fake.sent.clear();
    fx->options()->opt.FOLLOWSYMBOLIC = c.follow;
    Request r = request("/sub/deeper", 1);
    r.dest = c.dest;
    EXPECT_EQ(send(r), 0);
    expectOneEnd(c.vote, c.reason);
    const bool landed = !treeOf(target).empty();
    EXPECT_EQ(landed, c.vote == 1);
  }
}

// The browser goes away after the first request: nothing is answered, and
// the context goes with the session thread's key-5 clean-up.
TEST_F(BrowserRestore, ADisconnectInsideTheListLeavesTheContextToTheThreadCleanUp) {
  void (*table[14])(void*) = {};
  agentCliSetCleanUp(table);
  ASSERT_EQ(table[DI_KEY_REST_OBJ], &diCleanUpRestObjects);
  EXPECT_EQ(send(request("", 0)), DI_RC_ALTERNATIVE);
  ASSERT_NE(word, nullptr);
  EXPECT_TRUE(fake.sent.empty());
  table[DI_KEY_REST_OBJ](word);
  word = nullptr;
  EXPECT_TRUE(treeOf(dest).empty()) << "an unfinished list ran";
}

// A group leader restored with the plain kinds: its attribute record carries
// the group's insert date and the base's the lowest date; no other request
// takes the group's date.
TEST_F(BrowserRestore, AGroupLeaderCarriesTheGroupsInsertDate) {
  nfDate lowest;
  dateSetMinusInfinite(&lowest);
  const nfDate group = {{0x07, 0xEA}, 3, 4, 5, 6, 7};  // 2026-03-04 05:06:07
  struct Case {
    unsigned kind, groupType;
    bool leader;
  } const kCases[] = {{1, 1, true}, {2, 1, true}, {1, 0, false}, {3, 1, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.groupType));
    Request r = request("", 0);
    r.kind = c.kind;
    Verb v = verbOf(r);
    v.u8(off("groupType"), c.groupType);
    const unsigned at = off("insDate");
    const unsigned char* g = reinterpret_cast<const unsigned char*>(&group);
    for (unsigned i = 0; i < sizeof group; ++i) v.u8(at + i, g[i]);
    fake.sent.clear();
    fake.place(v);
    ASSERT_EQ(diRestore(fx->session(), &fake.sess, &word), DI_RC_ALTERNATIVE);
    auto* ctx = static_cast<PrivDiRestData_t*>(word);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->spec, nullptr);
    const Attrib* attr = ctx->spec->singleAttrP;
    const auto* base = static_cast<const Attrib*>(ctx->spec->singleAttr2P);
    ASSERT_NE(attr, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(memcmp(&attr->insDate, &group, sizeof group) == 0, c.leader);
    if (c.leader) EXPECT_EQ(memcmp(&base->insDate, &lowest, sizeof lowest), 0);
    diCleanUpRestObjects(word);
    word = nullptr;
  }
}

// A set on a local volume restored as the restore view asks for it, on a
// session thread that keeps no virtual-server session of its own: the
// request makes one for the operation (freed with it), the set's file comes
// back and the list is answered once.
TEST_F(BrowserRestore, ALocalBackupSetWithoutAConnectionVirtualServer) {
  const std::string content = "kept in the set\n";
  const std::string stored = fx->dir().write("stored.txt", content);
  testsupport::BsBytes attributes, data{0};  // the plain-data mark, then the byte stream
  fileSpec_t* fs = fmNewFileSpec(fx->dir().path().c_str(), "", "/stored.txt");
  Attrib a{};
  ASSERT_EQ(fioGetAttrib(fs, &a, 0), 0);
  NetAttribHdr h;
  AttribToNet(&h, &a);
  attributes.assign(h.bytes, h.bytes + NAH_LEN);
  unsigned char dep[NAH_MAX_OBJINFO];
  const int depLen = AttribDepToNetDep(dep, &a.dep);
  attributes.insert(attributes.end(), dep, dep + depLen);
  void* handle = nullptr;
  ASSERT_EQ(fioOpen(fs, &a, HL_MODE_READ, nullptr, &handle), 0);
  unsigned char buf[4096];
  for (uint32_t n = 0; fioRead(handle, buf, sizeof buf, &n) == 0;)
    data.insert(data.end(), buf, buf + n);
  fioClose(handle);
  fmDeleteFileSpec(fs);
  testsupport::BsetWriter w;
  w.header(EngineFixture::kNode, "LOCALSET", "the local set", 2, 0, 2);
  w.fileSpace(EngineFixture::kNode, "/home", "EXT4");
  w.object(EngineFixture::kNode, "/home", "/u/", "a.txt", 0x100000002ull, data, 4096, attributes);
  w.tableOfContents(EngineFixture::kNode, "/home");
  w.masterTableOfContents(EngineFixture::kNode);
  const std::vector<std::string> v = w.writeVolumes(fx->dir().path(), "set", 1 << 20);
  ASSERT_EQ(v.size(), 1u);

  Request r;
  r.kind = 9;
  r.finished = 1;
  r.fs = "/home";
  r.hl = "/";
  r.ll = "*";
  r.dest = dest + "/";
  r.subDirs = 1;
  Verb verb = verbOf(r);
  verb.u8(off("fullyWildcarded"), 1).ucs(off("objectSetName"), v[0]).u8(off("bsIsLocal"), 1);
  fake.place(verb);
  // Asked for the set's first volume, the browser names it.
  fake.toRecv = {
      Verb(VB_diGetVolumeInfoResp, 29).u16(12, 1).u8(14, 0).ucs(15, v[0]).u16(19, 0).bytes()};
  EXPECT_EQ(diRestore(fx->session(), &fake.sess, &word), 0);
  EXPECT_EQ(word, nullptr);
  expectOneEnd(1, 0);
  EXPECT_EQ(testsupport::readFile(dest + "/u/a.txt"), content);
}

}  // namespace
