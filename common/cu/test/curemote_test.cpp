/*
 * These tests pin down the byte layout of the remote-operation, table-of-contents load, remote
 * query and image retrieve verbs, and how their answers are turned into records and return codes.
 * A test picks the server's capabilities with setFuncMap, queues an answer with serverSends, calls
 * a cu function on sess, then takes the client's output one verb at a time with clientSent. An
 * answer has to be queued before the call that reads it. Senders are checked at absolute offsets
 * in the verb, while answers are built by field name with VerbMaker. Refusals matter as much as
 * successes: bad input has to fail without a byte going out.
 */
#include "common/cu/curemote.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/cu/test/cusessfixture.h"
#include "common/cu/test/cuverbmaker.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;
using cutest::shortVerb;
using cutest::VerbMaker;

// Copies n raw bytes, zero bytes included, because the length is explicit. The range is not
// checked here, so off + n must lie within v.
std::string str(const Bytes& v, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()) + off, n);
}

class RemoteVerbTest : public cutest::CuSessionTest {
 protected:
  // An ASSERT that fails in the base SetUp only leaves that function, so the fatal state is tested
  // before the session is used. The empty map gives each test a start without capabilities; a
  // later setFuncMap call replaces the whole set.
  void SetUp() override {
    CuSessionTest::SetUp();
    if (HasFatalFailure()) return;
    setFuncMap({});
  }
  // Returns the maker, not the finished bytes, so a caller still has to call done(). The high and
  // low halves of bytesMoved are both non-zero, 1 and 2, so a reader that drops or swaps a half is
  // caught.
  static VerbMaker qryResp(const std::string& token, unsigned mover = 1) {
    VerbMaker m(VB_RemoteOpQryResp);
    m.u16("verbVersion", 1)
        .text("procToken", token)
        .u32("processID", 42)
        .u8("remoteMoverType", mover)
        .u8("operationType", 2)
        .u32("elapsedTime", 60)
        .u32("bytesMovedHi", 1)
        .u32("bytesMovedLo", 2)
        .u32("totalBytesInOpLo", 9)
        .u8("status", 1)
        .u8("percentComplete", 50)
        .u8("valuesToIgnore", 4);
    return m;
  }
};

TEST_F(RemoteVerbTest, TokenOf20BytesTravelsWithItsLengthAndComesBackInTheBlock) {
  const std::string token = "0123456789abcdefghij";
  unsigned char block[CU_PROC_TOKEN_BLOCK];
  ASSERT_EQ(cuSetProcToken(block, token.data(), token.size()), 0);
  ASSERT_EQ(cuSendRemoteOpProgress(sess, block), 0);
  Bytes v = clientSent();
  // 50 fixed bytes, 20 token bytes and one zero pad byte give 71, which puts the pad at index 70.
  ASSERT_EQ(v.size(), 51u + 20);
  EXPECT_EQ(GetFour(&v[4]), VB_RemoteOpProgress);
  EXPECT_EQ(GetTwo(&v[12]), 1u);  // verbVersion
  // The descriptor is an offset and a length of two bytes each. The offset counts from the start
  // of the variable part at byte 50, so the first content has offset 0.
  EXPECT_EQ(GetTwo(&v[14]), 0u);
  EXPECT_EQ(GetTwo(&v[16]), 20u);
  EXPECT_EQ(str(v, 50, 20), token);
  EXPECT_EQ(v[70], 0);

  serverSends(qryResp(token).done());
  auto rec = std::make_unique<RemoteOpRecord>();
  ASSERT_EQ(cuGetRemoteOpQryResp(sess, rec.get()), 0);
  EXPECT_EQ(rec->procToken[0], 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec->procToken + 1), 20), token);
  // The length byte and 20 token bytes fill indexes 0 to 20. The other 11 have to be zero, so that
  // nothing left over from an earlier use stays in the block.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec->procToken + 21), 11), std::string(11, '\0'));
  EXPECT_EQ(rec->processID, 42u);
  // The high half 1 and the low half 2 join to 4294967298.
  EXPECT_EQ(rec->bytesMoved, (1ull << 32) | 2);
  EXPECT_EQ(rec->totalBytesInOp, 9u);
  EXPECT_EQ(rec->elapsedTime, 60u);
  EXPECT_EQ(rec->percentComplete, 50);
  EXPECT_EQ(rec->valuesToIgnore, 4);
}

// The block holds at most 31 bytes: a longer token is refused both ways and
// nothing past the block is written.
TEST_F(RemoteVerbTest, TokenOf32BytesIsRefused) {
  const std::string token(32, 't');
  unsigned char block[CU_PROC_TOKEN_BLOCK];
  EXPECT_EQ(cuSetProcToken(block, token.data(), token.size()), RC_SESSION_FAILURE);
  // The block was uninitialised, so this shows that a refusal still writes a length of 0 and
  // leaves an empty token behind.
  EXPECT_EQ(block[0], 0);
  ASSERT_EQ(cuSetProcToken(block, token.data(), 31), 0);
  EXPECT_EQ(block[0], 31);

  // Forges a length that cuSetProcToken would refuse. The senders have to test the length byte
  // themselves, and the cancel has to do so before its BeginTxn, or nothingSent would fail.
  block[0] = 32;
  EXPECT_EQ(cuSendRemoteOpProgress(sess, block), RC_SESSION_FAILURE);
  EXPECT_EQ(cuRemoteOpCancel(sess, block), RC_SESSION_FAILURE);
  EXPECT_TRUE(nothingSent());

  serverSends(qryResp(token).done());
  auto rec = std::make_unique<RemoteOpRecord>();
  EXPECT_EQ(cuGetRemoteOpQryResp(sess, rec.get()), RC_SESSION_FAILURE);

  // The second argument places the variable part at byte 105, where the end-definition reader
  // looks for it. The token is again 32 bytes, one more than fits.
  VerbMaker endDef(VB_RemoteOpEndDefResp, 105);
  endDef.u16("verbVersion", 1).text("procToken", token);
  serverSends(endDef.done());
  EXPECT_EQ(cuGetRemoteOpEndDefResp(sess, rec.get()), RC_SESSION_FAILURE);
}

TEST_F(RemoteVerbTest, ProgressDelayComesFromTheAnswerOnlyWithBit29) {
  VerbMaker m(VB_RemoteOpProgressResp);
  m.u16("verbVersion", 1)
      .u32("processID", 7)
      .u32("bytesMovedLo", 100)
      .u8("status", 2)
      .u8("percentComplete", 80)
      .u16("statusQryDelay", 17);
  // wantDelay is compared only when want is RC_OK; a refused answer ends its case at the return
  // code.
  struct Case {
    bool bit29;
    Bytes answer;
    int want;
    uint16_t wantDelay;
  };
  // Works on a copy, so m keeps version 1 for the first two cases.
  VerbMaker v2 = m;
  v2.u16("verbVersion", 2);
  // The answer carries a delay of 17 in the first two cases. Without the capability it is ignored
  // and the reader supplies 3; with it, 17 comes through. Version 2 is refused.
  const Case kCases[] = {
      {false, m.done(), RC_OK, 3},
      {true, m.done(), RC_OK, 17},
      {true, v2.done(), RC_PROTOCOL_ERROR, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bit29);
    if (c.bit29)
      setFuncMap({CU_FUNC_REMOTE_STATUS_DELAY});
    else
      setFuncMap({});
    serverSends(c.answer);
    // Zeroed anew for each case, so a delay from the case before cannot make this one pass.
    RemoteOpProgressRec rec{};
    ASSERT_EQ(cuGetRemoteOpProgressResp(sess, &rec), c.want);
    if (c.want != RC_OK) continue;
    EXPECT_EQ(rec.statusQryDelay, c.wantDelay);
    EXPECT_EQ(rec.processID, 7u);
    EXPECT_EQ(rec.bytesMoved, 100u);
    EXPECT_EQ(rec.status, 2);
    EXPECT_EQ(rec.percentComplete, 80);
  }
}

TEST_F(RemoteVerbTest, ShortContentVerbsPutTheirContentAtByte50WithAPad) {
  ASSERT_EQ(cuSendQryRemoteFS(sess, "nas1"), 0);
  Bytes v = clientSent();
  // 50 fixed bytes, 4 for the name and 1 pad byte give 55, and the length in the header at byte 8
  // counts all of them. The name arrives in upper case.
  ASSERT_EQ(v.size(), 55u);
  EXPECT_EQ(GetFour(&v[8]), 55u);
  EXPECT_EQ(GetTwo(&v[16]), 4u);
  EXPECT_EQ(str(v, 50, 4), "NAS1");
  EXPECT_EQ(v[54], 0);

  // A null argument is allowed and becomes empty content: the 50 fixed bytes and the pad remain.
  ASSERT_EQ(cuSendRemoteOpEndDef(sess, nullptr), 0);
  v = clientSent();
  ASSERT_EQ(v.size(), 51u);
  EXPECT_EQ(GetFour(&v[4]), VB_RemoteOpEndDef);
}

TEST_F(RemoteVerbTest, LoadTocCarriesEightBytesPerId) {
  // The values put bits in the high word, the low word or both, so swapped or truncated halves
  // show up.
  const uint64_t ids[] = {0x0000000100000002ull, 3, 0xffffffff00000000ull};
  ASSERT_EQ(cuSendLoadToc(sess, CU_TOC_LOAD_START, ids, 3, 77, 0x101), 0);
  Bytes v = clientSent();
  // 55 fixed bytes, three ids of 8 bytes and one pad byte give 80. Id number i starts at 55 + 8 *
  // i with its high word first, so the low word of the second id is at 67 and the high word of the
  // third at 71.
  ASSERT_EQ(v.size(), 80u);
  EXPECT_EQ(GetTwo(&v[12]), 2u);  // verbVersion
  EXPECT_EQ(v[14], CU_TOC_LOAD_START);
  EXPECT_EQ(GetTwo(&v[17]), 24u);
  EXPECT_EQ(GetFour(&v[19]), 77u);
  EXPECT_EQ(v[23], 1);  // the flag's low byte
  EXPECT_EQ(GetFour(&v[55]), 1u);
  EXPECT_EQ(GetFour(&v[59]), 2u);
  EXPECT_EQ(GetFour(&v[67]), 3u);
  EXPECT_EQ(GetFour(&v[71]), 0xffffffffu);
  EXPECT_EQ(v[79], 0);

  // With a count of 0 the id pointer may be null, and only the fixed part and the pad are sent.
  ASSERT_EQ(cuSendLoadToc(sess, CU_TOC_LOAD_STATE, nullptr, 0, 77, 0), 0);
  EXPECT_EQ(clientSent().size(), 56u);

  VerbMaker m(VB_LoadTocResp);
  m.u16("verbVersion", 1)
      .u32("tocSetToken", 78)
      .u8("status", 2)
      .u16("abortReasonCode", 0x102)
      .u8("percentComplete", 100)
      .u16("statusQryDelay", 4);
  serverSends(m.done());
  uint32_t token = 0;
  uint8_t status = 0, pct = 0;
  uint16_t reason = 0, delay = 0;
  ASSERT_EQ(cuGetLoadTocResp(sess, &token, &status, &reason, &pct, &delay), 0);
  EXPECT_EQ(token, 78u);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(reason, 0x102);
  EXPECT_EQ(pct, 100);
  EXPECT_EQ(delay, 4);
}

TEST_F(RemoteVerbTest, InitVersionFollowsTheCapabilities) {
  const unsigned char disks[] = {1, 2, 3};
  setFuncMap({CU_FUNC_REMOTE_OP_V1});
  ASSERT_EQ(cuSendRemoteOpInit(sess, 1, 2, 1, "pool", "nas1", 3, disks), 0);
  Bytes v = clientSent();
  EXPECT_EQ(GetTwo(&v[12]), 1u);
  // The two names are upper-cased and the disk bytes follow as they are, without separators: 4 + 4
  // + 3 = 11 bytes from offset 57.
  EXPECT_EQ(str(v, 57, 11), std::string("POOLNAS1\x01\x02\x03"));
  setFuncMap({});
  ASSERT_EQ(cuSendRemoteOpInit(sess, 1, 2, 1, nullptr, nullptr, 0, nullptr), 0);
  v = clientSent();
  EXPECT_EQ(GetTwo(&v[12]), 2u);
  // This verb has no pad byte: with no content it ends exactly at its fixed part.
  EXPECT_EQ(v.size(), 57u);

  // The initializer_list member does not own its values. They live as long as kCases because the
  // array is initialised straight from braces, so keep the loop variable a reference and do not
  // store copies of a Case elsewhere.
  struct Case {
    std::initializer_list<unsigned> bits;
    unsigned version;
    int want;
  };
  // The V2 capability decides when both are set, so version 1 is then refused. With neither set,
  // version 0 is accepted.
  const Case kCases[] = {
      {{CU_FUNC_REMOTE_OP_V1}, 1, RC_OK},
      {{CU_FUNC_REMOTE_OP_V1}, 0, RC_PROTOCOL_ERROR},
      {{CU_FUNC_REMOTE_OP_V1, CU_FUNC_REMOTE_OP_V2}, 1, RC_PROTOCOL_ERROR},
      {{CU_FUNC_REMOTE_OP_V2}, 2, RC_OK},
      {{}, 0, RC_OK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    setFuncMap(c.bits);
    VerbMaker m(VB_RemoteOpInitResp);
    m.u16("verbVersion", c.version).u16("resultCode", 5);
    serverSends(m.done());
    // n starts at 9 so that the 0 expected below must have been written by the reader. The handle
    // pointer can be null because the answer brings no handles, and a resultCode of 5 does not
    // change the return value.
    uint16_t result = 0, n = 9;
    EXPECT_EQ(cuGetRemoteOpInitResp(sess, &result, &n, 8, nullptr), c.want);
    if (c.want == RC_OK) {
      EXPECT_EQ(n, 0);
    }
  }
}

TEST_F(RemoteVerbTest, HandleListIsTakenFromByte48WithinTheCallersCapacity) {
  // 48 bytes of fixed part, then the handles; the descriptor gives only the length.
  Bytes body(48 - 12 + 4);
  // The body leaves out the 12-byte header, so index i is verb byte i + 12: the length set at
  // index 6 is byte 18, and the handles at 36 to 39 are bytes 48 to 51. The descriptor's offset
  // stays 0.
  SetTwo(&body[0], 2);  // verbVersion
  SetTwo(&body[2], 0);  // resultCode
  SetTwo(&body[6], 4);  // handleList length
  body[36] = 0xa;
  body[37] = 0xb;
  body[38] = 0xc;
  body[39] = 0xd;
  Bytes verb(12);
  verb.insert(verb.end(), body.begin(), body.end());
  // An 8 in the one-byte code field marks the long header, which has the real code at byte 4 and
  // the total length, here 52, at byte 8.
  verb[2] = 8;
  verb[3] = 0xA5;
  SetFour(&verb[4], VB_RemoteOpInitResp);
  SetFour(&verb[8], static_cast<unsigned>(verb.size()));
  setFuncMap({CU_FUNC_REMOTE_OP_V2});
  unsigned char handles[4] = {};
  uint16_t result = 1, n = 0;
  serverSends(verb);
  ASSERT_EQ(cuGetRemoteOpInitResp(sess, &result, &n, 4, handles), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(str(Bytes(handles, handles + 4), 0, 4), "\x0a\x0b\x0c\x0d");
  // The first read used up the verb, so it is queued again for the call with the smaller buffer.
  serverSends(verb);
  unsigned char small[3] = {};
  EXPECT_EQ(cuGetRemoteOpInitResp(sess, &result, &n, 3, small), RC_TEXT_OVERFLOW);
  // Four handles do not fit into three bytes, and the list is then not copied in part either.
  EXPECT_EQ(small[0], 0);
}

TEST_F(RemoteVerbTest, QueryReadersEndOnEndTxnAndRefuseOtherVerbs) {
  struct Case {
    const char* what;
    Bytes answer;
    int want;
  };
  VerbMaker v2(VB_QryRemoteFSResp);
  v2.u16("verbVersion", 2);
  // The EndTxn body is vote and reason. Vote 1 ends the query with RC_FINISHED; vote 2 returns the
  // reason itself, so 30 comes back as 30. The output pointers are null in this loop since no case
  // delivers a row.
  const Case kCases[] = {
      {"commit", shortVerb(VB_EndTxn, {1, 0}), RC_FINISHED},
      {"no match", shortVerb(VB_EndTxn, {2, 2}), 2},
      {"other reason", shortVerb(VB_EndTxn, {2, 30}), 30},
      {"other verb", shortVerb(VB_ConfirmResp, {1}), RC_PROTOCOL_ERROR},
      {"other version", v2.done(), RC_PROTOCOL_ERROR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    serverSends(c.answer);
    EXPECT_EQ(cuGetQryRemoteFSResp(sess, nullptr, nullptr, nullptr, nullptr), c.want);
  }

  VerbMaker fs(VB_QryRemoteFSResp);
  fs.u16("verbVersion", 1)
      .text("fsName", "/vol/vol0")
      .text("fsType", "WAFL")
      .u32("capacityHi", 1)
      .u32("occupancyLo", 5);
  serverSends(fs.done());
  // The reader is not told the buffer sizes, so callers have to provide CU_REMOTE_NAME_SIZE bytes
  // for each name.
  char name[CU_REMOTE_NAME_SIZE], type[CU_REMOTE_NAME_SIZE];
  uint64_t occ = 0, cap = 0;
  ASSERT_EQ(cuGetQryRemoteFSResp(sess, name, type, &occ, &cap), 0);
  EXPECT_STREQ(name, "/vol/vol0");
  EXPECT_STREQ(type, "WAFL");
  EXPECT_EQ(occ, 5u);
  EXPECT_EQ(cap, 1ull << 32);

  VerbMaker node(VB_QryAuthNodesResp);
  node.u16("verbVersion", 1)
      .text("nodeName", "NAS1")
      .text("platform", "NDMP")
      .text("policyDomain", "STANDARD")
      .u32("daysSinceLastAccess", 3)
      .u32("daysSincePasswordSet", 4)
      .u8("locked", 2);
  serverSends(node.done());
  char n[CU_REMOTE_NODE_SIZE], p[CU_REMOTE_NODE_SIZE], d[CU_REMOTE_NODE_SIZE];
  uint32_t access = 0, pswd = 0;
  // Starts as true, so the false expected below has to come from the reader.
  bool locked = true;
  ASSERT_EQ(cuGetQryAuthNodesResp(sess, n, p, d, &access, &pswd, &locked), 0);
  EXPECT_STREQ(n, "NAS1");
  EXPECT_STREQ(p, "NDMP");
  EXPECT_STREQ(d, "STANDARD");
  EXPECT_EQ(access, 3u);
  EXPECT_EQ(pswd, 4u);
  EXPECT_FALSE(locked);  // only 1 means locked
}

TEST_F(RemoteVerbTest, EndDefAnswerIsReadFromByte105) {
  VerbMaker m(VB_RemoteOpEndDefResp, 105);
  m.u16("verbVersion", 1)
      .u32("processID", 12)
      .text("procToken", "tok")
      .u8("remoteMoverType", 1)
      .text("sourceFsName", "/vol/a")
      .text("nodeName", "NAS1")
      .text("initiatingAdmin", "ADMIN")
      .u8("abortReasonCode", 6);
  serverSends(m.done());
  auto rec = std::make_unique<RemoteOpRecord>();
  ASSERT_EQ(cuGetRemoteOpEndDefResp(sess, rec.get()), 0);
  EXPECT_EQ(rec->processID, 12u);
  // The token comes back as a length byte followed by its bytes, while the names are
  // zero-terminated strings.
  EXPECT_EQ(rec->procToken[0], 3);
  EXPECT_STREQ(rec->sourceFsName, "/vol/a");
  EXPECT_STREQ(rec->nodeName, "NAS1");
  EXPECT_STREQ(rec->initiatingAdmin, "ADMIN");
  EXPECT_EQ(rec->abortReasonCode, 6);
}

TEST_F(RemoteVerbTest, CancelRunsInItsOwnTransaction) {
  unsigned char block[CU_PROC_TOKEN_BLOCK];
  ASSERT_EQ(cuSetProcToken(block, "abc", 3), 0);
  struct Case {
    Bytes endTxn;
    int want;
  };
  const Case kCases[] = {
      {shortVerb(VB_EndTxn, {1, 0}), RC_OK},
      {shortVerb(VB_EndTxn, {2, 9}), 9},
  };
  for (const Case& c : kCases) {
    // The closing answer is queued first because cuRemoteOpCancel reads it before it returns. Vote
    // 2 makes the call return the reason, 9.
    serverSends(c.endTxn);
    EXPECT_EQ(cuRemoteOpCancel(sess, block), c.want);
    // The transaction is opened by a separate verb of four bytes: a two-byte length, the code and
    // 0xA5. The cancel verb follows as the second one sent.
    EXPECT_EQ(clientSent(), (Bytes{0, 4, VB_BeginTxn, 0xA5}));
    Bytes v = clientSent();
    ASSERT_EQ(v.size(), 54u);
    EXPECT_EQ(GetFour(&v[4]), VB_RemoteOpCancel);
    EXPECT_EQ(str(v, 50, 3), "abc");
  }
}

TEST_F(RemoteVerbTest, ImageRetrieveNeedsAName) {
  char path[16] = "/vol/a";
  // A null name is refused before anything is written, even though the path is valid.
  EXPECT_EQ(cuSendImageObjRtrv(sess, 1, 2, path, nullptr, 0, 0, 0, 0), RC_FS_NO_NAME);
  EXPECT_TRUE(nothingSent());
  char name[] = "/img";
  ASSERT_EQ(cuSendImageObjRtrv(sess, 1, 2, path, name, 3, 4, 1, 5), 0);
  Bytes v = clientSent();
  EXPECT_EQ(GetFour(&v[4]), VB_ImageObjRtrv);
  EXPECT_EQ(GetFour(&v[14]), 1u);
  EXPECT_EQ(GetFour(&v[27]), 3u);
  EXPECT_EQ(GetFour(&v[36]), 5u);
  // Path and name are sent joined. 73 is the 72 fixed bytes plus the pad, so the 10 bytes of
  // "/vol/a/img" make a verb of 83.
  EXPECT_EQ(str(v, 72, v.size() - 73), "/vol/a/img");
  EXPECT_EQ(v.back(), 0);
}

}  // namespace
