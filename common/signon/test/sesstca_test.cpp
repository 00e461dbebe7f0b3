#include "common/signon/sesstca.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/cu/test/cusessfixture.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/pspswd.h"
#include "common/unxsvc/pstca.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

unsigned codeOf(const Bytes& v) { return v[2] == 8 ? GetFour(v.data() + 4) : v[2]; }

// Content of a VerUpd descriptor (variable area at 12).
std::string field(const Bytes& v, unsigned descOff) {
  const unsigned o = GetTwo(v.data() + descOff);
  const unsigned n = GetTwo(v.data() + descOff + 2);
  EXPECT_LE(12 + o + n, v.size());
  return std::string(reinterpret_cast<const char*>(v.data()) + 12 + o, n);
}
constexpr unsigned kOld = 4, kNew = 8;  // descriptor offsets of VerUpd

bool noChildLeft() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The session key the negotiation stand-in leaves, and what it saw.
const unsigned char kSessKey[SESS_KEY_SIZE] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
unsigned char g_authenticated = 1;
unsigned char g_typeWhileOpen = 0;

// A session of a client without privileges, whose stored password the
// stand-in agent (beside the program) uses; the test plays the server.
class SessionAgentTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "the agent must be a set-user-id program of root";
    const std::string agent = dir.file(TCA_PROGRAM_NAME);
    const std::string image = testsupport::readFile(RVQ_TEST_TCASTAND);
    ASSERT_FALSE(image.empty());
    dir.write(TCA_PROGRAM_NAME, image);
    ASSERT_EQ(chmod(agent.c_str(), 04755), 0);
    record = dir.file("record");
    dir.setEnv("RVQ_TCASTAND_RECORD", record);
    dir.setEnv("RVQ_TCASTAND_MODE", "");
    savedProgDir = dsGetSystemInfo()->progDir;
    progDir = dir.path();
    dsGetSystemInfo()->progDir = progDir.data();

    strcpy(opts->opt.NODENAME, "NODE1");
    strcpy(opts->opt.SERVERNAME, "SRV1");
    strcpy(opts->opt.PASSWORDDIR, "/pw/dir");
    strcpy(opts->opt.LANGUAGE, "en_US");
    strcpy(opts->opt.ERRORLOGNAME, "/var/log/err.log");
    strcpy(opts->ctl.dsDir, "/opt/inst");
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("NODE1"));
    sess->sessSetString(sess, SESS_SERVER_NAME, const_cast<char*>("RVQSERVER"));
    sess->sessSetUint8(sess, SESS_ENCRYPT_TYPE, 1);
    sess->sessSetUint8(sess, SESS_SERVER_CHARSET, 22);
    fi.fileName = fileName.data();
    sess->sessSetpswdFIp(sess, &fi);
    psPtrsInitTCA(sess);
  }
  void TearDown() override {
    if (!progDir.empty()) dsGetSystemInfo()->progDir = savedProgDir;
    if (sess != nullptr) sess->sessSetpswdFIp(sess, nullptr);
    CuSessionTest::TearDown();
  }

  // The stand-in's record: key -> value, one line each; empty when no agent ran.
  std::map<std::string, std::string> agentRecord() const {
    std::map<std::string, std::string> m;
    std::istringstream in(testsupport::readFile(record));
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
  }
  void forgetRecord() { unlink(record.c_str()); }

  testsupport::TempDir dir;
  std::string record, progDir, fileName = "/pw/dir/KVR.PWD";
  char* savedProgDir = nullptr;
  pswdFileInfo fi{};
};

// The agent's entries take the session's three password slots; the prompting
// getter stays. A password type the agent has nothing for starts no agent.
TEST_F(SessionAgentTest, SlotsAreTheAgentsAndOtherTypesStartNoAgent) {
  EXPECT_EQ(sess->sessPswdEncrypt, &taPswdEncrypt);
  EXPECT_EQ(sess->sessPswdDecrypt, &taPswdDecrypt);
  EXPECT_EQ(sess->PasswordExpiredGenerate, &taPswdExpGenerate);
  EXPECT_EQ(sess->GetPassword, &GetPassword);

  unsigned char in[4] = {1, 2, 3, 4}, out[TCA_KEY_ANSWER_LEN] = {};
  unsigned len = 99;
  EXPECT_EQ(sess->sessPswdEncrypt(sess, in, sizeof in, out, &len, PSWD_TYPE_TSA, nullptr), 0);
  EXPECT_EQ(sess->sessPswdDecrypt(sess, in, sizeof in, out, &len, KVR_ENC_PSWD, nullptr), 0);
  EXPECT_EQ(len, 99u) << "nothing done";
  EXPECT_EQ(testsupport::readFile(record), "");
  EXPECT_TRUE(noChildLeft());
}

// The agent is started with the session's texts: the options' server name
// (the record's, not what the server calls itself), the session's node and
// record file, and for the command-line client (type 0) an empty client-type
// text. Each request gets its own agent.
TEST_F(SessionAgentTest, RequestsCarryTheSessionsTexts) {
  unsigned char in[3] = {'a', 'b', 'c'}, out[TCA_KEY_ANSWER_LEN] = {};
  unsigned len = 0;
  ASSERT_EQ(sess->sessPswdDecrypt(sess, in, sizeof in, out, &len, KVR_SERVER_PSWD, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "`ab");
  auto rec = agentRecord();
  const std::map<std::string, std::string> want = {
      {"argv[7]", "/pw/dir/KVR.PWD"},
      {"argv[8]", "en_US"},
      {"argv[9]", "/var/log/err.log"},
      {"argv[10]", "/opt/inst"},
      {"argv[11]", "B"},
      {"argv[12]", "NODE1"},
      {"argv[13]", "SRV1"},
      {"argv[14]", "/pw/dir/KVR.PWD"},
      {"argv[15]", "/pw/dir"},
      {"argv[18]", ""},
      {"argv[21]", "1"},
      {"type", "0"},
      {"codeset", "22"},
      {"data", "616263"},
      {"verdict", "0 ok"},
  };
  for (const auto& [key, value] : want) EXPECT_EQ(rec[key], value) << key;

  forgetRecord();
  ASSERT_EQ(sess->sessPswdEncrypt(sess, in, sizeof in, out, &len, KVR_SERVER_PSWD, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "bcd");
  EXPECT_EQ(agentRecord()["argv[11]"], "A");

  forgetRecord();
  unsigned char keyItem[TCA_KEY_ITEM_LEN];
  for (unsigned i = 0; i < sizeof keyItem; ++i) keyItem[i] = static_cast<unsigned char>(0x40 + i);
  ASSERT_EQ(sess->sessPswdEncrypt(sess, nullptr, 0, out, &len, KVR_ENC_PSWD, keyItem), 0);
  EXPECT_EQ(len, TCA_KEY_ANSWER_LEN);
  EXPECT_EQ(out[0], 0x40);
  EXPECT_EQ(out[64], 0x41) << "the second slot";
  rec = agentRecord();
  EXPECT_EQ(rec["type"], "1");
  EXPECT_EQ(rec["keyitem"], "404142434445464748494a4b4c4d4e4f");
  EXPECT_TRUE(noChildLeft());
}

// A generation on a session that authenticated sends the verifiers the
// agent prepared and tells the agent to keep the new password only when the
// server took it; a server that votes abort gives its reason and the agent
// hears nothing more, so the stored password stays. A session that did not
// authenticate never starts the agent. The session type is a verifier
// update's while the session opens, and is put back.
TEST_F(SessionAgentTest, GenerationKeepsTheNewPasswordOnlyWhenTheServerTookIt) {
  sess->sessOpen = [](Sess_o*) { return 0; };
  sess->NegotiateSession = [](Sess_o* s) {
    g_typeWhileOpen = s->sessGetUint8(s, SESS_SESSION_TYPE);
    s->sessSetUint8(s, SESS_AUTHENTICATED, g_authenticated);
    s->sessSetSessKeyNew(s, const_cast<unsigned char*>(kSessKey));
    return 0;
  };
  auto xorKey = [](std::string s) {
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ kSessKey[i % 8]);
    return s;
  };
  struct Case {
    const char* what;
    unsigned char authenticated;
    const char* mail;
    int vote, reason;
    int want;
    const char* status;  // what the agent was told; null: no agent ran
  };
  const Case kCases[] = {
      {"taken, no mail program", 1, nullptr, 1, 0, 0, "C"},
      {"taken, mailed", 1, "/usr/bin/mailx -s pw root", 1, 0, 0,
       "E mail=/usr/bin/mailx -s pw root"},
      {"server votes abort", 1, "/usr/bin/mailx", 2, 41, 41, "none"},
      {"not authenticated", 0, nullptr, 1, 0, RC_NO_PASSWORD, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    forgetRecord();
    g_authenticated = c.authenticated;
    g_typeWhileOpen = 0;
    std::string mail = c.mail != nullptr ? c.mail : "";
    fi.mailProgram = c.mail != nullptr ? mail.data() : nullptr;
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, 4);
    if (c.status != nullptr)
      serverSends(cutest::shortVerb(
          VB_EndTxn, {static_cast<unsigned char>(c.vote), static_cast<unsigned char>(c.reason)}));
    EXPECT_EQ(sess->PasswordExpiredGenerate(sess), c.want);
    EXPECT_EQ(g_typeWhileOpen, 3);
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_SESSION_TYPE), 4);
    EXPECT_TRUE(noChildLeft());
    if (c.status == nullptr) {
      EXPECT_EQ(testsupport::readFile(record), "");
      EXPECT_TRUE(nothingSent());
      continue;
    }
    auto rec = agentRecord();
    EXPECT_EQ(rec["argv[11]"], "C");
    EXPECT_EQ(rec["codeset"], "22 encrypt=1 key=1122334455667788");
    EXPECT_EQ(rec["status"], c.status);
    EXPECT_EQ(codeOf(clientSent()), VB_BeginTxn);
    const Bytes v = clientSent();
    ASSERT_EQ(codeOf(v), VB_VerUpd);
    EXPECT_EQ(field(v, kOld), xorKey("OLDSECRET"));
    EXPECT_EQ(field(v, kNew), xorKey("NEWSECRET1"));
    EXPECT_EQ(codeOf(clientSent()), VB_EndTxn);
  }
  fi.mailProgram = nullptr;
}

}  // namespace
