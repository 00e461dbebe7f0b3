/*
 * Checks the verbs that set up, test and close a connection: packers against fixed byte positions,
 * unpackers against the texts and numbers put into a received verb. Several tests first give the
 * buffer or the outputs stale values, which tells a field that was written or cleared from one
 * that was left alone. Texts longer than their member or buffer have to come back cut, not
 * refused.
 */
#include "common/cu/iccuconn.h"

#include "common/cu/iccutxn.h"
#include "common/cu/test/iccufixture.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using IccuConnTest = IccuVerbTest;

TEST_F(IccuConnTest, IdentifyPlacesNamesFromByte45AndEndsWithAZeroByte) {
  struct Case {
    const char* node;
    const char* multi;
  };
  const Case kCases[] = {{"NODE1", ""}, {"NODE1", nullptr}, {"NODE1", "PROXY"}};
  for (const Case& c : kCases) {
    // A null multi-node name must give the same verb as an empty one; std::string cannot be built
    // from null.
    std::string multi = c.multi ? c.multi : "";
    // Old 0xEE bytes in the buffer ensure that the zeros found later, such as the closing byte,
    // were written by the packer.
    buf_.assign(buf_.size(), 0xEE);
    ASSERT_EQ(iccuPackIdentify(buf(), c.node, c.multi), 0);
    unsigned nodeBytes = 2 * static_cast<unsigned>(strlen(c.node));
    unsigned multiBytes = 2 * static_cast<unsigned>(multi.size());
    EXPECT_EQ(GetFour(buf() + 4), VB_diIdentify);
    // With NODE1 and PROXY this is 46 + 10 + 10 = 66: the names fill bytes 45 to 64 and the zero
    // byte is at 65.
    EXPECT_EQ(length(), 46 + nodeBytes + multiBytes) << multi;
    EXPECT_EQ(GetTwo(buf() + 12), 1);
    EXPECT_EQ(GetTwo(buf() + 14), 21);
    EXPECT_EQ(GetTwo(buf() + 18), 0);
    EXPECT_EQ(GetTwo(buf() + 20), nodeBytes);
    EXPECT_EQ(GetTwo(buf() + 22), nodeBytes) << "multi-node text follows the node name";
    EXPECT_EQ(GetTwo(buf() + 24), multiBytes);
    EXPECT_EQ(std::vector<unsigned char>(buf() + 45, buf() + 45 + nodeBytes), ucs(c.node));
    EXPECT_EQ(buf()[length() - 1], 0);
  }
}

TEST_F(IccuConnTest, SignOnAuthExWithOnlyAUserIdMessage) {
  const unsigned char msg[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(iccuPackSignOnAuthEx(buf(), nullptr, 0, msg, sizeof msg), 0);
  EXPECT_EQ(GetFour(buf() + 14), 0u) << "node descriptor";
  EXPECT_EQ(GetTwo(buf() + 18), 0);
  EXPECT_EQ(GetTwo(buf() + 20), sizeof msg);
  EXPECT_EQ(memcmp(buf() + 38, msg, sizeof msg), 0);
  EXPECT_EQ(length(), 38 + sizeof msg);

  unsigned char node[8];
  unsigned char user[3];
  // Both lengths go in as the room available and come back as the bytes stored: 0 of 8 for the
  // node, 3 of 3 for the five-byte message.
  unsigned nodeLen = sizeof node, userLen = sizeof user;
  ASSERT_EQ(iccuUnPackSignOnAuthEx(buf(), node, &nodeLen, user, &userLen), 0);
  EXPECT_EQ(nodeLen, 0u);
  EXPECT_EQ(userLen, 3u) << "a message longer than its buffer is cut to it";
  EXPECT_EQ(memcmp(user, msg, 3), 0);
}

TEST_F(IccuConnTest, ConnectionResponseGivesTheAgentPort) {
  start(VB_diRequestConnectionResp, 36);
  addText(14, 36, "1582");
  short result = -1;
  char port[ICCU_CONNDATA_SIZE] = "x";
  ASSERT_EQ(iccuUnpackConnectionResp(buf(), &result, port), 0);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(port, "1582");

  // With a non-zero result the port is not copied, even though its text is still in the verb.
  SetTwo(buf() + 18, 7);
  strcpy(port, "unchanged");
  ASSERT_EQ(iccuUnpackConnectionResp(buf(), &result, port), 0);
  EXPECT_EQ(result, 7);
  EXPECT_STREQ(port, "unchanged");

  start(VB_diPing, 30);
  // This unpacker answers a verb of another code with RC_SESSION_FAILURE, where the others tested
  // here give RC_PROTOCOL_ERROR.
  EXPECT_EQ(iccuUnpackConnectionResp(buf(), &result, port), RC_SESSION_FAILURE);
}

// A verb of another code must not leave the caller reading stale or
// uninitialised outputs as if they had come from the agent.
TEST_F(IccuConnTest, UnpackersRefuseAnotherVerbAndZeroTheirOutputs) {
  start(VB_diPing, 30);

  diIdentifyResp_t id;
  memset(&id, 0xAA, sizeof id);
  EXPECT_EQ(iccuUnpackIdentifyResp(buf(), &id), RC_PROTOCOL_ERROR);
  EXPECT_EQ(id.authentication, 0);
  EXPECT_EQ(id.resultCode, 0);
  EXPECT_STREQ(id.agentPlatformName, "");
  EXPECT_EQ(static_cast<unsigned char>(id.authNodeName[0]), 0xAA) << "left as the caller set it";

  char platform[ICCU_NAME_SIZE] = "stale";
  unsigned short result = 9, authority = 9;
  unsigned char reg = 9, comp = 9, enc = 9, arch = 9, back = 9, dis = 9;
  int uni = 9;
  EXPECT_EQ(iccuUnpackSignOnResp(buf(), platform, &result, &reg, &comp, &enc, &arch, &back, &dis,
                                 &authority, &uni),
            RC_PROTOCOL_ERROR);
  EXPECT_STREQ(platform, "");
  // Each output started at 9, so one that was not cleared makes the sum non-zero.
  EXPECT_EQ(result + reg + comp + enc + arch + back + dis + authority + uni, 0);

  nfDate d1, d2;
  memset(&d1, 0xAA, sizeof d1);
  memset(&d2, 0xAA, sizeof d2);
  unsigned char rn = 9, ru = 9;
  EXPECT_EQ(iccuUnpackAuthResultEx(buf(), &d1, &d2, &rn, &ru), RC_PROTOCOL_ERROR);
  // One member of each date is sampled; both structs were filled with 0xAA beforehand.
  EXPECT_EQ(rn + ru + d1.mon + d2.sec, 0);

  unsigned char vote = 9;
  int reason = 9;
  EXPECT_EQ(iccuUnpackEndTxn(buf(), &vote, &reason), RC_PROTOCOL_ERROR);
  EXPECT_EQ(vote, 0);
  EXPECT_EQ(reason, 0);
}

TEST_F(IccuConnTest, IdentifyResponseTextsAreCutToTheirMembers) {
  start(VB_diIdentifyResp, 189);
  addText(22, 189, std::string(300, 'S'));
  addText(26, 189, "TYPE");
  addText(38, 189, "SUN SOLARIS");
  buf()[116] = 1;
  SetTwo(buf() + 102, 21);
  diIdentifyResp_t id;
  memset(&id, 0, sizeof id);
  ASSERT_EQ(iccuUnpackIdentifyResp(buf(), &id), 0);
  EXPECT_EQ(std::string(id.serverName), std::string(ICCU_NAME_SIZE - 1, 'S'));
  EXPECT_STREQ(id.serverType, "TYPE");
  EXPECT_STREQ(id.agentPlatformName, "SUN SOLARIS");
  EXPECT_EQ(id.authentication, 1);
  EXPECT_EQ(id.serverCharSet, 21);

  // A descriptor that reaches past the verb's end is read only up to it.
  SetTwo(buf() + 40, 60000);
  // The text was the last one appended, so stopping at the verb's end yields the same string as
  // before.
  ASSERT_EQ(iccuUnpackIdentifyResp(buf(), &id), 0);
  EXPECT_STREQ(id.agentPlatformName, "SUN SOLARIS");
}

TEST_F(IccuConnTest, EmptyVerbsCarryCodeAndVersion) {
  struct Case {
    int (*pack)(void*);
    unsigned code;
    unsigned length;
    unsigned short version;
  };
  // The connection request alone carries version 0; otherwise the four are alike, 30 bytes with
  // nothing but zeros after the version.
  const Case kCases[] = {{iccuPackConnectionRequest, VB_diRequestConnection, 30, 0},
                         {iccuPackPing, VB_diPing, 30, 1},
                         {iccuPackDisconnect, VB_diDisconnect, 30, 1},
                         {iccuPackBeginTxn, VB_diBeginTxn, 30, 1}};
  for (const Case& c : kCases) {
    buf_.assign(buf_.size(), 0xEE);
    ASSERT_EQ(c.pack(buf()), 0);
    EXPECT_EQ(buf()[2], 8);
    EXPECT_EQ(buf()[3], 0xA5);
    EXPECT_EQ(GetFour(buf() + 4), c.code);
    EXPECT_EQ(length(), c.length);
    EXPECT_EQ(GetTwo(buf() + 12), c.version);
    for (unsigned i = 14; i < c.length; ++i) EXPECT_EQ(buf()[i], 0) << c.code << " byte " << i;
    EXPECT_EQ(c.pack(nullptr), RC_PROTOCOL_ERROR);
  }
}

}  // namespace
