/*
 * Tests the backup and archive queries, their readers and the attribute decoders against verbs and
 * blocks made by hand. Query tests look up fields of the sent verb through the catalogue's
 * offsets; reader tests queue answers and call a reader once per result until a closing
 * transaction verb gives the final code. Names change form on the way: "/home/user" and
 * "/file.txt" are sent as "/home/user/" and "file.txt", and a reader turns them back. The fixture
 * holds the result buffers, so what one read leaves there is still present at the next.
 */
#include "common/cu/cuqrepos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

std::string str(const Bytes& v, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()) + off, n);
}

// The content of descriptor field descOff of a verb.
std::string field(const Bytes& v, unsigned code, unsigned descOff) {
  // The offset counts from cuVarOff(code), so code has to be the verb's own. A field that reaches
  // past the end gives a text that no test expects, instead of a read out of bounds.
  const unsigned off = GetTwo(v.data() + descOff), len = GetTwo(v.data() + descOff + 2);
  const unsigned var = cuVarOff(code);
  if (var + off + len > v.size()) return "<outside>";
  return str(v, var + off, len);
}

unsigned codeOf(const Bytes& v) { return v[2] == 8 ? GetFour(v.data() + 4) : v[2]; }

// A response verb as the server lays it out: fixed fields by the
// catalogue's names, descriptor contents in the order they are added.
class Resp {
 public:
  // The fixed part starts zeroed, so a field that a test leaves out is sent as 0, and a descriptor
  // left out as an empty text.
  explicit Resp(unsigned code) : code_(code), v_(cuVarOff(code)) {}
  Resp& u8(const char* f, unsigned x) {
    v_[cuFieldOff(code_, f)] = static_cast<unsigned char>(x);
    return *this;
  }
  Resp& u32(const char* f, unsigned x) {
    SetFour(v_.data() + cuFieldOff(code_, f), x);
    return *this;
  }
  Resp& date(const char* f, const nfDate& d) {
    memcpy(v_.data() + cuFieldOff(code_, f), &d, sizeof d);
    return *this;
  }
  // The offset is the length of the contents so far, taken before the insert: "/a/" added first
  // gets offset 0, and "b" after it gets 3. Setting a field twice would leave its first content in
  // the verb with nothing pointing to it.
  Resp& bytes(const char* f, const Bytes& content) {
    const unsigned d = cuFieldOff(code_, f);
    SetTwo(v_.data() + d, static_cast<unsigned short>(v_.size() - cuVarOff(code_)));
    SetTwo(v_.data() + d + 2, static_cast<unsigned short>(content.size()));
    v_.insert(v_.end(), content.begin(), content.end());
    return *this;
  }
  Resp& text(const char* f, const std::string& s) { return bytes(f, Bytes(s.begin(), s.end())); }
  // Works on a copy and takes the length from the final size. Only the short header is written, so
  // the code must be below 0x100 and the verb shorter than 64 KB.
  Bytes done() const {
    Bytes v = v_;
    SetTwo(v.data(), static_cast<unsigned short>(v.size()));
    v[2] = static_cast<unsigned char>(code_);
    v[3] = 0xA5;
    return v;
  }

 private:
  unsigned code_;
  Bytes v_;
};

Bytes endTxn(unsigned char vote, unsigned char reason) {
  return cutest::shortVerb(VB_EndTxn, {vote, reason});
}

// A 22-byte attribute header with the given major and minor version, client
// kind 1 of this platform, and no dependent block unless depLen is given.
Bytes attribHdr(unsigned char major, unsigned char minor, unsigned depLen = 0) {
  // depLen is only stated in the header; the caller appends that many bytes itself. The size
  // halves 1 and 0x200 give the 0x100000200 that the tests expect.
  Bytes b(NAH_LEN);
  b[NAH_OFF_MAJOR] = major;
  b[NAH_OFF_MINOR] = minor;
  b[NAH_OFF_HDRLEN] = NAH_LEN;
  SetTwo(b.data() + NAH_OFF_DEPLEN, static_cast<unsigned short>(depLen));
  b[NAH_OFF_PLATFORM] = ATTRIB_OS_UNIX;
  b[NAH_OFF_FSTYPE] = 3;
  b[NAH_OFF_CLIENT] = 1;
  SetFour(b.data() + NAH_OFF_SIZE, 0x00000001);
  SetFour(b.data() + NAH_OFF_SIZE + 4, 0x00000200);
  SetTwo(b.data() + NAH_OFF_OBJTYPE, ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY);
  return b;
}

Bytes backQryResp(const std::string& hl, const std::string& ll, const Bytes& objInfo,
                  unsigned fsID = 7) {
  return Resp(VB_BackQryResp)
      .u32("fsID", fsID)
      .u8("objType", 1)
      .text("hl", hl)
      .text("ll", ll)
      .u32("mgmtClass", 3)
      .u32("copyGroup", 4)
      .u32("versIdHi", 1)
      .u32("versIdLo", 2)
      .u8("objState", 1)
      .bytes("objInfo", objInfo)
      .done();
}

class QueryTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    if (HasFatalFailure()) return;
    setFuncMap({});
    spec = fmNewFileSpec("/home", "/home/user", "/file.txt");
    ASSERT_NE(spec, nullptr);
    spec->fsID = 7;
    spec->bIsFSCaseSensitive = 1;
  }
  // The fixture owns the specification and the group entries that a reader allocated. Either may
  // be null, after a SetUp that stopped early or a test without groups.
  void TearDown() override {
    if (spec != nullptr) fmDeleteFileSpec(spec);
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, __FILE__, __LINE__);
    CuSessionTest::TearDown();
  }
  // Hides the base function of the same name, hence the qualified call below. Verbs are queued in
  // list order, and even a single one needs the braces.
  void serverSends(std::initializer_list<Bytes> verbs) {
    for (const Bytes& v : verbs) CuSessionTest::serverSends(v);
  }
  int readBack(unsigned char* tail = nullptr, size_t tailSize = 0, uint16_t* tailLen = nullptr,
               int wantGroups = 0) {
    return cuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &attr, &base, &srv, 0,
                            &caseSensitive, &leader, wantGroups, 0, tail, tailSize, tailLen);
  }

  fileSpec_t* spec = nullptr;
  uint32_t fsID = 0;
  // Filled with letters rather than zeros, so a test can tell a buffer that was left alone from
  // one that received an empty name.
  std::vector<char> hl = std::vector<char>(CU_QRY_HL_SIZE, 'h');
  std::vector<char> ll = std::vector<char>(CU_QRY_LL_SIZE, 'l');
  Attrib attr{};
  Attrib base{};
  ServerAttrib srv{};
  int caseSensitive = -1;
  uint8_t leader = 0;
};

// ---- Builders ----

TEST_F(QueryTest, ActiveQueryIsNineBytes) {
  ASSERT_EQ(cuBackActiveQry(sess, 0x01020304, 2), 0);
  const Bytes want = {0x00, 0x09, 0x60, 0xA5, 0x01, 0x02, 0x03, 0x04, 0x02};
  EXPECT_EQ(clientSent(), want);
  EXPECT_TRUE(nothingSent());
}

// Each call asks for state 1. Without a date that goes out as it is; with a date 0xFF replaces it,
// in the plain and the enhanced form alike. A missing date is sent as zeros.
TEST_F(QueryTest, PointInTimeDateAsksForEveryState) {
  nfDate pit{};
  SetTwo(pit.year, 2020);
  pit.mon = 5;
  pit.day = 1;
  struct Case {
    bool enhanced;
    const nfDate* pit;
    uint8_t want;
  };
  const Case kCases[] = {
      {false, nullptr, 1}, {false, &pit, 0xFF}, {true, nullptr, 1}, {true, &pit, 0xFF}};
  // Set for all four cases: without it cuBackQryEnh would fall back to the plain verb, while
  // cuBackQry sends the plain verb even with it.
  setFuncMap({CAP_BACKQRY_ENHANCED});
  for (const Case& c : kCases) {
    const int rc = c.enhanced ? cuBackQryEnh(sess, nullptr, spec, 1, 0, 0, nullptr, 1, 2, c.pit, 0, 0)
                              : cuBackQry(sess, nullptr, spec, 1, 0, 0, nullptr, 1, 2, c.pit, 0);
    ASSERT_EQ(rc, 0);
    const Bytes v = clientSent();
    const unsigned code = c.enhanced ? VB_BackQryEnhanced3 : VB_BackQry;
    ASSERT_EQ(codeOf(v), code);
    EXPECT_EQ(v[cuFieldOff(code, "objState")], c.want) << c.enhanced << " " << (c.pit != nullptr);
    nfDate sentDate;
    memcpy(&sentDate, v.data() + cuFieldOff(code, "pitRestDate"), sizeof sentDate);
    const nfDate zero{};
    EXPECT_EQ(memcmp(&sentDate, c.pit ? c.pit : &zero, sizeof sentDate), 0);
  }
}

TEST_F(QueryTest, BackupQueryFieldsAndOwnerRule) {
  struct Case {
    const char* owner;
    bool asNode;
    std::string want;
  };
  // The owner "bob" is dropped while SESS_ASNODE_ACTIVE is set: the marker 0x18 goes out, just as
  // for a null or empty owner.
  const Case kCases[] = {
      {"bob", false, "bob"}, {"bob", true, "\x18"}, {nullptr, false, "\x18"}, {"", false, "\x18"}};
  for (const Case& c : kCases) {
    // Written in each turn, because the session outlives the case and the second one would
    // otherwise alter those after it.
    sess->sessSetBool(sess, SESS_ASNODE_ACTIVE, c.asNode ? 1 : 0);
    ASSERT_EQ(cuBackQry(sess, "node1", spec, 1, 5, 6, c.owner, 2, 1, nullptr, 0), 0);
    const Bytes v = clientSent();
    ASSERT_EQ(codeOf(v), VB_BackQry);
    EXPECT_EQ(field(v, VB_BackQry, cuFieldOff(VB_BackQry, "owner")), c.want);
    EXPECT_EQ(field(v, VB_BackQry, cuFieldOff(VB_BackQry, "node")), "NODE1");
    EXPECT_EQ(field(v, VB_BackQry, cuFieldOff(VB_BackQry, "hl")), "/home/user/");
    EXPECT_EQ(field(v, VB_BackQry, cuFieldOff(VB_BackQry, "ll")), "file.txt");
    EXPECT_EQ(GetFour(v.data() + cuFieldOff(VB_BackQry, "fsID")), 7u);
    EXPECT_EQ(GetFour(v.data() + cuFieldOff(VB_BackQry, "mgmtClass")), 5u);
    EXPECT_EQ(GetFour(v.data() + cuFieldOff(VB_BackQry, "copyGroup")), 6u);
    EXPECT_EQ(v[cuFieldOff(VB_BackQry, "objState")], 2);
    EXPECT_EQ(v[cuFieldOff(VB_BackQry, "ordering")], 1);
  }
}

TEST_F(QueryTest, SelectiveEncodingKeepsAnEmbeddedStar) {
  struct Case {
    const char* ll;
    int selective;
    std::string want;
  };
  // Without selective encoding the star becomes 0x18 in both names. With it a lone star still
  // does, while the one inside "a*b" stays a star. The last text is split in two because "\x18b"
  // would be read as one hexadecimal escape.
  const Case kCases[] = {{"/*", 1, "\x18"}, {"/a*b", 1, "a*b"}, {"/*", 0, "\x18"},
                         {"/a*b", 0, "a\x18" "b"}};
  for (const Case& c : kCases) {
    fileSpec_t* s = fmNewFileSpec("/home", "/home/user", c.ll);
    ASSERT_NE(s, nullptr);
    s->fsID = 7;
    s->bIsFSCaseSensitive = 1;
    ASSERT_EQ(cuBackQry(sess, nullptr, s, 1, 0, 0, nullptr, 1, 2, nullptr, c.selective), 0);
    const Bytes v = clientSent();
    EXPECT_EQ(field(v, VB_BackQry, cuFieldOff(VB_BackQry, "ll")), c.want) << c.ll << c.selective;
    fmDeleteFileSpec(s);
  }
}

TEST_F(QueryTest, EnhancedQueryNeedsItsCapability) {
  // No capability is set yet, so the call sends the plain verb and still returns 0; a caller
  // cannot tell from the code which form went out.
  ASSERT_EQ(cuBackQryEnh(sess, nullptr, spec, 12, 0, 0, nullptr, 1, 2, nullptr, 9, 3), 0);
  EXPECT_EQ(codeOf(clientSent()), VB_BackQry);

  setFuncMap({CAP_BACKQRY_ENHANCED});
  struct Case {
    uint8_t objType;
    uint8_t groupType;
  };
  for (const Case& c : {Case{12, 2}, Case{1, 0}}) {
    ASSERT_EQ(cuBackQryEnh(sess, nullptr, spec, c.objType, 0, 0, nullptr, 1, 2, nullptr,
                           0x0000000500000006ull, 3),
              0);
    const Bytes v = clientSent();
    ASSERT_EQ(codeOf(v), VB_BackQryEnhanced3);
    EXPECT_EQ(v[cuFieldOff(VB_BackQryEnhanced3, "groupType")], c.groupType);
    // The 64-bit identifier travels as two words: 0x0000000500000006 gives 5 in the high one and 6
    // in the low one.
    EXPECT_EQ(GetFour(v.data() + cuFieldOff(VB_BackQryEnhanced3, "versIdHi")), 5u);
    EXPECT_EQ(GetFour(v.data() + cuFieldOff(VB_BackQryEnhanced3, "versIdLo")), 6u);
    EXPECT_EQ(GetFour(v.data() + cuFieldOff(VB_BackQryEnhanced3, "tocSetToken")), 3u);
    EXPECT_EQ(field(v, VB_BackQryEnhanced3, cuFieldOff(VB_BackQryEnhanced3, "hl")), "/home/user/");
  }
}

// The bar divides the path: "ABC" before it becomes lower case and "Def" after it upper case, then
// the specification's own delimiter is added. Upper-casing the whole path would lose the form of
// the first part.
TEST_F(QueryTest, SystemStateHighNameKeepsItsServerPart) {
  fileSpec_t* s = fmNewFileSpec("\\SystemState\\NULL\\System State", "ABC|Def", "/x");
  ASSERT_NE(s, nullptr);
  s->fsID = 7;
  s->bIsFSCaseSensitive = 0;
  s->dirDelimiter = '\\';
  ASSERT_EQ(cuBackQry(sess, nullptr, s, 1, 0, 0, nullptr, 1, 2, nullptr, 0), 0);
  const Bytes v = clientSent();
  EXPECT_EQ(field(v, VB_BackQry, cuFieldOff(VB_BackQry, "hl")), "abc|DEF\\");
  fmDeleteFileSpec(s);
}

// A missing delimiter is added and an existing one is not doubled, so both spellings send the same
// path.
TEST_F(QueryTest, GroupQueryEndsThePathWithOneDelimiter) {
  for (const char* path : {"/home/u", "/home/u/"}) {
    fileSpec_t* s = fmNewFileSpec("/home", path, "");
    ASSERT_NE(s, nullptr);
    s->bIsFSCaseSensitive = 1;
    ASSERT_EQ(cuBackQryGroups(sess, nullptr, nullptr, 7, 2, 0x100000002ull, 12, s, 1, 4), 0);
    const Bytes v = clientSent();
    ASSERT_EQ(codeOf(v), VB_BackQryGroups);
    EXPECT_EQ(field(v, VB_BackQryGroups, cuFieldOff(VB_BackQryGroups, "hl")), "/home/u/") << path;
    EXPECT_EQ(v[cuFieldOff(VB_BackQryGroups, "version")], 2);
    EXPECT_EQ(GetFour(v.data() + cuFieldOff(VB_BackQryGroups, "grpLeaderHi")), 1u);
    fmDeleteFileSpec(s);
  }
}

TEST_F(QueryTest, OverLongNameSendsNothing) {
  // The leading delimiter and CU_MAX_HL_LEN + 1 letters pass the limit by two. The refusal has to
  // come before the verb is sent, or the server would be working on a query that the caller
  // believes has failed.
  const std::string longPath = "/" + std::string(CU_MAX_HL_LEN + 1, 'a');
  fileSpec_t* s = fmNewFileSpec("/home", longPath.c_str(), "/f");
  ASSERT_NE(s, nullptr);
  s->fsID = 7;
  EXPECT_EQ(cuBackQry(sess, nullptr, s, 1, 0, 0, nullptr, 1, 2, nullptr, 0),
            RC_FILE_NAME_TOO_LONG);
  EXPECT_TRUE(nothingSent());
  fmDeleteFileSpec(s);
}

// ---- The attribute block ----

TEST(NetToAttribTest, Formats) {
  struct Case {
    const char* what;
    Bytes block;
    int wantRc;
    uint16_t wantType;
    uint16_t wantFlags;
    uint64_t wantSize;
  };
  Bytes v79 = attribHdr(7, 9);
  v79[NAH_OFF_FLAGS1] = 0xE5;  // compressed, bit 6, encrypted, bits 0 and 2
  v79[NAH_OFF_FLAGS2] = 0x03;  // client key, AES-128
  Bytes v78 = v79;
  v78[NAH_OFF_MINOR] = 8;
  Bytes v3 = attribHdr(3, 0);
  Bytes v8 = attribHdr(8, 0);
  // The old form is ten bytes long here, with the size at 4 and the type at 8.
  Bytes old(10);
  old[0] = 2;
  old[2] = 12;
  old[3] = 4;
  SetFour(old.data() + 4, 4096);
  SetTwo(old.data() + 8, 2);
  // The two flag bytes make one number: in 7.9, 0x03 above 0xE5 gives 0x03E5. Version 7.8 uses
  // neither the second byte nor the top bit of the first, so 0xE5 becomes 0x0065. Major 8 returns
  // the same code as major 3 but still fills in type, flag and size, while major 3 fills in none
  // of them. The block cut to 12 bytes is shorter than the header and is refused the same way.
  const Case kCases[] = {
      {"7.9", v79, 0, ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY, 0x03E5, 0x100000200ull},
      {"7.8", v78, 0, ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY, 0x0065, 0x100000200ull},
      {"major 3", v3, RC_UNKNOWN_ATTRIB_FORMAT, 0, 0, 0},
      {"major 8", v8, RC_UNKNOWN_ATTRIB_FORMAT, 0xFFFF, ATTRIB_FLAG_UNKNOWN_FORMAT, 0x100000200ull},
      {"old 2", old, 0, 2, 0, 4096},
      {"short", Bytes(v79.begin(), v79.begin() + 12), RC_UNKNOWN_ATTRIB_FORMAT, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    Attrib a{};
    EXPECT_EQ(NetToAttrib(&a, c.block.data(), static_cast<unsigned>(c.block.size())), c.wantRc)
        << c.what;
    EXPECT_EQ(a.type, c.wantType) << c.what;
    EXPECT_EQ(a.flags, c.wantFlags) << c.what;
    EXPECT_EQ(a.size, c.wantSize) << c.what;
  }
}

TEST(NetToAttribTest, CurrentHeaderAndDependentBlock) {
  AttribDep dep{};
  dep.depType = ATTRIBDEP_VERSION_CURRENT;
  dep.mode = 0100640;
  dep.uid = 1001;
  dep.mtime = 1700000000;
  unsigned char depBytes[ATTRIBDEP_LEN];
  // The encoder returns the length of what it wrote, and the header has to state the same number.
  const int depLen = transCliAttribDep(depBytes, &dep);
  Bytes b = attribHdr(7, 9, static_cast<unsigned>(depLen));
  b[NAH_OFF_BUILD] = 38;
  // The top bit is split off: 0x85 gives attrOnly 1 and mod 5.
  b[NAH_OFF_MOD] = 0x80 | 5;
  b.insert(b.end(), depBytes, depBytes + depLen);

  Attrib a{};
  ASSERT_EQ(NetToAttrib(&a, b.data(), static_cast<unsigned>(b.size())), 0);
  EXPECT_EQ(a.os, ATTRIB_OS_UNIX);
  EXPECT_EQ(a.fs, 3);
  EXPECT_EQ(a.client, 1);
  EXPECT_EQ(a.build, 38);
  EXPECT_EQ(a.mod, 5);
  EXPECT_EQ(a.attrOnly, 1u);
  EXPECT_EQ(a.dep.mode, 0100640u);
  EXPECT_EQ(a.dep.uid, 1001u);
  EXPECT_EQ(a.dep.mtime, 1700000000u);

  // A dependent length that points past the block is cut at its end.
  SetTwo(b.data() + NAH_OFF_DEPLEN, 0xFFFF);
  Attrib cut{};
  EXPECT_EQ(NetToAttrib(&cut, b.data(), static_cast<unsigned>(b.size())), 0);
  EXPECT_EQ(cut.dep.uid, 1001u);
}

TEST(ApiNetToAttribTest, Formats) {
  unsigned char info[64];
  struct Case {
    const char* what;
    Bytes block;
    int wantRc;
    std::string wantInfo;
    uint8_t wantCompressed;
    uint8_t wantEncryption;
    int room = 64;  // -1: no buffer, the length alone is wanted
  };
  // This decoder takes client kind 2; the same block with kind 1 is refused below.
  Bytes v7 = attribHdr(7, 9, 3);
  v7[NAH_OFF_CLIENT] = 2;
  v7[NAH_OFF_FLAGS1] = 0xA0;  // compressed, encrypted
  v7[NAH_OFF_FLAGS2] = 0x03;
  v7.insert(v7.end(), {'a', 'b', 'c'});
  Bytes des = v7;
  des[NAH_OFF_FLAGS2] = 0;
  // Major 3 has a four-byte header whose last byte is the length of the info, here 2 for "xy".
  Bytes v3 = {3, 0, 0, 2, 'x', 'y'};
  Bytes past = v3;
  past[3] = 9;  // states more info than the block holds
  Bytes kind1 = v7;
  kind1[NAH_OFF_CLIENT] = 1;
  // The second flag byte decides the encryption value: 0x03 gives 0xC2 and 0 gives 0x81. A buffer
  // of exactly 3 bytes takes "abc", so no room for a terminator is needed, while 2 bytes are
  // refused.
  const Case kCases[] = {
      {"7 aes", v7, 0, "abc", 1, 0xC2},  {"7 des", des, 0, "abc", 1, 0x81},
      {"3", v3, 0, "xy", 0, 0},          {"3 past", past, RC_UNKNOWN_ATTRIB_FORMAT, "", 0, 0},
      {"kind 1", kind1, RC_UNKNOWN_ATTRIB_FORMAT, "", 0, 0},
      {"7 past the buffer", v7, RC_OBJINFO_TOO_LONG, "", 0, 0, 2},
      {"3 past the buffer", v3, RC_OBJINFO_TOO_LONG, "", 0, 0, 1},
      {"7 exactly the buffer", v7, 0, "abc", 1, 0xC2, 3},
      {"7 no buffer", v7, 0, "", 1, 0xC2, -1},
  };
  for (const Case& c : kCases) {
    memset(info, '-', sizeof info);
    ApiReturnAttrib a{};
    a.objInfo = c.room >= 0 ? info : nullptr;
    a.objInfoSize = static_cast<uint16_t>(c.room >= 0 ? c.room : 0);
    EXPECT_EQ(ApiNetToAttrib(&a, c.block.data(), static_cast<unsigned>(c.block.size())), c.wantRc)
        << c.what;
    // The filler must still be there: info that does not fit is refused before copying begins, so
    // the caller never sees a part of it.
    if (c.wantRc == RC_OBJINFO_TOO_LONG) EXPECT_EQ(info[0], '-') << c.what;
    if (c.wantRc != 0) continue;
    // With a null buffer the call succeeds and gives the length, 3, so a caller can ask for the
    // size first.
    if (c.room < 0) {
      EXPECT_EQ(a.objInfoLen, 3u) << c.what;
      EXPECT_EQ(info[0], '-') << c.what;
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(info), a.objInfoLen), c.wantInfo) << c.what;
    }
    EXPECT_EQ(a.compressed, c.wantCompressed) << c.what;
    EXPECT_EQ(a.encryption, c.wantEncryption) << c.what;
  }
}

// ---- Readers ----

TEST_F(QueryTest, EndOfStream) {
  struct Case {
    unsigned char vote, reason;
    int want;
  };
  // An abort hands back its reason, but reason 0 would look like a successful read, so it becomes
  // RC_SESSION_FAILURE.
  for (const Case& c : {Case{1, 0, RC_FINISHED}, Case{2, 2, 2}, Case{2, 41, 41},
                        Case{2, 0, RC_SESSION_FAILURE}}) {
    serverSends({endTxn(c.vote, c.reason)});
    EXPECT_EQ(readBack(), c.want);
    EXPECT_EQ(srv.objId, 0u);
    EXPECT_EQ(attr.size, 0u);
  }
}

TEST_F(QueryTest, UnknownFormatsAreSkippedOrReturned) {
  serverSends({backQryResp("/home/old/", "three", attribHdr(3, 0)),
               backQryResp("/home/new/", "eight", attribHdr(8, 0)), endTxn(1, 0)});
  // This one call passes over the major 3 answer and returns the next. The major 8 answer counts
  // as a result with code 0, and the type 0xFFFF is what tells the caller that its attributes
  // could not be decoded.
  ASSERT_EQ(readBack(), 0);
  EXPECT_STREQ(hl.data(), "/home/new");
  EXPECT_STREQ(ll.data(), "/eight");
  EXPECT_EQ(attr.type, 0xFFFF);
  EXPECT_EQ(attr.size, 0x100000200ull);
  EXPECT_EQ(readBack(), RC_FINISHED);
}

TEST_F(QueryTest, ResponseFillsNamesAndServerAttributes) {
  nfDate ins{};
  SetTwo(ins.year, 2007);
  ins.mon = 1;
  serverSends({Resp(VB_BackQryResp)
                   .u32("fsID", 9)
                   .u8("objType", 2)
                   .text("hl", "/home/user/")
                   .text("ll", "file.txt")
                   .u32("mgmtClass", 3)
                   .u32("copyGroup", 4)
                   .u32("versIdHi", 0x11)
                   .u32("versIdLo", 0x22)
                   .u32("restoreOrderHi", 0x33)
                   .u32("restoreOrderLo", 0x44)
                   .u8("objState", 2)
                   .date("insDate", ins)
                   .bytes("objInfo", attribHdr(7, 9))
                   .done()});
  ASSERT_EQ(readBack(), 0);
  EXPECT_EQ(fsID, 9u);
  EXPECT_STREQ(hl.data(), "/home/user");
  EXPECT_STREQ(ll.data(), "/file.txt");
  EXPECT_EQ(srv.objId, 0x0000001100000022ull);
  EXPECT_EQ(srv.objState, 2);
  EXPECT_EQ(srv.objType, 2);
  // This answer carries two words of restore order, which fill the lower places: 0x33 goes to lo
  // and 0x44 to bottom, while top stays 0.
  EXPECT_EQ(srv.restoreOrder.top, 0u);
  EXPECT_EQ(srv.restoreOrder.lo, 0x33u);
  EXPECT_EQ(srv.restoreOrder.bottom, 0x44u);
  EXPECT_EQ(attr.mcNum, 3u);
  EXPECT_EQ(attr.cgNum, 4u);
  EXPECT_EQ(GetTwo(attr.insDate.year), 2007);
  EXPECT_EQ(caseSensitive, 1);
  EXPECT_EQ((attr.stateFlags & ATTRIB_STATE_BIND_MASK) >> 24, 3u);  // included
}

// The enhanced answer hands back the objInfo behind its header unchanged,
// and its group entries.
TEST_F(QueryTest, EnhancedResponseReturnsObjInfoBytesAndGroupEntries) {
  setFuncMap({CAP_GROUP_INFO});
  AttribDep dep{};
  dep.depType = ATTRIBDEP_VERSION_CURRENT;
  dep.mode = 0100755;
  dep.gid = 0x18;  // a wildcard marker byte inside the block stays as it is
  dep.ctime = 0xFF00FF00;
  unsigned char depBytes[ATTRIBDEP_LEN];
  const int depLen = transCliAttribDep(depBytes, &dep);
  Bytes info = attribHdr(7, 9, static_cast<unsigned>(depLen));
  const Bytes tailBytes(depBytes, depBytes + depLen);
  info.insert(info.end(), tailBytes.begin(), tailBytes.end());
  // Two entries of nine bytes, each a type and then the identifier as high and low word. The
  // second starts at 9, leaves its high word zero and has 7 at 14.
  Bytes groups(18);
  groups[0] = 2;
  SetFour(groups.data() + 1, 1);
  SetFour(groups.data() + 5, 2);
  groups[9] = 3;
  SetFour(groups.data() + 14, 7);
  serverSends({Resp(VB_BackQryRespEnhanced3)
                   .u32("fsID", 7)
                   .u8("objType", 1)
                   .text("hl", "/a/")
                   .text("ll", "b")
                   .u32("restoreOrder1", 1)
                   .u32("restoreOrder5", 5)
                   .bytes("objInfo", info)
                   .u8("isGroupLeader", 1)
                   .bytes("groupInfo", groups)
                   .done()});
  unsigned char tail[ATTRIBDEP_LEN];
  uint16_t tailLen = 0;
  ASSERT_EQ(readBack(tail, sizeof tail, &tailLen, 1), 0);
  // The tail is the raw block behind the 22-byte header; the same bytes are also decoded into
  // attr.dep, as the checks below show.
  EXPECT_EQ(Bytes(tail, tail + tailLen), tailBytes);
  EXPECT_EQ(attr.size, 0x100000200ull);
  EXPECT_EQ(attr.dep.mode, 0100755u);
  EXPECT_EQ(attr.dep.gid, 0x18u);
  EXPECT_EQ(attr.dep.ctime, 0xFF00FF00u);
  EXPECT_EQ(srv.restoreOrder.top, 1u);
  EXPECT_EQ(srv.restoreOrder.bottom, 5u);
  EXPECT_EQ(leader, 1);
  ASSERT_EQ(srv.groupEntryCount, 2);
  ASSERT_NE(srv.groupEntries, nullptr);
  EXPECT_EQ(srv.groupEntries[0].groupType, 2);
  EXPECT_EQ(srv.groupEntries[0].objId, 0x100000002ull);
  EXPECT_EQ(srv.groupEntries[1].groupType, 3);
  EXPECT_EQ(srv.groupEntries[1].objId, 7u);

  // A tail larger than the caller's buffer is refused, not written past it.
  rvqFree(srv.groupEntries, __FILE__, __LINE__);
  // Cleared so that TearDown does not free the entries a second time.
  srv.groupEntries = nullptr;
  serverSends({Resp(VB_BackQryRespEnhanced3).text("hl", "/a/").text("ll", "b").bytes("objInfo", info).done()});
  EXPECT_EQ(readBack(tail, tailBytes.size() - 1, &tailLen, 0), RC_SESSION_FAILURE);
}

// Names longer than the caller's results are the server's protocol failure,
// and the results keep what they held.
TEST_F(QueryTest, NamesThatDoNotFitTheirResults) {
  struct Case {
    size_t hlLen;  // characters before the trailing delimiter
    size_t llLen;
    int want;
  };
  // The path is measured as sent: 8191 letters and the delimiter make 8192, which leaves no room
  // for the terminator in a buffer of 8192, although the stripped path would fit. The name grows
  // by its delimiter: 510 letters become 511 and fit into 512 bytes, 511 do not.
  const Case kCases[] = {
      {CU_QRY_HL_SIZE - 2, CU_QRY_LL_SIZE - 2, 0},  // the delimiter moves: 8190 and 511
      {CU_QRY_HL_SIZE - 1, 1, RC_SESSION_FAILURE},  // 8192 on the wire
      {1, CU_QRY_LL_SIZE - 1, RC_SESSION_FAILURE},  // 511 grows to 512 with the delimiter
      {1, CU_QRY_LL_SIZE, RC_SESSION_FAILURE},
  };
  for (const Case& c : kCases) {
    // Refilled in each turn, because the first case writes real names into both buffers.
    std::fill(hl.begin(), hl.end(), 'h');
    std::fill(ll.begin(), ll.end(), 'l');
    const std::string wireHl = std::string(c.hlLen, 'a') + "/";
    serverSends({backQryResp(wireHl, std::string(c.llLen, 'b'), attribHdr(7, 9))});
    EXPECT_EQ(readBack(), c.want) << c.hlLen << " " << c.llLen;
    if (c.want == 0) {
      EXPECT_EQ(strlen(hl.data()), c.hlLen);
      EXPECT_EQ(strlen(ll.data()), c.llLen + 1);
    } else {
      EXPECT_EQ(std::string(hl.begin(), hl.end()), std::string(CU_QRY_HL_SIZE, 'h'));
      EXPECT_EQ(std::string(ll.begin(), ll.end()), std::string(CU_QRY_LL_SIZE, 'l'));
    }
  }
}

// A name the server answers with a zero byte inside it would come back as
// the shorter name: refused like the other hostile names, results untouched.
TEST_F(QueryTest, NamesHoldingAZeroByteAreRefused) {
  struct Case {
    std::string hl, ll;
  };
  // The lengths are explicit because a string made from the literal alone would end at the zero
  // byte.
  const Case kCases[] = {{std::string("/a\0b/", 5), "c"}, {"/a/", std::string("c\0d", 3)}};
  for (const Case& c : kCases) {
    std::fill(hl.begin(), hl.end(), 'h');
    std::fill(ll.begin(), ll.end(), 'l');
    serverSends({backQryResp(c.hl, c.ll, attribHdr(7, 9))});
    EXPECT_EQ(readBack(), RC_SESSION_FAILURE) << c.hl.size() << " " << c.ll.size();
    EXPECT_EQ(std::string(hl.begin(), hl.end()), std::string(CU_QRY_HL_SIZE, 'h'));
    EXPECT_EQ(std::string(ll.begin(), ll.end()), std::string(CU_QRY_LL_SIZE, 'l'));
  }
}

TEST_F(QueryTest, StrayVerbEndsTheStream) {
  serverSends({cutest::shortVerb(VB_Confirm, {1})});
  EXPECT_EQ(readBack(), RC_SESSION_FAILURE);
}

TEST_F(QueryTest, AllVersionsNamesCarryTheInsertionDate) {
  nfDate ins{};
  SetTwo(ins.year, 2007);
  ins.mon = 1;
  ins.day = 2;
  ins.hour = 3;
  ins.min = 4;
  ins.sec = 5;
  TEST_GETALLVERSIONS.set = 1;
  serverSends({Resp(VB_BackQryRespEnhanced3)
                   .u8("objType", 1)
                   .text("hl", "/d/")
                   .text("ll", "a.txt")
                   .date("insDate", ins)
                   .bytes("objInfo", attribHdr(7, 9))
                   .done()});
  const int rc = readBack();
  // Cleared before the first check: a failed ASSERT returns at once and would leave this global
  // flag set for later tests.
  TEST_GETALLVERSIONS.set = 0;
  ASSERT_EQ(rc, 0);
  // The stamp is the date from year to second with leading zeros, and the extension is repeated
  // after it.
  EXPECT_STREQ(ll.data(), "/a.txt-SM[20070102030405].txt");
}

TEST_F(QueryTest, ArchiveAnswerWithDescription) {
  char descr[CU_QRY_DESCR_SIZE] = "old";
  serverSends({Resp(VB_ArchQryRespEnhanced2)
                   .u32("fsID", 7)
                   .text("hl", "/a/")
                   .text("ll", "b")
                   .text("descr", "monthly")
                   .u8("retentionInitiated", 1)
                   .u8("objHeld", 1)
                   .bytes("objInfo", attribHdr(7, 9))
                   .done(),
               endTxn(2, 41)});
  ASSERT_EQ(cuGetArchQryResp(sess, &fsID, hl.data(), ll.data(), &attr, &srv, descr, 0, 0), 0);
  EXPECT_STREQ(descr, "monthly");
  // The state comes back as 1 although the test sets none in the verb.
  EXPECT_EQ(srv.objState, 1);
  EXPECT_EQ(srv.retentionInitiated, 1);
  EXPECT_EQ(srv.objHeld, 1);
  EXPECT_EQ(cuGetArchQryResp(sess, &fsID, hl.data(), ll.data(), &attr, &srv, descr, 0, 0), 41);
}

TEST_F(QueryTest, ReconciliationActionOneSkipsTheAttributes) {
  uint8_t action = 0;
  // The backup reader would skip an answer with this major 3 block. Getting 0 and identifier 5
  // from the first call shows that action 1 is returned without the block being decoded.
  serverSends({Resp(VB_PITReconQryResp)
                   .u8("action", 1)
                   .text("hl", "/a/")
                   .text("ll", "b")
                   .u32("objIdLo", 5)
                   .bytes("objInfo", attribHdr(3, 0))
                   .done(),
               endTxn(1, 0)});
  ASSERT_EQ(cuGetPitReconQryResp(sess, &fsID, hl.data(), ll.data(), &attr, &base, &srv, &action,
                                 0, &caseSensitive, 0),
            0);
  EXPECT_EQ(action, 1);
  EXPECT_EQ(srv.objId, 5u);
  EXPECT_EQ(cuGetPitReconQryResp(sess, &fsID, hl.data(), ll.data(), &attr, &base, &srv, &action,
                                 0, &caseSensitive, 0),
            RC_FINISHED);
}

TEST_F(QueryTest, ArchiveDescriptionRefusedConfirmEndsWith907) {
  // The reader answers the confirm verb, and the commit queued behind it does not make the result
  // RC_FINISHED: the refusal is what the caller gets.
  serverSends({cutest::shortVerb(VB_Confirm, {0}), endTxn(1, 0)});
  EXPECT_EQ(cuGetArchDescQryResp(sess, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 2,
                                 nullptr),
            RC_ARCHDESC_REFUSED);
  EXPECT_EQ(codeOf(clientSent()), VB_ConfirmResp);
}

TEST_F(QueryTest, InterfaceLibraryFormReturnsUnknownFormat) {
  unsigned char info[64];
  ApiReturnAttrib a{};
  a.objInfo = info;
  a.objInfoSize = sizeof info;
  ApiQueryResp resp{};
  // For such a block the backup reader returns 0 and marks the type; this form hands the code to
  // its caller instead.
  serverSends({backQryResp("/a/", "b", attribHdr(8, 0))});
  EXPECT_EQ(apicuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &a, &srv, &resp, 0, nullptr,
                                nullptr, nullptr, 0),
            RC_UNKNOWN_ATTRIB_FORMAT);
  Bytes api = attribHdr(7, 9, 2);
  // attribHdr() sets kind 1, which the decoder for this form refuses.
  api[NAH_OFF_CLIENT] = 2;
  api.insert(api.end(), {'o', 'k'});
  serverSends({backQryResp("/a/", "b", api)});
  ASSERT_EQ(apicuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &a, &srv, &resp, 0, nullptr,
                                nullptr, nullptr, 0),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info), a.objInfoLen), "ok");
  EXPECT_EQ(resp.size, 0x100000200ull);
  EXPECT_EQ(resp.mcNum, 3u);
  EXPECT_EQ(resp.flags & 7u, 3u);

  struct End {
    unsigned char vote, reason;
    int want;
  };
  // As in the backup reader, reason 0 cannot be passed on, because 0 means that an answer was
  // read.
  for (const End& e : {End{1, 0, RC_FINISHED}, End{2, 41, 41}, End{2, 0, RC_SESSION_FAILURE}}) {
    serverSends({endTxn(e.vote, e.reason)});
    EXPECT_EQ(apicuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &a, &srv, &resp, 0, nullptr,
                                  nullptr, nullptr, 0),
              e.want);
  }
}

}  // namespace
