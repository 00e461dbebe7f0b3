// The stand-in server's administrators: their keys, their sign-on and the
// administrative commands' reply streams, through a client session.
#include "tools/rvqserver/srvadmin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/com/session.h"
#include "common/enc/crypto.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvserver.h"
#include "tools/rvqserver/test/srvclient.h"

namespace {

using srvtest::kIdAdmin;
using srvtest::kIdNode;
using srvtest::kNode;
using srvtest::kNodePswd;
using srvtest::kTypeClient;

constexpr const char kAdmin[] = "ADMIN1";
constexpr const char kAdminPswd[] = "AdmPw9";
constexpr unsigned char kTypeAdminConsole = 6, kTypeAdminGeneral = 7, kTypeAdminMount = 10;

class SrvAdminTest : public srvtest::ClientSessionTest {
 protected:
  // The store is a local, so it is closed when SetUp returns and before a test's start() launches
  // the server. A fatal failure here makes gtest skip the test body.
  void SetUp() override {
    srvtest::ClientSessionTest::SetUp();
    std::unique_ptr<SrvStore> store;
    std::string why;
    ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
    ASSERT_EQ(srvAddAdminKey(*store, kAdmin, kAdminPswd, 21), 0);
  }

  // The id type is an administrator's whatever the session type. When makeSession leaves no
  // session the result is -1, so a caller's check against 0 fails instead of a null session being
  // used.
  int signOnAdmin(unsigned char type, const char* password = kAdminPswd, const char* id = kAdmin) {
    makeSession(type, password, id, kIdAdmin);
    return sess != nullptr ? OpenSess(sess) : -1;
  }

  // How send() places the command: as the client does (enciphered under the
  // session key when the session authenticated), in clear, or under a key
  // that is not the session's.
  enum class Cipher { asClient, clear, wrongKey };

  // Sends AdmCmd with the command and the confirmation byte.
  int send(const std::string& command, unsigned char confirmation,
           Cipher how = Cipher::asClient) {
    unsigned char* b = sess->sessGetBufferP(sess);
    // The plain command is what goes out for Cipher::clear, and also for asClient when the session
    // did not authenticate. Enciphering overwrites these bytes in place and keeps their count, so
    // the length fields below hold in each mode.
    std::string bytes = command;
    const bool authenticated = sess->sessGetUint8(sess, SESS_AUTHENTICATED) == 1;
    // wrongKey enciphers even on a session that did not authenticate, which gives the test an
    // unreadable command where clear text is expected.
    if ((how == Cipher::asClient && authenticated) || how == Cipher::wrongKey) {
      int rc = 0;
      std::unique_ptr<Crypto> des(new_Crypto(CRYPT_TYPE_DES, &rc));
      // This fixed key stays in use for wrongKey; asClient replaces it with the session's own key.
      unsigned char key[SRV_KEY_LEN] = {1, 2, 3, 4, 5, 6, 7, 8};
      if (how == Cipher::asClient) memcpy(key, sess->sessGetSessKeyNew(sess), sizeof key);
      std::string in = command;
      uint32_t n = 0;
      des->cipherData(CRYPT_ENCRYPT, key, reinterpret_cast<uint8_t*>(in.data()),
                      static_cast<uint32_t>(command.size()), reinterpret_cast<uint8_t*>(bytes.data()),
                      &n);
    }
    // The first two bytes hold the length of the whole verb, ten bytes of header included, and
    // bytes 6 and 7 that of the command alone. For "q status" these are 18 and 8, and the command
    // starts at byte 10.
    SetTwo(b, static_cast<unsigned short>(10 + bytes.size()));
    b[2] = static_cast<unsigned char>(VB_AdmCmd);
    b[3] = 0xA5;
    SetTwo(b + 4, 0);
    SetTwo(b + 6, static_cast<unsigned short>(bytes.size()));
    b[8] = 1;
    b[9] = confirmation;
    memcpy(b + 10, bytes.data(), bytes.size());
    const int rc = sess->sessSendVerb(sess, b);
    // Zero means that both the send and the flush succeeded; after a failed send no flush is
    // tried.
    return rc != 0 ? rc : sess->sessFlushVerb(sess);
  }

  // Reads AdmCmdResp verbs until the stream's end record is in: the stream;
  // *verbs counts them, *largest the most stream bytes one carried.
  std::string receive(int* verbs = nullptr, unsigned* largest = nullptr) {
    std::string stream;
    int n = 0;
    unsigned most = 0;
    for (;;) {
      unsigned char* v = nullptr;
      // A receive error or another verb ends the loop with whatever has arrived, so the failure
      // shows up in the caller's comparison of the stream.
      if (sess->sessRecvVerb(sess, &v) != 0 || v[2] != VB_AdmCmdResp) break;
      const unsigned len = GetTwo(v) - 4u;
      // The end is looked for in the joined stream and not in the single verb, because the end
      // record may be split. At a size of 5, a lone end record arrives as 5 bytes and then 2, and
      // is recognised only after the second verb.
      stream.append(reinterpret_cast<char*>(v) + 4, len);
      ++n;
      most = std::max(most, len);
      // An end record is 7 bytes starting with 0xFF.
      if (stream.size() >= 7 && static_cast<unsigned char>(stream[stream.size() - 7]) == 0xFF)
        break;
    }
    if (verbs) *verbs = n;
    if (largest) *largest = most;
    return stream;
  }

  // The status goes high byte first: 3 becomes FF 00 03 and four zero bytes. The explicit counts
  // are needed because a plain C string would stop at the first zero.
  static std::string endRecord(unsigned status) {
    return std::string("\xFF", 1) + static_cast<char>(status >> 8) + static_cast<char>(status) +
           std::string(4, '\0');
  }
};

TEST_F(SrvAdminTest, AdministratorSignsOnWithItsOwnKeyAndAdministratorSessionTypes) {
  start("");
  struct Case {
    unsigned char type;
    const char* id;
    const char* password;
    unsigned char idType;
    int want;
  } const kCases[] = {
      {kTypeAdminGeneral, kAdmin, kAdminPswd, kIdAdmin, 0},
      {kTypeAdminConsole, kAdmin, kAdminPswd, kIdAdmin, 0},
      {kTypeAdminGeneral, kAdmin, "wrong", kIdAdmin, RC_AUTH_FAILURE},
      // A node's key makes no administrator, and an administrator's no node.
      {kTypeAdminGeneral, kNode, kNodePswd, kIdAdmin, RC_NODE_UNKNOWN},
      {kTypeClient, kAdmin, kAdminPswd, kIdNode, RC_NODE_UNKNOWN},
      // An administrator signs on only with an administrator's session type.
      {kTypeClient, kAdmin, kAdminPswd, kIdAdmin, RC_NODE_UNKNOWN},
  };
  // One server takes all six sign-ons in turn, so neither an accepted nor a refused one may keep
  // it from answering the next.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.id) + " type " + std::to_string(c.type));
    makeSession(c.type, c.password, c.id, c.idType);
    EXPECT_EQ(OpenSess(sess), c.want) << server->log();
  }
}

TEST_F(SrvAdminTest, RepliesAreCutAtTheProfileSizeAndEndWithTheStatus) {
  start("admrespsize 5\naliashalt STOPIT\n");
  ASSERT_EQ(signOnAdmin(kTypeAdminGeneral), 0) << server->log();
  // The first two rows give the same query in different case and abbreviation. An empty text is
  // found in any stream, so for commit and rollback only the status and the cutting are judged.
  struct Case {
    const char* command;
    const char* contains;
    unsigned status;
  } const kCases[] = {
      {"q status", "Server status", 0},
      {"Query Stat", "Name", 0},
      {"q opt aliashalt", "STOPIT", 0},
      {"q node", "Node Name", 0},
      {"commit", "", 0},
      {"rollback", "", 0},
      {"nosuch command", "QBV2000E", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(send(c.command, 0), 0);
    int verbs = 0;
    unsigned largest = 0;
    const std::string s = receive(&verbs, &largest);
    EXPECT_NE(s.find(c.contains), std::string::npos);
    // substr throws when its start lies past the end; starting at 0 for a short stream turns that
    // into an ordinary mismatch.
    EXPECT_EQ(s.substr(s.size() >= 7 ? s.size() - 7 : 0), endRecord(c.status));
    EXPECT_EQ(largest, 5u);
    // This is the stream's length divided by 5 and rounded up, so only the last verb may be short:
    // 7 bytes need (7 + 4) / 5 = 2 verbs.
    EXPECT_EQ(static_cast<size_t>(verbs), (s.size() + 4) / 5);
  }
}

TEST_F(SrvAdminTest, StatusIsATitledTableOfThreeColumnsOfTen) {
  start("name RVQTEST\n");
  ASSERT_EQ(signOnAdmin(kTypeAdminGeneral), 0) << server->log();
  ASSERT_EQ(send("q status", 0), 0);
  const std::string s = receive();
  // The lengths are given because the bytes contain zeros. The title part is 5 bytes plus the 13
  // characters announced by 0x000D, hence 18; the first column is 5 plus 4, hence 9, with its
  // width of ten as 0x000A.
  const std::string head = std::string("\x02\x00\x03\x00\x0DServer status", 18) +
                           std::string("\x00\x0A\x01\x00\x04Name", 9);
  EXPECT_EQ(s.substr(0, head.size()), head);
  // Six bytes, the last two holding the text's length of 7, precede the seven characters of the
  // name set in the profile. It is searched for because the other column headings come first.
  const std::string firstItem = std::string("\x01\x00\x00\x00\x00\x07RVQTEST", 13);
  EXPECT_NE(s.find(firstItem), std::string::npos);
}

// A session that authenticated carries its commands enciphered under the
// session key; one that did not carries them in clear. A command the server
// cannot read is an unknown one, never taken for another.
TEST_F(SrvAdminTest, CommandsAreReadUnderTheSessionKeyWhenTheSessionAuthenticated) {
  // Without authentication asClient sends clear text and must succeed, while wrongKey still
  // enciphers and must end in status 3.
  struct Case {
    const char* profile;
    Cipher how;
    unsigned status;
  } const kCases[] = {
      {"", Cipher::asClient, 0},
      {"", Cipher::clear, 3},
      {"", Cipher::wrongKey, 3},
      {"authentication 0\n", Cipher::asClient, 0},
      {"authentication 0\n", Cipher::wrongKey, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.profile) + " how " + std::to_string(static_cast<int>(c.how)));
    start(c.profile);
    ASSERT_EQ(signOnAdmin(kTypeAdminGeneral), 0) << server->log();
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_AUTHENTICATED), c.profile[0] == '\0' ? 1 : 0);
    ASSERT_EQ(send("q status", 0, c.how), 0);
    const std::string s = receive();
    EXPECT_EQ(s.substr(s.size() >= 7 ? s.size() - 7 : 0), endRecord(c.status));
    // The two sides must agree in both directions: the title is there on status 0 and absent from
    // a refused command's reply.
    EXPECT_EQ(s.find("Server status") != std::string::npos, c.status == 0);
  }
}

TEST_F(SrvAdminTest, HaltAsksForConfirmationThenStopsTheServer) {
  start("");
  ASSERT_EQ(signOnAdmin(kTypeAdminGeneral), 0) << server->log();
  // With a confirmation byte of 1 the command is only answered with status 1. The same command
  // with 0 is carried out, and its case does not matter.
  ASSERT_EQ(send("halt", 1), 0);
  const std::string asked = receive();
  EXPECT_EQ(asked.substr(asked.size() - 7), endRecord(1));
  ASSERT_EQ(send("HALT", 0), 0);
  // Stopping takes time, so the test tries to connect up to 100 times with a pause of 100 ms,
  // about ten seconds in all. Each connection that still succeeds is closed again.
  bool down = false;
  for (int i = 0; i < 100 && !down; ++i) {
    const int fd = server->connectClient();
    down = fd < 0;
    if (fd >= 0) close(fd);
    if (!down) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(down) << server->log();
  EXPECT_EQ(server->terminate(), 0);
  EXPECT_NE(server->log().find("halted by administrator ADMIN1"), std::string::npos);
}

TEST_F(SrvAdminTest, ConsoleAndMountSessionsAreSentTheirLines) {
  start("consoleline first line\nconsoleline second\nmountline mount one\n");
  // The literals are split after the length byte because a hex escape takes in every hex digit
  // that follows: the f of "first" would become part of \x0B. Each line costs 3 bytes plus its
  // text and newline, so 3 + 11 + 3 + 7 = 24.
  struct Case {
    unsigned char type;
    std::string want;
  } const kCases[] = {
      {kTypeAdminConsole, std::string("\x04\x00\x0B" "first line\n" "\x04\x00\x07" "second\n", 24)},
      {kTypeAdminMount, std::string("\x04\x00\x0A" "mount one\n", 13)},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(signOnAdmin(c.type), 0) << server->log();
    // No command is sent first: the lines follow from the sign-on alone. Comparing the whole
    // stream also proves that a mount session gets no console lines.
    EXPECT_EQ(receive(), c.want + endRecord(0));
  }
}

TEST_F(SrvAdminTest, TestReplyStreamsTheFileAsWritten) {
  start("admrespsize 3\n");
  // The file carries its own end record, which is what lets receive() stop. At a size of 3 these
  // 13 bytes need five verbs, and the end record is spread over three of them.
  const std::string reply = std::string("\x01\x00\x03" "A~B", 6) + endRecord(0);
  const std::string file = dir.write("reply.bin", reply);
  ASSERT_EQ(signOnAdmin(kTypeAdminGeneral), 0) << server->log();
  ASSERT_EQ(send("rvqtest reply " + file, 0), 0);
  EXPECT_EQ(receive(), reply);
}

TEST(SrvAdmin, AddAdminReadsThePasswordFromItsInputAndKeepsItApart) {
  testsupport::TempDir dir;
  FILE* f = fopen(dir.write("in", "admpw\n").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(srvAddAdminFromStream(dir.file("srv"), "boss", "", f, nullptr), 0);
  fclose(f);
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), RC_OK) << why;
  unsigned char key[SRV_KEY_LEN];
  // The name was given in lower case and is found in upper case. The node lookup for the same name
  // must fail, as the two kinds of key are kept apart.
  EXPECT_TRUE(srvAdminKey(*store, "BOSS", key));
  EXPECT_FALSE(srvNodeKey(*store, "BOSS", key));
}

TEST(SrvAdmin, AddAdminIsARunOfItsOwn) {
  struct Case {
    std::vector<std::string> args;
    int rc;
  } const kCases[] = {
      {{"--data", "d", "--add-admin", "BOSS"}, RC_OK},
      {{"--data", "d", "--add-admin", "BOSS", "--add-node", "N"}, RC_INVALID_PARM},
      {{"--add-admin", "BOSS"}, RC_INVALID_PARM},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"rvqserver"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // parser has returned.
    for (std::string& a : args) argv.push_back(a.data());
    SrvOptions o;
    std::string why;
    EXPECT_EQ(srvParseArgs(static_cast<int>(argv.size()), argv.data(), &o, &why), c.rc) << why;
    if (c.rc == RC_OK) EXPECT_EQ(o.addAdmin, "BOSS");
  }
}

}  // namespace
