/*
 * Runs the sign-on, identification, node query, statistics and schedule ping calls on a real
 * session object whose transport is replaced. The fixture's send slot records each verb, and its
 * receive slot hands out verbs from a queue that the test fills beforehand, usually built with V
 * from the field catalogue. A test sets session values, options and capabilities, makes the call,
 * then compares the return code, the recorded bytes and what the session now holds. The session
 * slots reach the running test through current(), which is why it is set before they are used.
 * Handle registration is tested apart, without a session.
 */
#include "common/cu/cucommon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/cu/cuhandle.h"
#include "common/cu/cumisc.h"
#include "common/cu/cuverb.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/string/cvtcharset.h"
#include "common/testsupport/logtestutil.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/verbcodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A received verb laid out by the catalogue: fixed fields by name, texts
// appended to the variable area.
class V {
 public:
  // Starts with the fixed part alone, zero-filled, so a field the test doesn't set is received as
  // 0 or as an empty text.
  explicit V(unsigned code) : code_(code), b_(cuVarOff(code), 0) {}
  V& u8(const char* f, unsigned v) {
    b_[cuFieldOff(code_, f)] = static_cast<unsigned char>(v);
    return *this;
  }
  V& u16(const char* f, unsigned v) {
    SetTwo(&b_[cuFieldOff(code_, f)], static_cast<unsigned short>(v));
    return *this;
  }
  V& u32(const char* f, unsigned v) {
    SetFour(&b_[cuFieldOff(code_, f)], v);
    return *this;
  }
  // The offset is the size of the variable area before the text is added, so it has to be computed
  // ahead of the insert. Two texts "AB" and "Linux" get offsets 0 and 2; the order of the calls is
  // the order of the data.
  V& text(const char* f, const std::string& s) {
    unsigned at = cuFieldOff(code_, f);
    SetTwo(&b_[at], static_cast<unsigned short>(b_.size() - cuVarOff(code_)));
    SetTwo(&b_[at + 2], static_cast<unsigned short>(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  // Writes the header last, when the total length is known. Codes up to 0xFF use the short header,
  // with a two-byte length at 0 and the code at 2. Larger ones put 8 at 2, the code at 4 and a
  // four-byte length at 8.
  Bytes done() const {
    Bytes v = b_;
    if (code_ <= 0xFF) {
      SetTwo(&v[0], static_cast<unsigned short>(v.size()));
      v[2] = static_cast<unsigned char>(code_);
    } else {
      v[2] = 8;
      SetFour(&v[4], code_);
      SetFour(&v[8], static_cast<unsigned>(v.size()));
    }
    // Both header forms carry this byte at offset 3.
    v[3] = 0xA5;
    return v;
  }

 private:
  unsigned code_;
  Bytes b_;
};

struct Sent {
  Bytes verb;
  unsigned char charSet;  // SESS_SERVER_CHARSET while it was sent
};

// A real session object whose send, receive and server capability slots are
// the test's: verbs sent are recorded, verbs received come from a queue.
class SignOnVerbs : public ::testing::Test {
 protected:
  // Applies to the whole process, so it is done once for the suite.
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    // The global session state must exist before the first session object. TearDown goes the other
    // way: session, global state, then the options that the session was built on.
    sessGlobalInit();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    sess = new_SessionObject(opts, 0);
    ASSERT_NE(sess, nullptr);
    current() = this;
    // The slots are plain function pointers and their lambdas can't capture, so they find the
    // test's data through current().
    sess->sessSendVerb = [](Sess_o* s, unsigned char* verb) {
      unsigned len = cuVerbLen(verb);
      // The bytes are copied at the time of sending, because the send buffer is reused by the next
      // verb and may be wiped once the call is done. The character set is noted at the same
      // moment, since it can change later in the same call.
      current()->sent.push_back({Bytes(verb, verb + len), s->sessGetUint8(s, SESS_SERVER_CHARSET)});
      return 0;
    };
    sess->sessRecvVerb = [](Sess_o*, unsigned char** verb) {
      SignOnVerbs* t = current();
      // An empty queue looks like a failed receive, so a call that reads more verbs than the test
      // supplied ends with 136 instead of waiting.
      if (t->queue.empty()) return 136;
      // The caller gets a pointer, so the verb is moved into a member that outlives this function.
      // It stays valid until the next receive.
      t->received = t->queue.front();
      t->queue.pop_front();
      *verb = t->received.data();
      return 0;
    };
    sess->sessTestFuncMap = [](Sess_o*, unsigned bit) {
      const std::vector<unsigned>& caps = current()->caps;
      for (unsigned c : caps)
        if (c == bit) return 1;
      return 0;
    };
    // A known starting value: tests of refused answers check that it is still 21 afterwards.
    sess->sessSetUint8(sess, SESS_SERVER_CHARSET, 21);
  }
  void TearDown() override {
    delete_SessionObject(sess);
    sessGlobalDestroy();
    delete opts;
    logtest::stopMessages();
    current() = nullptr;
  }
  // A static inside a function, returned by reference, so that the fixture can both set and clear
  // it without a definition outside the class.
  static SignOnVerbs*& current() {
    static SignOnVerbs* t = nullptr;
    return t;
  }
  // The text of a descriptor field of a sent verb.
  static std::string field(const Bytes& v, const char* name) {
    unsigned code = cuVerbCode(v.data());
    unsigned at = cuFieldOff(code, name);
    unsigned off = GetTwo(&v[at]), len = GetTwo(&v[at + 2]);
    return std::string(v.begin() + cuVarOff(code) + off, v.begin() + cuVarOff(code) + off + len);
  }
  static unsigned u8(const Bytes& v, const char* name) {
    return v[cuFieldOff(cuVerbCode(v.data()), name)];
  }

  clientOptions* opts = nullptr;
  Sess_o* sess = nullptr;
  std::vector<Sent> sent;
  std::deque<Bytes> queue;
  Bytes received;
  std::vector<unsigned> caps;
};

// An identification answer that is valid apart from what the test passes in; the same layout
// serves the storage agent and the server.
Bytes identResp(unsigned code, const std::string& name, unsigned charSet) {
  return V(code).u8("version", 3).u8("charSet", charSet).text("serverName", name).text("serverType", "Linux")
      .u16("serverVer", 8).u16("serverRel", 1).done();
}

TEST_F(SignOnVerbs, IdentifySendsTheBareHeader) {
  ASSERT_EQ(cuIdentify(sess), 0);
  ASSERT_EQ(sent.size(), 1u);
  // Length 4, the code 0x1D and the constant byte: no body at all.
  EXPECT_EQ(sent[0].verb, (Bytes{0x00, 0x04, 0x1D, 0xA5}));
  // With no send buffer the calls fail before the send slot is reached. The code depends on the
  // call: 136 from cuIdentify and cuGetStats, -72 from the other two.
  sess->sessGetBufferP = [](Sess_o*) -> unsigned char* { return nullptr; };
  EXPECT_EQ(cuIdentify(sess), 136);
  EXPECT_EQ(cuPing(sess), -72);
  EXPECT_EQ(cuSendVsTxnMcSetting(sess, 1, 2, 1), -72);
  EXPECT_EQ(cuGetStats(sess), 136);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(SignOnVerbs, LanFreeIdentificationAnswersTheProxyThenStoresAgentAndServer) {
  // Marks the session as going to the LAN-free proxy. The next test leaves this out and the same
  // request is refused.
  sess->sessSetUint8(sess, SESS_DESTINATION, 1);
  sess->sessSetUint8(sess, SESS_SERVER_CHARSET, 0);  // nothing known yet
  sess->sessSetPassword(sess, const_cast<char*>("SECRETPW"));
  // Two different port numbers, so that each can be told apart in the options record.
  opts->opt.TCPPORT = 1717;
  opts->opt.LANFREESHMPORT = 1599;
  // One call to cuIdentifyResp reads these three in turn: it answers the proxy's request, then
  // takes the agent's identity, then the server's.
  queue = {V(VB_GetClientInfo).u8("version", 1).done(), identResp(VB_SAIdentifyResp, "AGENT1", 21),
           identResp(VB_IdentifyResp, "SERVER1", 21)};
  ASSERT_EQ(cuIdentifyResp(sess), 0);

  ASSERT_EQ(sent.size(), 1u);
  const Bytes& r = sent[0].verb;
  EXPECT_EQ(cuVerbCode(r.data()), VB_GetClientInfoResp);
  // The session started at 0, so the call itself must have put 21 in place before it sent the
  // answer.
  EXPECT_EQ(sent[0].charSet, 21);
  // 37 bytes of fixed part, the 8 characters of the password and the 4692-byte options record.
  ASSERT_EQ(r.size(), 37u + 8 + 4692);
  EXPECT_EQ(u8(r, "version"), 2u);
  EXPECT_EQ(field(r, "verifier"), "SECRETPW");
  std::string rec = field(r, "lanFreeOptionsStruct");
  ASSERT_EQ(rec.size(), 4692u);
  unsigned port, shm, nodeHandle;
  // The numbers inside the record are in the machine's own byte order, unlike the verb's fields,
  // so they are copied out directly rather than read with GetFour.
  memcpy(&port, &rec[4440], 4);
  memcpy(&shm, &rec[4688], 4);
  memcpy(&nodeHandle, &rec[4436], 4);
  EXPECT_EQ(port, 1717u);
  EXPECT_EQ(shm, 1599u);
  // The record has room for four bytes only, so it holds a handle in place of the pointer. The
  // comparison is of addresses: the handle must lead back to the session's own node name.
  EXPECT_EQ(cuHandleLookup(nodeHandle), sess->sessGetString(sess, SESS_NODE_NAME));
  // Nothing of the password stays in the send buffer.
  const unsigned char* buf = sess->sessGetBufferP(sess);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), r.size()), std::string(r.size(), '\0'));

  EXPECT_STREQ(sess->sessGetString(sess, SESS_SA_NAME), "AGENT1");
  EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_NAME), "SERVER1");
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_SERVER_CHARSET), 21);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_SA_IDENT_VERSION), 3);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_ENCRYPT_TYPE), 1);
  EXPECT_EQ(sess->sessGetBool(sess, SESS_AES_WITHDRAWN), 1);  // the server lacks AES
}

TEST_F(SignOnVerbs, ClientInfoGoesOnlyToTheLanFreeProxy) {
  sess->sessSetPassword(sess, const_cast<char*>("SECRETPW"));
  // The server's identity waits behind the request. Since the request is refused it must not be
  // reached, which the empty server name at the end confirms.
  queue = {V(VB_GetClientInfo).done(), identResp(VB_IdentifyResp, "SERVER1", 21)};
  EXPECT_EQ(cuIdentifyResp(sess), 136);
  lanFreeOptions lf;
  cuFillLanFreeOptions(sess, &lf);
  // The lower-level senders refuse too, so the rule doesn't depend on coming in through
  // cuIdentifyResp.
  EXPECT_EQ(cuSendGetClientInfoResp(sess, const_cast<char*>("SECRETPW"), &lf), 136);
  EXPECT_EQ(sendClientInfo(sess), 136);
  EXPECT_TRUE(sent.empty());
  EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_NAME), "");
}

TEST_F(SignOnVerbs, OverlongIdentityTextsStoreNothing) {
  // Each row is one character over a limit, 64 for the name and 32 for the type, while the other
  // text is valid.
  struct Case {
    std::string name, type;
  } cases[] = {{std::string(65, 'N'), "Linux"}, {"SERVER1", std::string(33, 'T')}};
  for (const Case& c : cases) {
    // Character set 22 differs from the 21 already stored, so a partial update before the length
    // check would be noticed.
    queue = {V(VB_IdentifyResp).u8("charSet", 22).text("serverName", c.name).text("serverType", c.type).done()};
    EXPECT_EQ(cuIdentifyResp(sess), 136);
    EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_NAME), "");
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_SERVER_CHARSET), 21);
  }
  // Exactly 64 characters must still be accepted.
  queue = {identResp(VB_IdentifyResp, std::string(64, 'N'), 21)};
  EXPECT_EQ(cuIdentifyResp(sess), 0);
  queue = {V(VB_Ping).done()};
  EXPECT_EQ(cuIdentifyResp(sess), 136);
}

TEST_F(SignOnVerbs, SignOnResultsAndTheirSideEffects) {
  // Result 19 is an expired password. An ordinary session returns 0 and sets the flag so that it
  // can go on, while a worker session gets 69 and no flag. In the rows that return an error,
  // SignOnResp also resets the affinity from 7 to 0, and SignOnEResp leaves it at 7.
  struct Case {
    unsigned code;
    unsigned result;
    bool worker;
    int want;
    bool expired;
    unsigned short affinity;  // after; 7 before
  } cases[] = {
      {VB_SignOnResp, 0, false, 0, false, 7},   {VB_SignOnResp, 2, false, 52, false, 0},
      {VB_SignOnResp, 19, false, 0, true, 7},   {VB_SignOnResp, 19, true, 69, false, 0},
      {VB_SignOnEResp, 2, false, 52, false, 7}, {VB_SignOnEResp, 19, false, 0, true, 7},
      {VB_SignOnEResp, 21, true, 71, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " result " << c.result);
    // The rows share one session, so each value that a row may change is put back first.
    sess->sessSetUint16(sess, SESS_SERVER_AFFINITY, 7);
    sess->sessSetBool(sess, SESS_WORKER_SESSION, c.worker);
    sess->sessSetBool(sess, SESS_PSWD_EXPIRED, 0);
    V v(c.code);
    v.u8("resultCode", c.result);
    // Set for SignOnResp alone, and its stored value is checked after the loop.
    if (c.code == VB_SignOnResp) v.text("platform", "Linux");
    queue = {v.done()};
    EXPECT_EQ(c.code == VB_SignOnResp ? cuSignOnResp(sess) : cuSignOnEResp(sess), c.want);
    EXPECT_EQ(sess->sessGetBool(sess, SESS_PSWD_EXPIRED), c.expired);
    EXPECT_EQ(sess->sessGetUint16(sess, SESS_SERVER_AFFINITY), c.affinity);
  }
  EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_PLATFORM), "Linux");
}

TEST_F(SignOnVerbs, SignOnERespSettingsByCapability) {
  caps = {10, 23};
  sess->sessSetUint8(sess, SESS_PSWD_ACCESS, 0);
  sess->sessSetUint16(sess, SESS_SERVER_AFFINITY, 0);
  queue = {V(VB_SignOnEResp).u16("useridAuths", 5).u16("serverAffinityID", 9).u16("maxNumMP", 4)
               .text("eventVector", std::string(313, '\x01')).done()};
  ASSERT_EQ(cuSignOnEResp(sess), 0);
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_USER_AUTHORITY), 5);
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_SERVER_AFFINITY), 9);
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_MAX_MOUNT_POINTS), 4);
  // Without the capabilities the answer's own values are ignored: the authority becomes 2 instead
  // of the 5 sent, and the mount points 999 instead of 4.
  caps = {};
  queue = {V(VB_SignOnEResp).u16("useridAuths", 5).u16("maxNumMP", 4).done()};
  ASSERT_EQ(cuSignOnEResp(sess), 0);
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_USER_AUTHORITY), 2);
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_MAX_MOUNT_POINTS), 999);
  queue = {V(VB_SignOnEResp).text("eventVector", std::string(314, '\x01')).done()};
  EXPECT_EQ(cuSignOnEResp(sess), 136);
  queue = {V(VB_SignOnResp).text("platform", std::string(17, 'P')).done()};
  EXPECT_EQ(cuSignOnResp(sess), 136);
}

TEST_F(SignOnVerbs, AuthenticationResults) {
  // Node and user codes are translated separately. Node 3 gives 52 and user 24 gives 74, and the
  // call still returns 0, because these are answers and not failures. Node code 2 makes the call
  // itself return 137, but the unknown user code 9 in the last row only shows in the user result.
  struct Case {
    unsigned node, user;
    int want, wantNode, wantUser;
  } cases[] = {
      {1, 25, 0, 0, 75}, {2, 2, 137, 137, 137}, {3, 24, 0, 52, 74}, {4, 1, 0, 61, 0}, {1, 9, 0, 0, 137},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.node << "/" << c.user);
    queue = {V(VB_AuthResultEx).u8("resultCodeNode", c.node).u8("resultCodeUserid", c.user).done()};
    // Starting from -1 shows that both results are written.
    int node = -1, user = -1;
    nfDate dn, du;
    EXPECT_EQ(cuGetAuthResultEx(sess, &node, &user, &dn, &du, nullptr, nullptr), c.want);
    EXPECT_EQ(node, c.wantNode);
    EXPECT_EQ(user, c.wantUser);
  }
  // A plain AuthResult stands in only while authentication is off.
  for (unsigned char auth : {0, 1}) {
    sess->sessSetUint8(sess, SESS_SRV_AUTHENTICATION, auth);
    queue = {V(VB_AuthResult).u8("resultCode", 1).done()};
    int node = -1, user = -1;
    nfDate dn, du;
    // With authentication on, the plain answer is refused with 136. Both results are set to 0 even
    // so, which means the return code has to be checked first.
    EXPECT_EQ(cuGetAuthResultEx(sess, &node, &user, &dn, &du, nullptr, nullptr), auth ? 136 : 0);
    EXPECT_EQ(node, 0);
    EXPECT_EQ(user, 0);
  }
  unsigned char key[16];
  unsigned keyLen = 0;
  int node, user;
  nfDate dn, du;
  // One byte more than the 16-byte key buffer holds, so it must be refused and not copied.
  queue = {V(VB_AuthResultEx).u8("resultCodeNode", 1).text("remoteClientSessKey", std::string(17, 'K')).done()};
  EXPECT_EQ(cuGetAuthResultEx(sess, &node, &user, &dn, &du, key, &keyLen), 136);
  struct One {
    unsigned result;
    int want;
  } ones[] = {{1, 0}, {3, 52}, {4, 61}, {2, 137}};
  // The plain answer translates these codes just as the extended one does for the node.
  for (const One& o : ones) {
    queue = {V(VB_AuthResult).u8("resultCode", o.result).done()};
    EXPECT_EQ(cuGetAuthResult(sess, &dn), o.want) << o.result;
  }
}

TEST_F(SignOnVerbs, AuthenticationMessagesOfAtMost64Bytes) {
  // 64 fills the buffers exactly and 65 is one too many. In the extended verb the long text is the
  // second one, so the user's message has a length check of its own.
  for (size_t n : {64u, 65u}) {
    SCOPED_TRACE(n);
    unsigned char msg[64], m2[64];
    unsigned len = 0, len2 = 0;
    queue = {V(VB_SignOnAuth).text("authMsg", std::string(n, 'm')).done()};
    EXPECT_EQ(cuGetSignOnAuth(sess, msg, &len), n == 64 ? 0 : 136);
    queue = {V(VB_SignOnAuthEx).text("authMsgNode", "nn").text("authMsgUserid", std::string(n, 'u')).done()};
    EXPECT_EQ(cuGetSignOnAuthEx(sess, msg, &len, m2, &len2), n == 64 ? 0 : 136);
    if (n == 64) {
      // The same variable held 64 after the first call, so 2 shows that the second call replaced
      // it.
      EXPECT_EQ(len, 2u);
      EXPECT_EQ(len2, 64u);
    }
  }
  unsigned char node[3] = {1, 2, 3}, user[2] = {4, 5};
  ASSERT_EQ(cuSignOnAuthEx(sess, node, 3, user, 2), 0);
  const Bytes& v = sent.back().verb;
  EXPECT_EQ(v.size(), 32u + 5);
  EXPECT_EQ(GetTwo(&v[8]), 3);  // the user message right after the node's
  EXPECT_EQ(field(v, "authMsgUserid"), std::string("\x04\x05", 2));
}

TEST_F(SignOnVerbs, QryNodesPlacesTheNameOneByteEarly) {
  // The filling would show through in any byte that the call doesn't write or clear, such as the
  // final one checked below.
  memset(sess->sessGetBufferP(sess), 0xEE, 128);  // what a previous verb left
  ASSERT_EQ(cuSendQryNodes(sess, nullptr, 1), 0);
  ASSERT_EQ(cuSendQryNodes(sess, const_cast<char*>("ab"), 1), 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].verb.size(), 52u);
  // The long header has its length at offset 8; without a name the verb is the 52-byte fixed part.
  EXPECT_EQ(GetFour(&sent[0].verb[8]), 52u);
  const Bytes& v = sent[1].verb;
  // The two letters add two bytes to the 52, but the name begins at 51, the last byte of the fixed
  // part. That leaves byte 53 unused, and it must be 0. The descriptor still gives offset 0 and
  // length 2, and the name is sent in capitals.
  ASSERT_EQ(v.size(), 54u);
  EXPECT_EQ(GetTwo(&v[12]), 1);
  EXPECT_EQ(GetTwo(&v[14]), 0);
  EXPECT_EQ(GetTwo(&v[16]), 2);
  EXPECT_EQ(v[18], 1);
  EXPECT_EQ(v[51], 'A');
  EXPECT_EQ(v[52], 'B');
  EXPECT_EQ(v[53], 0);
}

TEST_F(SignOnVerbs, QryNodesAnswerStream) {
  char name[65], plat[65], dom[65];
  unsigned char type;
  unsigned last, set;
  int locked;
  // One verb is taken from the queue per call, in this order: a good answer, an unsupported
  // version, a name one character too long, an abort, a commit and an unrelated verb.
  queue = {V(VB_QryNodesResp).u16("verbVersion", 1).text("nodeName", "AB").u8("nodeType", 1)
               .text("platform", "Linux").text("policyDomain", "STANDARD").u32("daysSinceLastAccess", 3)
               .u32("daysSincePasswordSet", 4).u8("locked", 1).done(),
           V(VB_QryNodesResp).u16("verbVersion", 2).done(),
           V(VB_QryNodesResp).u16("verbVersion", 1).text("nodeName", std::string(65, 'N')).done(),
           V(VB_EndTxn).u8("vote", 2).u8("abortReasonCode", 2).done(),
           V(VB_EndTxn).u8("vote", 1).done(), V(VB_Ping).done()};
  ASSERT_EQ(cuGetQryNodesResp(sess, name, &type, plat, dom, &last, &set, &locked), 0);
  EXPECT_STREQ(name, "AB");
  EXPECT_STREQ(plat, "Linux");
  EXPECT_STREQ(dom, "STANDARD");
  EXPECT_EQ(last, 3u);
  EXPECT_EQ(set, 4u);
  EXPECT_EQ(locked, 1);
  // Version 2 gives 113, the long name 136, the abort its reason code 2, the commit 121 as the
  // normal end of the list, and the unrelated verb 113 again.
  const int wants[] = {113, 136, 2, 121, 113};
  for (int want : wants) EXPECT_EQ(cuGetQryNodesResp(sess, name, &type, plat, dom, &last, &set, &locked), want);
  EXPECT_STREQ(name, "AB");  // the damaged answer left it
}

TEST_F(SignOnVerbs, SignOnVersionAndWildcardsByIdType) {
  // Makes the server an EBCDIC one, so that texts in the sign-on have to be converted.
  sess->sessSetUint8(sess, SESS_SERVER_CHARSET, 22);
  sess->sessFillSCBadmin(sess, '*', '?', 1);
  sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("node1"));
  struct Case {
    unsigned char idType;
    unsigned version;
    unsigned char any, exact;
  } cases[] = {{1, 103, asciitoebcdic['*'], asciitoebcdic['?']}, {2, 102, '*', '?'}};
  for (const Case& c : cases) {
    sess->sessSetUint8(sess, SESS_ID_TYPE, c.idType);
    ASSERT_EQ(cuSignOn(sess), 0);
    const Bytes& v = sent.back().verb;
    EXPECT_EQ(u8(v, "version"), c.version);
    EXPECT_EQ(u8(v, "anyMatchChar"), c.any);
    EXPECT_EQ(u8(v, "exactMatchChar"), c.exact);
    std::string id = field(v, "id");
    // Converted back before comparing, since the identifier is sent in EBCDIC for both types. It
    // is also put in capitals: node1 becomes NODE1.
    for (char& ch : id) ch = static_cast<char>(ebcdictoascii[static_cast<unsigned char>(ch)]);
    EXPECT_EQ(id, "NODE1");
  }
  EXPECT_STREQ(sess->sessGetString(sess, SESS_PLATFORM), "SUN SOLARIS");  // not converted in place
}

TEST_F(SignOnVerbs, EnhancedSignOnNetworkIdentity) {
  osSystemInfo_t* info = dsGetSystemInfo();
  unsigned char savedGuid[16];
  // The system information is shared by the process, so the test saves the GUID and restores it at
  // the end.
  memcpy(savedGuid, info->guid, 16);
  struct Case {
    int override;
    bool zeroGuid;
    bool hasHost, hasGuid;
  } cases[] = {{0, false, true, true}, {0, true, true, false}, {1, false, false, false}};
  // Capability 26 selects VB_SignOnEnhanced2. It is taken away at the end to see the older verb
  // used.
  caps = {26};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.override << c.zeroGuid);
    opts->ctl.virtualNodeInEffect = c.override;
    if (c.zeroGuid)
      memset(info->guid, 0, 16);
    else
      memset(info->guid, 0x5A, 16);
    ASSERT_EQ(cuSignOnEnhanced(sess), 0);
    const Bytes& v = sent.back().verb;
    ASSERT_EQ(cuVerbCode(v.data()), VB_SignOnEnhanced2);
    EXPECT_EQ(GetTwo(&v[4]), 1);
    EXPECT_EQ(GetTwo(&v[6]), 41);
    EXPECT_EQ(!field(v, "tcpipName").empty(), c.hasHost);
    EXPECT_EQ(field(v, "guid"), c.hasGuid ? std::string(16, '\x5A') : "");
    if (!c.hasHost) EXPECT_EQ(field(v, "tcpipAddr"), "");
  }
  memcpy(info->guid, savedGuid, 16);
  opts->ctl.virtualNodeInEffect = 0;
  caps = {};
  ASSERT_EQ(cuSignOnEnhanced(sess), 0);
  EXPECT_EQ(cuVerbCode(sent.back().verb.data()), VB_SignOnEnhanced);
}

TEST_F(SignOnVerbs, StatsCountersJoinTheirHalves) {
  queue = {V(VB_GetStatsResp).u32("VsAgntBytesSentHi", 1).u32("VsAgntBytesSentLo", 2)
               .u32("VsAgntDataBytesRecvLo", 9).done(), V(VB_Ping).done()};
  unsigned long long a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(cuGetStatsRespVerb(sess, &a, &b, &c, &d), 0);
  // The high half 1 and low half 2 join as 1 * 4294967296 + 2. The last counter has only its low
  // half set and comes out as 9.
  EXPECT_EQ(a, 4294967298ull);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(d, 9u);
  EXPECT_EQ(cuGetStatsRespVerb(sess, &a, &b, &c, &d), 136);
}

TEST_F(SignOnVerbs, SchedulePingMustNameThisNode) {
  sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("NODE1"));
  sess->sessSetString(sess, SESS_ASNODE_NAME, const_cast<char*>("OTHER"));
  struct Case {
    // The switch decides which name counts: the node name when off, the other one when on. A match
    // with the name not in use is refused with 307, as are an overlong name and a null verb.
    std::string name;
    bool asNode;
    int want;
  } cases[] = {{"NODE1", false, 0}, {"OTHER", false, 307}, {"OTHER", true, 0},
               {"NODE1", true, 307}, {std::string(65, 'N'), false, 307}};
  for (const Case& c : cases) {
    sess->sessSetBool(sess, SESS_ASNODE_SWITCH, c.asNode);
    Bytes v = V(VB_CSSchedPing).text("nodeName", c.name).done();
    EXPECT_EQ(cuProcessSchedPing(sess, v.data()), c.want) << c.name;
  }
  EXPECT_EQ(cuProcessSchedPing(sess, nullptr), 307);
}

TEST_F(SignOnVerbs, AdministratorSignOnEnciphersThePassword) {
  sess->sessSetUint8(sess, SESS_ENCRYPT_TYPE, 1);
  ASSERT_EQ(cuSignOnAsAdmin(sess, const_cast<char*>("admin1"), const_cast<char*>("PASSWORD"), 8), 0);
  ASSERT_EQ(cuSignOnAsAdmin(sess, const_cast<char*>("admin1"), nullptr, 0), 0);
  ASSERT_EQ(sent.size(), 2u);
  const Bytes& v = sent[0].verb;
  EXPECT_EQ(field(v, "adminName"), "ADMIN1");
  std::string token = field(v, "adminToken");
  // The token is as long as the password, so only its content can show that it was enciphered.
  EXPECT_EQ(token.size(), 8u);
  EXPECT_EQ(token.find("PASSWORD"), std::string::npos);
  EXPECT_EQ(std::string(v.begin() + 12, v.begin() + 20), std::string(8, '\0'));
  // With no password the verb is still sent, with an empty token.
  EXPECT_EQ(field(sent[1].verb, "adminToken"), "");

  // One answer for each of the three calls below. A result code left at 0 succeeds and stores the
  // authority and authentication settings, result 3 becomes 53, and a verb of another kind gives
  // 136.
  queue = {V(VB_SignOnAsAdminResp).u16("authority", 3).u8("authentication", 1).done(),
           V(VB_SignOnAsAdminResp).u8("resultCode", 3).done(), V(VB_Ping).done()};
  EXPECT_EQ(cuSignOnAsAdminResp(sess), 0);
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_USER_AUTHORITY), 3);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_SRV_AUTHENTICATION), 1);
  EXPECT_EQ(cuSignOnAsAdminResp(sess), 53);
  EXPECT_EQ(cuSignOnAsAdminResp(sess), 136);
}

TEST(CuHandle, SameAddressSameHandleAndReleased) {
  int a = 0, b = 0;
  unsigned ha = cuHandleRegister(&a);
  ASSERT_NE(ha, CU_HANDLE_NONE);
  // Registering an address again returns the handle it already has.
  EXPECT_EQ(cuHandleRegister(&a), ha);
  unsigned hb = cuHandleRegister(&b);
  EXPECT_NE(hb, ha);
  EXPECT_EQ(cuHandleLookup(ha), &a);
  EXPECT_EQ(cuHandleRegister(nullptr), CU_HANDLE_NONE);
  EXPECT_EQ(cuHandleLookup(CU_HANDLE_NONE), nullptr);
  // Out-of-range handles give null, so a damaged number can be looked up without reading past the
  // table.
  EXPECT_EQ(cuHandleLookup(CU_HANDLE_MAX + 1), nullptr);
  cuHandleRelease(ha);
  cuHandleRelease(hb);
  // a was registered twice and released once, and its handle is gone: registrations aren't
  // counted, so one release ends it for each holder.
  EXPECT_EQ(cuHandleLookup(ha), nullptr);
}

}  // namespace
