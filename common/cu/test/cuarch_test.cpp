/*
 * Calls the archive senders on a test session and checks the verbs they put out byte by byte, at
 * fixed offsets written out as numbers. The fixture gives the session a node, a platform and a
 * stand-alone policy, and builds one file specification. A test then chooses what the server can
 * do, through setFuncMap or the server level, makes the call and takes the verb back with
 * clientSent. Refusals are checked by return code, in places together with nothingSent.
 */
#include "common/cu/cuarch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/pol/policy.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/testflags.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

std::string text(const Bytes& v, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()) + off, n);
}

// The value 8 in byte 2 marks the long header, whose real code is the four-byte number at offset
// 4; otherwise byte 2 is the code itself.
unsigned codeOf(const Bytes& v) { return v[2] == 8 ? GetFour(v.data() + 4) : v[2]; }

// A descriptor at offset at is a two-byte offset, counted from the start of the variable area,
// followed by a two-byte length. varOff therefore has to match the form of the verb under test.
std::string field(const Bytes& v, unsigned varOff, unsigned at) {
  const unsigned off = GetTwo(v.data() + at), len = GetTwo(v.data() + at + 2);
  EXPECT_LE(varOff + off + len, v.size());
  return text(v, varOff + off, len);
}

// Class 5 named by the test, archive copy group "ACG5", default class "STANDARD".
struct FakePolicy {
  S_acopygroup acg{};
  S_mclass mc{};
  PolicySet hdr{};
  policyObject_t pol{};
  std::string mcName = "MC5";
  FakePolicy() {
    acg.name = const_cast<char*>("ACG5");
    mc.acg = &acg;
    mc.number = 5;
    hdr.domainName = const_cast<char*>("DOM");
    hdr.defaultMCName = const_cast<char*>("STANDARD");
    // The policy's callbacks are plain function pointers and cannot capture this, so they find the
    // object through the static pointer. Only one FakePolicy can be in use at a time.
    self() = this;
    pol.psqGetPolHdr = [](policyObject_t*, psqCallType) { return &self()->hdr; };
    pol.psqGetMC_N = [](policyObject_t*, unsigned, psqCallType) {
      // The name is taken afresh on each call, so a test may change mcName after construction.
      self()->mc.name = self()->mcName.data();
      return &self()->mc;
    };
  }
  ~FakePolicy() { self() = nullptr; }
  static FakePolicy*& self() {
    static FakePolicy* p = nullptr;
    return p;
  }
};

class ArchiveVerbTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so it has to be tested here
    // before sess is used.
    if (HasFatalFailure()) return;
    setFuncMap({});
    sess->sessSetPolicy(sess, &policy.pol);
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("NODE1"));
    sess->sessSetString(sess, SESS_PLATFORM, const_cast<char*>("Linux"));
    spec = fmNewFileSpec("/home", "/home/user", "/f.txt");
    ASSERT_NE(spec, nullptr);
    spec->fsID = 7;
    spec->bIsFSCaseSensitive = 1;
  }
  void TearDown() override {
    // TearDown runs even after a SetUp that stopped early, hence the null checks. The policy is a
    // member of the fixture and is detached before the base tears the session down.
    if (spec != nullptr) fmDeleteFileSpec(spec);
    if (sess != nullptr) sess->sessSetPolicy(sess, nullptr);
    // The flag is global and would otherwise carry over into later tests.
    TEST_NORMVERB.set = 0;
    CuSessionTest::TearDown();
  }
  int insert() {
    return cuArchIns(sess, spec, 1, 5, 6, "root", "my files", nullptr, 0, 10, 1);
  }
  FakePolicy policy;
  fileSpec_t* spec = nullptr;
};

TEST_F(ArchiveVerbTest, InsertFormByCapabilities) {
  struct Case {
    std::initializer_list<unsigned> caps;
    bool noNormFlag;
    unsigned code;
    unsigned varOff;
    unsigned char version;
  };
  // Capability 33 selects the 83-byte fixed part with version 2, even with the flag set.
  // Capability 29 alone gives the 70-byte one with version 0, and the flag turns that back into
  // the old 47-byte verb.
  const Case kCases[] = {
      {{29, 33}, true, VB_ArchInsNorm, 83, 2},
      {{33}, false, VB_ArchInsNorm, 83, 2},
      {{29}, false, VB_ArchInsNorm, 70, 0},
      {{29}, true, VB_ArchIns, 47, 0},
      {{}, false, VB_ArchIns, 47, 0},
  };
  for (const Case& c : kCases) {
    setFuncMap(c.caps);
    TEST_NORMVERB.set = c.noNormFlag;
    ASSERT_EQ(insert(), 0);
    Bytes v = clientSent();
    ASSERT_EQ(codeOf(v), c.code) << c.varOff;
    if (c.code == VB_ArchInsNorm) {
      EXPECT_EQ(v[4], c.version);
      EXPECT_EQ(field(v, c.varOff, 5), "NODE1");
      EXPECT_EQ(field(v, c.varOff, 17), "/home");
      EXPECT_EQ(field(v, c.varOff, 22), "/home/user/");
      EXPECT_EQ(field(v, c.varOff, 30), "ACG5");
      EXPECT_EQ(field(v, c.varOff, 34), "MC5");
      EXPECT_EQ(field(v, c.varOff, 42), "my files");
      // The variable area starts right after the form's fixed part.
      EXPECT_EQ(GetTwo(v.data() + 5), 0u);
      // The texts follow each other without gaps or terminators: 53 bytes here, so 136 in all for
      // the 83-byte form and 123 for the 70-byte one.
      EXPECT_EQ(v.size(), c.varOff + std::string("NODE1LinuxDOM/home/home/user/f.txtACG5MC5rootmy files").size());
    } else {
      EXPECT_EQ(GetFour(v.data() + 4), 7u);
      EXPECT_EQ(field(v, 47, 29), "my files");
    }
  }
}

TEST_F(ArchiveVerbTest, DefaultClassNameWithRetentionCapability) {
  // With capability 31 the class name "default" is replaced by the policy's defaultMCName; without
  // it the word travels as it is.
  policy.mcName = "default";
  setFuncMap({29, 31});
  ASSERT_EQ(insert(), 0);
  EXPECT_EQ(field(clientSent(), 70, 34), "STANDARD");
  setFuncMap({29});
  ASSERT_EQ(insert(), 0);
  EXPECT_EQ(field(clientSent(), 70, 34), "default");
}

TEST_F(ArchiveVerbTest, LongFormCarriesTheKeyAfterTheMarker) {
  setFuncMap({29, 33});
  fmSetClientEncrKey(spec, "k1");
  ASSERT_EQ(insert(), 0);
  Bytes v = clientSent();
  EXPECT_EQ(field(v, 83, 67),
            std::string(reinterpret_cast<const char*>(CU_ENCR_KEY_MARKER), 4) + "k1");
}

TEST_F(ArchiveVerbTest, UpdateNeedsServerLevelAndEncodesTheDescription) {
  sess->sessSetServerLevel(sess, 3, 1, 2, 0);
  EXPECT_EQ(cuArchUpd(sess, 0, 1, nullptr, nullptr, 0, "a*b", 8), RC_NO_CAPABILITY);
  EXPECT_TRUE(nothingSent());
  sess->sessSetServerLevel(sess, 3, 1, 2, 1);
  // The object id is split high word first: 0x100000002 becomes 1 at offset 4 and 2 at offset 8.
  ASSERT_EQ(cuArchUpd(sess, 0, 0x100000002ull, nullptr, nullptr, 0, "a*b", 8), 0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_ArchUpd);
  EXPECT_EQ(GetFour(v.data() + 4), 1u);
  EXPECT_EQ(GetFour(v.data() + 8), 2u);
  EXPECT_EQ(GetTwo(v.data() + 12), 8u);
  // The star is sent as 0x18. The literal is split because "\x18b" would be read as one hex
  // escape.
  EXPECT_EQ(field(v, 26, 22), "a\x18" "b");
  EXPECT_EQ(GetTwo(v.data() + 16), 0u);  // no owner
}

TEST_F(ArchiveVerbTest, SignalObjectLimitsAndLayout) {
  uint64_t ids[3] = {1, 2, 3};
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  ASSERT_NE(list, nullptr);
  for (uint64_t& id : ids) list->llInsertAtBottom(list, &id);
  setFuncMap({30});
  // A group limit of 2: the slot answers it, every other attribute as before.
  static unsigned short (*original)(Sess_o*, unsigned char);
  // Kept in a static because the replacement is a captureless lambda that still has to reach the
  // old function.
  original = sess->sessGetUint16;
  sess->sessGetUint16 = [](Sess_o* s, unsigned char id) -> unsigned short {
    return id == SESS_TXN_GROUP_LIMIT ? 2 : original(s, id);
  };
  EXPECT_EQ(cuSignalObj(sess, 4, list), RC_INVALID_PARM);
  EXPECT_EQ(cuSignalObj(sess, 0, list), RC_INVALID_PARM);
  // Three ids exceed the group limit of 2; dropping the tail below makes the same call valid.
  EXPECT_EQ(cuSignalObj(sess, SIGNAL_HOLD, list), RC_INVALID_PARM);
  list->llDeleteItem(list, list->tail);
  EXPECT_TRUE(nothingSent());
  ASSERT_EQ(cuSignalObj(sess, SIGNAL_HOLD, list), 0);
  Bytes v = clientSent();
  ASSERT_EQ(v.size(), 38u + 16);
  EXPECT_EQ(codeOf(v), VB_ObjectSignal);
  EXPECT_EQ(v[13], SIGNAL_HOLD);
  // Each id takes eight bytes, high byte first. The explicit length keeps the embedded zeros.
  EXPECT_EQ(field(v, 38, 14), std::string("\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\2", 16));
  delete_LinkedList(list);

  ASSERT_EQ(cuSignalObj(sess, SIGNAL_EVENT, nullptr), 0);
  v = clientSent();
  ASSERT_EQ(v.size(), 38u);
  EXPECT_EQ(GetFour(v.data() + 14), 0u);

  setFuncMap({});
  EXPECT_EQ(cuSignalObj(sess, SIGNAL_EVENT, nullptr), RC_NO_CAPABILITY);
}

TEST_F(ArchiveVerbTest, QueriesSendTheAnyMatchOwnerForAnEmptyOne) {
  const nfDate lo{}, hi{{0x07, 0xE9}, 12, 31, 23, 59, 59};
  ASSERT_EQ(cuArchDescQry(sess, "node1", "", lo, hi, nullptr, 0), 0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_ArchDescQry);
  EXPECT_EQ(field(v, 46, 4), "NODE1");
  EXPECT_EQ(field(v, 46, 12), "\x18");
  EXPECT_EQ(text(v, 23, 7), text(Bytes(hi.year, hi.year + 2), 0, 2) + "\x0c\x1f\x17\x3b\x3b");

  // On a file system that ignores case, path and name go out in upper case, while the description
  // keeps its case and only has its wildcard encoded.
  spec->bIsFSCaseSensitive = 0;
  ASSERT_EQ(cuArchQry(sess, nullptr, spec, 1, 5, 6, "", 1, lo, hi, lo, hi, "d?"), 0);
  v = clientSent();
  ASSERT_EQ(codeOf(v), VB_ArchQry);
  EXPECT_EQ(field(v, 67, 13), "/HOME/USER/");
  EXPECT_EQ(field(v, 67, 17), "F.TXT");
  EXPECT_EQ(field(v, 67, 29), "\x18");
  EXPECT_EQ(field(v, 67, 62), "d\x19");
  EXPECT_EQ(v[33], 1);
}

TEST_F(ArchiveVerbTest, RenameNeedsGroupingCapability) {
  EXPECT_EQ(cuArchRename(sess, 0, 7, 1, 9, "/new", "/name", '/'), RC_NO_CAPABILITY);
  setFuncMap({15});
  ASSERT_EQ(cuArchRename(sess, 0, 7, 1, 9, "/new", "/name", '/'), 0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_ArchRename);
  EXPECT_EQ(GetFour(v.data() + 5), 7u);
  EXPECT_EQ(GetFour(v.data() + 14), 9u);
  // The path gains a closing delimiter and the name loses its leading one.
  EXPECT_EQ(field(v, 42, 18), "/new/");
  EXPECT_EQ(field(v, 42, 22), "name");
}

}  // namespace
