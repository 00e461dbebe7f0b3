#include "common/cu/cuverb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cu/test/cufakesess.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

using cutest::bytes;
using cutest::FakeSess;

namespace {

// Every fixed field of the catalogue, with the offset its row in verbs.def
// states, so that the computed offsets are held to the stated ones.
struct DefField {
  unsigned code;
  unsigned offset;
  const char* name;
};
#define VERB(list, name, code, varOffset) constexpr unsigned kCode_##list = code;
#define FIELD(offset, type, name)
#define FIELD_BYTES(offset, name, n)
#define END_VERB()
#include "common/ut/verbs.def"
#undef VERB
#undef FIELD
#undef FIELD_BYTES
#undef END_VERB

const std::vector<DefField>& defFields() {
  static const std::vector<DefField> rows = [] {
    std::vector<DefField> r;
    unsigned code = 0;
#define VERB(list, name, c, varOffset) code = kCode_##list;
#define FIELD(offset, type, name) r.push_back({code, offset, #name});
#define FIELD_BYTES(offset, name, n) r.push_back({code, offset, #name});
#define END_VERB()
#include "common/ut/verbs.def"
#undef VERB
#undef FIELD
#undef FIELD_BYTES
#undef END_VERB
    return r;
  }();
  return rows;
}

TEST(CuFieldOff, AgreesWithEveryOffsetTheCatalogueStates) {
  ASSERT_FALSE(defFields().empty());
  // Twice, the second time from the offsets the thread kept; then with every
  // name in one buffer of the caller's, rewritten between the calls.
  for (int pass = 0; pass < 2; ++pass)
    for (const DefField& f : defFields())
      EXPECT_EQ(cuFieldOff(f.code, f.name), f.offset) << std::hex << f.code << " " << f.name;
  char name[128];
  for (const DefField& f : defFields()) {
    snprintf(name, sizeof name, "%s", f.name);
    EXPECT_EQ(cuFieldOff(f.code, name), f.offset) << std::hex << f.code << " " << f.name;
  }
  snprintf(name, sizeof name, "vote");
  EXPECT_NE(cuFindFieldOff(VB_EndTxn, name), 0u);
  snprintf(name, sizeof name, "votes");
  EXPECT_EQ(cuFindFieldOff(VB_EndTxn, name), 0u);
}

TEST(CuFieldOffDeath, UnknownCodeOrFieldAborts) {
  EXPECT_DEATH(cuFieldOff(VB_SignOn, "noSuchField"), "");
  EXPECT_DEATH(cuFieldOff(0x8, "vote"), "");
}

// Every verb of the catalogue, built with no field set, is zero up to its
// variable-area offset and exactly that long, whatever the buffer held.
TEST(CuBuild, EmptyVerbOfEveryCodeIsZeroedHeaderAndVariableAreaOffsetLong) {
  FakeSess fs;
  for (const verbEntry_t& e : verbTable) {
    std::memset(fs.buffer.data(), 0xEE, 64 * 1024);
    CuBuild b{};
    ASSERT_EQ(cuBuildStart(fs.s(), e.code, b), 0);
    ASSERT_EQ(cuBuildFinish(b), e.varOffset) << e.name;
    const unsigned char* v = fs.buffer.data();
    EXPECT_EQ(cuVerbCode(v), e.code) << e.name;
    EXPECT_EQ(cuVerbLen(v), e.varOffset) << e.name;
    EXPECT_EQ(v[3], 0xA5) << e.name;
    for (unsigned i = cuHdrLen(e.code); i < e.varOffset; ++i)
      ASSERT_EQ(v[i], 0) << e.name << " byte " << i;
  }
}

TEST(CuBuild, HeadersShortAndExtended) {
  FakeSess fs;
  CuBuild b{};
  ASSERT_EQ(cuBuildStart(fs.s(), VB_EndTxn, b), 0);
  cuPutU8(b, cuFieldOff(VB_EndTxn, "vote"), 1);
  ASSERT_EQ(cuBuildSend(fs.s(), b), 0);
  ASSERT_EQ(fs.sent.size(), 1u);
  EXPECT_EQ(fs.sent[0], bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));

  ASSERT_EQ(cuBuildStart(fs.s(), VB_diSignOn, b), 0);
  cuPutU16(b, cuFieldOff(VB_diSignOn, "verbVersion"), 0x0102);
  char token[] = "t";
  ASSERT_EQ(cuPutText(b, fs.s(), cuFieldOff(VB_diSignOn, "agentToken"), 9, ENCODE_NONE, token), 0);
  ASSERT_EQ(cuBuildSend(fs.s(), b), 0);
  ASSERT_EQ(fs.sent.size(), 2u);
  const std::string& v = fs.sent[1];
  ASSERT_EQ(v.size(), 73u);
  EXPECT_EQ(v.substr(0, 14), bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x06, 0x00, 0x00, 0x00,
                                    0x00, 73, 0x01, 0x02}));
  EXPECT_EQ(v.substr(52, 4), bytes({0, 0, 0, 1}));
  EXPECT_EQ(v[72], 't');
}

// Contents follow in the builder's order; empty fields have offset 0 and
// length 0 even when they are not the first.
TEST(CuBuild, DescriptorsCountFromTheVariableAreaInPlacingOrder) {
  FakeSess fs;
  CuBuild b{};
  ASSERT_EQ(cuBuildStart(fs.s(), VB_ArchIns, b), 0);
  char owner[] = "me", ll[] = "f", hl[] = "";
  const unsigned oHl = cuFieldOff(VB_ArchIns, "hl"), oLl = cuFieldOff(VB_ArchIns, "ll"),
                 oOwner = cuFieldOff(VB_ArchIns, "owner"), oInfo = cuFieldOff(VB_ArchIns, "objInfo");
  ASSERT_EQ(cuPutText(b, fs.s(), oOwner, 8, ENCODE_NONE, owner), 0);
  ASSERT_EQ(cuPutText(b, fs.s(), oHl, 1, ENCODE_NONE, hl), 0);
  ASSERT_EQ(cuPutText(b, fs.s(), oLl, 2, ENCODE_NONE, ll), 0);
  const unsigned char info[] = {0xDE, 0xAD};
  cuPutBin(b, oInfo, info, 2);
  cuPutU64(b, cuFieldOff(VB_ArchIns, "sizeEstimateHi"), cuFieldOff(VB_ArchIns, "sizeEstimateLo"),
           (1ull << 32) + 5);
  ASSERT_EQ(cuBuildSend(fs.s(), b), 0);
  const std::string& v = fs.sent.at(0);
  ASSERT_EQ(v.size(), 47u + 5u);
  EXPECT_EQ(v.substr(oOwner, 4), bytes({0, 0, 0, 2}));
  EXPECT_EQ(v.substr(oHl, 4), bytes({0, 0, 0, 0}));
  EXPECT_EQ(v.substr(oLl, 4), bytes({0, 2, 0, 1}));
  EXPECT_EQ(v.substr(oInfo, 4), bytes({0, 3, 0, 2}));
  EXPECT_EQ(v.substr(47), bytes({'m', 'e', 'f', 0xDE, 0xAD}));
  EXPECT_EQ(v.substr(37, 8), bytes({0, 0, 0, 1, 0, 0, 0, 5}));

  // A reader finds each field through its descriptor, not by position.
  unsigned char* verb = reinterpret_cast<unsigned char*>(fs.sent[0].data());
  char out[16];
  ASSERT_EQ(cuGetText(fs.s(), verb, oLl, 2, out, sizeof out), 0);
  EXPECT_STREQ(out, "f");
  ASSERT_EQ(cuGetText(fs.s(), verb, oOwner, 8, out, sizeof out), 0);
  EXPECT_STREQ(out, "me");
  ASSERT_EQ(cuGetText(fs.s(), verb, oHl, 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST(CuBuild, NoSendBufferGivesTheBuildersCode) {
  FakeSess fs;
  fs.noBuffer = true;
  CuBuild b{};
  EXPECT_EQ(cuBuildStart(fs.s(), VB_EndTxn, b), RC_SESSION_FAILURE);
  EXPECT_EQ(cuBuildStart(fs.s(), VB_EndTxn, b, -72), -72);
}

// A content that would carry the variable area past its 16-bit offsets is
// not placed and the verb is not sent.
TEST(CuBuild, OverlongContentFailsTheSendAndSendsNothing) {
  FakeSess fs;
  std::vector<unsigned char> big(0x10000, 'x');
  struct Case {
    unsigned code;
    const char* field;
    unsigned first, second;  // two contents placed one after the other
    bool large;              // the session's peer takes large verbs
    int wantRc;
  };
  const Case kCases[] = {
      {VB_ArchIns, "objInfo", 0xFFFF - 47, 0, true, 0},     // short verb filled to 65,535
      {VB_ArchIns, "objInfo", 0xFFFF - 46, 0, true, RC_SESSION_FAILURE},
      {VB_diSignOn, "agentToken", 0xFFFF, 0, true, 0},     // extended: 65,535 of content
      {VB_diSignOn, "agentToken", 0xFFFF, 1, true, RC_SESSION_FAILURE},
      // Without large verbs the peer takes 32,768 bytes of verb at most.
      {VB_ArchIns, "objInfo", 32768 - 47, 0, false, 0},
      {VB_ArchIns, "objInfo", 32768 - 47, 1, false, RC_SESSION_FAILURE},
      {VB_ObjectSetQuery, "objectSetName", 32768 - 90, 0, false, 0},
      {VB_ObjectSetQuery, "objectSetName", 40000, 0, false, RC_SESSION_FAILURE},
  };
  for (const Case& c : kCases) {
    fs.sent.clear();
    fs.largeBuffers = c.large;
    CuBuild b{};
    ASSERT_EQ(cuBuildStart(fs.s(), c.code, b), 0);
    cuPutBin(b, cuFieldOff(c.code, c.field), big.data(), c.first);
    if (c.second) cuPutBin(b, cuFieldOff(c.code, c.field), big.data(), c.second);
    EXPECT_EQ(cuBuildSend(fs.s(), b), c.wantRc) << c.first << "+" << c.second;
    EXPECT_EQ(fs.sent.size(), c.wantRc ? 0u : 1u);
  }
  // The room a starter can check before it sends anything.
  EXPECT_EQ(cuVarRoom(fs.s(), VB_ObjectSetQuery), 32768u - 90);
  fs.largeBuffers = true;
  EXPECT_EQ(cuVarRoom(fs.s(), VB_ObjectSetQuery), 0xFFFFu);
  CuBuild b{};
  ASSERT_EQ(cuBuildStart(fs.s(), VB_ArchIns, b), 0);
  std::string text(0xFFFF, 'a');
  EXPECT_EQ(cuPutText(b, fs.s(), cuFieldOff(VB_ArchIns, "hl"), 1, ENCODE_NONE, text.data()),
            RC_SESSION_FAILURE);
  EXPECT_EQ(b.varLen, 0u);
}

TEST(CuRead, CodeAndLengthFromEitherHeader) {
  const unsigned char shortHdr[] = {0x00, 0x06, 0x13, 0xA5};
  const unsigned char extHdr[] = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x06, 0x00, 0x00, 0x00, 0x01, 0x02};
  EXPECT_EQ(cuVerbCode(shortHdr), 0x13u);
  EXPECT_EQ(cuVerbLen(shortHdr), 6u);
  EXPECT_EQ(cuVerbCode(extHdr), 0x10600u);
  EXPECT_EQ(cuVerbLen(extHdr), 0x102u);
}

TEST(CuRead, RecvPassesFailureAndGivesTheCode) {
  FakeSess fs;
  fs.recvRc = 79;
  unsigned char* verb = nullptr;
  unsigned code = 0;
  EXPECT_EQ(cuRecvVerb(fs.s(), &verb, &code), 79);
  fs.recvRc = 0;
  fs.toRecv = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 72};
  fs.toRecv.resize(72);
  ASSERT_EQ(cuRecvVerb(fs.s(), &verb, &code), 0);
  EXPECT_EQ(code, 0x10600u);
  EXPECT_EQ(verb, fs.toRecv.data());
}

// Crafted verbs in buffers exactly their stated length: a descriptor that
// points outside gives 136 and nothing past the verb is read (ASan would
// report it).
TEST(CuRead, DescriptorOutsideTheVerbGives136) {
  const unsigned oOwner = 25;  // ArchIns owner
  struct Case {
    const char* what;
    unsigned total;  // stated and allocated length
    unsigned descOff;
    unsigned short off, len;
    int want;
  };
  const Case kCases[] = {
      {"content inside", 50, oOwner, 1, 2, 0},
      {"content ends at the verb's end", 50, oOwner, 0, 3, 0},
      {"content one byte past", 50, oOwner, 1, 3, RC_SESSION_FAILURE},
      {"offset far past", 50, oOwner, 0xFFF0, 1, RC_SESSION_FAILURE},
      {"length far past", 50, oOwner, 0, 0xFFFF, RC_SESSION_FAILURE},
      {"descriptor beyond a short verb", 20, oOwner, 0, 0, RC_SESSION_FAILURE},
      {"empty field of a verb cut before its area", 40, oOwner, 0, 0, RC_SESSION_FAILURE},
  };
  for (const Case& c : kCases) {
    std::vector<unsigned char> v(c.total, 'z');
    v[0] = static_cast<unsigned char>(c.total >> 8);
    v[1] = static_cast<unsigned char>(c.total);
    v[2] = VB_ArchIns;
    v[3] = 0xA5;
    if (c.descOff + 4 <= c.total) {
      v[c.descOff] = static_cast<unsigned char>(c.off >> 8);
      v[c.descOff + 1] = static_cast<unsigned char>(c.off);
      v[c.descOff + 2] = static_cast<unsigned char>(c.len >> 8);
      v[c.descOff + 3] = static_cast<unsigned char>(c.len);
    }
    unsigned char* p = nullptr;
    unsigned short n = 0;
    EXPECT_EQ(cuGetField(v.data(), c.descOff, &p, &n), c.want) << c.what;
    if (c.want == 0) {
      EXPECT_EQ(p, v.data() + 47 + c.off) << c.what;
      EXPECT_EQ(n, c.len) << c.what;
    }
    FakeSess fs;
    char dest[8] = "keep";
    EXPECT_EQ(cuGetText(fs.s(), v.data(), c.descOff, 8, dest, sizeof dest), c.want) << c.what;
    if (c.want) {
      EXPECT_STREQ(dest, "keep") << c.what;
    }
  }
  // A code the catalogue does not hold has no variable area to point into.
  std::vector<unsigned char> unknown = {0x00, 0x08, 0xFF, 0xA5, 0, 0, 0, 0};
  unsigned char* p = nullptr;
  unsigned short n = 0;
  EXPECT_EQ(cuGetField(unknown.data(), 4, &p, &n), RC_SESSION_FAILURE);
}

TEST(CuRead, TextLongerThanTheDestinationGives136AndLeavesIt) {
  FakeSess fs;
  CuBuild b{};
  ASSERT_EQ(cuBuildStart(fs.s(), VB_ArchIns, b), 0);
  char owner[] = "abcd";
  ASSERT_EQ(cuPutText(b, fs.s(), 25, 8, ENCODE_NONE, owner), 0);
  cuBuildFinish(b);
  char dest[5] = "xxxx";
  EXPECT_EQ(cuGetText(fs.s(), b.verb, 25, 8, dest, 4), RC_SESSION_FAILURE);
  EXPECT_STREQ(dest, "xxxx");
  EXPECT_EQ(cuGetText(fs.s(), b.verb, 25, 8, dest, 5), 0);
  EXPECT_STREQ(dest, "abcd");
}

TEST(CuRead, EndTxnVoteAndReason) {
  struct Case {
    unsigned char vote, reason;
    int want;
  };
  const Case kCases[] = {{1, 0, RC_FINISHED}, {1, 7, RC_FINISHED}, {2, 2, 2}, {2, 41, 41}, {0, 9, RC_FINISHED}};
  for (const Case& c : kCases) {
    const unsigned char v[] = {0x00, 0x06, 0x13, 0xA5, c.vote, c.reason};
    EXPECT_EQ(cuEndTxnRc(v), c.want) << int(c.vote) << "/" << int(c.reason);
  }
}

}  // namespace
