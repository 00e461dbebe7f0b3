// The virtual server's parsers of verbs already in hand: the length checks on
// fields that land in fixed records, the readers that must not leave stale
// outputs, and the management-class reading of ArchInsNorm of both layouts.
#include "common/vs/DccVirtualServerCU.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cu/cuverb.h"
#include "common/pol/policy.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

// A verb laid out by hand in a buffer as large as a verb buffer, so that a
// parser that trusts a length writes or reads inside ASan's view.
class VerbMaker {
 public:
  // A varOff of 0 selects cuVarOff(code); a test passes its own value for a verb with more than
  // one length of fixed part. The buffer starts zeroed, so fields a test does not set read as
  // zero.
  VerbMaker(unsigned code, unsigned varOff = 0)
      : code_(code), varOff_(varOff ? varOff : cuVarOff(code)), buf_(0x100008, 0) {}
  void u8(const char* f, unsigned v) { buf_[cuFieldOff(code_, f)] = static_cast<unsigned char>(v); }
  void u16(const char* f, unsigned v) { put(cuFieldOff(code_, f), v, 2); }
  void u32(const char* f, unsigned v) { put(cuFieldOff(code_, f), v, 4); }
  // A content of n bytes of fill behind the ones placed so far.
  void field(const char* f, const void* p, unsigned n) { fieldAt(cuFieldOff(code_, f), p, n); }
  // Writes a descriptor of two-byte offset and two-byte length, then appends the content. The
  // offset counts from varOff_, not from the start of the verb: with "NODE1" placed first, "/home"
  // gets offset 5 and length 5.
  void fieldAt(unsigned descOff, const void* p, unsigned n) {
    put(descOff, var_, 2);
    put(descOff + 2, n, 2);
    memcpy(&buf_[varOff_ + var_], p, n);
    var_ += n;
  }
  void text(const char* f, const std::string& s) { field(f, s.data(), static_cast<unsigned>(s.size())); }
  // Call it after the last field, since the total in the header counts the content placed so far.
  // The pointer leads into buf_ and is good only while the maker lives.
  unsigned char* finish() {
    unsigned total = varOff_ + var_;
    // The extended header has zero in the short length, a marker in the code byte, the real code
    // at offset 4 and the total at 8. The short header keeps its total in bytes 0 and 1 and a
    // one-byte code.
    if (cuHdrLen(code_) == CU_EXTENDED_HDR_LEN) {
      put(0, 0, 2);
      buf_[2] = CU_EXTENDED_CODE_BYTE;
      buf_[3] = CU_VERB_MAGIC;
      put(4, code_, 4);
      put(8, total, 4);
    } else {
      put(0, total, 2);
      buf_[2] = static_cast<unsigned char>(code_);
      buf_[3] = CU_VERB_MAGIC;
    }
    return buf_.data();
  }
  unsigned char* data() { return buf_.data(); }

 private:
  // Stores the high byte first: put(8, 36, 4) writes 0, 0, 0, 36. Bytes of v above width are
  // dropped, so a field's length must stay within 65535 to be described correctly.
  void put(unsigned off, unsigned v, int width) {
    for (int i = width - 1; i >= 0; --i) buf_[off + (width - 1 - i)] = static_cast<unsigned char>(v >> (8 * i));
  }
  unsigned code_;
  unsigned varOff_;
  unsigned var_ = 0;
  std::vector<unsigned char> buf_;
};

TEST(VsProxyParsers, PSQryRespDataMustFitTheBuffer) {
  struct Case {
    unsigned len;
    int want;
  } cases[] = {{100, RC_OK}, {VS_PS_DATA_MAX, RC_OK}, {VS_PS_DATA_MAX + 1, RC_SESSION_FAILURE},
               {60000, RC_SESSION_FAILURE}};
  DccVirtualServerCU cu;
  for (const Case& c : cases) {
    VerbMaker m(VB_PSQryResp);
    std::vector<unsigned char> data(c.len, 0x5A);
    m.field("psData", data.data(), c.len);
    DFccBuffer out(VS_PS_DATA_MAX);
    // A preset that no case uses as a length, so a refused call that still touched the length
    // would show.
    out.length = 7;
    EXPECT_EQ(cu.vscuGetPSQryResp(nullptr, m.finish(), &out), c.want) << c.len;
    if (c.want == RC_OK) {
      EXPECT_EQ(out.length, c.len);
      // The last byte shows that the field was copied to its end, not merely that its length was
      // taken over.
      EXPECT_EQ(out.data[c.len - 1], 0x5A);
    } else {
      EXPECT_EQ(out.length, 7u) << "a refused field leaves the buffer as it was";
    }
  }
}

TEST(VsProxyParsers, ClientInfoRecordMustBeTheWholeRecord) {
  struct Case {
    unsigned len;
    int want;
  } cases[] = {{CU_LANFREE_OPTIONS_LEN, RC_OK},
               {CU_LANFREE_OPTIONS_LEN + 1, RC_SESSION_FAILURE},
               {20000, RC_SESSION_FAILURE},
               {100, RC_SESSION_FAILURE}};
  DccVirtualServerCU cu;
  for (const Case& c : cases) {
    VerbMaker m(VB_GetClientInfoResp);
    m.text("verifier", "VERIFIER");
    std::vector<unsigned char> rec(c.len, 0);
    // Real options go in only where rec can hold them; a shorter record stays zero, which keeps
    // the memcpy inside rec.
    if (c.len >= sizeof(lanFreeOptions)) {
      lanFreeOptions o{};
      o.tcpPort = 1500;
      strcpy(o.tcpServerAddress, "srv.example");
      memcpy(rec.data(), &o, sizeof(o));
    }
    m.field("lanFreeOptionsStruct", rec.data(), c.len);
    // A guard behind the record catches a copy of the field's length.
    struct {
      lanFreeOptions opts;
      unsigned char guard[64];
    } dest{};
    // The bytes of rec behind the options are zero, so a copy that ran past opts would replace the
    // 0xEE in guard[0].
    memset(dest.guard, 0xEE, sizeof(dest.guard));
    DString verifier;
    EXPECT_EQ(cu.vscuGetGetClientInfoResp(nullptr, m.finish(), 21, &verifier, &dest.opts), c.want)
        << c.len;
    EXPECT_EQ(dest.guard[0], 0xEE) << c.len;
    if (c.want == RC_OK) {
      EXPECT_EQ(dest.opts.tcpPort, 1500u);
      EXPECT_STREQ(dest.opts.tcpServerAddress, "srv.example");
      EXPECT_STREQ(verifier.getAsString(), "VERIFIER");
    }
  }
}

TEST(VsProxyParsers, IdentifyRespReadsEveryFieldAndRefusesAnotherVerb) {
  DccVirtualServerCU cu;
  unsigned char map[16] = {0xF0, 1, 2, 3};
  VerbMaker good(VB_IdentifyResp);
  good.u8("version", 5);
  good.u8("charSet", 21);
  good.text("serverName", "SERVER1");
  good.text("serverType", "Linux");
  good.u16("serverVer", 8);
  good.u16("serverRel", 1);
  good.u16("serverLev", 2);
  good.u16("serverSubLev", 3);
  unsigned char* v = good.finish();
  // funcMap lies in the fixed part and has no descriptor, so it is copied straight into the
  // finished verb and leaves the total unchanged.
  memcpy(v + cuFieldOff(VB_IdentifyResp, "funcMap"), map, sizeof(map));

  uint8_t version = 0, cs = 0;
  uint16_t ver = 0, rel = 0, lev = 0, sub = 0;
  DString name, type;
  unsigned char gotMap[16] = {};
  unsigned char area[VS_SA_IDENTIFY_LEN] = {};
  ASSERT_EQ(cu.vscuGetIdentifyResp(nullptr, v, &version, &cs, nullptr, &name, &type, &ver, &rel,
                                   &lev, &sub, gotMap, area),
            RC_OK);
  EXPECT_EQ(version, 5);
  EXPECT_EQ(cs, 21);
  EXPECT_STREQ(name.getAsString(), "SERVER1");
  EXPECT_STREQ(type.getAsString(), "Linux");
  EXPECT_EQ(ver, 8);
  EXPECT_EQ(rel, 1);
  EXPECT_EQ(lev, 2);
  EXPECT_EQ(sub, 3);
  EXPECT_EQ(0, memcmp(gotMap, map, sizeof(map)));
  // area receives the reply as a whole, header included, so it is compared over the verb's
  // declared length.
  EXPECT_EQ(0, memcmp(area, v, cuVerbLen(v)));

  // Another verb: the outputs from the reply before must not survive.
  VerbMaker other(VB_SignOnResp);
  // The outputs still hold the first reply's values here, so the zeros and empty strings below can
  // only come from the parser clearing them.
  EXPECT_EQ(cu.vscuGetIdentifyResp(nullptr, other.finish(), &version, &cs, nullptr, &name, &type,
                                   &ver, &rel, &lev, &sub, gotMap, area),
            RC_SESSION_FAILURE);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(cs, 0);
  EXPECT_TRUE(name.isEmpty());
  EXPECT_TRUE(type.isEmpty());
  // The four values are unsigned and widen to int before the addition, so the sum is 0 only if
  // each of them is 0.
  EXPECT_EQ(ver + rel + lev + sub, 0);
  EXPECT_EQ(gotMap[0], 0);
}

TEST(VsProxyParsers, DeclaredLengthBelowTheFixedPartIsRefused) {
  DccVirtualServerCU cu;
  VerbMaker m(VB_PSQryResp);
  unsigned char* v = m.finish();
  // Replaces the total that finish() stored in the first two bytes, which now reads 0 * 256 + 3 =
  // 3.
  v[0] = 0;
  v[1] = 3;  // below even the header
  DFccBuffer out(16);
  EXPECT_EQ(cu.vscuGetPSQryResp(nullptr, v, &out), RC_SESSION_FAILURE);
  VerbMaker r(VB_ObjectSetTOCIndex);
  unsigned char* rec = r.finish();
  // Byte 11 is the low byte of the four-byte total at offset 8. The three bytes above it are
  // already zero, because this verb has no content behind its fixed part.
  rec[11] = 20;  // extended length 20, fixed part runs to 36
  ObjectSetTOCIndexData d;
  EXPECT_EQ(cu.vscuGetObjectSetTOCIndex(rec, &d), RC_SESSION_FAILURE);
}

// A policy that knows one class by name.
S_bcopygroup gBcg{};
S_acopygroup gAcg{};
S_mclass gClass{};
// Stands in for the policy's lookup: it ignores the policy and the call type and gives null for a
// name other than STANDARD.
S_mclass* findClass(policyObject_t*, const char* name, psqCallType) {
  return strcmp(name, "STANDARD") == 0 ? &gClass : nullptr;
}

TEST(VsInsertHelpers, ArchInsNormClassOfEitherLayout) {
  // bcg and acg get different numbers, so a cg of 41 below proves that the parser read acg and not
  // bcg.
  gBcg.number = 31;
  gAcg.number = 41;
  gClass.number = 7;
  gClass.bcg = &gBcg;
  gClass.acg = &gAcg;
  policyObject_t pol{};
  pol.psqGetMC = findClass;
  DccVirtualServerCU cu;
  struct Case {
    unsigned version;
    unsigned varOff;
  } cases[] = {{0, 70}, {1, 83}, {2, 83}};
  for (const Case& c : cases) {
    // The class descriptor sits at the same place in both layouts, but its content starts at 70 or
    // at 83. A parser that took 83 for version 0 would begin 13 bytes late, behind the eight bytes
    // of STANDARD, and find only zeros.
    VerbMaker m(VB_ArchInsNorm, c.varOff);
    m.u8("version", c.version);
    m.text("mgmtClassName", "STANDARD");
    // Presets that no correct answer equals, so an output the parser failed to write would be
    // noticed.
    unsigned mc = 99, cg = 99;
    int isArchive = -1;
    EXPECT_EQ(cu.vscuReadMCFromVerb(m.finish(), 21, &pol, &mc, &cg, &isArchive), RC_OK);
    EXPECT_EQ(mc, 7u) << "version " << c.version;
    EXPECT_EQ(cg, 41u) << "version " << c.version;
    EXPECT_EQ(isArchive, 1);
  }
  // A class the policy does not hold gives no class.
  VerbMaker m(VB_ArchInsNorm);
  m.u8("version", 2);
  m.text("mgmtClassName", "NOSUCH");
  unsigned mc = 99, cg = 99;
  // An unknown class is not an error: the call still returns RC_OK, and both numbers go from 99 to
  // 0. A caller with no interest in isArchive may pass null.
  EXPECT_EQ(cu.vscuReadMCFromVerb(m.finish(), 21, &pol, &mc, &cg, nullptr), RC_OK);
  EXPECT_EQ(mc, 0u);
  EXPECT_EQ(cg, 0u);
}

TEST(VsRecordParsers, ObjectInsNormInfoMustFitItsRecord) {
  DccVirtualServerCU cu;
  struct Case {
    unsigned infoLen;
    int want;
  } cases[] = {{VS_FS_INFO_MAX, RC_OK}, {VS_FS_INFO_MAX + 1, RC_SESSION_FAILURE}};
  for (const Case& c : cases) {
    VerbMaker m(VB_ObjectInsNorm);
    m.u8("version", 1);
    m.u8("objType", 8);
    m.text("nodeName", "NODE1");
    m.text("fsName", "/home");
    m.text("fsType", "EXT4");
    std::vector<unsigned char> info(c.infoLen, 0x11);
    // Placed behind 5 + 5 + 4 bytes of names, so its descriptor holds offset 14; only its length
    // differs between the two cases.
    m.field("objInfo", info.data(), c.infoLen);
    ObjectInsNormData d;
    EXPECT_EQ(cu.vscuGetObjectInsNorm(m.finish(), &d), c.want) << c.infoLen;
    if (c.want == RC_OK) {
      EXPECT_STREQ(d.nodeName.getAsString(), "NODE1");
      EXPECT_STREQ(d.fsName.getAsString(), "/home");
      EXPECT_STREQ(d.fsType.getAsString(), "EXT4");
      EXPECT_EQ(d.objInfoLen, c.infoLen);
    }
  }
}

TEST(VsNames, RecordVerbNames) {
  EXPECT_STREQ(DccVirtualServerCU::GetVerbName(VB_ObjectSetInsNorm), "ObjectSetInsNorm");
  EXPECT_STREQ(DccVirtualServerCU::GetVerbName(VB_FramedData), "FramedData");
  // A verb outside the name table yields a printable word rather than null.
  EXPECT_STREQ(DccVirtualServerCU::GetVerbName(VB_EndTxn), "Unknown");
}

}  // namespace
