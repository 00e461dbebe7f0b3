#include "api/common/apisignon.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/common/apianchor.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apifixture.h"
#include "common/enc/crypto.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

constexpr char kNode[] = "ADMSNODE";
constexpr char kNodePw[] = "nodepw12";
constexpr char kAdmin[] = "BOSS";
constexpr char kAdminPw[] = "bosspw12";
constexpr unsigned kKey = 8;  // the DES key and block

// "rvqserver --data DATA --add-admin NAME", the password on its input.
int addServerAdmin(const std::string& data, const char* name, const std::string& password) {
  int in[2];
  if (pipe(in) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    execl(RVQSERVER_PATH, RVQSERVER_PATH, "--data", data.c_str(), "--add-admin", name,
          static_cast<char*>(nullptr));
    _exit(126);
  }
  close(in[0]);
  const std::string line = password + "\n";
  ssize_t put = write(in[1], line.data(), line.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return put == static_cast<ssize_t>(line.size()) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The caller's side of the challenge exchange, as a program that
// authenticates itself carries it out: E_P(S|X) to the server, E_S(X|Y)
// back, E_S(Y) to it.
class Prover {
 public:
  explicit Prover(const std::string& password) {
    int rc = 0;
    c_ = new_Crypto(CRYPT_TYPE_DES, &rc);
    std::string pw = password;
    for (char& ch : pw) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    unsigned char key[16] = {};
    c_->utEncKey(reinterpret_cast<uint8_t*>(pw.data()), static_cast<uint32_t>(pw.size()), key);
    memcpy(p_, key, kKey);
    c_->utRandKey(s_);
    c_->utRandKey(x_);
  }
  ~Prover() { delete_Crypto(c_); }
  Prover(const Prover&) = delete;
  Prover& operator=(const Prover&) = delete;

  // The challenge into out (16 bytes); its length.
  uint32_t challenge(uint8_t* out) {
    unsigned char plain[2 * kKey];
    memcpy(plain, s_, kKey);
    memcpy(plain + kKey, x_, kKey);
    uint32_t n = 0;
    c_->cipherData(CRYPT_ENCRYPT, p_, plain, sizeof plain, out, &n);
    return n;
  }
  // The response to the server's answer into out; 0 when the answer does
  // not carry the nonce back.
  uint32_t respond(const uint8_t* answer, uint32_t len, uint8_t* out) {
    unsigned char plain[64] = {};
    uint32_t n = 0;
    if (len != 2 * kKey ||
        c_->cipherData(CRYPT_DECRYPT, s_, const_cast<uint8_t*>(answer), len, plain, &n) != 0 ||
        memcmp(plain, x_, kKey) != 0)
      return 0;
    c_->cipherData(CRYPT_ENCRYPT, s_, plain + kKey, kKey, out, &n);
    return n;
  }
  // A verifier: the password's text under the session key S.
  uint32_t verifier(const std::string& text, uint8_t* out) {
    uint32_t n = 0;
    c_->cipherData(CRYPT_ENCRYPT, s_, reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())),
                   static_cast<uint32_t>(text.size()), out, &n);
    return n;
  }

 private:
  Crypto* c_ = nullptr;
  unsigned char p_[kKey] = {};
  unsigned char s_[16] = {};
  unsigned char x_[16] = {};
};

class ApiAdminSignOn : public ::testing::Test {
 protected:
  void TearDown() override {
    if (h_ != 0) kvrTerminate(h_);
  }

  // The server with the node and the administrator, extended exchange
  // (capability 10) or not; enhanced sign-on and the verifier's sign-on
  // unless left out.
  void start(bool extended, const std::string& moreProfile = "", bool enhanced = true) {
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir_.file("srv"), kNode, kNodePw), 0);
    ASSERT_EQ(addServerAdmin(dir_.file("srv"), kAdmin, kAdminPw), 0);
    const std::string map = enhanced && extended ? testsupport::funcMapHex({6, 10, 22})
                            : enhanced           ? testsupport::funcMapHex({6, 22})
                            : extended           ? testsupport::funcMapHex({10, 22})
                                                 : testsupport::funcMapHex({22});
    dir_.write("profile", "funcmap " + map + "\n" + moreProfile);
    server_ = testsupport::startServerOnOptionPort(
        RVQSERVER_PATH, dir_, {"--address", "127.0.0.1", "--transcript", dir_.file("transcript")});
    ASSERT_GT(server_->port(), 0);
    inst_ = std::make_unique<apitest::Installation>(
        "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
        std::to_string(server_->port()) + "\n");
  }

  int signOnAsAdmin(const char* applType = "ADMTEST", uint32_t crossPlatform = 0,
                    uint32_t useUnicode = 0, const char* userName = nullptr) {
    std::string node = kNode, appl = applType, user = userName != nullptr ? userName : "";
    kvrSignOnIn_t in{};
    in.stVersion = kvrSignOnInVersion;
    in.nodeName = node.data();
    in.userName = userName != nullptr ? user.data() : nullptr;
    in.applType = appl.data();
    in.crossPlatform = crossPlatform;
    in.useUnicode = useUnicode;
    kvrSignOnOut_t out{};
    out.stVersion = kvrSignOnOutVersion;
    const int rc = kvrSignOnAsAdmin(&h_, &in, &out);
    auths_ = out.useridAuths;
    return rc;
  }

  // The first step: the challenge, the server's answer into *answer. asUser:
  // the extended form's second data, the user id's.
  int challenge(Prover& p, bool plain, std::vector<uint8_t>* answer, bool asUser = false) {
    kvrSignOnAuthExIn_t in{};
    in.stVersion = kvrSignOnAuthExInVersion;
    in.form = plain ? KVR_AUTH_FORM_PLAIN : 2;
    if (asUser)
      in.authData2Len = p.challenge(in.authData2);
    else
      in.authDataLen = p.challenge(in.authData);
    kvrSignOnAuthExOut_t out{};
    out.stVersion = kvrSignOnAuthExOutVersion;
    const int rc = kvrSignOnAuthEx(h_, &in, &out);
    EXPECT_EQ(out.rc, static_cast<uint32_t>(rc));
    if (asUser)
      answer->assign(out.answer2, out.answer2 + out.answer2Len);
    else
      answer->assign(out.answer, out.answer + out.answerLen);
    return rc;
  }

  // Both steps; the result block into *res.
  int authenticate(const std::string& password, bool plain, kvrSoAuthResultOut_t* res,
                   bool asUser = false) {
    Prover p(password);
    std::vector<uint8_t> answer;
    int rc = challenge(p, plain, &answer, asUser);
    if (rc != 0) return rc;
    kvrSoAuthResultIn_t in{};
    in.stVersion = kvrSoAuthResultInVersion;
    in.form = plain ? KVR_AUTH_FORM_PLAIN : 2;
    uint32_t& len = asUser ? in.authData2Len : in.authDataLen;
    len = p.respond(answer.data(), static_cast<uint32_t>(answer.size()),
                    asUser ? in.authData2 : in.authData);
    // A wrong password leaves an answer the prover cannot open: its
    // response is empty and fails.
    res->stVersion = kvrSoAuthResultOutVersion;
    return kvrSoAuthResult(&h_, &in, res);
  }

  DSDATA* data() { return apitest::anchorData(h_); }

  // The verbs of code the server received.
  size_t received(unsigned code) {
    size_t n = 0;
    std::istringstream in(testsupport::readFile(dir_.file("transcript")));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string conn, dir, codeText;
      f >> conn >> dir >> codeText;
      if (dir == "in" && !codeText.empty() && std::stoul(codeText, nullptr, 16) == code) ++n;
    }
    return n;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  std::unique_ptr<apitest::Installation> inst_;
  uint32_t h_ = 0;
  uint16_t auths_ = 0;
};

TEST_F(ApiAdminSignOn, ExtendedResultCompletesTheSessionWithItsFileSpaceTable) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_EQ(signOnAsAdmin(), 0);
  ASSERT_NE(h_, 0u);
  EXPECT_EQ(auths_, 2);
  ASSERT_NE(data(), nullptr);
  EXPECT_EQ(data()->state, AN_ST_IDLE);
  EXPECT_EQ(data()->fsTable, nullptr) << "no table before the authentication";
  EXPECT_EQ(received(VB_SignOnAuthEx), 0u) << "the sign-on does not authenticate";

  kvrSoAuthResultOut_t res{};
  ASSERT_EQ(authenticate(kNodePw, false, &res), 0);
  EXPECT_EQ(res.stVersion, 1);
  EXPECT_EQ(res.result1, 0) << "the node is in";
  EXPECT_EQ(res.result2, 137) << "no user id was proved";
  EXPECT_NE(res.lastAccess[0] | res.lastAccess[1], 0) << "the server's date";
  EXPECT_EQ(res.lastAccess[7], 0);
  ASSERT_NE(data(), nullptr);
  EXPECT_EQ(data()->state, AN_ST_IDLE);
  EXPECT_NE(data()->fsTable, nullptr);
  EXPECT_EQ(received(VB_SignOnAuthEx), 2u);

  // The session works as one of kvrInitEx does.
  kvrRegFSData fs{};
  fs.stVersion = 1;
  std::string name = "/admfs", type = "ADMFS";
  fs.fsName = name.data();
  fs.fsType = type.data();
  EXPECT_EQ(kvrRegisterFS(h_, &fs), 0);
}

TEST_F(ApiAdminSignOn, AUserIdProvesItselfWithTheSecondData) {
  // The administrator named as the user id proves its own password; the
  // node proves nothing.
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_EQ(signOnAsAdmin("ADMTEST", 0, 0, kAdmin), 0);
  kvrSoAuthResultOut_t res{};
  ASSERT_EQ(authenticate(kAdminPw, false, &res, true), 0);
  EXPECT_EQ(res.result1, 137);
  EXPECT_EQ(res.result2, 0);
  ASSERT_NE(data(), nullptr);
  EXPECT_NE(data()->fsTable, nullptr);
  EXPECT_EQ(kvrTerminate(h_), 0);
  // With the node's password in its place nobody is in.
  ASSERT_EQ(signOnAsAdmin("ADMTEST", 0, 0, kAdmin), 0);
  EXPECT_EQ(authenticate(kNodePw, false, &res, true), 137);
  EXPECT_EQ(res.result2, 137);
}

TEST_F(ApiAdminSignOn, ExtendedResultsKeepOrEndTheHandle) {
  // authresultex: the node's and the user's result on the wire (1 in, 2
  // failed, 3 expired, 4 locked, 24 the user's own refusal).
  struct Case {
    const char* results;
    int rc;
    uint16_t node, user;
    bool kept;
  } cases[] = {
      {"3 2", 52, 52, 137, true},    // the node's password expired
      {"2 4", 61, 137, 61, true},    // the user locked, the node not in
      {"2 2", 137, 137, 137, true},  // nobody
      {"2 24", 74, 137, 74, false},  // another refusal ends the handle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.results);
    server_.reset();
    inst_.reset();
    ASSERT_NO_FATAL_FAILURE(start(true, std::string("authresultex ") + c.results + "\n"));
    ASSERT_EQ(signOnAsAdmin(), 0);
    const uint32_t handle = h_;
    kvrSoAuthResultOut_t res{};
    EXPECT_EQ(authenticate(kNodePw, false, &res), c.rc);
    EXPECT_EQ(res.result1, c.node);
    EXPECT_EQ(res.result2, c.user);
    S_DSANCHOR* a = nullptr;
    EXPECT_EQ(anFindAnchor(handle, &a) == 0, c.kept);
    EXPECT_EQ(h_ == handle, c.kept) << "an ended handle comes back as 0";
    if (c.kept) {
      EXPECT_EQ(a->data->fsTable, nullptr);
      EXPECT_EQ(kvrTerminate(h_), 0);
    }
    h_ = 0;
  }
}

TEST_F(ApiAdminSignOn, PlainFormReturnsTheResultAndKeepsTheHandle) {
  // Neither the extended exchange nor the enhanced sign-on: the sign-on
  // goes without the enhanced verb.
  struct Case {
    const char* profile;
    int rc;
  } cases[] = {{"", 0}, {"authresult 3\n", 52}, {"authresult 4\n", 61}, {"authresult 2\n", 137}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    server_.reset();
    inst_.reset();
    ASSERT_NO_FATAL_FAILURE(start(false, c.profile, false));
    ASSERT_EQ(signOnAsAdmin(), 0);
    EXPECT_EQ(received(VB_SignOnEnhanced) + received(VB_SignOnEnhanced2), 0u);
    const uint32_t handle = h_;
    kvrSoAuthResultOut_t res{};
    EXPECT_EQ(authenticate(kNodePw, true, &res), c.rc);
    EXPECT_EQ(res.result1, 137);
    EXPECT_EQ(res.result2, c.rc);
    EXPECT_EQ(h_, handle);
    ASSERT_NE(data(), nullptr);
    EXPECT_EQ(data()->state, AN_ST_IDLE);
    EXPECT_EQ(data()->fsTable, nullptr) << "the plain form does not complete the start";
    EXPECT_EQ(kvrTerminate(h_), 0);
    h_ = 0;
  }
}

TEST_F(ApiAdminSignOn, SignOnRefusalsKeepOnlyAnExpiredPasswordsHandle) {
  struct Case {
    const char* profile;
    int rc;
    bool kept;
  } cases[] = {{"signonresult 2\n", 52, true}, {"signonresult 3\n", 53, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    server_.reset();
    inst_.reset();
    ASSERT_NO_FATAL_FAILURE(start(true, c.profile));
    EXPECT_EQ(signOnAsAdmin(), c.rc);
    EXPECT_EQ(h_ != 0, c.kept);
    if (h_ != 0) {
      EXPECT_EQ(kvrTerminate(h_), 0);
    }
    h_ = 0;
    EXPECT_FALSE(anAnyAnchor());
  }
}

TEST_F(ApiAdminSignOn, BadStartBlocksAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  EXPECT_EQ(signOnAsAdmin("SEVENTEEN-LETTERS"), RC_API_STRING_TOO_LONG);
  EXPECT_EQ(h_, 0u);
  EXPECT_FALSE(anAnyAnchor());
  EXPECT_EQ(received(VB_SignOn), 0u);
  // Cross-platform names with Unicode: refused before anything is sent.
  EXPECT_EQ(signOnAsAdmin("ADMTEST", 1, 1), RC_INVALID_PARM);
  EXPECT_EQ(received(VB_SignOn), 0u);
}

TEST_F(ApiAdminSignOn, StepCallsOnAnUnknownHandle) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  kvrSignOnAuthExIn_t ain{};
  ain.stVersion = 1;
  kvrSignOnAuthExOut_t aout{};
  aout.stVersion = 1;
  kvrSoAuthResultIn_t rin{};
  rin.stVersion = 1;
  kvrSoAuthResultOut_t rout{};
  rout.stVersion = 1;
  kvrBeginVerifierUpdateIn_t bin{};
  bin.stVersion = 1;
  kvrVerifierUpdateIn_t vin{};
  vin.stVersion = 1;
  uint16_t out = 0;
  uint32_t unknown = 4711;
  EXPECT_EQ(kvrSignOnAuthEx(unknown, &ain, &aout), RC_API_INVALID_HANDLE);
  EXPECT_EQ(kvrSoAuthResult(&unknown, &rin, &rout), RC_API_INVALID_HANDLE);
  EXPECT_EQ(kvrBeginVerifierUpdate(unknown, &bin, &out), RC_API_INVALID_HANDLE);
  EXPECT_EQ(kvrVerifierUpdate(unknown, &vin, &out), RC_API_INVALID_HANDLE);
  EXPECT_EQ(out, 0);
}

TEST_F(ApiAdminSignOn, AuthenticationDataLongerThanTheVerbTakesIsRefused) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_EQ(signOnAsAdmin(), 0);
  kvrSignOnAuthExIn_t in{};
  in.stVersion = 1;
  in.authDataLen = KVR_AUTH_DATA_MAX + 1;
  kvrSignOnAuthExOut_t out{};
  out.stVersion = 1;
  EXPECT_EQ(kvrSignOnAuthEx(h_, &in, &out), RC_INVALID_PARM);
  EXPECT_EQ(received(VB_SignOnAuthEx), 0u);
}

TEST_F(ApiAdminSignOn, BeginVerifierUpdateWithTheFlagOnlySignsOff) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_EQ(signOnAsAdmin(), 0);
  std::string admin = kAdmin;
  kvrBeginVerifierUpdateIn_t in{};
  in.stVersion = 1;
  in.newNode = admin.data();
  in.signOffOnly = 1;
  uint16_t out = 0;
  EXPECT_EQ(kvrBeginVerifierUpdate(h_, &in, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(received(VB_SignOn), 1u) << "no second sign-on";

  // The update then has no session to go on: it fails, and still says so
  // in its output.
  Prover p(kAdminPw);
  kvrVerifierUpdateIn_t vin{};
  vin.stVersion = 1;
  vin.newVerifierLen = p.verifier("newpw123", vin.newVerifier);
  out = 0;
  EXPECT_NE(kvrVerifierUpdate(h_, &vin, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(received(VB_VerUpd), 0u);
}

TEST_F(ApiAdminSignOn, VerifierUpdateChangesTheAdministratorsPassword) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  // Signs on, then again as the administrator for the update, proves the
  // password and sends the new one; optionally sends the verifiers.
  auto round = [&](const std::string& password, const std::string* newPassword) {
    EXPECT_EQ(signOnAsAdmin(), 0);
    std::string admin = kAdmin;
    kvrBeginVerifierUpdateIn_t in{};
    in.stVersion = 1;
    in.newNode = admin.data();
    uint16_t out = 0;
    EXPECT_EQ(kvrBeginVerifierUpdate(h_, &in, &out), 0);
    EXPECT_EQ(out, 1);
    Prover p(password);
    std::vector<uint8_t> answer;
    int rc = challenge(p, true, &answer);
    kvrSoAuthResultIn_t rin{};
    rin.stVersion = 1;
    rin.form = KVR_AUTH_FORM_PLAIN;
    rin.authDataLen = p.respond(answer.data(), static_cast<uint32_t>(answer.size()), rin.authData);
    kvrSoAuthResultOut_t res{};
    res.stVersion = 1;
    if (rc == 0) rc = kvrSoAuthResult(&h_, &rin, &res);
    if (rc == 0 && newPassword != nullptr) {
      kvrVerifierUpdateIn_t vin{};
      vin.stVersion = 1;
      vin.oldVerifierLen = p.verifier(password, vin.oldVerifier);
      vin.newVerifierLen = p.verifier(*newPassword, vin.newVerifier);
      out = 0;
      rc = kvrVerifierUpdate(h_, &vin, &out);
      EXPECT_EQ(out, 1);
    }
    kvrTerminate(h_);
    h_ = 0;
    return rc;
  };
  const std::string changed = "newpw123";
  EXPECT_EQ(round(kAdminPw, &changed), 0);
  EXPECT_EQ(received(VB_VerUpd), 1u);
  EXPECT_EQ(round(changed, nullptr), 0) << "the new password signs the administrator on";
  EXPECT_EQ(round(kAdminPw, nullptr), 137) << "the old one no longer does";
}

TEST_F(ApiAdminSignOn, MultithreadHandleReadsTheOptionsTheSetUpFound) {
  // The server's address and port come from the installation's options
  // files, which only the set-up located.
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_EQ(kvrSetUp(1, nullptr), 0);
  ASSERT_EQ(signOnAsAdmin(), 0);
  kvrSoAuthResultOut_t res{};
  EXPECT_EQ(authenticate(kNodePw, false, &res), 0);
  EXPECT_EQ(kvrTerminate(h_), 0);
  h_ = 0;
  EXPECT_EQ(kvrCleanUp(1), 0);
}

TEST(ApiAuthResultEx, WeighsTheTwoPartiesAsTheOneCallSignOn) {
  struct Case {
    int rc, node, user, result;
  } cases[] = {
      {0, 0, 137, 0},   {0, 137, 0, 0},   {0, 0, 0, 0},     {137, 137, 137, 137},
      {0, 52, 137, 52}, {0, 52, 0, 0},    {0, 137, 52, 52}, {0, 0, 52, 52},
      {0, 61, 0, 137},  {0, 61, 52, 137}, {0, 0, 61, 0},    {0, 137, 61, 61},
      {0, 137, 74, 74}, {0, 0, 75, 75},   {136, 0, 0, 136}, {-50, 0, 0, -50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(apiAuthResultEx(c.rc, c.node, c.user), c.result)
        << c.rc << " " << c.node << " " << c.user;
}

}  // namespace
