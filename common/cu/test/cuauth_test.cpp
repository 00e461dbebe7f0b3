/*
 * Plays the server for the calls that define, delete and query authorization rules, act for
 * another node and register an acceptor. A test queues the server's verbs with serverSends before
 * the call that reads them, then compares the return code, the outputs and the session with what
 * is expected. What the client sent comes back from clientSent one verb at a time and in order, so
 * a test has to take even the verbs it does not check before it can look at a later one. Lay
 * builds the longer answers, and field takes sent verbs apart by the same descriptor scheme.
 */
#include "common/cu/cuauth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cu/test/cusessfixture.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;
using cutest::shortVerb;

// A verb as the server lays it out: the fixed part of varOff bytes (header
// included) and the variable area. Offsets in the tests are those of the
// verb layouts, written out so that the code's own catalogue walk is checked.
struct Lay {
  Bytes v;
  unsigned varOff;
  // Codes above 0xff need the long header: 8 in byte 2 and the code as four bytes at offset 4.
  // Smaller codes sit in byte 2 directly. The fixed part starts zeroed, so a field that a test
  // does not set reads as zero and a text not added is a zero descriptor.
  Lay(unsigned code, unsigned varOffset) : v(varOffset, 0), varOff(varOffset) {
    v[3] = 0xA5;
    if (code > 0xff) {
      v[2] = 8;
      SetFour(v.data() + 4, code);
    } else {
      v[2] = static_cast<unsigned char>(code);
    }
  }
  Lay& u8(unsigned off, unsigned x) {
    v[off] = static_cast<unsigned char>(x);
    return *this;
  }
  Lay& u16(unsigned off, unsigned x) {
    SetTwo(v.data() + off, static_cast<unsigned short>(x));
    return *this;
  }
  Lay& u32(unsigned off, unsigned x) {
    SetFour(v.data() + off, x);
    return *this;
  }
  // The descriptor gets the current length of the variable area as its offset, then the text is
  // appended, so call order decides the layout. After text(9, "BETA") the next text starts at
  // offset 4.
  Lay& text(unsigned off, const std::string& s) {
    SetTwo(v.data() + off, static_cast<unsigned short>(v.size() - varOff));
    SetTwo(v.data() + off + 2, static_cast<unsigned short>(s.size()));
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  // Has to come last, because the total length is known only when all texts are in. It goes to
  // offset 8 as four bytes in the long header and to offset 0 as two bytes in the short one.
  Bytes done() {
    if (v[2] == 8)
      SetFour(v.data() + 8, static_cast<unsigned>(v.size()));
    else
      SetTwo(v.data(), static_cast<unsigned short>(v.size()));
    return v;
  }
};

// The content of a descriptor field of a verb the client sent.
std::string field(const Bytes& v, unsigned varOff, unsigned descOff) {
  const unsigned at = varOff + GetTwo(v.data() + descOff);
  const unsigned n = GetTwo(v.data() + descOff + 2);
  // A descriptor that reaches outside gives a text no test expects, so the comparison fails
  // instead of reading past the buffer.
  if (at + n > v.size()) return "<outside the verb>";
  return std::string(v.begin() + at, v.begin() + at + n);
}
// An empty field reads as "" whatever its offset, so tests that require an all-zero descriptor
// look at offset and length separately.
unsigned descOffset(const Bytes& v, unsigned descOff) { return GetTwo(v.data() + descOff); }
unsigned descLength(const Bytes& v, unsigned descOff) { return GetTwo(v.data() + descOff + 2); }

// A verb that is header only: length 4 in the first two bytes, then the code and the 0xA5 byte.
const Bytes kBeginTxn = {0, 4, 0x12, 0xA5};

class CuAuthTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    cutest::CuSessionTest::SetUp();
    spec = fmNewFileSpec("/fs", "/home/user", "/f.txt");
    ASSERT_NE(spec, nullptr);
    spec->fsID = 42;
    spec->dirDelimiter = '/';
    spec->bIsFSCaseSensitive = 1;
  }
  void TearDown() override {
    fmDeleteFileSpec(spec);
    cutest::CuSessionTest::TearDown();
  }
  fileSpec_t* spec = nullptr;
};

// ---- Defining and deleting rules ----

TEST_F(CuAuthTest, RuleDefinitionsTravelByTheServersCapability) {
  // AuthDef: var area 25; repository 4, node 5, owner 9, fsId 13, hl 17, ll 21.
  // AuthDefEnhanced: var area 44; repository 4, version 5, codePage 6, node 8,
  // owner 12, fsId 16, hl 20, ll 24.
  struct Case {
    // Each row gives the input, the expected verb code and the offsets of the fields in that
    // verb's layout. Capability 19 chooses the enhanced verb, and acting for another node replaces
    // the named owner with the any-match byte 0x18.
    const char* what;
    bool bit19;
    bool unicode;
    bool asNode;
    const char* owner;
    unsigned code, var, oNode, oOwner, oFsId, oHl, oLl;
    const char* wantOwner;
  } cases[] = {
      {"plain, any owner", false, false, false, "*", VB_AuthDef, 25, 5, 9, 13, 17, 21, "\x18"},
      {"plain, named owner", false, false, false, "bob", VB_AuthDef, 25, 5, 9, 13, 17, 21, "bob"},
      {"enhanced", true, false, false, "bob", VB_AuthDefEnhanced, 44, 8, 12, 16, 20, 24, "bob"},
      {"enhanced, unicode names", true, true, false, "bob", VB_AuthDefEnhanced, 44, 8, 12, 16, 20,
       24, "bob"},
      {"acting for another node", true, false, true, "bob", VB_AuthDefEnhanced, 44, 8, 12, 16, 20,
       24, "\x18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both arms name the type because a bare brace list cannot be an operand of the conditional
    // operator.
    setFuncMap(c.bit19 ? std::initializer_list<unsigned>{19} : std::initializer_list<unsigned>{});
    spec->fsCsType = c.unicode ? FS_CS_UCS2 : FS_CS_MB;
    sess->sessSetBool(sess, SESS_ASNODE_ACTIVE, c.asNode);
    // The definition waits for the server's vote within the call, so the commit has to be queued
    // first.
    serverSends(shortVerb(VB_EndTxn, {1, 0}));
    EXPECT_EQ(cuAuthDefEnh(sess, CU_REPOS_ARCHIVE, "beta", c.owner, spec), 0);
    // A change is three verbs: the begin, the rule itself and the client's own end with vote 1 and
    // reason 0. They are taken in that order below.
    EXPECT_EQ(clientSent(), kBeginTxn);
    Bytes v = clientSent();
    ASSERT_GE(v.size(), c.var);
    EXPECT_EQ(v[2], c.code);
    EXPECT_EQ(v[4], CU_REPOS_ARCHIVE);
    if (c.code == VB_AuthDefEnhanced) {
      EXPECT_EQ(v[5], 1);
      // The enhanced verb carries 0x7000 in its code page field for UCS-2 names and zero for
      // multibyte ones; the plain verb has no such field.
      EXPECT_EQ(GetTwo(v.data() + 6), c.unicode ? 0x7000 : 0);
    }
    // The node is put in upper case, "beta" to "BETA", whereas the owner keeps its case.
    EXPECT_EQ(field(v, c.var, c.oNode), "BETA");
    EXPECT_EQ(field(v, c.var, c.oOwner), c.wantOwner);
    EXPECT_EQ(GetFour(v.data() + c.oFsId), 42u);
    // The name's delimiter travels at the end of the path; case kept on a
    // case-sensitive file system.
    EXPECT_EQ(field(v, c.var, c.oHl), "/home/user/");
    EXPECT_EQ(field(v, c.var, c.oLl), "f.txt");
    EXPECT_EQ(clientSent(), (Bytes{0, 6, 0x13, 0xA5, 1, 0}));
  }
}

TEST_F(CuAuthTest, RuleWithoutPathOrNameSendsZeroDescriptors) {
  fileSpec_t* bare = fmNewFileSpec("/fs", "", "");
  ASSERT_NE(bare, nullptr);
  setFuncMap({});
  serverSends(shortVerb(VB_EndTxn, {1, 0}));
  EXPECT_EQ(cuAuthDef(sess, CU_REPOS_BACKUP, "beta", nullptr, bare), 0);
  // Takes the begin verb out of the way; the rule is the next one.
  clientSent();
  Bytes v = clientSent();
  ASSERT_EQ(v.size(), 25u + 4);  // the node alone in the variable area
  // Owner, path and name are all absent. Their offsets have to be zero too, although the node
  // already fills four bytes of the variable area and a running offset would be 4.
  for (unsigned off : {9u, 17u, 21u}) {
    EXPECT_EQ(descOffset(v, off), 0u) << off;
    EXPECT_EQ(descLength(v, off), 0u) << off;
  }
  fmDeleteFileSpec(bare);
}

TEST_F(CuAuthTest, ServersAnswerToAChangeIsTheResult) {
  // The answer decides the result: vote 1 gives 0, vote 2 hands back its reason, here 17, and a
  // verb other than EndTxn is a session failure. Deleting and defining have to agree on this.
  struct Case {
    const char* what;
    Bytes answer;
    int want;
  } cases[] = {
      {"commit", shortVerb(VB_EndTxn, {1, 0}), 0},
      {"abort with reason", shortVerb(VB_EndTxn, {2, 17}), 17},
      {"out of sequence", shortVerb(VB_ConfirmResp, {1}), RC_SESSION_FAILURE},
  };
  setFuncMap({19});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serverSends(c.answer);
    EXPECT_EQ(cuAuthDel(sess, 77), c.want);
    EXPECT_EQ(clientSent(), kBeginTxn);
    // The whole delete verb: length 8, code 3 and the rule number 77 as four bytes.
    EXPECT_EQ(clientSent(), (Bytes{0, 8, 0x03, 0xA5, 0, 0, 0, 77}));
    // Takes the client's end verb, so that the definition below starts with nothing left over from
    // the deletion.
    clientSent();
    serverSends(c.answer);
    EXPECT_EQ(cuAuthDefEnh(sess, CU_REPOS_BACKUP, "beta", "bob", spec), c.want);
    clientSent();
    clientSent();
    clientSent();
  }
}

TEST_F(CuAuthTest, NamesOverSixtyFourCharactersSendNothing) {
  // The limit is inclusive: 64 characters pass and 65 are refused, for node and owner alike.
  const std::string at64(64, 'n'), at65(65, 'n');
  struct Case {
    const char* node;
    const char* owner;
    int want;
  } cases[] = {
      {at65.c_str(), "bob", RC_NAME_FIELD_TOO_LONG},
      {"beta", at65.c_str(), RC_NAME_FIELD_TOO_LONG},
      {at64.c_str(), at64.c_str(), 0},
  };
  // The check has to hold for the plain and the enhanced verb.
  for (bool bit19 : {false, true}) {
    setFuncMap(bit19 ? std::initializer_list<unsigned>{19} : std::initializer_list<unsigned>{});
    for (const Case& c : cases) {
      // Only an accepted call reads an answer. One queued for a refused call would stay behind and
      // be taken by a later call.
      if (c.want == 0) serverSends(shortVerb(VB_EndTxn, {1, 0}));
      EXPECT_EQ(cuAuthDefEnh(sess, CU_REPOS_BACKUP, c.node, c.owner, spec), c.want);
      if (c.want != 0) {
        // Not even the begin verb may go out, so the names have to be checked before the
        // transaction is opened.
        EXPECT_TRUE(nothingSent());
      } else {
        clientSent();
        clientSent();
        clientSent();
      }
    }
  }
}

// ---- Reading rules ----

TEST_F(CuAuthTest, QueryEndsByTheServersVote) {
  // Vote 2 with reason 2 means no match and is the one case that empties both names. Another
  // reason is returned as it is, vote 1 ends the list with RC_FINISHED, and a wrong or cut verb is
  // a session failure.
  struct Case {
    const char* what;
    Bytes answer;
    int want;
    const char* node;  // after the call
  } cases[] = {
      {"no match empties node and owner", shortVerb(VB_EndTxn, {2, 2}), RC_SRV_NO_MATCH, ""},
      {"another reason", shortVerb(VB_EndTxn, {2, 9}), 9, "OLD"},
      // Nothing of the reason before it may stand in for a cut one's.
      {"EndTxn without vote and reason", shortVerb(VB_EndTxn), RC_SESSION_FAILURE, "OLD"},
      {"end of answers", shortVerb(VB_EndTxn, {1, 0}), RC_FINISHED, "OLD"},
      {"another verb", shortVerb(VB_ConfirmResp, {1}), RC_SESSION_FAILURE, "OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled beforehand so that an output the call should leave alone can be told from one it
    // cleared.
    char node[SESS_NAME_FIELD] = "OLD", owner[SESS_NAME_FIELD] = "OLD";
    unsigned rule = 5;
    unsigned char repos = 10;
    serverSends(c.answer);
    EXPECT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, spec), c.want);
    EXPECT_STREQ(node, c.node);
    EXPECT_STREQ(owner, c.node);
  }
}

TEST_F(CuAuthTest, RuleAnswersFillTheOutputsAndTheSpecification) {
  // AuthQryResp: var 29; ruleNum 4, repository 8, node 9, owner 13, fsId 17, hl 21, ll 25.
  // AuthQryRespEnhanced: var 48; version 4, ruleNum 5, repository 9, node 10,
  // owner 14, codePage 18, fsId 20, hl 24, ll 28.
  const Bytes plain = Lay(VB_AuthQryResp, 29)
                          .u32(4, 3)
                          .u8(8, CU_REPOS_BACKUP)
                          .text(9, "BETA")
                          .text(13, "\x18")
                          .u32(17, 12)
                          .text(21, "/home/")
                          .text(25, "a\x19.txt")
                          .done();
  const Bytes enhanced = Lay(VB_AuthQryRespEnhanced, 48)
                             .u8(4, 1)
                             .u32(5, 4)
                             .u8(9, CU_REPOS_ARCHIVE)
                             .text(10, "GAMMA")
                             .text(14, "bob")
                             .u32(20, 13)
                             .text(24, "/")
                             .text(28, "x")
                             .done();
  // The same call reads either form of answer, so one set of expectations covers both layouts.
  struct Case {
    const Bytes* answer;
    unsigned rule;
    unsigned char repos;
    const char *node, *owner;
    unsigned fsId;
    const char *hl, *ll;
  } cases[] = {
      {&plain, 3, CU_REPOS_BACKUP, "BETA", "*", 12, "/home", "/a?.txt"},
      {&enhanced, 4, CU_REPOS_ARCHIVE, "GAMMA", "bob", 13, "", "/x"},
  };
  // Both rounds share the specification, so the second answer also has to replace the path of the
  // first: "/home" becomes empty.
  for (const Case& c : cases) {
    char node[SESS_NAME_FIELD], owner[SESS_NAME_FIELD];
    unsigned rule = 0;
    unsigned char repos = 0;
    serverSends(*c.answer);
    ASSERT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, spec), 0) << c.node;
    EXPECT_EQ(rule, c.rule);
    EXPECT_EQ(repos, c.repos);
    EXPECT_STREQ(node, c.node);
    // The byte 0x18 in the answer comes back as "*", the reverse of what a definition sends.
    EXPECT_STREQ(owner, c.owner);
    EXPECT_EQ(spec->fsID, c.fsId);
    // The delimiter moves from the end of the path to the front of the name: "/home/" and
    // "a\x19.txt" become "/home" and "/a?.txt", with 0x19 turned into "?". A path of "/" alone
    // becomes empty and its name "/x".
    EXPECT_STREQ(spec->hl, c.hl);
    EXPECT_STREQ(spec->ll, c.ll);
  }
}

TEST_F(CuAuthTest, RuleAnswerWhoseTextsDoNotFitIsRefused) {
  char node[SESS_NAME_FIELD] = "OLD", owner[SESS_NAME_FIELD] = "OLD";
  unsigned rule = 0;
  unsigned char repos = 0;
  // A node of 65 characters, and an owner descriptor reaching past the verb.
  Bytes longNode = Lay(VB_AuthQryResp, 29).text(9, std::string(65, 'N')).done();
  Bytes outside = Lay(VB_AuthQryResp, 29).text(9, "BETA").done();
  // The owner descriptor claims 200 bytes from offset 0, while the variable area holds only the
  // four of "BETA".
  SetTwo(outside.data() + 13, 0);
  SetTwo(outside.data() + 15, 200);
  // The first answer fails on its node and the second on its owner. In both the owner buffer has
  // to stay untouched; the test makes no claim about the node buffer.
  for (const Bytes* v : {&longNode, &outside}) {
    serverSends(*v);
    EXPECT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, spec), RC_SESSION_FAILURE);
    EXPECT_STREQ(owner, "OLD");
  }
}

// ---- Acting for another node ----

TEST_F(CuAuthTest, ProxyBeginCarriesTargetPlatformAndAffinity) {
  // ProxyNodeBegin: var 31; proxBegVer 12, targetNode 13, platform 17, serverAffinityID 21.
  sess->sessSetString(sess, SESS_PLATFORM, const_cast<char*>("Linux x86-64"));
  // 513 is 0x0201, so its two bytes differ and a swapped byte order would read as 258.
  sess->sessSetUint16(sess, SESS_PROXY_AFFINITY_ID, 513);
  ASSERT_EQ(cuProxyNodeBegin(sess, "target*"), 0);
  Bytes v = clientSent();
  ASSERT_GE(v.size(), 31u);
  EXPECT_EQ(GetFour(v.data() + 4), VB_ProxyNodeBegin);
  // The long header repeats the full size of the verb at offset 8, variable area included.
  EXPECT_EQ(GetFour(v.data() + 8), v.size());
  EXPECT_EQ(v[12], 1);
  // The target goes out in upper case with its trailing star as 0x18.
  EXPECT_EQ(field(v, 31, 13), "TARGET\x18");
  EXPECT_EQ(field(v, 31, 17), "Linux x86-64");
  EXPECT_EQ(GetTwo(v.data() + 21), 513);

  // An empty target is accepted and sent with length zero.
  ASSERT_EQ(cuProxyNodeBegin(sess, ""), 0);
  v = clientSent();
  EXPECT_EQ(descLength(v, 13), 0u);

  ASSERT_EQ(cuProxyNodeEnd(sess), 0);
  // Compared as a whole: apart from header and version the 25 bytes have to be zero.
  EXPECT_EQ(clientSent(), Lay(VB_ProxyNodeEnd, 25).u8(12, 1).done());
}

// ProxyNodeOpResp: var 50; verbVer 12, opType 13, opRc 14, nodeName 16,
// platform 20, compression 24, encryption 25, archDel 26, backDel 27,
// disasterBackDel 28, txnGroupLimit 29, subfileBackup 31, autofsrename 32,
// maxNumMP 33, protocol 35, eventVector 36, serverAffinityID 40.
Lay proxyAnswer(unsigned opRc) {
  // Handed back unfinished, so that a caller can add the texts it needs, or leave one out, before
  // calling done.
  Lay l(VB_ProxyNodeOpResp, 50);
  l.u8(12, 1).u8(13, 1).u16(14, opRc).u8(24, 1).u8(25, 2).u8(26, 1).u8(27, 1).u8(28, 2);
  l.u16(29, 300).u8(31, 1).u8(32, 1).u16(33, 4).u8(35, 0).u16(40, 777);
  return l;
}

class CuProxyTest : public CuAuthTest {
 protected:
  void SetUp() override {
    CuAuthTest::SetUp();
    // The old values differ from those in proxyAnswer, so a field that was overwritten shows up.
    // The mount point limit is not set but read, and whatever the session started with serves as
    // the reference.
    sess->sessSetString(sess, SESS_SERVER_PLATFORM, const_cast<char*>("OLDPLAT"));
    sess->sessSetUint16(sess, SESS_PROXY_AFFINITY_ID, 55);
    unsigned char events[SESS_EVENT_VECTOR_SIZE] = {0x80};  // message 14000 on
    sess->sessSetEventVector(sess, events, sizeof events);
    mountPointsBefore = sess->sessGetUint16(sess, SESS_MAX_MOUNT_POINTS);
  }
  // The session as the answer left it.
  void expectUnchanged() {
    EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_PLATFORM), "OLDPLAT");
    EXPECT_EQ(sess->sessGetUint16(sess, SESS_PROXY_AFFINITY_ID), 55);
    EXPECT_EQ(sess->sessGetUint16(sess, SESS_MAX_MOUNT_POINTS), mountPointsBefore);
  }
  unsigned short mountPointsBefore = 0;
};

TEST_F(CuProxyTest, RefusedOrMalformedAnswerLeavesTheSessionAsItWas) {
  // Platform and the other fields are good here and only the event vector is bad. The old platform
  // must still survive, so the whole answer has to be checked before the first value goes into the
  // session.
  Bytes badEvents = proxyAnswer(0).text(16, "TARGET").text(20, "AIX").done();
  SetTwo(badEvents.data() + 36, 0);
  SetTwo(badEvents.data() + 38, 500);  // past the verb's end
  struct Case {
    const char* what;
    Bytes answer;
    int want;
  } cases[] = {
      {"opRc 3", proxyAnswer(3).text(16, "TARGET").text(20, "AIX").done(), RC_PROXY_OP_BASE + 3},
      {"another verb", shortVerb(VB_EndTxn, {1, 0}), RC_SESSION_FAILURE},
      {"platform too long", proxyAnswer(0).text(20, std::string(65, 'P')).done(),
       RC_SESSION_FAILURE},
      {"event vector outside the verb", badEvents, RC_SESSION_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serverSends(c.answer);
    EXPECT_EQ(cuGetProxyNodeOpResp(sess), c.want);
    expectUnchanged();
    EXPECT_EQ(sess->sessTestEventVector(sess, 14000), 1);
  }
  // Pins the number as well as the sum: the base is 5701, so opRc 3 is reported as 5704.
  EXPECT_EQ(RC_PROXY_OP_BASE + 3, 5704);
}

TEST_F(CuProxyTest, AcceptedAnswerGivesTheSessionTheNodesSettings) {
  unsigned char events[SESS_EVENT_VECTOR_SIZE] = {0x40};  // message 14001 alone
  // Built with an explicit length, since the zero bytes after the first would otherwise end the
  // text.
  const std::string vector(reinterpret_cast<char*>(events), sizeof events);
  // The order of the rows matters. The first relies on message 14000 still being on from SetUp,
  // and the second then replaces the vector, which turns 14000 off and 14001 on.
  struct Case {
    const char* what;
    Bytes answer;
    int want14000, want14001;
  } cases[] = {
      {"no event vector keeps the session's",
       proxyAnswer(0).text(16, "TARGET").text(20, "AIX").done(), 1, 0},
      {"a new event vector", proxyAnswer(0).text(16, "TARGET").text(20, "AIX").text(36, vector).done(),
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serverSends(c.answer);
    ASSERT_EQ(cuGetProxyNodeOpResp(sess), 0);
    EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_PLATFORM), "AIX");
    // These numbers are the ones proxyAnswer put in: 777 at offset 40, 300 at offset 29 and 4 at
    // offset 33.
    EXPECT_EQ(sess->sessGetUint16(sess, SESS_PROXY_AFFINITY_ID), 777);
    EXPECT_EQ(sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT), 300);
    EXPECT_EQ(sess->sessGetUint16(sess, SESS_MAX_MOUNT_POINTS), 4);
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_SRV_COMPRESSION), 1);
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_SRV_ENCRYPTION), 2);
    EXPECT_EQ(sess->sessTestEventVector(sess, 14000), c.want14000);
    EXPECT_EQ(sess->sessTestEventVector(sess, 14001), c.want14001);
  }
}

TEST_F(CuAuthTest, ProxyQueryAnswersAndItsEnd) {
  // ProxyNodeQry: var 26; proxQryVer 12, qryType 13, targetNode 14.
  ASSERT_EQ(cuProxyNodeQry(sess, CU_PROXY_QRY_PEERS, "tgt"), 0);
  // The query is sent once; the answers below are then read one per call, without another request.
  Bytes q = clientSent();
  EXPECT_EQ(GetFour(q.data() + 4), VB_ProxyNodeQry);
  EXPECT_EQ(q[12], 1);
  EXPECT_EQ(q[13], CU_PROXY_QRY_PEERS);
  EXPECT_EQ(field(q, 26, 14), "TGT");

  // ProxyNodeQryResp: var 48; opRc 13, authTargetNode 15, peerTargetNode 19,
  // hlAddress 23, llAddress 27.
  const Bytes entry = Lay(VB_ProxyNodeQryResp, 48)
                          .text(15, "TGT")
                          .text(19, "PEER")
                          .text(23, "host.example")
                          .text(27, "1581")
                          .done();
  // A non-zero opRc in an entry is added to the proxy base, so 12 comes back as 5713. The end of
  // the list is told by EndTxn, as for rules.
  struct Case {
    const char* what;
    Bytes answer;
    int want;
    const char* target;
  } cases[] = {
      {"an entry", entry, 0, "TGT"},
      {"refused", Lay(VB_ProxyNodeQryResp, 48).u16(13, 12).done(), RC_PROXY_OP_BASE + 12, "OLD"},
      {"no match", shortVerb(VB_EndTxn, {2, 2}), RC_SRV_NO_MATCH, "OLD"},
      {"end", shortVerb(VB_EndTxn, {1, 0}), RC_FINISHED, "OLD"},
      {"another verb", shortVerb(VB_AuthQry), RC_SESSION_FAILURE, "OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only a result of 0 may fill the outputs; after any other answer here the target still has to
    // read "OLD".
    char target[SESS_NAME_FIELD] = "OLD", peer[SESS_NAME_FIELD] = "OLD";
    char hl[CU_ADDRESS_FIELD] = "OLD", ll[CU_ADDRESS_FIELD] = "OLD";
    serverSends(c.answer);
    EXPECT_EQ(cuProxyNodeQryResp(sess, target, peer, hl, ll), c.want);
    EXPECT_STREQ(target, c.target);
    if (c.want == 0) {
      EXPECT_STREQ(peer, "PEER");
      EXPECT_STREQ(hl, "host.example");
      EXPECT_STREQ(ll, "1581");
    }
  }
}

// ---- Registering the acceptor ----

TEST_F(CuAuthTest, RegistrationSendsTheAddressAndHandsBackTheServersResult) {
  // RegisterCad: var 38; registerCadVer 12, hlAddress 13, llAddress 17, addrType 21.
  // RegisterCadResp: var 33; regCadRespVer 12, opRC 13.
  struct Case {
    // close is the server's final verb and stays empty when none is queued. Its vote does not
    // count: with an abort of reason 9 the call still returns 0 and hands over the 7 from the
    // response.
    const char* what;
    const char* hl;
    Bytes answer;
    Bytes close;
    int want;
    unsigned result;
  } cases[] = {
      {"host and port", "myhost", Lay(VB_RegisterCadResp, 33).u8(12, 1).u32(13, 0x01020304).done(),
       shortVerb(VB_EndTxn, {1, 0}), 0, 0x01020304},
      {"empty host, closing abort", "",
       Lay(VB_RegisterCadResp, 33).u8(12, 1).u32(13, 7).done(), shortVerb(VB_EndTxn, {2, 9}), 0, 7},
      {"another verb", "myhost", shortVerb(VB_EndTxn, {1, 0}), {}, RC_SESSION_FAILURE, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serverSends(c.answer);
    if (!c.close.empty()) serverSends(c.close);
    // The start value shows whether the call wrote a result; after a wrong verb it has to be 99
    // still.
    unsigned result = 99;
    EXPECT_EQ(cuRegisterCad(sess, c.hl, "1581", &result), c.want);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(clientSent(), kBeginTxn);
    Bytes v = clientSent();
    ASSERT_GE(v.size(), 38u);
    EXPECT_EQ(GetFour(v.data() + 4), VB_RegisterCad);
    EXPECT_EQ(v[12], 1);
    EXPECT_EQ(v[21], 1);
    EXPECT_EQ(field(v, 38, 13), c.hl[0] ? "MYHOST" : "");
    // An empty host is an all-zero descriptor and takes no room, so the port starts at offset 0
    // instead of at 6 behind "MYHOST".
    if (!c.hl[0]) EXPECT_EQ(descOffset(v, 13), 0u);
    EXPECT_EQ(field(v, 38, 17), "1581");
    EXPECT_EQ(descOffset(v, 17), c.hl[0] ? 6u : 0u);
    // Unlike a rule change, the client sends no end verb of its own here: the begin and the
    // registration are all.
    EXPECT_TRUE(nothingSent());
  }
}

}  // namespace
