// Object-set sessions through the running virtual server over the in-process
// method: sign-on, the state table, the queries and the no-query restore
// answered from backup-set volumes the test writer cut in two, and the
// filters and abort reasons the handlers rely on.
#include "common/vs/vssessmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/com/commkvr.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/com/session.h"
#include "common/cu/cuobjset.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/bsetwriter.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "common/vs/vsaccept.h"
#include "common/vs/vsserver.h"
#include "common/vs/vssess.h"

namespace {

using testsupport::BsBytes;
using testsupport::BsetWriter;
using testsupport::BsRecord;

unsigned codeOf(const BsBytes& v) { return v.size() >= 4 ? cuVerbCode(v.data()) : 0; }
unsigned fieldU8(const BsBytes& v, const char* f) { return v[cuFieldOff(codeOf(v), f)]; }
std::string fieldText(const BsBytes& v, const char* f) {
  const unsigned d = cuFieldOff(codeOf(v), f);
  const unsigned off = GetTwo(v.data() + d), len = GetTwo(v.data() + d + 2);
  const unsigned base = cuVarOff(codeOf(v));
  return std::string(reinterpret_cast<const char*>(v.data()) + base + off, len);
}

BsBytes dataOf(size_t n, unsigned seed) {
  BsBytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(i * seed + 3);
  return d;
}

// Two sets of version 2: NODE1's with one file space and two files, then
// NODE2's; cut so that the first file's data crosses into volume 2.
struct TwoVolumeSet {
  BsetWriter w;
  BsBytes a = dataOf(9000, 7), b = dataOf(300, 11);
  explicit TwoVolumeSet(unsigned protocol = 2) {
    w.header("NODE1", "WEEKLY", "the weekly set", protocol, 0, 2);
    w.fileSpace("NODE1", "/home", "EXT4");
    w.object("NODE1", "/home", "/u/", "a.txt", 0x100000002ull, a, 4096);
    w.object("NODE1", "/home", "/v/", "b.txt", 7, b, 4096);
    w.tableOfContents("NODE1", "/home");
    w.header("NODE2", "DAILY", "another", 2, 0, 2);
    w.fileSpace("NODE2", "/srv", "XFS");
    w.tableOfContents("NODE2", "/srv");
    w.masterTableOfContents("NODE1");
  }
};

class VsSessionManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    vsInstallKvrCalls();
    commMutexInit();
    commInitGlobalFuncTable();
    pool = rvqpCreate(4, "vssessmgr_test", __LINE__);
    ASSERT_GE(pool, 0);
    c = commNewCommMethod(pool);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(commLoad(c, COMM_INPROCESS), 0);
    KvrLoadCommObjOptions(c, VS_OBJECTSET_LISTEN_NAME);
    ASSERT_EQ(commOpen(c), 0);
  }
  void TearDown() override {
    // The session is ended by the protocol before the close (SignOff, or a
    // verb out of place; in a transaction the first gets EndTxn), so that
    // the stop need not wait for it and nothing reads a closed link.
    for (int i = 0; i < 3 && c != nullptr; ++i) {
      if (send(BsRecord(VB_SignOff)) != 0 || recvRaw().empty()) break;
    }
    if (c != nullptr) commClose(c);
    commGlobalTerminate();
    commInitGlobalFuncTable();
    commSetMethodEntries(COMM_INPROCESS, nullptr);
    if (c != nullptr) deallocateBufferPool(c);
    rvqpDestroy(pool, "vssessmgr_test", __LINE__);
  }

  int send(const BsBytes& v) {
    unsigned char* b = commGetBuff(c);
    if (b == nullptr) return -1;
    memcpy(b, v.data(), v.size());
    return commWrite(c, b, static_cast<unsigned>(v.size()));
  }
  int send(const BsRecord& r) { return send(r.bytes()); }
  // The next verb; empty when the receive fails (the session ended).
  BsBytes recvRaw() {
    unsigned char* reply = nullptr;
    if (commRecvBuff(c, &reply) != 0 || reply == nullptr) return {};
    BsBytes v(reply, reply + cuVerbLen(reply));
    commRetBuff(c, reply);
    return v;
  }
  // The next verb that is not a volume question, answering those from volumes.
  BsBytes recv() {
    for (int i = 0; i < 100; ++i) {
      BsBytes v = recvRaw();
      if (codeOf(v) == VB_Confirm) {
        ++confirms;
        EXPECT_EQ(send(BsRecord(VB_ConfirmRespNum).u8("resp", 1)), 0);
      } else if (codeOf(v) == VB_GetVolumeInfo) {
        const unsigned n = fieldU8(v, "volumeNumber");
        asks.push_back(n);
        const std::string name = n >= 1 && n <= volumes.size() ? volumes[n - 1] : "";
        EXPECT_EQ(send(BsRecord(VB_GetVolumeInfoResp)
                           .u8("version", 2)
                           .u8("volumeType", 1)
                           .text("volumeName", name)),
                  0);
      } else {
        return v;
      }
    }
    return {};
  }
  void signOn(const std::string& node = "NODE1", const std::string& user = "NODE1") {
    ASSERT_EQ(send(BsRecord(VB_Identify)), 0);
    ASSERT_EQ(codeOf(recv()), VB_IdentifyResp);
    ASSERT_EQ(send(BsRecord(VB_SignOn).text("id", node)), 0);
    ASSERT_EQ(send(BsRecord(VB_SignOnEnhanced).text("userid", user)), 0);
    ASSERT_EQ(codeOf(recv()), VB_SignOnEResp);
    ASSERT_EQ(codeOf(recv()), VB_SignOnResp);
    lastAuth = codeOf(recv());
  }
  BsRecord restore(const std::string& node, const std::string& fs, const std::string& hl,
                   const std::string& ll, unsigned objType = 5) {
    BsRecord r(VB_ObjectNoQueryRestore);
    r.text("objectSetName", "WEEKLY").text("node", node).text("owner", "");
    r.u8("objType", objType).text("fsName", fs).text("hl", hl).text("ll", ll);
    return r;
  }
  // EndTxn's vote and reason as vote * 1000 + reason; -1 for another verb.
  static int endTxnOf(const BsBytes& v) {
    if (codeOf(v) != VB_EndTxn) return -1;
    return static_cast<int>(fieldU8(v, "vote") * 1000 + fieldU8(v, "abortReasonCode"));
  }

  int pool = -1;
  Comm_p* c = nullptr;
  std::vector<std::string> volumes;
  std::vector<unsigned> asks;
  int confirms = 0;
  unsigned lastAuth = 0;
  testsupport::TempDir dir;
};

TEST_F(VsSessionManagerTest, SignOnAnswersAsTheVirtualServer) {
  ASSERT_EQ(send(BsRecord(VB_Ping)), 0);  // answered before Identify
  EXPECT_EQ(codeOf(recv()), VB_Ping);
  ASSERT_EQ(send(BsRecord(VB_Identify)), 0);
  const BsBytes id = recv();
  ASSERT_EQ(codeOf(id), VB_IdentifyResp);
  EXPECT_EQ(fieldText(id, "serverName"), "Virtual Server");
  EXPECT_EQ(fieldText(id, "serverType"), "Virtual Platform");
  EXPECT_EQ(fieldU8(id, "version"), 102u);
  ASSERT_EQ(send(BsRecord(VB_SignOn).text("id", "NODE1")), 0);
  ASSERT_EQ(send(BsRecord(VB_SignOnEnhanced).text("userid", "OTHER")), 0);
  EXPECT_EQ(codeOf(recv()), VB_SignOnEResp);
  const BsBytes so = recv();
  ASSERT_EQ(codeOf(so), VB_SignOnResp);
  EXPECT_EQ(fieldText(so, "platform"), "null_platform");
  EXPECT_EQ(codeOf(recv()), VB_AuthResult);  // node and user id differ
  ASSERT_EQ(send(BsRecord(VB_Ping)), 0);
  EXPECT_EQ(codeOf(recv()), VB_Ping);
  ASSERT_EQ(send(BsRecord(VB_SignOff)), 0);
  EXPECT_TRUE(recvRaw().empty());  // the session ends
}

TEST_F(VsSessionManagerTest, EqualNodeAndUserIdGetAuthResultEx) {
  signOn("NODE1", "NODE1");
  EXPECT_EQ(lastAuth, VB_AuthResultEx);
}

// Verbs out of place end the session without an answer; inside a
// transaction they are answered with EndTxn commit.
TEST_F(VsSessionManagerTest, TheStateTableDecidesWhatIsAnswered) {
  struct Case {
    const char* name;
    std::vector<unsigned> before;  // sent before the verb under test
    unsigned verb;
    int want;  // endTxnOf the answer; -2 the session ends
  };
  const Case kCases[] = {
      {"SignOn before Identify", {}, VB_SignOn, -2},
      {"Ping between Identify and SignOn", {VB_Identify}, VB_Ping, -2},
      {"OptQry outside a transaction", {0}, VB_OptQry, -2},
      {"OptQry inside a transaction", {0, VB_BeginTxn}, VB_OptQry, 1000},
      {"the client's EndTxn", {0, VB_BeginTxn}, VB_EndTxn, 1000},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    for (unsigned v : k.before) {
      if (v == 0) {
        signOn();
      } else {
        ASSERT_EQ(send(BsRecord(v)), 0);
        if (v == VB_Identify) {
          ASSERT_EQ(codeOf(recv()), VB_IdentifyResp);
        }
      }
    }
    ASSERT_EQ(send(BsRecord(k.verb)), 0);
    const BsBytes got = recvRaw();
    if (k.want == -2) {
      EXPECT_TRUE(got.empty()) << std::hex << codeOf(got);
    } else {
      EXPECT_EQ(endTxnOf(got), k.want);
    }
  }
}

TEST_F(VsSessionManagerTest, ANoQueryRestoreSendsEachWantedObjectWithItsData) {
  TwoVolumeSet set;
  volumes = set.w.writeVolumesAt(dir.path(), "set", {set.w.recordStarts()[4] + 100});
  ASSERT_EQ(volumes.size(), 2u);
  signOn();
  ASSERT_EQ(send(restore("NODE1", "/home", "/u/", "*")), 0);
  std::vector<BsBytes> got;
  for (BsBytes v = recv(); !v.empty() && codeOf(v) != VB_EndTxn; v = recv()) got.push_back(v);
  // Header, file space, a.txt and its frames; b.txt is not wanted.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(codeOf(got[0]), VB_ObjectSetInsNorm);
  EXPECT_EQ(codeOf(got[1]), VB_ObjectInsNorm);
  EXPECT_EQ(fieldText(got[2], "ll"), "a.txt");
  BsBytes data;
  unsigned ends = 0;
  for (size_t i = 3; i < got.size(); ++i) {
    if (codeOf(got[i]) == VB_FramedData) {
      const unsigned off = cuVarOff(VB_FramedData);
      data.insert(data.end(), got[i].begin() + off, got[i].end());
    } else {
      EXPECT_EQ(codeOf(got[i]), VB_EndFramedData);
      ++ends;
    }
  }
  EXPECT_EQ(data, set.a);
  EXPECT_EQ(ends, 1u);
  EXPECT_EQ(asks, (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(confirms, 1);  // volume 2 asks first
  ASSERT_EQ(send(BsRecord(VB_EndTxn)), 0);
  const BsBytes end = recv();
  ASSERT_EQ(codeOf(end), VB_EndObjectNoQueryRestore);
  EXPECT_EQ(fieldU8(end, "abortReasonCode"), 0u);
}

// The request ends with EndTxn (vote * 1000 + reason) and
// EndObjectNoQueryRestore with the same reason; sent: the records before it.
TEST_F(VsSessionManagerTest, ARestoreThatCannotBeServedEndsWithItsReason) {
  struct Case {
    const char* name;
    unsigned protocol;
    std::string node, fs, hl, ll;
    unsigned objType;
    int wantEnd;
    std::vector<unsigned> wantSent;
  };
  const Case kCases[] = {
      {"no set of the node", 2, "NOBODY", "/home", "/u/", "*", 5, 2042, {}},
      {"a set of a newer protocol", 6, "NODE1", "/home", "/u/", "*", 5, 2001,
       {VB_ObjectSetInsNorm}},
      {"no file wanted: the file space alone", 2, "NODE1", "/home", "/none/", "*", 2, 1000,
       {VB_ObjectSetInsNorm, VB_ObjectInsNorm}},
      {"a node name over its field", 2, std::string(65, 'N'), "/home", "/u/", "*", 5, 2001, {}},
      {"a low-level name over its field", 2, "NODE1", "/home", "/u/", std::string(256, 'l'), 5,
       2001, {}},
  };
  int n = 0;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    TwoVolumeSet set(k.protocol);
    volumes = set.w.writeVolumesAt(dir.path(), "c" + std::to_string(n++),
                                   {set.w.recordStarts()[4] + 100});
    signOn();
    ASSERT_EQ(send(restore(k.node, k.fs, k.hl, k.ll, k.objType)), 0);
    std::vector<unsigned> sent;
    BsBytes v = recv();
    for (; !v.empty() && codeOf(v) != VB_EndTxn; v = recv()) sent.push_back(codeOf(v));
    EXPECT_EQ(sent, k.wantSent);
    EXPECT_EQ(endTxnOf(v), k.wantEnd);
    ASSERT_EQ(send(BsRecord(VB_EndTxn)), 0);
    const BsBytes end = recv();
    ASSERT_EQ(codeOf(end), VB_EndObjectNoQueryRestore);
    EXPECT_EQ(fieldU8(end, "abortReasonCode"), static_cast<unsigned>(k.wantEnd % 1000));
    // The session goes on.
    ASSERT_EQ(send(BsRecord(VB_Ping)), 0);
    EXPECT_EQ(codeOf(recv()), VB_Ping);
  }
}

TEST_F(VsSessionManagerTest, AFileSpaceQueryListsTheSetsFileSpaces) {
  TwoVolumeSet set;
  volumes = set.w.writeVolumesAt(dir.path(), "fs", {set.w.recordStarts()[4] + 100});
  signOn("NODE2", "NODE2");
  ASSERT_EQ(send(BsRecord(VB_FSObjectSetQry).text("node", "NODE2").text("fsName", "*")), 0);
  const BsBytes fs = recv();
  ASSERT_EQ(codeOf(fs), VB_FSQryRespEnhanced);
  EXPECT_EQ(fieldText(fs, "fsName"), "/srv");
  EXPECT_EQ(fieldText(fs, "fsType"), "XFS");
  EXPECT_EQ(endTxnOf(recv()), 1000);
  // Another node's query: no set, reason 42.
  ASSERT_EQ(send(BsRecord(VB_FSObjectSetQry).text("node", "NOBODY").text("fsName", "*")), 0);
  EXPECT_EQ(endTxnOf(recv()), 2042);
  // A name over its field is refused and answered, not left waiting.
  ASSERT_EQ(send(BsRecord(VB_FSObjectSetQry).text("node", std::string(65, 'N')).text("fsName", "*")), 0);
  EXPECT_EQ(endTxnOf(recv()), 2001);
}

TEST_F(VsSessionManagerTest, AContentsQueryListsDirectoriesAndFiles) {
  TwoVolumeSet set;
  volumes = set.w.writeVolumesAt(dir.path(), "cq", {set.w.recordStarts()[4] + 100});
  signOn();
  ASSERT_EQ(send(BsRecord(VB_ObjectSetContentsQuery).text("node", "NODE1")), 0);
  std::vector<std::string> names;
  BsBytes v = recv();
  for (; codeOf(v) == VB_ObjectInsNorm; v = recv()) names.push_back(fieldText(v, "ll"));
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(endTxnOf(v), 1000);
}

// A volume question of the next order during a query reaches the client as
// GetVolumeInfo of order 2.
TEST_F(VsSessionManagerTest, TheSecondVolumeIsAskedForWithOrderTwo) {
  TwoVolumeSet set;
  volumes = set.w.writeVolumesAt(dir.path(), "ord", {set.w.recordStarts()[1] + 10});
  signOn("NODE2", "NODE2");
  ASSERT_EQ(send(BsRecord(VB_ObjectSetQuery).text("node", "NODE2")), 0);
  std::vector<unsigned> orders;
  BsBytes v;
  for (int i = 0; i < 10; ++i) {
    v = recvRaw();
    if (codeOf(v) == VB_Confirm) {
      ASSERT_EQ(send(BsRecord(VB_ConfirmRespNum).u8("resp", 1)), 0);
    } else if (codeOf(v) == VB_GetVolumeInfo) {
      orders.push_back(fieldU8(v, "volumeOrder"));
      const unsigned num = fieldU8(v, "volumeNumber");
      ASSERT_EQ(send(BsRecord(VB_GetVolumeInfoResp).u8("version", 2).u8("volumeType", 1)
                         .text("volumeName", volumes[num - 1])), 0);
    } else {
      break;
    }
  }
  EXPECT_EQ(orders, (std::vector<unsigned>{1, 2}));
  ASSERT_EQ(codeOf(v), VB_ObjectSetInsNorm);
  EXPECT_EQ(fieldText(v, "nodeName"), "NODE2");
  EXPECT_EQ(endTxnOf(recv()), 1000);
}

// A request whose text points outside it cannot be taken apart; it is
// answered with EndTxn abort (and a restore with EndObjectNoQueryRestore)
// before the Ping that follows it, so the client never waits.
TEST_F(VsSessionManagerTest, ARequestThatCannotBeTakenApartIsAnswered) {
  struct Case {
    const char* name;
    BsRecord request;
    bool restore;
  };
  const Case kCases[] = {
      {"restore", restore("NODE1", "/home", "/u/", "*"), true},
      {"file-space query", BsRecord(VB_FSObjectSetQry).text("node", "NODE1").text("fsName", "*"),
       false},
      {"object-set query", BsRecord(VB_ObjectSetQuery).text("node", "NODE1"), false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    signOn();
    BsBytes v = k.request.bytes();
    const unsigned desc = cuFieldOff(codeOf(v), "node");
    SetTwo(v.data() + desc + 2, 0x7fff);  // the node's length runs past the verb
    ASSERT_EQ(send(v), 0);
    ASSERT_EQ(send(BsRecord(VB_Ping)), 0);
    ASSERT_EQ(endTxnOf(recv()), 2001);
    if (k.restore) {
      const BsBytes end = recv();  // the Ping was taken as the client's next verb
      ASSERT_EQ(codeOf(end), VB_EndObjectNoQueryRestore);
      EXPECT_EQ(fieldU8(end, "abortReasonCode"), 1u);
    } else {
      EXPECT_EQ(codeOf(recv()), VB_Ping);
    }
  }
}

// The client's own session to the virtual server: getVSSession signs on
// over the in-process method, and the client's object-set builders and
// readers talk to the session manager, answering its volume questions.
class VsClientSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    vsInstallKvrCalls();
    ASSERT_EQ(logtest::startMessages(), 0);
    sessGlobalInit();
    commMutexInit();
    commInitGlobalFuncTable();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    snprintf(opts->opt.NODENAME, sizeof opts->opt.NODENAME, "NODE1");
    base = new_SessionObject(opts, 1);
    ASSERT_NE(base, nullptr);
    char pswd[] = "SECRET";
    base->sessSetPassword(base, pswd);
  }
  void TearDown() override {
    if (vs != nullptr) delete_SessionObject(vs);
    if (base != nullptr) delete_SessionObject(base);
    vs = base = nullptr;
    questions.clear();
    confirms = 0;
    commGlobalTerminate();
    commInitGlobalFuncTable();
    commSetMethodEntries(COMM_INPROCESS, nullptr);
    sessGlobalDestroy();
    delete opts;
    logtest::stopMessages();
  }
  // Calls read until it gives other than a Confirm or a volume question;
  // says yes to each Confirm and names the volumes in the order asked.
  template <class Read>
  int readAnswering(Read read) {
    for (int i = 0; i < 20; ++i) {
      const int rc = read();
      if (rc == RC_OBJSET_CONFIRM) {
        ++confirms;
        EXPECT_EQ(cuConfirmRespNum(vs, CU_CONFIRM_YES, 0), 0);
      } else if (rc == RC_OBJSET_VOLUME_FIRST || rc == RC_OBJSET_VOLUME_ORDER3 ||
                 rc == RC_OBJSET_VOLUME_OTHER) {
        questions.push_back(rc);
        const std::string name = questions.size() <= volumes.size() ? volumes[questions.size() - 1] : "";
        EXPECT_EQ(cuSendGetVolumeInfoResp(vs, 1, name.c_str(), nullptr, 0), 0);
      } else {
        return rc;
      }
    }
    return -1;
  }

  clientOptions* opts = nullptr;
  Sess_o* base = nullptr;
  Sess_o* vs = nullptr;
  std::vector<std::string> volumes;
  std::vector<int> questions;  // each volume question's reader result
  int confirms = 0;
  testsupport::TempDir dir;
};

TEST_F(VsClientSessionTest, GetVSSessionSignsOnAndAFileSpaceQueryReadsTheSet) {
  TwoVolumeSet set;
  volumes = set.w.writeVolumesAt(dir.path(), "set", {set.w.recordStarts()[1] + 10});
  ASSERT_EQ(volumes.size(), 2u);
  vs = getVSSession(base);
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(vs->sessIsSignedOn(vs), 1);
  EXPECT_STREQ(vs->sessGetString(vs, SESS_SERVER_NAME), "Virtual Server");
  EXPECT_STREQ(vs->sessGetString(vs, SESS_SERVER_TYPE), "Virtual Platform");
  EXPECT_EQ(vs->sessGetUint16(vs, SESS_TXN_GROUP_LIMIT), 40u);
  unsigned short v = 0, r = 0, l = 0, sub = 0;
  vs->sessGetServerLevel(vs, &v, &r, &l, &sub);
  EXPECT_EQ((std::vector<unsigned>{v, r, l, sub}), (std::vector<unsigned>{1, 1, 1, 1}));

  ASSERT_EQ(cuFSObjSetQry(vs, "NODE1", "*", nullptr, nullptr, 0, 0), 0);
  char fsName[CU_OBJSET_TEXT_SIZE] = {}, fsType[CU_OBJSET_TEXT_SIZE] = {};
  auto readFs = [&] {
    return cuGetFSObjSetQryResp(vs, fsName, nullptr, fsType, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
  };
  ASSERT_EQ(readAnswering(readFs), 0);
  EXPECT_STREQ(fsName, "/home");
  EXPECT_STREQ(fsType, "EXT4");
  EXPECT_EQ(readAnswering(readFs), RC_FINISHED);
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(confirms, 1);  // volume 2 asks first
  // The session goes on after the query.
  EXPECT_EQ(IsConnected(vs), 1);
}

// The readers tell the volume question's order apart by the query: the
// object-set reader gives 4202 for order 2, the contents reader 4200 for
// every order. Volume 2 holds all but the first records, so the virtual
// server asks for it during either query.
TEST_F(VsClientSessionTest, TheReadersGiveTheSecondVolumesQuestionByTheirQuery) {
  struct Case {
    const char* name;
    const char* node;
    bool contents;
    std::vector<int> want;
  };
  const Case kCases[] = {
      {"object-set query", "NODE2", false, {RC_OBJSET_VOLUME_FIRST, RC_OBJSET_VOLUME_OTHER}},
      {"contents query", "NODE1", true, {RC_OBJSET_VOLUME_FIRST, RC_OBJSET_VOLUME_FIRST}},
  };
  int n = 0;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    snprintf(opts->opt.NODENAME, sizeof opts->opt.NODENAME, "%s", k.node);
    TwoVolumeSet set;
    volumes = set.w.writeVolumesAt(dir.path(), "q" + std::to_string(n++),
                                   {set.w.recordStarts()[1] + 10});
    vs = getVSSession(base);
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(cuBeginTxn(vs), 0);
    std::vector<std::string> got;
    int rc;
    if (k.contents) {
      fileSpec_t spec{};
      char fs[] = "/home", hl[] = "/.../", ll[] = "*";
      spec.fs = fs;
      spec.hl = hl;
      spec.ll = ll;
      spec.bIsFSCaseSensitive = 1;
      ASSERT_EQ(cuObjectSetContentsQuery(vs, k.node, nullptr, nullptr, 0, k.node, nullptr, 0,
                                         &spec),
                0);
      char fsName[CU_OBJSET_TEXT_SIZE], h[CU_OBJSET_HL_SIZE], l[CU_OBJSET_LL_SIZE];
      Attrib attr;
      ServerAttrib srv;
      auto read = [&] { return cuGetObjectSetTOCResp(vs, fsName, h, l, &attr, &srv, 0); };
      // The test writer stores no attribute block: each object reads as an
      // unknown attribute format, its names filled.
      for (rc = readAnswering(read); rc == 0 || rc == RC_UNKNOWN_ATTRIB_FORMAT;
           rc = readAnswering(read))
        got.push_back(std::string(fsName) + h + l);
      EXPECT_EQ(got, (std::vector<std::string>{"/home/u/a.txt", "/home/v/b.txt"}));
    } else {
      ASSERT_EQ(cuObjectSetQuery(vs, k.node, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 0, 0),
                0);
      auto info = std::make_unique<cuObjectSetInfo>();
      auto read = [&] {
        rvqFree(info->fsNameList, __FILE__, __LINE__);
        info->fsNameList = nullptr;
        return cuGetObjectSetQryResp(vs, info.get());
      };
      for (rc = readAnswering(read); rc == 0; rc = readAnswering(read))
        got.push_back(info->nodeName);
      rvqFree(info->fsNameList, __FILE__, __LINE__);
      EXPECT_EQ(got, (std::vector<std::string>{"NODE2"}));
    }
    EXPECT_EQ(rc, RC_FINISHED);
    EXPECT_EQ(questions, k.want);
    EXPECT_EQ(confirms, 1);
  }
}

TEST(VsFilters, TheNewestMatchingItemDecides) {
  filterItem_t* list = nullptr;
  ASSERT_EQ(DccVirtualServerSessionManager::AddFilterItem(&list, "/home/.../*", VS_FILTER_INCLUDE), 0);
  ASSERT_EQ(DccVirtualServerSessionManager::AddFilterItem(&list, "/home/.../*", VS_FILTER_INCLUDE), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next, nullptr);  // the same pattern and mode is kept once
  EXPECT_EQ(DccVirtualServerSessionManager::WantObject(list, "/home/u/a.txt"), 1);
  EXPECT_EQ(DccVirtualServerSessionManager::WantObject(list, "/srv/a.txt"), 0);
  ASSERT_EQ(DccVirtualServerSessionManager::AddFilterItem(&list, "/home/u/a.txt", VS_FILTER_EXCLUDE), 0);
  EXPECT_EQ(DccVirtualServerSessionManager::WantObject(list, "/home/u/a.txt"), 0);
  EXPECT_EQ(DccVirtualServerSessionManager::WantObject(list, "/home/u/b.txt"), 1);
  EXPECT_EQ(DccVirtualServerSessionManager::WantObject(nullptr, "/home/u/b.txt"), 0);
  EXPECT_EQ(DccVirtualServerSessionManager::AddFilterItem(&list, "/home/...", VS_FILTER_INCLUDE), 412);
  while (list != nullptr) {
    filterItem_t* next = list->next;
    rvqFree(list->rawForm, __FILE__, __LINE__);
    rvqFree(list, __FILE__, __LINE__);
    list = next;
  }
}

TEST(VsAbortReasons, EachCodeMapsToItsReason) {
  struct Case { int rc; unsigned reason; };
  const Case kCases[] = {{0, 0},     {2, 2},     {42, 42},  {101, 3},   {109, 43},  {114, 43},
                         {253, 253}, {4203, 43}, {4210, 43}, {4208, 1}, {4218, 1},  {136, 1}};
  for (const Case& k : kCases)
    EXPECT_EQ(DccVirtualServerSessionManager::RcToAbortCode(k.rc), k.reason) << k.rc;
}

}  // namespace
