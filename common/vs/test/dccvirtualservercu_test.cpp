// The virtual server's verbs: answers checked byte for byte and read back by
// the proxy's readers, the length checks on fields that land in fixed records,
// the readers that must not leave stale outputs, and the management-class
// reading of ArchInsNorm of both layouts.
#include "common/vs/dccvirtualservercu.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/cu/cuverb.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pscomm.h"
#include "common/ut/verbcodes.h"
#include "common/vs/vssess.h"

namespace {

// A verb laid out by hand in a buffer as large as a verb buffer, so that a
// parser that trusts a length writes or reads inside ASan's view.
class VerbMaker {
 public:
  // A varOff of 0 takes the variable area's offset from cuVarOff; a test passes its own when the
  // verb has a second layout. The buffer starts zeroed, so a field that is not set reads as 0 and
  // an unset descriptor as offset 0, length 0.
  VerbMaker(unsigned code, unsigned varOff = 0)
      : code_(code), varOff_(varOff ? varOff : cuVarOff(code)), buf_(0x100008, 0) {}
  // The setters find a field by name through cuFieldOff, so a test states no offsets. They write
  // into the fixed part and leave var_ alone, so they may be mixed with text() and field() in any
  // order.
  void u8(const char* f, unsigned v) { buf_[cuFieldOff(code_, f)] = static_cast<unsigned char>(v); }
  void u16(const char* f, unsigned v) { put(cuFieldOff(code_, f), v, 2); }
  void u32(const char* f, unsigned v) { put(cuFieldOff(code_, f), v, 4); }
  // A content of n bytes of fill behind the ones placed so far.
  void field(const char* f, const void* p, unsigned n) { fieldAt(cuFieldOff(code_, f), p, n); }
  // A descriptor is two 2-byte numbers: the content's offset, counted from the start of the
  // variable area and not of the verb, then its length. With "NODE1" placed first, its descriptor
  // holds 0 and 5, and the next content gets offset 5. Since the length has 2 bytes, n must stay
  // below 65536.
  void fieldAt(unsigned descOff, const void* p, unsigned n) {
    put(descOff, var_, 2);
    put(descOff + 2, n, 2);
    memcpy(&buf_[varOff_ + var_], p, n);
    var_ += n;
  }
  void text(const char* f, const std::string& s) { field(f, s.data(), static_cast<unsigned>(s.size())); }
  // The header comes last because the total length is known once all contents are placed. It is
  // varOff_ + var_, so a verb without contents is as long as its fixed part. The returned pointer
  // leads into buf_ and is good for as long as this maker lives; tests may patch bytes through it
  // afterwards.
  unsigned char* finish() {
    unsigned total = varOff_ + var_;
    if (cuHdrLen(code_) == CU_EXTENDED_HDR_LEN) {
      // In the extended form the 2-byte length is zero and the marker in byte 2 sends a reader on
      // to the 4-byte code at offset 4 and the 4-byte length at offset 8.
      put(0, 0, 2);
      buf_[2] = CU_EXTENDED_CODE_BYTE;
      buf_[3] = CU_VERB_MAGIC;
      put(4, code_, 4);
      put(8, total, 4);
    } else {
      // The short form has 2 bytes for the length and one for the code, so the contents follow a
      // 4-byte header plus the fixed fields.
      put(0, total, 2);
      buf_[2] = static_cast<unsigned char>(code_);
      buf_[3] = CU_VERB_MAGIC;
    }
    return buf_.data();
  }
  unsigned char* data() { return buf_.data(); }

 private:
  // Numbers go out highest byte first, whatever the host's order: 0x1234 with width 2 writes 0x12
  // at off and 0x34 at off + 1. Bits above the width are dropped.
  void put(unsigned off, unsigned v, int width) {
    for (int i = width - 1; i >= 0; --i) buf_[off + (width - 1 - i)] = static_cast<unsigned char>(v >> (8 * i));
  }
  unsigned code_;
  unsigned varOff_;
  // Bytes of content placed so far, which is also the offset the next content will get.
  unsigned var_ = 0;
  std::vector<unsigned char> buf_;
};

// The limit is tested on both sides: VS_PS_DATA_MAX bytes fill the output buffer exactly and pass,
// one more is refused. 60000 is a length far over the buffer that a 2-byte descriptor can still
// carry.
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
    // A mark that no case's length equals, so an early write to the length shows up when the field
    // is refused.
    out.length = 7;
    EXPECT_EQ(cu.vscuGetPSQryResp(nullptr, m.finish(), &out), c.want) << c.len;
    if (c.want == RC_OK) {
      EXPECT_EQ(out.length, c.len);
      // The last byte is checked because a copy that stopped short would still report the right
      // length.
      EXPECT_EQ(out.data[c.len - 1], 0x5A);
    } else {
      EXPECT_EQ(out.length, 7u) << "a refused field leaves the buffer as it was";
    }
  }
}

// The record is fixed in size, so a shorter one is refused just like a longer one: 100 bytes would
// leave part of the caller's structure unfilled, and one byte too many would run past its end.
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
    // A record large enough gets real option values at its front, so the oversized cases look
    // plausible and can be refused for their length alone. The shorter one stays all zero.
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
    memset(dest.guard, 0xEE, sizeof(dest.guard));
    DString verifier;
    EXPECT_EQ(cu.vscuGetGetClientInfoResp(nullptr, m.finish(), 21, &verifier, &dest.opts), c.want)
        << c.len;
    // guard is a byte array right behind opts, so its first byte is the first one an overlong copy
    // would hit.
    EXPECT_EQ(dest.guard[0], 0xEE) << c.len;
    if (c.want == RC_OK) {
      EXPECT_EQ(dest.opts.tcpPort, 1500u);
      EXPECT_STREQ(dest.opts.tcpServerAddress, "srv.example");
      EXPECT_STREQ(verifier.getAsString(), "VERIFIER");
    }
  }
}

// The reply is parsed twice into the same variables, first from a matching verb and then from a
// wrong one. The order matters: the values left by the first call are what the second must clear.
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
  // The map lies in the fixed part and has no descriptor, so it is copied straight to its offset.
  // Doing so after finish() is fine, as that wrote just the header.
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
  // The optional area receives the whole verb as it came, header included, for the length the verb
  // declares.
  EXPECT_EQ(0, memcmp(area, v, cuVerbLen(v)));

  // Another verb: the outputs from the reply before must not survive.
  VerbMaker other(VB_SignOnResp);
  EXPECT_EQ(cu.vscuGetIdentifyResp(nullptr, other.finish(), &version, &cs, nullptr, &name, &type,
                                   &ver, &rel, &lev, &sub, gotMap, area),
            RC_SESSION_FAILURE);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(cs, 0);
  EXPECT_TRUE(name.isEmpty());
  EXPECT_TRUE(type.isEmpty());
  // The four levels are unsigned, so their sum is 0 only when each of them is 0.
  EXPECT_EQ(ver + rel + lev + sub, 0);
  EXPECT_EQ(gotMap[0], 0);
}

TEST(VsProxyParsers, DeclaredLengthBelowTheFixedPartIsRefused) {
  DccVirtualServerCU cu;
  VerbMaker m(VB_PSQryResp);
  unsigned char* v = m.finish();
  v[0] = 0;
  v[1] = 3;  // below even the header
  DFccBuffer out(16);
  EXPECT_EQ(cu.vscuGetPSQryResp(nullptr, v, &out), RC_SESSION_FAILURE);
  VerbMaker r(VB_ObjectSetTOCIndex);
  unsigned char* rec = r.finish();
  // Byte 11 is the lowest byte of the 4-byte length at offset 8. The three above it are already 0
  // since the verb has no contents, so this one write turns 36 into 20.
  rec[11] = 20;  // extended length 20, fixed part runs to 36
  ObjectSetTOCIndexData d;
  EXPECT_EQ(cu.vscuGetObjectSetTOCIndex(rec, &d), RC_SESSION_FAILURE);
}

// A policy that knows one class by name.
S_bcopygroup gBcg{};
S_acopygroup gAcg{};
S_mclass gClass{};
// A plain function, because the policy object holds a function pointer; the class it returns
// therefore lives in globals the test fills in. A name other than "STANDARD" gives null, which
// stands for a class the policy lacks.
S_mclass* findClass(policyObject_t*, const char* name, psqCallType) {
  return strcmp(name, "STANDARD") == 0 ? &gClass : nullptr;
}

// The variable area starts at 70 in version 0 and at 83 from version 1 on. A reader using the
// wrong start would take the class name from 13 bytes off and find no class. The two copy groups
// carry different numbers, 31 and 41, so getting 41 proves that the archive group was taken.
TEST(VsInsertHelpers, ArchInsNormClassOfEitherLayout) {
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
    VerbMaker m(VB_ArchInsNorm, c.varOff);
    m.u8("version", c.version);
    m.text("mgmtClassName", "STANDARD");
    // 99 and -1 are values no correct answer gives, so an output left unwritten fails the checks
    // below.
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
  // An unknown class is no error: the call succeeds and reports 0 for both numbers, replacing the
  // 99s. The null argument shows that a caller may leave out the archive flag.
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
  // The info block is filled up to its limit while the three names are short, so the refusal at
  // one byte more can come from the info length alone.
  for (const Case& c : cases) {
    VerbMaker m(VB_ObjectInsNorm);
    m.u8("version", 1);
    m.u8("objType", 8);
    m.text("nodeName", "NODE1");
    m.text("fsName", "/home");
    m.text("fsType", "EXT4");
    std::vector<unsigned char> info(c.infoLen, 0x11);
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
  // A verb that exists but is not among the named record kinds gets the fallback text, not a null
  // pointer, so the result can be printed directly.
  EXPECT_STREQ(DccVirtualServerCU::GetVerbName(VB_EndTxn), "Unknown");
}

}  // namespace

// ---- Over a session: a scripted stand-in for the client end. Sent verbs are
// copied out; received verbs come from the script in order.
namespace {

// The connection the session is built over; never opened.
struct IdleConnection {
  Comm_p idleComm;
};

// The order of the bases matters: IdleConnection is built first, so idleComm already exists when
// its address goes to the DccVirtualServerSession constructor.
class ScriptedSession : private IdleConnection, public DccVirtualServerSession {
 public:
  ScriptedSession() : DccVirtualServerSession(&idleComm, 0), holder_(0) {}
  DFccBuffer* getSessionBufferObject() override { return &holder_; }
  // Each call adds a fresh zeroed buffer to pool_ and keeps it until the session is destroyed.
  // Growing a deque at its end leaves the earlier elements in place, so pointers handed out before
  // stay good.
  unsigned char* getSessionBuffer() override {
    if (noBuffer) return nullptr;
    pool_.emplace_back(0x100008, 0);
    return pool_.back().data();
  }
  void returnSessionBuffer(unsigned char* buf) override {
    // Returns are just counted; the memory stays with the session. A null is ignored, so the count
    // holds real buffers.
    if (buf) ++returned;
  }
  int sessSendVerb(unsigned char* verb) override {
    // The copy is as long as the verb's own header says and is made before the result is given, so
    // a test can look at the verb even when sendRc reports a failure.
    sent.emplace_back(verb, verb + cuVerbLen(verb));
    return sendRc;
  }
  int sessRecvVerb(unsigned char** verb) override {
    // A script that has run out acts like a lost connection, so a reader that asks for one verb
    // too many gets an error instead of waiting. *verb is then left as it was.
    if (next_ >= script_.size()) return RC_SESSION_FAILURE;
    *verb = script_[next_++].data();
    return RC_OK;
  }
  // A verb the peer will send.
  void push(unsigned char* verb) { script_.emplace_back(verb, verb + 0x100008); }
  // The current verb, as a request the session manager holds.
  unsigned char* current() {
    // An answer test calls this before each send: the holder has no buffer from the start, and a
    // new zeroed one keeps bytes of an earlier answer from showing up in the next.
    pool_.emplace_back(0x100008, 0);
    holder_.data = pool_.back().data();
    return holder_.data;
  }

  std::vector<std::vector<unsigned char>> sent;
  int sendRc = RC_OK;
  bool noBuffer = false;
  int returned = 0;

 private:
  DFccBuffer holder_;
  std::deque<std::vector<unsigned char>> pool_;
  std::vector<std::vector<unsigned char>> script_;
  // Index of the next scripted verb; verbs are kept after delivery, so the pointers given to a
  // reader remain usable.
  size_t next_ = 0;
};

// Follows a descriptor the way a receiver would: with the bytes 00 05 00 08 it returns the 8
// characters found 5 bytes into the variable area. The area's start comes from cuVarOff, so this
// suits verbs in that layout and not one built with another varOff.
std::string textOf(const std::vector<unsigned char>& v, const char* field) {
  unsigned code = cuVerbCode(v.data());
  unsigned d = cuFieldOff(code, field);
  unsigned off = (v[d] << 8) | v[d + 1];
  unsigned len = (v[d + 2] << 8) | v[d + 3];
  return std::string(reinterpret_cast<const char*>(v.data() + cuVarOff(code) + off), len);
}

}  // namespace

// The answer is checked twice: first as raw bytes, which fixes what goes over the wire, then
// through the reader. A mistake made alike in builder and reader would pass the second check but
// not the first.
TEST(VsObjectSetAnswers, IdentifyRespOfTheVirtualServer) {
  ScriptedSession s;
  DccVirtualServerCU cu;
  s.current();
  ASSERT_EQ(cu.vscuSendIdentifyResp(&s), RC_OK);
  ASSERT_EQ(s.sent.size(), 1u);
  const std::vector<unsigned char>& v = s.sent[0];
  EXPECT_EQ(cuVerbCode(v.data()), VB_IdentifyResp);
  EXPECT_EQ(v[4], 102);
  EXPECT_EQ(v[5], 21);
  EXPECT_EQ(textOf(v, "serverName"), "Virtual Server");
  EXPECT_EQ(textOf(v, "serverType"), "Virtual Platform");
  for (const char* f : {"serverVer", "serverRel", "serverLev", "serverSubLev"})
    EXPECT_EQ(cuGetU16(v.data(), cuFieldOff(VB_IdentifyResp, f)), 1u) << f;
  const unsigned char want[16] = {0xF7, 0x68, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  EXPECT_EQ(0, memcmp(v.data() + cuFieldOff(VB_IdentifyResp, "funcMap"), want, 16));

  // The proxy's own reader takes it back field for field.
  std::vector<unsigned char> copy = v;
  // sent holds the declared length alone; the copy is grown to a full verb buffer, the size a
  // received verb has in these tests.
  copy.resize(0x100008);
  uint8_t version = 0, cs = 0;
  uint16_t ver = 0, rel = 0, lev = 0, sub = 0;
  DString name, type;
  ASSERT_EQ(cu.vscuGetIdentifyResp(&s, copy.data(), &version, &cs, nullptr, &name, &type, &ver,
                                   &rel, &lev, &sub, nullptr, nullptr),
            RC_OK);
  EXPECT_EQ(version, 102);
  EXPECT_STREQ(name.getAsString(), "Virtual Server");
  // Packs the four levels into one number, 1000 + 100 + 10 + 1, so one comparison covers them all.
  EXPECT_EQ(ver * 1000 + rel * 100 + lev * 10 + sub, 1111);
}

TEST(VsObjectSetAnswers, SignOnAnswersReadBackByTheProxyReaders) {
  ScriptedSession s;
  DccVirtualServerCU cu;
  s.current();
  ASSERT_EQ(cu.vscuSendSignOnResp(&s), RC_OK);
  s.current();
  ASSERT_EQ(cu.vscuSendSignOnEnhancedResp(&s), RC_OK);
  ASSERT_EQ(s.sent.size(), 2u);
  EXPECT_EQ(cuVerbLen(s.sent[1].data()), 29u);
  for (auto& v : s.sent) {
    // push() copies a full verb buffer whatever the verb's length, so the shorter recorded answer
    // must be grown first or the copy would read past its end.
    v.resize(0x100008);
    s.push(v.data());
  }
  DString platform;
  int result = -1;
  // auth starts at 9 because the expected answer is 0; with a start of 0 a reader that skipped the
  // field would go unnoticed. evLen starts at 7 for the same reason.
  uint8_t reg = 0, comp = 0, enc = 0, arch = 0, back = 0, dis = 0, auth = 9;
  uint16_t limit = 0;
  // The readers take the verbs in the order they were pushed, so the plain sign-on answer has to
  // be read before the enhanced one.
  ASSERT_EQ(cu.vscuGetSignOnResp(&s, vsReceiveVerb, 21, &platform, &result, &reg, &comp, &enc,
                                 &arch, &back, &dis, &auth, &limit),
            RC_OK);
  EXPECT_STREQ(platform.getAsString(), "null_platform");
  EXPECT_EQ(result, 50);
  EXPECT_EQ(reg, 2);
  EXPECT_EQ(comp, 3);
  EXPECT_EQ(enc, 3);
  EXPECT_EQ(arch, 1);
  EXPECT_EQ(back, 2);
  EXPECT_EQ(dis, 2);
  EXPECT_EQ(auth, 0);
  EXPECT_EQ(limit, 40);
  unsigned timeout = 0;
  uint16_t auths = 0, evLen = 7;
  ASSERT_EQ(cu.vscuGetSignOnEnhancedResp(&s, vsReceiveVerb, 21, &result, nullptr, &evLen,
                                         &timeout, &auths, nullptr, nullptr),
            RC_OK);
  EXPECT_EQ(timeout, 60000u);
  EXPECT_EQ(auths, 0xFFFF);
  EXPECT_EQ(evLen, 0);
  EXPECT_EQ(s.returned, 2) << "received verbs go back to the session";
}

// Both replies are well-formed verbs of the wrong kind, so the refusal rests on the verb code.
// Outputs are preset to believable values, which a caller could mistake for an answer if they
// survived. Outputs the caller does not want are passed as null.
TEST(VsProxyReaders, SignOnReadersRefuseAnotherVerbAndClearOutputs) {
  ScriptedSession s;
  DccVirtualServerCU cu;
  VerbMaker a(VB_EndTxn), b(VB_EndTxn);
  s.push(a.finish());
  s.push(b.finish());
  DString platform("stale");
  int result = 77;
  uint16_t limit = 40;
  EXPECT_EQ(cu.vscuGetSignOnResp(&s, vsReceiveVerb, 21, &platform, &result, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, &limit),
            RC_SESSION_FAILURE);
  EXPECT_TRUE(platform.isEmpty());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(limit, 0);
  unsigned timeout = 60000;
  EXPECT_EQ(cu.vscuGetSignOnEnhancedResp(&s, vsReceiveVerb, 21, &result, nullptr, nullptr,
                                         &timeout, nullptr, nullptr, nullptr),
            RC_SESSION_FAILURE);
  EXPECT_EQ(timeout, 0u);
}

// A zero code votes 1 with reason 0, and any other code here votes 2. The reason has one byte, so
// 42 fits whole while 0x1FF keeps its low byte, 0xFF.
TEST(VsObjectSetAnswers, EndTxnVoteAndReason) {
  struct Case {
    int rc;
    unsigned vote, reason;
  } cases[] = {{0, 1, 0}, {42, 2, 42}, {0x1FF, 2, 0xFF}};
  for (const Case& c : cases) {
    ScriptedSession s;
    DccVirtualServerCU cu;
    s.current();
    ASSERT_EQ(cu.vscuSendEndTxnResp(&s, c.rc), RC_OK);
    const std::vector<unsigned char>& v = s.sent.at(0);
    EXPECT_EQ(cuVerbLen(v.data()), 6u);
    EXPECT_EQ(v[4], c.vote) << c.rc;
    EXPECT_EQ(v[5], c.reason) << c.rc;
  }
}

// The first case puts both fields at their limits at once. The others exceed one limit each while
// the other field fits, so each check is proven by itself.
TEST(VsObjectSetAnswers, FileSpaceAnswerRefusesFieldsThatDoNotFit) {
  struct Case {
    unsigned infoLen;
    unsigned typeLen;
    int want;
  } cases[] = {{VS_FS_INFO_MAX, VS_FS_TYPE_MAX, RC_OK},
               {VS_FS_INFO_MAX + 1, 4, RC_SESSION_FAILURE},
               {10, VS_FS_TYPE_MAX + 1, RC_SESSION_FAILURE}};
  for (const Case& c : cases) {
    ScriptedSession s;
    DccVirtualServerCU cu;
    s.current();
    DString name("/home");
    DString type(std::string(c.typeLen, 'T').c_str());
    std::vector<unsigned char> info(c.infoLen, 0x22);
    unsigned id = 3;
    EXPECT_EQ(cu.vscuSendObjectSetFsQueryResp(&s, &name, &id, &type, info.data(), c.infoLen,
                                              nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, 0),
              c.want)
        << c.infoLen << " " << c.typeLen;
    // A refusal must come before the send: the peer gets no verb at all, not one with a shortened
    // field.
    EXPECT_EQ(s.sent.size(), c.want == RC_OK ? 1u : 0u);
    if (c.want == RC_OK) {
      EXPECT_EQ(textOf(s.sent[0], "fsName"), "/home");
      EXPECT_EQ(textOf(s.sent[0], "fsInfo").size(), c.infoLen);
    }
  }
}

// One CRC verb ahead of the answer is skipped, a second is not. A volume type other than 2 counts
// as a file, and specifications shorter than 16 bytes are accepted. An empty name gives RC_ABORT,
// which differs from the session failure of a malformed answer.
TEST(VsVolumeExchange, GetVolumeInfoRespCases) {
  struct Case {
    const char* what;
    int crcs;
    unsigned volType;
    unsigned specsLen;
    const char* name;
    int want;
    unsigned char devClass;
  } cases[] = {
      {"file", 0, 1, 16, "/vol/v1", RC_OK, VS_DEV_CLASS_FILE},
      {"tape", 1, 2, 16, "TAPE01", RC_OK, VS_DEV_CLASS_TAPE},
      {"unknown type is a file", 0, 7, 8, "/vol/v2", RC_OK, VS_DEV_CLASS_FILE},
      {"two CRC verbs", 2, 1, 16, "/vol/v1", RC_SESSION_FAILURE, 0},
      {"specifications too long", 0, 1, 17, "/vol/v1", RC_SESSION_FAILURE, 0},
      {"empty name", 0, 1, 16, "", RC_ABORT, VS_DEV_CLASS_FILE},
  };
  for (const Case& c : cases) {
    ScriptedSession s;
    DccVirtualServerCU cu;
    std::vector<VerbMaker> crc(c.crcs, VerbMaker(VB_CRC));
    for (VerbMaker& m : crc) s.push(m.finish());
    VerbMaker m(VB_GetVolumeInfoResp);
    m.u8("version", 1);
    m.u8("volumeType", c.volType);
    m.text("volumeName", c.name);
    std::vector<unsigned char> specs(c.specsLen, 0x33);
    m.field("recSpecs", specs.data(), c.specsLen);
    s.push(m.finish());
    unsigned char devClass = 0;
    unsigned char devSpecs[VS_DEV_SPECS_LEN + 4];
    memset(devSpecs, 0xEE, sizeof(devSpecs));
    DString name;
    EXPECT_EQ(cu.vscuGetGetVolumeInfoResp(&s, &devClass, devSpecs, &name), c.want) << c.what;
    // With an empty name the device class is already set when RC_ABORT comes back, so a caller
    // must go by the return code and not by this output.
    EXPECT_EQ(devClass, c.devClass) << c.what;
    // The first byte behind the specifications must keep its fill, which shows that a 17-byte
    // field was not copied before its length was checked.
    EXPECT_EQ(devSpecs[VS_DEV_SPECS_LEN], 0xEE) << c.what;
    if (c.want == RC_OK) {
      EXPECT_STREQ(name.getAsString(), c.name) << c.what;
    }
  }
}

// This reader skips two CRC verbs, where the volume reader above gives up at the second. A text
// must be shorter than its area: one of exactly VS_QUERY_CONFIG_AREA bytes is already refused.
TEST(VsProxyReaders, QueryConfigTextsMustFitTheirArea) {
  struct Case {
    int crcs;
    unsigned len;
    int want;
  } cases[] = {{2, VS_QUERY_CONFIG_AREA - 1, RC_OK}, {0, VS_QUERY_CONFIG_AREA, RC_SESSION_FAILURE},
               {0, 2000, RC_SESSION_FAILURE}};
  for (const Case& c : cases) {
    ScriptedSession s;
    DccVirtualServerCU cu;
    std::vector<VerbMaker> crc(c.crcs, VerbMaker(VB_CRC));
    for (VerbMaker& m : crc) s.push(m.finish());
    VerbMaker m(VB_QueryConfigResp);
    m.text("hlAddress", std::string(c.len, 'h'));
    m.text("llAddress", "1500");
    m.text("ssName", "AGENT1");
    s.push(m.finish());
    DString hl("old"), ll, ss;
    EXPECT_EQ(cu.vscuGetQueryConfigResp(&s, 21, &hl, &ll, &ss), c.want) << c.len;
    if (c.want == RC_OK) {
      EXPECT_EQ(hl.length(), static_cast<int>(c.len));
      EXPECT_STREQ(ll.getAsString(), "1500");
      EXPECT_STREQ(ss.getAsString(), "AGENT1");
    } else {
      // Unlike the sign-on readers, a refusal here leaves the caller's text alone.
      EXPECT_STREQ(hl.getAsString(), "old");
    }
  }
}

TEST(VsProxyBuilders, SignOnEnhancedReturnsTheSendsCode) {
  // Several codes are tried so that a builder that turned every failure into one fixed code would
  // be caught. The verb is complete in each case, with the user name in upper case.
  for (int sendRc : {RC_OK, -1, RC_SESSION_FAILURE}) {
    ScriptedSession s;
    s.sendRc = sendRc;
    DccVirtualServerCU cu;
    DString os("Linux x86_64"), user("alice");
    EXPECT_EQ(cu.vscuSendSignOnEnhanced(&s, 21, 8, 1, 0, 0, &os, 1, &user, 0, 0), sendRc);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(textOf(s.sent[0], "userid"), "ALICE");
  }
  ScriptedSession s;
  // sendRc is still RC_OK here, so the failure can come from nothing but the missing buffer.
  s.noBuffer = true;
  DccVirtualServerCU cu;
  EXPECT_EQ(cu.vscuSendSignOnEnhanced(&s, 21, 8, 1, 0, 0, nullptr, 1, nullptr, 0, 0),
            RC_SESSION_FAILURE);
}

// The client's own sign-on readers take the virtual server's answers: the
// answers travel over a socketpair into a client session.
class VsClientReadsAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    ASSERT_EQ(logtest::startMessages(), 0);
    sessGlobalInit();
    opts = std::make_unique<clientOptions>(ctCLBackup, optionTable, OPT_HIGHEST_ID,
                                           optSharedOptionTable);
    commMutexInit();
    commInitGlobalFuncTable();
    // Puts the socketpair transport in slot 1 of the method table. It follows
    // commInitGlobalFuncTable, which sets the table up, and precedes sessInit, by which time the
    // session has been told to use method 1.
    ASSERT_EQ(commSetMethodEntries(1, &testsupport::sockPairEntries()), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    sess = new_SessionObject(opts.get(), 1);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint16(sess, SESS_COMM_METHOD, 1);
    ASSERT_EQ(sess->sessInit(sess), 0);
    // The client's end of the pair is put in between sessInit and sessOpen: the comm object is
    // fetched from the initialised session, and the descriptor is in place when the session opens.
    sess->sessGetCommt(sess)->sockV4 = fds[0];
    ASSERT_EQ(sess->sessOpen(sess), 0);
  }
  void TearDown() override {
    // The session goes before opts, which it was created with. fds[0] was handed to the session,
    // so only the test's own end is closed here. The checks for null and -1 matter because
    // TearDown also runs after a SetUp that stopped halfway.
    if (sess != nullptr) delete_SessionObject(sess);
    if (fds[1] >= 0) close(fds[1]);
    commSetMethodEntries(1, nullptr);
    commInitGlobalFuncTable();
    sessGlobalDestroy();
    opts.reset();
    logtest::stopMessages();
  }
  // Builds an answer with send and passes its bytes to the client end.
  template <typename Send>
  void answer(Send send) {
    // A throwaway session catches the answer, and exactly the bytes it recorded go into the
    // socket, so the client reads what a real peer would have sent.
    ScriptedSession vs;
    vs.current();
    ASSERT_EQ(send(&vs), RC_OK);
    ASSERT_EQ(vs.sent.size(), 1u);
    ASSERT_TRUE(testsupport::writeAll(fds[1], vs.sent[0].data(), vs.sent[0].size()));
  }

  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  int fds[2] = {-1, -1};
  DccVirtualServerCU cu;
};

TEST_F(VsClientReadsAnswers, IdentifyAndSignOnAnswers) {
  // The answer must be in the socket before the client's reader is called, as both run on this one
  // thread and nobody could write while the reader waits.
  answer([&](DccVirtualServerSession* s) { return cu.vscuSendIdentifyResp(s); });
  ASSERT_EQ(cuIdentifyResp(sess), RC_OK);
  EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_NAME), "Virtual Server");
  EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_TYPE), "Virtual Platform");
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_SERVER_IDENT_VERSION), 102);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_SERVER_CHARSET), 21);
  unsigned short ver = 0, rel = 0, lev = 0, sub = 0;
  sess->sessGetServerLevel(sess, &ver, &rel, &lev, &sub);
  EXPECT_EQ(ver * 1000 + rel * 100 + lev * 10 + sub, 1111);

  answer([&](DccVirtualServerSession* s) { return cu.vscuSendSignOnResp(s); });
  ASSERT_EQ(cuSignOnResp(sess), RC_OK);
  EXPECT_STREQ(sess->sessGetString(sess, SESS_SERVER_PLATFORM), "null_platform");
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT), 40);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_SRV_REGMETHOD), 2);

  answer([&](DccVirtualServerSession* s) { return cu.vscuSendSignOnEnhancedResp(s); });
  ASSERT_EQ(cuSignOnEResp(sess), RC_OK);
  EXPECT_EQ(sess->sessGetUint32(sess, SESS_COMM_TIMEOUT), 60000u);
}

// "NODE1" takes offsets 0 to 4 and "OLDAGENT" 5 to 12, so the appended name starts at 13 and the
// verb grows by its 6 bytes. The old name's bytes stay where they are, unreferenced, and no other
// descriptor has to change.
TEST(VsInsertHelpers, StorageAgentNameIsAppendedAndItsDescriptorMoved) {
  DccVirtualServerCU cu;
  VerbMaker m(VB_NoQueryRestore);
  m.text("node", "NODE1");
  m.text("stAgentName", "OLDAGENT");
  unsigned char* v = m.finish();
  const unsigned before = cuVerbLen(v);
  unsigned char lan = 0;
  DString agent("agent2");
  ASSERT_EQ(cu.vscuInsertRestInfoIntoVerb(v, 21, &lan, &agent), RC_OK);
  EXPECT_EQ(cuVerbLen(v), before + 6);
  EXPECT_EQ(v[cuFieldOff(VB_NoQueryRestore, "processLAN")], 0);
  std::vector<unsigned char> bytes(v, v + cuVerbLen(v));
  EXPECT_EQ(textOf(bytes, "stAgentName"), "AGENT2");
  EXPECT_EQ(textOf(bytes, "node"), "NODE1");
  EXPECT_STREQ(agent.getAsString(), "AGENT2") << "the caller's name is upper-cased in place";
}

TEST(VsProxyParsers, ProxyNodeOpRespFailureCodes) {
  DccVirtualServerCU cu;
  VerbMaker m(VB_ProxyNodeOpResp);
  m.u16("opRc", 3);
  uint16_t opRc = 0;
  // The 3 in the verb is translated, and the caller gets 5704 both as the result and in opRc.
  EXPECT_EQ(cu.vscuGetProxyNodeOpResp(nullptr, m.finish(), 21, &opRc), 5704);
  EXPECT_EQ(opRc, 5704);
  VerbMaker other(VB_EndTxn);
  // A wrong verb and a null one give RC_PROTOCOL_ERROR, where the other parsers tested here answer
  // a wrong verb with RC_SESSION_FAILURE.
  EXPECT_EQ(cu.vscuGetProxyNodeOpResp(nullptr, other.finish(), 21, &opRc), RC_PROTOCOL_ERROR);
  EXPECT_EQ(cu.vscuGetProxyNodeOpResp(nullptr, nullptr, 21, &opRc), RC_PROTOCOL_ERROR);
}
