/*
 * These tests check the restore side of the client: retrieval by id, no-query and restartable
 * restores, single-object deletion, open registration and the draining of a server stream.
 * RestoreVerbTest supplies a session and a file specification; a test sets capabilities, queues
 * the server's verbs, calls the cu function and then takes what was sent verb by verb. Replies
 * must be queued before the call, and sent() has to be called in the order the client wrote. The
 * helpers build short and long verb headers and resolve the offset and length pairs that describe
 * variable content.
 */
#include "common/cu/curestor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pscomm.h"
#include "common/ut/trobject.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

// The explicit length keeps zero bytes, which the binary fields contain. off + n must lie within
// v.
std::string text(const Bytes& v, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()) + off, n);
}

// A verb as the server would send it: the header for code and body.
Bytes makeVerb(unsigned code, Bytes body) {
  // A code above 0xFF does not fit the single code byte and needs the 12-byte header: 8 at byte 2,
  // the code at byte 4 and the total length at byte 8. Otherwise four bytes suffice, so an EndTxn
  // with body {1, 0} begins 0, 6, the code, 0xA5.
  const bool extended = code > 0xFF;
  const unsigned header = extended ? 12 : 4;
  Bytes v(header);
  v.insert(v.end(), body.begin(), body.end());
  if (extended) {
    v[2] = 8;
    SetFour(v.data() + 4, code);
    SetFour(v.data() + 8, static_cast<unsigned>(v.size()));
  } else {
    // The short header has 16 bits for the whole length, which limits a body to 65531 bytes.
    SetTwo(v.data(), static_cast<unsigned short>(v.size()));
    v[2] = static_cast<unsigned char>(code);
  }
  v[3] = 0xA5;
  return v;
}

// Vote 1 commits. With vote 2 the tests expect the reason as the return code of the call that
// reads it.
Bytes endTxn(unsigned char vote, unsigned char reason) { return makeVerb(VB_EndTxn, {vote, reason}); }

// The counterpart of makeVerb: 8 at byte 2 means the code is in the four bytes at offset 4.
unsigned codeOf(const Bytes& v) { return v[2] == 8 ? GetFour(v.data() + 4) : v[2]; }

// The content of descriptor field descOff of a received verb.
std::string field(const Bytes& v, unsigned varOff, unsigned descOff) {
  // The stored offset counts from varOff, the end of the fixed part. With varOff 58, offset 5 and
  // length 4 the content is bytes 63 to 66.
  const unsigned off = GetTwo(v.data() + descOff);
  const unsigned len = GetTwo(v.data() + descOff + 2);
  EXPECT_LE(varOff + off + len, v.size());
  return text(v, varOff + off, len);
}

// Owns spec from SetUp to TearDown. Tests change its names and flags freely because each test gets
// a fresh fixture object.
class RestoreVerbTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    // A fatal failure in the base SetUp does not end this function by itself, so stop before the
    // session is touched.
    if (HasFatalFailure()) return;
    setFuncMap({});
    spec = fmNewFileSpec("/home", "/home/user", "/*.txt");
    ASSERT_NE(spec, nullptr);
    // The value 7 is what the tests later look for in the file space id of the restore verbs. With
    // the case-sensitive flag set, path and file names keep their case.
    spec->fsID = 7;
    spec->bIsFSCaseSensitive = 1;
  }
  // Runs even when SetUp failed part of the way, so spec may still be null.
  void TearDown() override {
    if (spec != nullptr) fmDeleteFileSpec(spec);
    CuSessionTest::TearDown();
  }
  void capabilities(std::initializer_list<unsigned> bits) { setFuncMap(bits); }
  Bytes sent() { return clientSent(); }
  // This overload hides the one in the base class, hence the qualified call in the loop. The verbs
  // reach the client in list order.
  void serverSends(std::initializer_list<Bytes> verbs) {
    for (const Bytes& v : verbs) CuSessionTest::serverSends(v);
  }

  fileSpec_t* spec = nullptr;
};

// ---- Retrieve by id ----

TEST_F(RestoreVerbTest, RetrieveSendsTheIdsInTheCallersOrder) {
  const uint64_t ids[] = {0x0000000100000002ull, 0xFFFFFFFF00000000ull, 5};
  // The length 24 is needed because the literal is full of zero bytes. Each id is eight bytes,
  // high word first: 0x0000000100000002 becomes 0 0 0 1 0 0 0 2.
  const std::string want("\0\0\0\1\0\0\0\2\xff\xff\xff\xff\0\0\0\0\0\0\0\0\0\0\0\5", 24);

  ASSERT_EQ(cuObjRtrv(sess, ids, 3, REPOS_BACKUP, MOUNT_WAIT), 0);
  Bytes v = sent();
  // 10 fixed bytes and 3 * 8 for the ids, with no pad byte after them.
  ASSERT_EQ(v.size(), 10u + 24);
  EXPECT_EQ(codeOf(v), VB_ObjRtrv);
  EXPECT_EQ(v[4], REPOS_BACKUP);
  EXPECT_EQ(v[5], MOUNT_WAIT);
  EXPECT_EQ(field(v, 10, 6), want);

  ASSERT_EQ(cuObjRtrvEnhanced(sess, ids, 3, REPOS_ARCHIVE, 1, 0x01020304), 0);
  v = sent();
  ASSERT_EQ(v.size(), 40u + 24);
  EXPECT_EQ(codeOf(v), VB_ObjRtrvEnhanced);
  EXPECT_EQ(GetTwo(v.data() + 12), 1);  // verbVersion
  EXPECT_EQ(v[14], REPOS_ARCHIVE);
  EXPECT_EQ(v[15], 1);
  EXPECT_EQ(GetFour(v.data() + 16), 0x01020304u);
  EXPECT_EQ(field(v, 40, 20), want);
  // The 16 bytes between the descriptor and the content at byte 40 are sent as zeros.
  EXPECT_EQ(text(v, 24, 16), std::string(16, '\0'));
}

// ---- No-query restore ----

TEST_F(RestoreVerbTest, NoQueryRestoreQualifierNames) {
  struct Case {
    const char* hl;
    const char* ll;
    int caseSensitive;
    std::string wantHl;
    std::string wantLl;
  };
  // The patterns go out as codes, * as 0x18 and ? as 0x19. The high-level name gains a final slash
  // unless it ends in one or in a wildcard, and the low-level name loses its leading slash. An
  // empty low-level name means any, and an empty high-level name becomes "/". A file space that is
  // not case-sensitive has both names upper-cased.
  const Case kCases[] = {
      {"/home/user", "/*.txt", 1, "/home/user/", "\x18.txt"},
      {"/home/user", "", 1, "/home/user/", "\x18"},
      {"", "/f", 1, "/", "f"},
      {"/home/*", "/x?", 1, "/home/\x18", "x\x19"},
      {"/home/", "/x", 1, "/home/", "x"},
      {"/Home/Mixed", "/a.Txt", 0, "/HOME/MIXED/", "A.TXT"},
  };
  RestartOpts_t ro{};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.hl) + " " + c.ll);
    // spec is shared by the cases, so each one sets both names and the case flag again.
    ASSERT_EQ(fmSetPathName(spec, c.hl), 0);
    ASSERT_EQ(fmSetFileName(spec, c.ll), 0);
    spec->bIsFSCaseSensitive = c.caseSensitive;
    ASSERT_EQ(cuNoQryRestore(sess, spec, nullptr, nullptr, &ro, NQR_START, nullptr, 0, nullptr,
                             nullptr, nullptr, nullptr),
              0);
    Bytes v = sent();
    ASSERT_EQ(codeOf(v), VB_NoQueryRestore);
    EXPECT_EQ(GetTwo(v.data() + 28), 1);  // qualifierCount
    // The qualifier is two names in a row, each after its own two-byte length. "/home/user/" has
    // 11 bytes, so the second length is found 13 bytes after the first.
    size_t q = 58 + GetTwo(v.data() + 30);
    ASSERT_LE(q + 2, v.size());
    const unsigned hlLen = GetTwo(v.data() + q);
    EXPECT_EQ(text(v, q + 2, hlLen), c.wantHl);
    q += 2 + hlLen;
    const unsigned llLen = GetTwo(v.data() + q);
    EXPECT_EQ(text(v, q + 2, llLen), c.wantLl);
  }
}

TEST_F(RestoreVerbTest, NoQueryRestoreFixedFieldsAndTheOptionsAfterTheQualifier) {
  RestartOpts_t ro{};
  ro.objType = 1;
  ro.confirmsRequested = 1;
  ro.aclInfoRequested = 1;
  ro.includeTopDir = 1;
  ro.maxTxnByteLimit = 0x11223344;
  ro.minFileSize = 0x55667788;
  ro.mountWait = MOUNT_WAIT;
  ro.requestMigrInfo = 1;  // never asked for by this builder
  const unsigned char options[] = {0xDE, 0xAD, 0xBE, 0xEF};
  const nfDate pit = {{0x07, 0xE9}, 3, 4, 5, 6, 7};
  // 300 does not fit in one byte, so the name's length has to use both bytes of its field.
  const std::string longName(300, 'n');
  ASSERT_EQ(fmSetFileName(spec, ("/" + longName).c_str()), 0);

  ASSERT_EQ(cuNoQryRestore(sess, spec, "node1", nullptr, &ro, NQR_RESTART, options, 4, &pit,
                           nullptr, nullptr, nullptr),
            0);
  Bytes v = sent();
  ASSERT_EQ(codeOf(v), VB_NoQueryRestore);
  // The node name is upper-cased by the builder.
  EXPECT_EQ(field(v, 58, 4), "NODE1");
  EXPECT_EQ(GetFour(v.data() + 8), 7u);
  EXPECT_EQ(v[12], 1);
  EXPECT_EQ(field(v, 58, 13), "\x18");  // no owner: any
  EXPECT_EQ(text(v, 17, 7), text(Bytes(reinterpret_cast<const unsigned char*>(&pit),
                                        reinterpret_cast<const unsigned char*>(&pit) + 7),
                                  0, 7));
  EXPECT_EQ(v[24], 0);  // requestMigrInfo
  EXPECT_EQ(v[25], 1);
  EXPECT_EQ(v[26], 1);
  EXPECT_EQ(v[27], MOUNT_WAIT);
  EXPECT_EQ(v[32], 1);
  EXPECT_EQ(v[33], NQR_RESTART);
  EXPECT_EQ(GetFour(v.data() + 34), 0x11223344u);
  EXPECT_EQ(GetFour(v.data() + 38), 0x55667788u);
  // Without capability 21 the LAN-free fields stay zero.
  EXPECT_EQ(text(v, 46, 12), std::string(12, '\0'));

  size_t q = 58 + GetTwo(v.data() + 30);
  // Steps over the high-level name and its length to reach the low-level one.
  q += 2 + GetTwo(v.data() + q);
  ASSERT_EQ(GetTwo(v.data() + q), 300);
  EXPECT_EQ(text(v, q + 2, 300), longName);
  // The options have to follow the qualifier without a gap, and the verb ends with them. The
  // descriptor at 42 is checked against this position, so both the offset and the total size are
  // tied down.
  const size_t afterQualifier = q + 2 + 300;
  EXPECT_EQ(58u + GetTwo(v.data() + 42), afterQualifier);
  EXPECT_EQ(field(v, 58, 42), std::string("\xDE\xAD\xBE\xEF", 4));
  EXPECT_EQ(v.size(), afterQualifier + 4);
}

// A name that would not fit the verb's 16-bit lengths goes nowhere.
TEST_F(RestoreVerbTest, NoQueryRestoreOfAnOverlongNameSendsNothing) {
  RestartOpts_t ro{};
  // 70000 is above 65535, the largest value a two-byte length can hold.
  ASSERT_EQ(fmSetFileName(spec, ("/" + std::string(70000, 'n')).c_str()), 0);
  for (std::initializer_list<unsigned> caps : {std::initializer_list<unsigned>{},
                                               std::initializer_list<unsigned>{40}}) {
    // Capability 40, together with 21, is what selects the enhanced verb in
    // NoQueryRestoreByCapabilities. The refusal must hold with and without it.
    capabilities(caps);
    EXPECT_EQ(cuNoQryRestore(sess, spec, nullptr, nullptr, &ro, NQR_START, nullptr, 0, nullptr,
                             nullptr, nullptr, nullptr),
              RC_SESSION_FAILURE);
    EXPECT_TRUE(nothingSent());
  }
  // The object-set builder takes the same specification and has to refuse it as well.
  EXPECT_EQ(cuObjNoQryRestore(sess, "n", nullptr, nullptr, 0, nullptr, nullptr, 1, spec, 0, 0, 0,
                              0, 0, 0),
            RC_SESSION_FAILURE);
  EXPECT_TRUE(nothingSent());
}

TEST_F(RestoreVerbTest, NoQueryRestoreByCapabilities) {
  RestartOpts_t ro{};
  const uint8_t lan = 3;
  const nfDate stamp = {{0x07, 0xEA}, 1, 2, 3, 4, 5};
  // Capability 21 alone keeps the plain verb but fills the fields from byte 46 on, which are zero
  // without it.
  capabilities({21});
  ASSERT_EQ(cuNoQryRestore(sess, spec, nullptr, "Owner", &ro, NQR_START, nullptr, 0, nullptr,
                           &lan, &stamp, "agent1"),
            0);
  Bytes v = sent();
  ASSERT_EQ(codeOf(v), VB_NoQueryRestore);
  // Unlike the node name, an owner keeps its case.
  EXPECT_EQ(field(v, 58, 13), "Owner");
  EXPECT_EQ(v[46], lan);
  EXPECT_EQ(text(v, 47, 7), std::string("\x07\xEA\1\2\3\4\5", 7));
  EXPECT_EQ(field(v, 58, 54), "agent1");

  // With 40 added the same call produces the enhanced verb. Its fixed part is longer, so the
  // variable content starts at 91 instead of 58 and the qualifier descriptor is at 39.
  capabilities({21, 40});
  ASSERT_EQ(cuNoQryRestore(sess, spec, nullptr, nullptr, &ro, NQR_END, nullptr, 0, nullptr, &lan,
                           nullptr, nullptr),
            0);
  v = sent();
  ASSERT_EQ(codeOf(v), VB_NoQueryRestoreEnh);
  EXPECT_EQ(v[12], 1);   // version
  EXPECT_EQ(GetFour(v.data() + 17), 7u);
  EXPECT_EQ(v[42], NQR_END);
  EXPECT_EQ(v[55], lan);
  EXPECT_EQ(text(v, 56, 7), std::string(7, '\0'));  // no time stamp: minus infinite
  size_t q = 91 + GetTwo(v.data() + 39);
  EXPECT_EQ(text(v, q + 2, GetTwo(v.data() + q)), "/home/user/");
}

TEST_F(RestoreVerbTest, ObjectSetNoQueryRestore) {
  spec->bIsMacHfsFS = 0;
  ASSERT_EQ(cuObjNoQryRestore(sess, "setnode", nullptr, "weekly", 2, "node2", nullptr, 1, spec,
                              1, 1, 100, 200, 1, 0xABCD),
            0);
  Bytes v = sent();
  ASSERT_EQ(codeOf(v), VB_ObjectNoQueryRestore);
  EXPECT_EQ(v[12], 2);
  // The set's node, the set name and the second node are upper-cased, while the file space and
  // path below keep their case because spec is case-sensitive. Both null owners turn into 0x18.
  EXPECT_EQ(field(v, 105, 13), "SETNODE");
  EXPECT_EQ(field(v, 105, 17), "\x18");
  EXPECT_EQ(field(v, 105, 21), "WEEKLY");
  EXPECT_EQ(v[25], 2);
  EXPECT_EQ(field(v, 105, 26), "NODE2");
  EXPECT_EQ(field(v, 105, 30), "\x18");
  EXPECT_EQ(v[34], 1);
  EXPECT_EQ(field(v, 105, 35), "/home");
  EXPECT_EQ(field(v, 105, 39), "/home/user/");
  EXPECT_EQ(field(v, 105, 43), "\x18.txt");
  // The date argument was null, which is sent as seven zero bytes.
  EXPECT_EQ(text(v, 47, 7), std::string(7, '\0'));
  EXPECT_EQ(GetFour(v.data() + 56), 100u);
  EXPECT_EQ(GetFour(v.data() + 60), 200u);
  EXPECT_EQ(v[64], 1);
  EXPECT_EQ(GetFour(v.data() + 65), 0xABCDu);
  EXPECT_EQ(v[69], 0);
}

// ---- Restartable restores ----

TEST_F(RestoreVerbTest, RestoreQueryAndItsResponses) {
  ASSERT_EQ(cuRestQry(sess, "node1", nullptr), 0);
  Bytes q = sent();
  ASSERT_EQ(codeOf(q), VB_RestoreQry);
  EXPECT_EQ(field(q, 20, 4), "NODE1");
  EXPECT_EQ(field(q, 20, 8), "\x18");

  // RestoreQryResp: node "N", owner 0x18, options "opt".
  Bytes body(65 - 4);
  // Lets the fields be addressed by their offset in the whole verb: the body lacks the four header
  // bytes, so offset 13 is body index 9.
  auto put = [&](unsigned off) { return body.data() + off - 4; };
  const std::string var = std::string("N") + "\x18" + "opt";
  // Offsets and lengths into var: the node is 0 and 1, the owner 1 and 1, and the options, set
  // further down, 2 and 3.
  SetTwo(put(4), 0);
  SetTwo(put(6), 1);
  SetTwo(put(13), 1);
  SetTwo(put(15), 1);
  const unsigned char start[7] = {0x07, 0xE8, 1, 2, 3, 4, 5};
  memcpy(put(17), start, 7);
  *put(32) = 1;
  *put(34) = MOUNT_WAIT;
  *put(39) = 1;
  SetFour(put(41), 1000);
  SetFour(put(45), 10);
  SetTwo(put(49), 2);
  SetTwo(put(51), 3);
  SetFour(put(53), 4242);
  body.insert(body.end(), var.begin(), var.end());
  // Four verbs for the four reads below. Each read takes one, so the refused verb in second place
  // does not keep the third from seeing the commit.
  serverSends({makeVerb(VB_RestoreQryResp, body), makeVerb(0x18, {}), endTxn(1, 0),
               endTxn(2, 9)});

  // Both buffers start with other text, so the values checked below must have been written by the
  // reader.
  char node[65] = "x", owner[65] = "x";
  RestartOpts_t ro{};
  unsigned char* options = nullptr;
  uint16_t optionsLen = 0;
  ASSERT_EQ(cuGetRestQryResp(sess, node, owner, &ro, &options, &optionsLen), 0);
  EXPECT_STREQ(node, "N");
  // The wildcard code 0x18 is translated back to "*" on the way in.
  EXPECT_STREQ(owner, "*");
  ASSERT_EQ(optionsLen, 3);
  // The options are bytes with a length, so the comparison does not rely on a terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(options), 3), "opt");
  EXPECT_EQ(memcmp(&ro.restStartTime, start, 7), 0);
  EXPECT_EQ(ro.confirmsRequested, 1);
  EXPECT_EQ(ro.mountWait, MOUNT_WAIT);
  EXPECT_EQ(ro.includeTopDir, 1);
  EXPECT_EQ(ro.maxTxnByteLimit, 1000u);
  EXPECT_EQ(ro.minFileSize, 10u);
  EXPECT_EQ(ro.sessionNum, 4242u);

  EXPECT_EQ(cuGetRestQryResp(sess, node, owner, &ro, &options, &optionsLen), RC_SESSION_FAILURE)
      << "a Ping does not belong in the stream";
  EXPECT_EQ(cuGetRestQryResp(sess, node, owner, &ro, &options, &optionsLen), RC_FINISHED);
  EXPECT_EQ(cuGetRestQryResp(sess, node, owner, &ro, &options, &optionsLen), 9);
}

TEST_F(RestoreVerbTest, CancelRestoreIsATransaction) {
  RestartEntry_t entry{};
  entry.sessionNum = 77;
  entry.restStartTime = {{0x07, 0xE8}, 6, 5, 4, 3, 2};
  struct Case {
    unsigned char vote, reason;
    int want;
  };
  // Vote 1 yields 0 and vote 2 yields its reason, 5. What the client sends is the same in both
  // cases.
  for (const Case& c : {Case{1, 0, 0}, Case{2, 5, 5}}) {
    serverSends({endTxn(c.vote, c.reason)});
    EXPECT_EQ(cuCancelRestore(sess, &entry), c.want);
    EXPECT_EQ(codeOf(sent()), VB_BeginTxn);
    Bytes v = sent();
    // 4 header bytes, 4 for the session number, 7 for the start time and 11 zero bytes make 26.
    ASSERT_EQ(v.size(), 26u);
    EXPECT_EQ(codeOf(v), VB_CancelRestore);
    EXPECT_EQ(GetFour(v.data() + 4), 77u);
    EXPECT_EQ(text(v, 8, 7), std::string("\x07\xE8\6\5\4\3\2", 7));
    EXPECT_EQ(text(v, 15, 11), std::string(11, '\0'));
  }
}

// ---- Single-object deletion ----

TEST_F(RestoreVerbTest, ObjectDeleteNeedsItsCapability) {
  // SetUp left the capability map empty, so the call has to fail before writing anything.
  EXPECT_EQ(cuObjectDel(sess, REPOS_BACKUP, 0x0102030405060708ull), RC_NO_CAPABILITY);
  EXPECT_TRUE(nothingSent());

  capabilities({15});
  ASSERT_EQ(cuObjectDel(sess, REPOS_ARCHIVE, 0x0102030405060708ull), 0);
  Bytes v = sent();
  ASSERT_EQ(v.size(), 30u);
  EXPECT_EQ(codeOf(v), VB_ObjectDel);
  EXPECT_EQ(v[4], 0);
  EXPECT_EQ(v[5], REPOS_ARCHIVE);
  // The id is split into its high word at byte 6 and its low word at byte 10. Eight different byte
  // values reveal any reordering.
  EXPECT_EQ(GetFour(v.data() + 6), 0x01020304u);
  EXPECT_EQ(GetFour(v.data() + 10), 0x05060708u);
  EXPECT_EQ(text(v, 14, 16), std::string(16, '\0'));
}

// ---- Open registration ----

TEST_F(RestoreVerbTest, OpenRegistrationLengthLimitsSendNothing) {
  struct Case {
    std::string verifier;
    std::string contact;
  };
  // One verifier over the limit, an empty one, and a contact that is too long. 64 characters are
  // still accepted, as the next test shows.
  const Case kCases[] = {
      {std::string(65, 'a'), "me"},
      {"", "me"},
      {"secret", std::string(256, 'c')},
  };
  for (const Case& c : kCases) {
    // cuOpenReg needs a writable buffer because it upper-cases the verifier in place, and the
    // cases are const.
    std::string verifier = c.verifier;
    EXPECT_EQ(cuOpenReg(sess, verifier.data(), c.contact.c_str()), RC_BAD_LENGTH)
        << c.verifier.size() << " " << c.contact.size();
    EXPECT_TRUE(nothingSent());
  }
}

TEST_F(RestoreVerbTest, OpenRegistrationSendsTheVerifierUpperCased) {
  // Exactly 64 bytes, the longest verifier accepted. The byte 0xE9 is not an ASCII letter and has
  // to pass through unchanged, as does the digit.
  const std::string verifier64 = std::string(60, 'p') + "w\xe9z9";
  std::string verifier = verifier64;
  // One closing verb for each of the two calls; the second one aborts with reason 41.
  serverSends({endTxn(1, 0), endTxn(2, 41)});
  ASSERT_EQ(cuOpenReg(sess, verifier.data(), "Jo Admin"), 0);
  const std::string upper = std::string(60, 'P') + "W\xe9Z9";
  EXPECT_EQ(verifier, upper) << "the caller's buffer keeps the upper-cased form";
  EXPECT_EQ(codeOf(sent()), VB_BeginTxn);
  Bytes v = sent();
  ASSERT_EQ(codeOf(v), VB_OpenReg);
  EXPECT_EQ(field(v, 12, 4), upper);
  EXPECT_EQ(field(v, 12, 8), "Jo Admin");
  // The client closes the transaction itself with vote 1, after BeginTxn and OpenReg.
  Bytes end = sent();
  ASSERT_EQ(codeOf(end), VB_EndTxn);
  EXPECT_EQ(end[4], 1);

  std::string again = "pw";
  EXPECT_EQ(cuOpenReg(sess, again.data(), nullptr), 41);
  EXPECT_EQ(codeOf(sent()), VB_BeginTxn);
  v = sent();
  // A null contact is accepted and sent as an empty field.
  EXPECT_EQ(field(v, 12, 8), "");
}

// The send buffer that carried the verifier holds no trace of it afterwards,
// whether the exchange ended well or the connection broke.
TEST_F(RestoreVerbTest, OpenRegistrationLeavesNoVerifierInTheSendBuffer) {
  // Searches the first 4096 bytes of the send buffer. The explicit length makes the search go past
  // zero bytes. Callers pass the upper-cased form, since that is what was sent.
  auto holdsVerifier = [&](const char* upper) {
    const unsigned char* buf = sess->sessGetBufferP(sess);
    const std::string all(reinterpret_cast<const char*>(buf), 4096);
    return all.find(upper) != std::string::npos;
  };
  std::string verifier = "hiddenword";
  serverSends({endTxn(1, 0)});
  ASSERT_EQ(cuOpenReg(sess, verifier.data(), "c"), 0);
  EXPECT_FALSE(holdsVerifier("HIDDENWORD"));

  // BeginTxn goes out, the OpenReg write fails.
  static int writes;
  // A static can be used in the lambda without a capture, which lets the lambda convert to a plain
  // function pointer. It outlives the test, so it is reset here in case the test is repeated in
  // one process.
  writes = 0;
  sess->sessGetCommt(sess)->commFunc.commWrite = [](Comm_p* c, unsigned char* b, unsigned n) {
    // Fails only the second write, so the verb with the verifier is already built in the buffer
    // when the error occurs.
    return ++writes == 2 ? testsupport::SOCKPAIR_IO_FAILED : testsupport::sockPairWrite(c, b, n);
  };
  verifier = "otherword";
  EXPECT_EQ(cuOpenReg(sess, verifier.data(), "c"), testsupport::SOCKPAIR_IO_FAILED);
  // After the failed write nothing more may be written, not even an EndTxn.
  EXPECT_EQ(writes, 2);
  EXPECT_FALSE(holdsVerifier("OTHERWORD"));
}

// With verb detail and verb information traced to a file, the contact shows
// and the verifier never does; the clear-text send is logged naming the server.
TEST_F(RestoreVerbTest, OpenRegistrationNeverTracesTheVerifier) {
  testsupport::TempDir dir;
  const std::string path = dir.file("openreg.trc");
  ASSERT_EQ(new_TraceObject(ctCLBackup, pthread_self(), trTIDProc), 0);
  std::string classes = "VERBDETAIL VERBINFO -TIMESTAMP";
  ASSERT_EQ(trEnable(classes.data(), 1), 0);
  std::string name = path;
  ASSERT_EQ(trBegin(name.data(), 0), 0);
  sess->sessSetString(sess, SESS_SERVER_NAME, const_cast<char*>("SRV1"));
  std::string verifier = "tracedword";
  serverSends({endTxn(1, 0)});
  int rc;
  {
    // Takes the catalogue and log lines; the verb tracer writes to the file.
    testsupport::TraceCapture capture;
    // The result is kept and asserted only after the trace is closed. An ASSERT here would leave
    // the test with tracing still switched on for those that follow.
    rc = cuOpenReg(sess, verifier.data(), "the contact");
    EXPECT_TRUE(capture.logged("server SRV1 in clear"));
    bool contactNamed = false;
    for (const auto& n : capture.nls()) contactNamed |= n.msgNum == 20130;
    EXPECT_TRUE(contactNamed);
  }
  // The trace has to be closed before its file is read, so that the lines are all in it.
  trClose(1);
  delete_TraceObject();
  ASSERT_EQ(rc, 0);
  const std::string trace = testsupport::readFile(path);
  // Proves that the verb was traced at all; without this the two searches below would also pass on
  // an empty file.
  EXPECT_NE(trace.find("OpenReg"), std::string::npos) << trace;
  // Both spellings are searched because the caller's text is upper-cased before it is sent.
  EXPECT_EQ(trace.find("TRACEDWORD"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("tracedword"), std::string::npos) << trace;
}

// ---- Draining ----

TEST_F(RestoreVerbTest, FlushServerAnswersWhatAsksAndStopsAtTheEnd) {
  // Runs the same stream twice, as the restore flag decides whether the mount request is answered.
  for (bool restoreActive : {false, true}) {
    SCOPED_TRACE(restoreActive);
    sess->sessSetBool(sess, SESS_RESTORE_ACTIVE, restoreActive);
    Bytes mount = makeVerb(VB_MediaMount, Bytes(32));
    // The EndTxn in the middle is answered but does not stop this drain; EndNoQueryRestore does.
    // The last verb lies beyond that end. The answers are expected in the order of the requests,
    // and the 0x11 verb gets none.
    serverSends({makeVerb(VB_Confirm, {}), makeVerb(0x11, {1, 2, 3, 0, 0, 0, 0, 0}), mount,
                 endTxn(1, 0), makeVerb(VB_EndNoQueryRestore, {0}), makeVerb(0x18, {})});
    ASSERT_EQ(cuFlushServer(sess), 0);

    Bytes v = sent();
    ASSERT_EQ(codeOf(v), VB_ConfirmRespNum);
    EXPECT_EQ(v[4], 2);
    EXPECT_EQ(GetTwo(v.data() + 5), 0);
    if (restoreActive) {
      v = sent();
      ASSERT_EQ(codeOf(v), VB_MediaMountResp);
      EXPECT_EQ(v[4], 2);
    }
    v = sent();
    ASSERT_EQ(codeOf(v), VB_EndTxnResp);
    EXPECT_EQ(v[4], 2);
    EXPECT_EQ(v[5], 1);
    EXPECT_TRUE(nothingSent());

    // The verb after the end is left for the caller.
    unsigned char* next = nullptr;
    // Reading the leftover verb proves that the drain did not take it, and also empties the stream
    // for the next pass of the loop.
    ASSERT_EQ(sess->sessRecvVerb(sess, &next), 0);
    EXPECT_EQ(next[2], 0x18);
  }

  // The end verb of an object-set restore stops the drain too.
  serverSends({makeVerb(0x11, Bytes(8)), makeVerb(VB_EndObjectNoQueryRestore, Bytes(17))});
  EXPECT_EQ(cuFlushServer(sess), 0);
  EXPECT_TRUE(nothingSent());

  // A backup-set reader that asks for its next volume while the stream is
  // drained gets none (an empty name), or it would wait for ever.
  Bytes ask = makeVerb(VB_GetVolumeInfo, Bytes(23));
  ask[13] = 2;
  serverSends({ask, makeVerb(VB_EndObjectNoQueryRestore, Bytes(17))});
  EXPECT_EQ(cuFlushServer(sess), 0);
  Bytes v = sent();
  ASSERT_GE(v.size(), 38u);
  EXPECT_EQ(GetFour(v.data() + 4), VB_GetVolumeInfoResp);
  EXPECT_EQ(GetFour(v.data() + 8), 38u + 16u) << "the specifications and no name";
  EXPECT_TRUE(nothingSent());
}

TEST_F(RestoreVerbTest, FlushServerStreamAnswersConfirmsUntilEndTxn) {
  // Here EndTxn is the end and gets no answer, unlike in cuFlushServer, and a Confirm is answered
  // with ConfirmResp instead of ConfirmRespNum.
  serverSends(
      {makeVerb(0x11, Bytes(8)), makeVerb(VB_Confirm, {}), endTxn(1, 0), makeVerb(0x18, {})});
  ASSERT_EQ(cuFlushServerStream(sess), 0);
  Bytes v = sent();
  ASSERT_EQ(codeOf(v), VB_ConfirmResp);
  EXPECT_EQ(v[4], 2);
  EXPECT_TRUE(nothingSent());
  unsigned char* next = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(sess, &next), 0);
  EXPECT_EQ(next[2], 0x18);
}

TEST_F(RestoreVerbTest, DrainingReturnsAReceiveFailure) {
  serverSends({makeVerb(0x11, Bytes(8))});
  // With the write side shut down, the client reads the queued verb and then the end of the
  // connection. No end verb ever arrives, so the drain must return an error instead of reading on.
  shutdown(fds[1], SHUT_WR);
  EXPECT_NE(cuFlushServer(sess), 0);
}

}  // namespace
