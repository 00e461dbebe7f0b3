// The restore view's backup-set queries against the stand-in server, whose
// profile names the node's backup sets, and against a local backup-set
// volume read through the virtual server; the browser is a stand-in session
// that keeps what the agent sends.
#include "diagent/agent/diobjset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/fio/netattrib.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/bsetwriter.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/thrd/pktsd.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

constexpr unsigned kEndTxn = 0x10c00;
constexpr unsigned kNoCommTimer = 50;

unsigned doff(const char* f) { return cuFieldOff(VB_diObjSetDescQry, f); }
unsigned qoff(const char* f) { return cuFieldOff(VB_diObjSetQry, f); }
unsigned droff(const char* f) { return cuFieldOff(VB_diObjSetDescQryResp, f); }
unsigned sroff(const char* f) { return cuFieldOff(VB_diObjSetQryResp, f); }

// Three sets of the node: the last of a format newer than the agent reads.
// WEEKLY's object id has a high word.
const std::string kSets =
    "backupset WEEKLY|weekly set|30|2026-01-05 10:20:30|4294967307|1|alice|2\n"
    "backupset DAILY|daily set|7|2026-01-06 01:00:00|12|0|bob|1\n"
    "backupset NEWER|newer set|30|2026-01-07 01:00:00|13|0|carol|6\n";

std::string profile(std::initializer_list<unsigned> bits) {
  return "funcmap " + testsupport::funcMapHex(bits) + "\n" + kSets;
}

struct DescReq {
  std::string node, descr = "*", location;
  unsigned nodeType = 0, deviceType = 0, queryType = 8;
};

Verb descRequest(const DescReq& r) {
  Verb v(VB_diObjSetDescQry, cuVarOff(VB_diObjSetDescQry) - 12);
  v.u16(doff("verbVersion"), 1)
      .ucs(doff("node"), r.node)
      .ucs(doff("descr"), r.descr)
      .ucs(doff("objsetLocation"), r.location)
      .u16(doff("nodeType"), r.nodeType)
      .u8(doff("deviceType"), r.deviceType)
      .u8(doff("queryType"), r.queryType)
      .ucs(doff("owner"), "nobody");
  return v;
}

struct SetReq {
  std::string node, name = "*", descr = "*", location;
  unsigned nodeType = 0, deviceType = 0;
  bool excludingDates = false;  // bounds no set lies within
};

Verb setRequest(const SetReq& r) {
  Verb v(VB_diObjSetQry, cuVarOff(VB_diObjSetQry) - 12);
  v.u16(qoff("verbVersion"), 1)
      .ucs(qoff("node"), r.node)
      .ucs(qoff("owner"), "nobody")
      .ucs(qoff("descr"), r.descr)
      .ucs(qoff("objsetLocation"), r.location)
      .u8(qoff("deviceType"), r.deviceType)
      .ucs(qoff("objectSetName"), r.name)
      .u16(qoff("nodeType"), r.nodeType)
      .u8(qoff("objectSetType"), 7);
  if (r.excludingDates) {
    // Insert dates in 1990 only, expiry in 1991 only.
    for (const char* f : {"insDateLowerBound", "insDateUpperBound"})
      v.u8(qoff(f), 1990 >> 8).u8(qoff(f) + 1, 1990 & 0xFF).u8(qoff(f) + 2, 1).u8(qoff(f) + 3, 1);
    for (const char* f : {"expDateLowerBound", "expDateUpperBound"})
      v.u8(qoff(f), 1991 >> 8).u8(qoff(f) + 1, 1991 & 0xFF).u8(qoff(f) + 2, 1).u8(qoff(f) + 3, 1);
  } else {
    for (unsigned i = 0; i < 7; ++i) {
      v.u8(qoff("insDateUpperBound") + i, 0xFF);
      v.u8(qoff("expDateUpperBound") + i, 0xFF);
    }
  }
  return v;
}

void expectEnd(const Received& r, unsigned vote, unsigned reason) {
  ASSERT_EQ(r.code, kEndTxn);
  EXPECT_EQ(r.u8(14), vote);
  EXPECT_EQ(r.u16(15), reason);
}

class ObjectSetQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void start(const std::string& prof) {
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, prof);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    ASSERT_EQ(pkTSDinit(), 0);
  }
  void SetUp() override { start(profile({6, 10})); }
  std::vector<Received> run(int (*handler)(Sess_o*, Sess_o*, void**), const Verb& v) {
    fake.sent.clear();
    fake.place(v);
    void* word = nullptr;
    EXPECT_EQ(handler(fx->session(), &fake.sess, &word), 0);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  // The verbs of code the server received so far.
  size_t received(unsigned code) {
    std::istringstream in(testsupport::readFile(fx->dir().file("transcript")));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::string conn, dir, codeText;
      f >> conn >> dir >> codeText;
      if (dir == "in" && !codeText.empty() && std::stoul(codeText, nullptr, 16) == code) ++n;
    }
    return n;
  }
  static std::string text(const Received& r, unsigned code, const char* field) {
    return r.ucs(cuFieldOff(code, field), cuVarOff(code));
  }

  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
};

// Backup-set descriptions: each once, with an empty file space, file-space
// id 1 and an empty owner; a complete stream, also an empty one, ends with
// vote 2 and reason 0.
TEST_F(ObjectSetQueries, BackupSetDescriptions) {
  struct Case {
    std::string descr;
    std::vector<std::string> want;
  } const kCases[] = {
      {"*", {"weekly set", "daily set", "newer set"}}, {"daily*", {"daily set"}}, {"none", {}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.descr);
    DescReq req;
    req.descr = c.descr;
    const std::vector<Received> got = run(diObjSetDescQuery, descRequest(req));
    ASSERT_EQ(got.size(), c.want.size() + 1);
    for (size_t i = 0; i < c.want.size(); ++i) {
      ASSERT_EQ(got[i].code, unsigned(VB_diObjSetDescQryResp));
      EXPECT_EQ(got[i].u16(droff("verbVersion")), 1u);
      EXPECT_EQ(text(got[i], VB_diObjSetDescQryResp, "descr"), c.want[i]);
      EXPECT_EQ(text(got[i], VB_diObjSetDescQryResp, "fsName"), "");
      EXPECT_EQ(got[i].u32(droff("fsID")), 1u);
      EXPECT_EQ(text(got[i], VB_diObjSetDescQryResp, "owner"), "");
      EXPECT_EQ(got[i].u8(droff("objectSetDataType")), 0u);
      EXPECT_EQ(got[i].u8(droff("descrVer")), 1u);
    }
    expectEnd(got.back(), 2, 0);
  }
  // The set's own date travels as the insert date.
  DescReq req;
  req.descr = "weekly*";
  const std::vector<Received> got = run(diObjSetDescQuery, descRequest(req));
  ASSERT_EQ(got.size(), 2u);
  const unsigned ins = droff("insDate");
  EXPECT_EQ(got[0].u16(ins), 2026u);
  EXPECT_EQ(got[0].u8(ins + 2), 1u);
  EXPECT_EQ(got[0].u8(ins + 3), 5u);
  EXPECT_EQ(got[0].u8(ins + 6), 30u);
}

// Any other query type lists the archive descriptions with their file
// spaces and ids.
TEST_F(ObjectSetQueries, ArchiveDescriptions) {
  ctInstallFsTableHooks();
  const std::string tree = fx->makeTree("tree");
  std::string descr = "yearly";
  ASSERT_EQ(testsupport::runBackup(*fx, tree + "/small", BACKTYPE_ARCHIVE,
                                   [&](backupSpec& bs) { bs.description = descr.data(); })
                .rc,
            0)
      << fx->serverLog();
  DescReq req;
  req.queryType = 0;
  const std::vector<Received> got = run(diObjSetDescQuery, descRequest(req));
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].code, unsigned(VB_diObjSetDescQryResp));
  EXPECT_EQ(text(got[0], VB_diObjSetDescQryResp, "descr"), "yearly");
  EXPECT_NE(text(got[0], VB_diObjSetDescQryResp, "fsName"), "");
  EXPECT_NE(got[0].u32(droff("fsID")), 0u);
  EXPECT_EQ(text(got[0], VB_diObjSetDescQryResp, "owner"), "");
  expectEnd(got.back(), 2, 0);
}

// A backup-set file that is missing ends the request before the server is
// asked; the set query does not test its location.
TEST_F(ObjectSetQueries, MissingLocalFile) {
  const std::string missing = fx->dir().file("no-such-set");
  DescReq d;
  d.location = missing;
  d.deviceType = 1;
  std::vector<Received> got = run(diObjSetDescQuery, descRequest(d));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 104);
  EXPECT_EQ(received(VB_ObjectDescQry), 0u);
  // On tape the location is the device's, not a file to test.
  d.deviceType = 2;
  got = run(diObjSetDescQuery, descRequest(d));
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(received(VB_ObjectDescQry), 1u);

  SetReq s;
  s.location = missing;
  s.deviceType = 1;
  got = run(diObjSetQuery, setRequest(s));
  ASSERT_EQ(got.size(), 3u);
  expectEnd(got.back(), 2, 0);
}

// A file the agent may not read gives 42. The agent runs as root here: the
// request is read in a child that took an unprivileged user's ids.
TEST_F(ObjectSetQueries, UnreadableLocalFile) {
  const std::string dir = fx->dir().file("private");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string path = dir + "/set.001";
  std::ofstream(path) << "x";
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  DescReq d;
  d.location = path;
  d.deviceType = 1;
  const Verb v = descRequest(d);
  const int reason = testsupport::inChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 124;
    fake.sent.clear();
    fake.place(v);
    void* word = nullptr;
    if (diObjSetDescQuery(fx->session(), &fake.sess, &word) != 0 || fake.sent.size() != 1)
      return 125;
    const Received r = fake.at(0);
    return r.code == kEndTxn && r.u8(14) == 2 ? static_cast<int>(r.u16(15)) : 126;
  });
  EXPECT_EQ(reason, 42);
  EXPECT_EQ(received(VB_ObjectDescQry), 0u);
}

// The sets matching name, type and description, whatever the request's date
// bounds; a set of protocol 6 is left out; each answer carries the set's
// owner. The browser's receive is not timed as a wait on the peer while the
// query runs.
TEST_F(ObjectSetQueries, BackupSets) {
  struct Case {
    SetReq req;
    std::vector<std::string> want;
  };
  SetReq all, excluding, byName, none;
  excluding.excludingDates = true;
  byName.name = "DAI*";
  none.name = "MONTHLY";
  const Case kCases[] = {{all, {"WEEKLY", "DAILY"}},
                         {excluding, {"WEEKLY", "DAILY"}},
                         {byName, {"DAILY"}},
                         {none, {}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.req.name + (c.req.excludingDates ? " excluding dates" : ""));
    fake.flagLog.clear();
    const std::vector<Received> got = run(diObjSetQuery, setRequest(c.req));
    ASSERT_EQ(got.size(), c.want.size() + 1);
    for (size_t i = 0; i < c.want.size(); ++i) {
      ASSERT_EQ(got[i].code, unsigned(VB_diObjSetQryResp));
      EXPECT_EQ(text(got[i], VB_diObjSetQryResp, "objectSetName"), c.want[i]);
    }
    expectEnd(got.back(), 2, 0);
    EXPECT_EQ(fake.flagLog, (std::vector<std::string>{"50=1", "50=0"}));
  }
  const std::vector<Received> got = run(diObjSetQuery, setRequest(all));
  ASSERT_EQ(got.size(), 3u);
  const Received& w = got[0];
  EXPECT_EQ(w.u16(sroff("verbVersion")), 1u);
  EXPECT_EQ(text(w, VB_diObjSetQryResp, "owner"), "alice");
  EXPECT_EQ(text(got[1], VB_diObjSetQryResp, "owner"), "bob");
  EXPECT_EQ(text(w, VB_diObjSetQryResp, "descr"), "weekly set");
  EXPECT_EQ(text(w, VB_diObjSetQryResp, "serverName"), "RVQSERVER");
  EXPECT_EQ(w.u8(sroff("objectSetType")), 7u);
  EXPECT_EQ(w.u8(sroff("tocExists")), 1u);
  EXPECT_EQ(w.u8(sroff("protocol")), 2u);
  EXPECT_EQ(w.u32(sroff("retention")), 30u);
  EXPECT_EQ(w.u32(sroff("objIdHi")), 1u);
  EXPECT_EQ(w.u32(sroff("objIdLo")), 11u);
  EXPECT_EQ(w.u16(sroff("generationDate")), 2026u);
  // The four words before the variable area are clear.
  const unsigned var = cuVarOff(VB_diObjSetQryResp);
  for (unsigned i = var - 16; i < var; ++i) EXPECT_EQ(w.u8(i), 0u) << i;
}

// A text over its byte limit refuses the request: it is never cut into
// another name or pattern, and the server is not asked.
TEST_F(ObjectSetQueries, OverLongTextsAreRefused) {
  struct Case {
    const char* what;
    bool setQuery;
    std::string node, descr, name, location;
  } const kCases[] = {
      {"node", false, std::string(65, 'N'), "*", "", ""},
      {"description", false, "", std::string(256, 'd'), "", ""},
      {"location", false, "", "*", "", std::string(8706, 'l')},
      {"set node", true, std::string(65, 'N'), "*", "*", ""},
      {"set description", true, "", std::string(256, 'd'), "*", ""},
      {"set name", true, "", "*", std::string(55, 'S'), ""},
      {"set location", true, "", "*", "*", std::string(8706, 'l')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<Received> got;
    if (c.setQuery) {
      SetReq s;
      s.node = c.node;
      s.descr = c.descr;
      s.name = c.name;
      s.location = c.location;
      got = run(diObjSetQuery, setRequest(s));
    } else {
      DescReq d;
      d.node = c.node;
      d.descr = c.descr;
      d.location = c.location;
      d.deviceType = 2;
      got = run(diObjSetDescQuery, descRequest(d));
    }
    ASSERT_EQ(got.size(), 1u);
    expectEnd(got[0], 2, 136);
  }
  EXPECT_EQ(received(VB_ObjectDescQry), 0u);
  EXPECT_EQ(received(VB_ObjectSetQuery), 0u);
  // At their limits they are taken.
  SetReq s;
  s.name = std::string(54, 'S');
  s.descr = std::string(255, 'd');
  s.node = std::string(64, 'N');
  const std::vector<Received> got = run(diObjSetQuery, setRequest(s));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 0);
  EXPECT_EQ(received(VB_ObjectSetQuery), 1u);
}

// A server without the object-set query function is not asked.
TEST_F(ObjectSetQueries, ServerWithoutObjectSets) {
  fx.reset();
  start(profile({6}));
  std::vector<Received> got = run(diObjSetQuery, setRequest(SetReq{}));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 906);
  got = run(diObjSetDescQuery, descRequest(DescReq{}));
  ASSERT_EQ(got.size(), 1u);
  expectEnd(got[0], 2, 906);
}

// A set on a local file volume, read through the virtual server: its first
// volume is named by the request, so the browser is never asked for one.
TEST_F(ObjectSetQueries, LocalVolume) {
  testsupport::BsetWriter w;
  w.header(EngineFixture::kNode, "LOCALSET", "the local set", 2, 0, 2);
  w.fileSpace(EngineFixture::kNode, "/home", "EXT4");
  w.tableOfContents(EngineFixture::kNode, "/home");
  w.masterTableOfContents(EngineFixture::kNode);
  const std::vector<std::string> v = w.writeVolumes(fx->dir().path(), "set", 1 << 20);
  ASSERT_EQ(v.size(), 1u);
  DescReq d;
  d.nodeType = 1;
  d.deviceType = 1;
  d.location = v[0];
  std::vector<Received> got = run(diObjSetDescQuery, descRequest(d));
  ASSERT_EQ(got.size(), 2u) << got[0].u16(15);
  ASSERT_EQ(got[0].code, unsigned(VB_diObjSetDescQryResp));
  EXPECT_EQ(text(got[0], VB_diObjSetDescQryResp, "descr"), "the local set");
  EXPECT_EQ(got[0].u32(droff("fsID")), 1u);
  expectEnd(got[1], 2, 0);

  SetReq s;
  s.nodeType = 1;
  s.deviceType = 1;
  s.location = v[0];
  got = run(diObjSetQuery, setRequest(s));
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].code, unsigned(VB_diObjSetQryResp));
  EXPECT_EQ(text(got[0], VB_diObjSetQryResp, "objectSetName"), "LOCALSET");
  expectEnd(got[1], 2, 0);
  // Nothing of the server's sets came into it.
  EXPECT_EQ(received(VB_ObjectDescQry), 0u);
  EXPECT_EQ(received(VB_ObjectSetQuery), 0u);
}

// A set whose first record runs on into a second volume: the browser user is
// asked for it (order 2, number 1, the request's location as the name) and
// names it; the answers go on after it.
TEST_F(ObjectSetQueries, FurtherVolumeIsAskedOfTheBrowser) {
  testsupport::BsetWriter w;
  w.header(EngineFixture::kNode, "SPANNING", "the spanning set", 2, 0, 2);
  w.fileSpace(EngineFixture::kNode, "/home", "EXT4");
  w.tableOfContents(EngineFixture::kNode, "/home");
  w.masterTableOfContents(EngineFixture::kNode);
  const std::vector<std::string> v = w.writeVolumesAt(fx->dir().path(), "span", {40});
  ASSERT_EQ(v.size(), 2u);
  SetReq s;
  s.nodeType = 1;
  s.deviceType = 1;
  s.location = v[0];
  fake.toRecv = {
      Verb(VB_diGetVolumeInfoResp, 29).u16(12, 1).u8(14, 0).ucs(15, v[1]).u16(19, 0).bytes()};
  const std::vector<Received> got = run(diObjSetQuery, setRequest(s));
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(got[0].code, unsigned(VB_diGetVolumeInfo));
  EXPECT_EQ(got[0].u8(cuFieldOff(VB_diGetVolumeInfo, "volumeOrder")), 2u);
  EXPECT_EQ(got[0].u8(cuFieldOff(VB_diGetVolumeInfo, "volumeNumber")), 1u);
  ASSERT_EQ(got[1].code, unsigned(VB_diObjSetQryResp));
  EXPECT_EQ(text(got[1], VB_diObjSetQryResp, "objectSetName"), "SPANNING");
  expectEnd(got[2], 2, 0);
  EXPECT_TRUE(fake.toRecv.empty());
}

// Through the agent program as a local program starts it: the handlers are
// in its table, and a local volume is read through the connection's own
// virtual-server session, which outlives the request.
TEST(ObjectSetQueriesThroughTheAgent, ServerSetsThenALocalVolume) {
  const char* const node = "BSETNODE";
  const std::string pw = "bsetpw1";
  ditest::AgentRun run(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
  ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run.dir.file("srv"), node, pw.c_str()), 0);
  run.dir.write("profile", profile({6, 10}));
  std::unique_ptr<testsupport::ServerProcess> server;
  server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run.dir);
  ASSERT_GT(server->port(), 0);
  run.serverPort = server->port();
  run.sys("PASSWORD " + pw + "\nNODENAME " + std::string(node) + "\n");
  std::string token;
  const int port = run.startLibraryForBrowser(run.dir.file("lib.tmp"), &token);
  ASSERT_GT(port, 0) << run.err();
  ditest::Client browser;
  const std::string why = ditest::connectAndSignOn(browser, port, token);
  ASSERT_TRUE(why.empty()) << why << run.err() << server->log();
  auto ask = [&](const Verb& request) { return ditest::askInTransaction(browser, request.bytes()); };
  std::vector<Received> got = ask(setRequest(SetReq{}));
  ASSERT_EQ(got.size(), 3u) << run.err() << server->log();
  EXPECT_EQ(got[0].ucs(sroff("owner"), cuVarOff(VB_diObjSetQryResp)), "alice");
  EXPECT_EQ(got[1].ucs(sroff("objectSetName"), cuVarOff(VB_diObjSetQryResp)), "DAILY");
  expectEnd(got[2], 2, 0);

  testsupport::BsetWriter w;
  w.header(node, "LOCALSET", "the local set", 2, 0, 2);
  w.masterTableOfContents(node);
  const std::vector<std::string> v = w.writeVolumes(run.dir.path(), "set", 1 << 20);
  ASSERT_EQ(v.size(), 1u);
  DescReq d;
  d.nodeType = 1;
  d.deviceType = 1;
  d.location = v[0];
  for (int twice = 0; twice < 2; ++twice) {
    got = ask(descRequest(d));
    ASSERT_EQ(got.size(), 2u) << run.err();
    EXPECT_EQ(got[0].ucs(droff("descr"), cuVarOff(VB_diObjSetDescQryResp)), "the local set");
    expectEnd(got[1], 2, 0);
  }
  // Back in the ready state.
  Received r;
  ASSERT_TRUE(browser.send(ditest::pingVerb()));
  ASSERT_EQ(browser.recv(&r), 1);
  EXPECT_EQ(r.code, 0x10a00u);
  browser.close();
}

// A set on a local volume restored through the agent program: the set's
// files come back below the destination, the restore is answered once and
// the connection is ready for more.
TEST(ObjectSetQueriesThroughTheAgent, ALocalSetIsRestoredListedOrNot) {
  const char* const node = "BSETNODE";
  const std::string pw = "bsetpw1";
  ditest::AgentRun run(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
  ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run.dir.file("srv"), node, pw.c_str()), 0);
  run.dir.write("profile", profile({6, 10}));
  std::unique_ptr<testsupport::ServerProcess> server;
  server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run.dir);
  ASSERT_GT(server->port(), 0);
  run.serverPort = server->port();
  run.sys("PASSWORD " + pw + "\nNODENAME " + std::string(node) + "\n");

  // The set's one file, with its attributes and its object byte stream after
  // the plain-data mark, as a backup stores them.
  const std::string content = "kept in the set\n";
  const std::string src = run.dir.write("stored.txt", content);
  testsupport::BsBytes attributes, data{0};
  {
    fileSpec_t* spec = fmNewFileSpec(run.dir.path().c_str(), "", "/stored.txt");
    Attrib a{};
    ASSERT_EQ(fioGetAttrib(spec, &a, 0), 0);
    NetAttribHdr h;
    AttribToNet(&h, &a);
    attributes.assign(h.bytes, h.bytes + NAH_LEN);
    unsigned char dep[NAH_MAX_OBJINFO];
    const int depLen = AttribDepToNetDep(dep, &a.dep);
    attributes.insert(attributes.end(), dep, dep + depLen);
    void* handle = nullptr;
    ASSERT_EQ(fioOpen(spec, &a, HL_MODE_READ, nullptr, &handle), 0);
    unsigned char buf[4096];
    for (uint32_t n = 0; fioRead(handle, buf, sizeof buf, &n) == 0;)
      data.insert(data.end(), buf, buf + n);
    fioClose(handle);
    fmDeleteFileSpec(spec);
  }
  testsupport::BsetWriter w;
  w.header(node, "LOCALSET", "the local set", 2, 0, 2);
  w.fileSpace(node, "/home", "EXT4");
  w.object(node, "/home", "/u/", "a.txt", 0x100000002ull, data, 4096, attributes);
  w.tableOfContents(node, "/home");
  w.masterTableOfContents(node);
  const std::vector<std::string> v = w.writeVolumes(run.dir.path(), "set", 1 << 20);
  ASSERT_EQ(v.size(), 1u);
  const std::string dest = run.dir.file("restored");
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);

  std::string token;
  const int port = run.startLibraryForBrowser(run.dir.file("lib.tmp"), &token);
  ASSERT_GT(port, 0) << run.err();
  ditest::Client browser;
  const std::string why = ditest::connectAndSignOn(browser, port, token);
  ASSERT_TRUE(why.empty()) << why << run.err() << server->log();
  auto ask = [&](const Verb& request) { return ditest::askInTransaction(browser, request.bytes()); };
  // The whole set in one request, as the restore view sends it.
  auto roff = [](const char* f) { return cuFieldOff(VB_diRestore, f); };
  Verb restore(VB_diRestore, cuVarOff(VB_diRestore) - 12);
  restore.u16(roff("verbVersion"), 1)
      .ucs(roff("node"), node)
      .ucs(roff("fsName"), "/home")
      .ucs(roff("hl"), "/")
      .ucs(roff("ll"), "*")
      .ucs(roff("destination"), dest + "/")
      .u8(roff("restoreType"), 9)
      .u8(roff("finished"), 1)
      .u8(roff("objState"), 1)
      .u8(roff("fullyWildcarded"), 1)
      .u8(roff("wildcarded"), 1)
      .u8(roff("procSubDirs"), 1)
      .u8(roff("replaceFile"), 2)
      .u8(roff("preservePath"), 2)
      .ucs(roff("objectSetName"), v[0])
      .u8(roff("bsIsLocal"), 1);
  // First from a set this connection never listed (the browser listed it on
  // an earlier one), then again after listing it.
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "listed first" : "not listed on this connection");
    if (listed) {
      SetReq s;
      s.nodeType = 1;
      s.deviceType = 1;
      s.location = v[0];
      const std::vector<Received> sets = ask(setRequest(s));
      ASSERT_EQ(sets.size(), 2u) << run.err();
      EXPECT_EQ(sets[0].ucs(sroff("objectSetName"), cuVarOff(VB_diObjSetQryResp)), "LOCALSET");
    }
    const std::vector<Received> got = ask(restore);
    ASSERT_FALSE(got.empty()) << run.err();
    size_t ends = 0;
    for (const Received& a : got) ends += a.code == kEndTxn ? 1 : 0;
    EXPECT_EQ(ends, 1u);
    expectEnd(got.back(), 1, 0);
    EXPECT_EQ(testsupport::readFile(dest + "/u/a.txt"), content) << run.err();
    std::filesystem::remove_all(dest + "/u");
  }
  // Back in the ready state.
  Received r;
  ASSERT_TRUE(browser.send(ditest::pingVerb()));
  ASSERT_EQ(browser.recv(&r), 1);
  EXPECT_EQ(r.code, 0x10a00u);
  browser.close();
}

}  // namespace
