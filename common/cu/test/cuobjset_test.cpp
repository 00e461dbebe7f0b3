/*
 * Plays the server against the object set calls: a test queues a hand-built verb and checks what a
 * reader makes of it, or calls a query and takes apart the verb that was sent. Byte positions are
 * written out as numbers, so the tests pin the wire layout itself. Texts travel as four-byte
 * descriptors, offset then length, that point into a variable area behind the fixed part. Sent
 * verbs are fetched in the order they went out, so the verb that opens a transaction must be taken
 * before its query.
 */
#include "common/cu/cuobjset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

// An 8 in the code byte marks the long header, whose real code is the four-byte number at 4;
// otherwise that byte is the code.
unsigned codeOf(const Bytes& v) { return v[2] == 8 ? GetFour(v.data() + 4) : v[2]; }

// Follows the descriptor at byte at. Its offset counts from varOff, the start of the variable
// area, not from the start of the verb.
std::string field(const Bytes& v, unsigned varOff, unsigned at) {
  const unsigned off = GetTwo(v.data() + at), len = GetTwo(v.data() + at + 2);
  EXPECT_LE(varOff + off + len, v.size());
  // EXPECT_LE records the failure but goes on, so this return is what keeps the string from being
  // read past the end of the verb.
  if (varOff + off + len > v.size()) return {};
  return std::string(reinterpret_cast<const char*>(v.data()) + varOff + off, len);
}

// A verb being made by the test's server (short header for a code below
// 0x100): fixed part zeroed up to the variable area, texts appended.
struct ExtVerb {
  Bytes v;
  unsigned varOff;
  ExtVerb(unsigned code, unsigned varOffset) : v(varOffset, 0), varOff(varOffset) {
    v[3] = 0xA5;
    isShort = code < 0x100;
    if (isShort) {
      v[2] = static_cast<unsigned char>(code);
    } else {
      v[2] = 8;
      SetFour(v.data() + 4, code);
    }
  }
  bool isShort;
  // The offset is taken before the text is appended, so texts lie in call order: after "NODE1" at
  // offset 0 with length 5, "Linux" gets offset 5.
  ExtVerb& text(unsigned descAt, const std::string& s) {
    SetTwo(v.data() + descAt, static_cast<unsigned short>(v.size() - varOff));
    SetTwo(v.data() + descAt + 2, static_cast<unsigned short>(s.size()));
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  ExtVerb& u8(unsigned at, unsigned char b) {
    v[at] = b;
    return *this;
  }
  ExtVerb& u16(unsigned at, unsigned x) {
    SetTwo(v.data() + at, static_cast<unsigned short>(x));
    return *this;
  }
  ExtVerb& u32(unsigned at, unsigned x) {
    SetFour(v.data() + at, x);
    return *this;
  }
  // The length goes in last because text() lengthens the verb. It covers the whole verb, as two
  // bytes at 0 for the short header or four bytes at 8 for the long one.
  Bytes done() {
    if (isShort)
      SetTwo(v.data(), static_cast<unsigned short>(v.size()));
    else
      SetFour(v.data() + 8, static_cast<unsigned>(v.size()));
    return v;
  }
};

Bytes volumeQuestion(unsigned char order, unsigned char number) {
  return ExtVerb(VB_GetVolumeInfo, 35).u8(12, 1).u8(13, order).u8(14, number).done();
}

Bytes endTxn(unsigned char vote, unsigned char reason) {
  return cutest::shortVerb(VB_EndTxn, {vote, reason});
}

class ObjSetVerbTest : public cutest::CuSessionTest {
 public:
  void SetUp() override {
    CuSessionTest::SetUp();
    // A fatal failure in the base SetUp leaves only that function, so it has to be asked for
    // before going on here.
    if (HasFatalFailure()) return;
    setFuncMap({});
  }
  // Frees the list whatever the code was and clears the pointer, so a table of cases can call this
  // repeatedly without freeing a list twice.
  int readSetAnswer() {
    int rc = cuGetObjectSetQryResp(sess, &info);
    rvqFree(info.fsNameList, __FILE__, __LINE__);
    info.fsNameList = nullptr;
    return rc;
  }
  int readTocAnswer() {
    return cuGetObjectSetTOCResp(sess, fsName, hl, ll, &attr, &srv, 0);
  }
  int readFsAnswer() {
    return cuGetFSObjSetQryResp(sess, fsName, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  int readDescAnswer() {
    return cuGetObjectDescQryResp(sess, descr, nullptr, nullptr, nullptr, nullptr);
  }
  cuObjectSetInfo info{};
  char fsName[CU_OBJSET_TEXT_SIZE], hl[CU_OBJSET_HL_SIZE], ll[CU_OBJSET_LL_SIZE];
  char descr[CU_OBJSET_TEXT_SIZE];
  Attrib attr;
  ServerAttrib srv;
};

// Node and set name go out in upper case, while the description keeps its case. The empty owner
// and the star in "desc*" both become the one-byte marker 0x18.
TEST_F(ObjSetVerbTest, SetQueryUpperCasesNamesAndSendsAnyOwnerWhenEmpty) {
  nfDate lo{}, hi{};
  hi.year[1] = 0x07;
  // The last argument, 0x101, does not fit in a byte; its low byte, 1, is what arrives at 59.
  ASSERT_EQ(cuObjectSetQuery(sess, "node1", "", "weekly", 3, "desc*", &lo, &hi, nullptr, nullptr,
                             1, 0x101),
            0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_ObjectSetQuery);
  EXPECT_EQ(v[12], 2);
  EXPECT_EQ(field(v, 90, 13), "NODE1");
  EXPECT_EQ(field(v, 90, 17), "\x18");
  EXPECT_EQ(field(v, 90, 21), "WEEKLY");
  EXPECT_EQ(v[25], 3);
  EXPECT_EQ(field(v, 90, 26), "desc\x18");
  EXPECT_EQ(v[38], 0x07);  // upper bound's year
  EXPECT_EQ(v[58], 1);
  EXPECT_EQ(v[59], 1);  // low byte of the flag

  // This query has the short header, so its fields begin at 4 and not at 12. A null name also goes
  // out as the marker 0x18.
  ASSERT_EQ(cuObjectDescQry(sess, 4, "n", nullptr, nullptr, nullptr, "x"), 0);
  v = clientSent();
  ASSERT_EQ(codeOf(v), VB_ObjectDescQry);
  EXPECT_EQ(v[4], 1);
  EXPECT_EQ(field(v, 48, 5), "N");
  EXPECT_EQ(field(v, 48, 13), "\x18");
  EXPECT_EQ(v[31], 4);
  EXPECT_EQ(v[32], 0);
}

// The flag in the specification governs its own three names: with 0 "/home/u/" becomes "/HOME/U/",
// with 1 it stays. Node and set name are upper-cased in both cases, the owner "me" in neither.
TEST_F(ObjSetVerbTest, ContentsQueryUpperCasesNamesUnlessCaseSensitive) {
  struct Case {
    int caseSensitive;
    const char *fs, *hl, *ll;
  };
  const Case kCases[] = {{1, "/home", "/home/u/", "a.txt"}, {0, "/HOME", "/HOME/U/", "A.TXT"}};
  for (const Case& c : kCases) {
    fileSpec_t spec{};
    char fs[] = "/home", path[] = "/home/u/", name[] = "a.txt";
    spec.fs = fs;
    spec.hl = path;
    spec.ll = name;
    spec.bIsFSCaseSensitive = c.caseSensitive;
    ASSERT_EQ(cuObjectSetContentsQuery(sess, "setnode", nullptr, "weekly", 3, "node2", "me", 1,
                                       &spec),
              0);
    Bytes v = clientSent();
    ASSERT_EQ(codeOf(v), VB_ObjectSetContentsQuery);
    EXPECT_EQ(field(v, 79, 13), "SETNODE");
    EXPECT_EQ(field(v, 79, 21), "WEEKLY");
    EXPECT_EQ(field(v, 79, 30), "me");
    EXPECT_EQ(field(v, 79, 35), c.fs) << c.caseSensitive;
    EXPECT_EQ(field(v, 79, 39), c.hl) << c.caseSensitive;
    EXPECT_EQ(field(v, 79, 43), c.ll) << c.caseSensitive;
    EXPECT_STREQ(fs, "/home");  // the caller's names stay as they were
  }
}

TEST_F(ObjSetVerbTest, FileSpaceQueriesBeginTheirTransaction) {
  const uint8_t vol = 2;
  ASSERT_EQ(cuFSObjSetQry(sess, "node1", "/home", "weekly", &vol, 0, 0), 0);
  EXPECT_EQ(codeOf(clientSent()), VB_BeginTxn);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_FSObjectSetQry);
  EXPECT_EQ(field(v, 49, 4), "NODE1");
  EXPECT_EQ(field(v, 49, 8), "/home");
  EXPECT_EQ(field(v, 49, 12), "WEEKLY");
  EXPECT_EQ(v[16], 2);

  // With 1 as the sixth argument the set name is sent as given instead of upper-cased. The null
  // node still has its descriptor, with length 0 at byte 6.
  ASSERT_EQ(cuFSObjSetQry(sess, nullptr, nullptr, "weekly", nullptr, 1, 0), 0);
  clientSent();
  v = clientSent();
  EXPECT_EQ(field(v, 49, 12), "weekly");
  EXPECT_EQ(GetTwo(v.data() + 6), 0u);  // no node

  ASSERT_EQ(cuObjectSetforFSQuery(sess, "node1", "/home", 0), 0);
  EXPECT_EQ(codeOf(clientSent()), VB_BeginTxn);
  v = clientSent();
  ASSERT_EQ(codeOf(v), VB_ObjectSetforFSQuery);
  EXPECT_EQ(GetTwo(v.data() + 12), 1u);
  EXPECT_EQ(field(v, 38, 14), "NODE1");
  EXPECT_EQ(field(v, 38, 18), "/home");
}

// The shared reply rules, over every reader: the volume question's order
// decides the code, except in the contents query where every question reads
// as the first volume.
TEST_F(ObjSetVerbTest, ReadersTurnTheServersOtherVerbsIntoCodes) {
  using Reader = int (ObjSetVerbTest::*)();
  struct Case {
    const char* name;
    Reader read;
    Bytes verb;
    int want;
  };
  // The wrappers share one signature without arguments, which lets a single table drive readers
  // whose own parameter lists differ.
  const Reader set = &ObjSetVerbTest::readSetAnswer, toc = &ObjSetVerbTest::readTocAnswer,
               fs = &ObjSetVerbTest::readFsAnswer, desc = &ObjSetVerbTest::readDescAnswer;
  // An abort hands back its reason unchanged, hence 42 and 17. The last case is a 60-byte verb
  // whose fixed part takes 122 bytes in the next test, so the reader must refuse it rather than
  // read fields beyond its end.
  const Case kCases[] = {
      {"set order 1", set, volumeQuestion(1, 1), RC_OBJSET_VOLUME_FIRST},
      {"set order 2", set, volumeQuestion(2, 2), RC_OBJSET_VOLUME_OTHER},
      {"set order 3", set, volumeQuestion(3, 2), RC_OBJSET_VOLUME_ORDER3},
      {"fs order 2", fs, volumeQuestion(2, 2), RC_OBJSET_VOLUME_OTHER},
      {"desc order 3", desc, volumeQuestion(3, 2), RC_OBJSET_VOLUME_ORDER3},
      {"toc order 2", toc, volumeQuestion(2, 2), RC_OBJSET_VOLUME_FIRST},
      {"toc order 3", toc, volumeQuestion(3, 2), RC_OBJSET_VOLUME_FIRST},
      {"set confirm", set, cutest::shortVerb(VB_Confirm), RC_OBJSET_CONFIRM},
      {"toc confirm", toc, cutest::shortVerb(VB_Confirm), RC_OBJSET_CONFIRM},
      {"set commit", set, endTxn(1, 0), RC_FINISHED},
      {"fs commit", fs, endTxn(1, 0), RC_FINISHED},
      {"set no set", set, endTxn(2, 42), 42},
      {"toc abort", toc, endTxn(2, 17), 17},
      {"desc stray", desc, cutest::shortVerb(VB_BeginTxn), RC_SESSION_FAILURE},
      {"fs stray", fs, cutest::shortVerb(VB_BeginTxn), RC_SESSION_FAILURE},
      {"set short answer", set, ExtVerb(VB_ObjectSetInsNorm, 60).done(), RC_SESSION_FAILURE},
  };
  for (const Case& c : kCases) {
    serverSends(c.verb);
    EXPECT_EQ((this->*c.read)(), c.want) << c.name;
  }
}

TEST_F(ObjSetVerbTest, SetAnswerGivesItsFieldsAndTheFileSpaceList) {
  const std::string list(3000, 'f');  // longer than any fixed result
  serverSends(ExtVerb(VB_ObjectSetInsNorm, 122)
                  .u8(12, 2)
                  .text(13, "NODE1")
                  .text(17, "Linux")
                  .text(21, "STANDARD")
                  .text(25, "WEEKLY")
                  .u8(29, 3)
                  .u8(30, 1)
                  .text(31, list)
                  .text(35, "the set")
                  .u32(47, 30)
                  .u32(58, 1)
                  .u32(62, 2)
                  .text(66, "alice")
                  .text(78, "SRV")
                  .u8(82, 5)
                  .u8(83, 1)
                  .u32(88, 9)
                  .u8(96, 4)
                  .done());
  // Calls the reader directly, because readSetAnswer() would free the list before it could be
  // compared.
  ASSERT_EQ(cuGetObjectSetQryResp(sess, &info), 0);
  EXPECT_STREQ(info.nodeName, "NODE1");
  EXPECT_STREQ(info.platform, "Linux");
  EXPECT_STREQ(info.domainName, "STANDARD");
  EXPECT_STREQ(info.objectSetName, "WEEKLY");
  EXPECT_EQ(info.objectSetType, 3);
  EXPECT_EQ(info.tocExists, 1);
  ASSERT_NE(info.fsNameList, nullptr);
  EXPECT_EQ(std::string(info.fsNameList), list);
  EXPECT_STREQ(info.descr, "the set");
  EXPECT_STREQ(info.owner, "alice");
  EXPECT_EQ(info.retention, 30u);
  // The high half, 1 at byte 58, and the low half, 2 at byte 62, join to 0x100000002.
  EXPECT_EQ(info.objId, 0x100000002ull);
  EXPECT_STREQ(info.serverName, "SRV");
  EXPECT_EQ(info.protocol, 5);
  EXPECT_EQ(info.dataType, 1);
  EXPECT_EQ(info.baseObjId, 9u);
  EXPECT_EQ(info.baseDataType, 4);
  rvqFree(info.fsNameList, __FILE__, __LINE__);
}

// With 20 at byte 35 the reader gives back the names alone. The 77 at byte 87 must therefore not
// show up in the results, which have to compare as all zero.
TEST_F(ObjSetVerbTest, ContentsAnswersOfGroupTypeFillOnlyTheNames) {
  // Filled with 0xAB so that zeros at the end prove the reader cleared both structures instead of
  // leaving them alone.
  memset(&attr, 0xAB, sizeof attr);
  memset(&srv, 0xAB, sizeof srv);
  serverSends(ExtVerb(VB_ObjectInsNorm, 149)
                  .u8(12, 2)
                  .text(26, "/home")
                  .u8(34, '/')
                  .u8(35, 20)
                  .text(36, "/home/u/")
                  .text(40, "a.txt")
                  .u32(87, 77)
                  .done());
  ASSERT_EQ(readTocAnswer(), 0);
  EXPECT_STREQ(fsName, "/home");
  // The delimiter moves from the end of the path to the front of the name, so "/home/u/" and
  // "a.txt" come back changed.
  EXPECT_STREQ(hl, "/home/u");
  EXPECT_STREQ(ll, "/a.txt");
  const Attrib zeroAttr{};
  const ServerAttrib zeroSrv{};
  EXPECT_EQ(memcmp(&attr, &zeroAttr, sizeof attr), 0);
  EXPECT_EQ(memcmp(&srv, &zeroSrv, sizeof srv), 0);

  serverSends(ExtVerb(VB_ObjectSetTOC, 170).text(14, "NODE1").text(26, "/data").done());
  ASSERT_EQ(readTocAnswer(), 0);
  EXPECT_STREQ(fsName, "/data");
}

TEST_F(ObjSetVerbTest, FileSpaceAnswerCopiesSixteenInfoBytesAndReportsTheFullLength) {
  std::string block(40, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i + 1);
  serverSends(ExtVerb(VB_FSQryRespEnhanced, 76)
                  .text(4, "/home")
                  .u32(8, 7)
                  .text(12, "EXT4")
                  .text(16, block)
                  .u8(20, '/')
                  .u8(60, 3)
                  .done());
  // Four spare bytes let info[16] show that nothing is written past the sixteen. The length still
  // comes back as 40, so a caller must not take it for the number of bytes copied.
  unsigned char info[CU_OBJSET_FSINFO_COPY + 4];
  memset(info, 0xEE, sizeof info);
  uint16_t infoLen = 0;
  uint32_t id = 0;
  char type[CU_OBJSET_TEXT_SIZE], delim = 0;
  uint8_t rename = 0;
  ASSERT_EQ(cuGetFSObjSetQryResp(sess, fsName, &id, type, info, &infoLen, &delim, nullptr,
                                 nullptr, nullptr, nullptr, &rename),
            0);
  EXPECT_STREQ(fsName, "/home");
  EXPECT_EQ(id, 7u);
  EXPECT_STREQ(type, "EXT4");
  EXPECT_EQ(infoLen, 40);
  EXPECT_EQ(info[15], 16);
  EXPECT_EQ(info[16], 0xEE);
  EXPECT_EQ(delim, '/');
  EXPECT_EQ(rename, 0);  // without capability bit 19
}

TEST_F(ObjSetVerbTest, VolumeQuestionAndAnswer) {
  serverSends(volumeQuestion(2, 3));
  uint8_t order = 0, number = 0;
  ASSERT_EQ(cuGetVolumeInfoRequest(sess, &order, &number), 0);
  EXPECT_EQ(order, 2);
  EXPECT_EQ(number, 3);
  // The answer readers turn a commit into RC_FINISHED; this call waits for a question, so a commit
  // is a protocol failure.
  serverSends(endTxn(1, 0));
  EXPECT_EQ(cuGetVolumeInfoRequest(sess, &order, nullptr), RC_SESSION_FAILURE);

  const unsigned char specs[16] = {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 4};
  ASSERT_EQ(cuSendGetVolumeInfoResp(sess, 1, "vol001", specs, 16), 0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_GetVolumeInfoResp);
  // A fixed part of 38, specifications of 16 and a name of 6 bytes make 60.
  ASSERT_EQ(v.size(), 60u);
  EXPECT_EQ(v[12], 2);
  EXPECT_EQ(v[13], 1);
  EXPECT_EQ(GetTwo(v.data() + 14), 16u);  // the name follows the specifications
  EXPECT_EQ(field(v, 38, 14), "vol001");
  EXPECT_EQ(GetTwo(v.data() + 18), 0u);
  EXPECT_EQ(field(v, 38, 18), std::string(reinterpret_cast<const char*>(specs), 16));
}

}  // namespace
