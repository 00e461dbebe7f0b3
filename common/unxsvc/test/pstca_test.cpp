#include "common/unxsvc/pstca.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/clitype.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/pswdf.h"

namespace {

int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

// Whether this process has no child left, ended or running.
bool noChildLeft() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

std::string hexOf(const std::string& s) {
  std::string out;
  char h[4];
  for (unsigned char c : s) {
    snprintf(h, sizeof h, "%02x", c);
    out += h;
  }
  return out;
}

// The server side of a password generation, as the test wants it to answer.
struct Server {
  int rc = 0;
  int vote = 1;
  int reason = 0;
  MutexDesc* mustHold = nullptr;
  int calls = 0;
  bool heldLock = false;
  bool waitForAgentEnd = false;
  std::string oldVer, newVer;

  static int send(void* ctx, const unsigned char* o, unsigned ol, const unsigned char* n,
                  unsigned nl, int* vote, int* reason) {
    Server* s = static_cast<Server*>(ctx);
    s->calls++;
    s->oldVer.assign(reinterpret_cast<const char*>(o), ol);
    s->newVer.assign(reinterpret_cast<const char*>(n), nl);
    if (s->mustHold != nullptr) s->heldLock = pkDoIhaveMutex(s->mustHold) != 0;
    if (s->waitForAgentEnd) {
      siginfo_t si;
      // Leaves the ended agent for the client to reap.
      while (waitid(P_ALL, 0, &si, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
    }
    *vote = s->vote;
    *reason = s->reason;
    return s->rc;
  }
};

class TrustedAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the agent must be a set-user-id program of root";
    agent_ = dir_.file(TCA_PROGRAM_NAME);
    installAgent(agent_, 04755);
    record_ = dir_.file("record");
    dir_.setEnv("RVQ_TCASTAND_RECORD", record_);
    dir_.setEnv("RVQ_TCASTAND_MODE", "");
  }

  static void installAgent(const std::string& path, mode_t mode) {
    std::string image = testsupport::readFile(RVQ_TEST_TCASTAND);
    ASSERT_FALSE(image.empty());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    close(fd);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  void setMode(const char* m) { dir_.setEnv("RVQ_TCASTAND_MODE", m); }

  taAgentArgs args() const {
    return taAgentArgs{7,         ctCLAPI,   dir_.path().c_str(), "/pw/dir",
                       "srvopt",  "SERVER1", "/etc/x/KVR.PWD",    "en_US",
                       "err.log", "NODE1"};
  }

  int encrypt(const std::string& in, std::vector<unsigned char>* out, unsigned char type = 0) {
    taAgentArgs a = args();
    out->assign(TCA_ANSWER_MAX, 0);
    unsigned len = 0;
    int rc = encryptNonRootBuffer(a.cryptoType, a.cliType, a.installDir, a.pswdDir, a.serverOpt,
                                  a.serverName, a.pswdFileName, a.lang, a.errorLog, a.sessID, 21,
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<unsigned>(in.size()), out->data(), &len, type);
    out->resize(len);
    return rc;
  }

  // The stand-in's record: key -> value, one line each.
  std::map<std::string, std::string> record() const {
    std::map<std::string, std::string> m;
    std::istringstream in(testsupport::readFile(record_));
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
  }

  testsupport::TempDir dir_;
  std::string agent_;
  std::string record_;
};

TEST_F(TrustedAgent, ArgumentVectorAndBufferExchangeMatchTheAgent) {
  const std::string plain("AB\0\xff", 4);
  std::vector<unsigned char> enc;
  ASSERT_EQ(encrypt(plain, &enc), 0);
  EXPECT_EQ(enc, (std::vector<unsigned char>{'B', 'C', 0x01, 0x00}));
  auto rec = record();
  EXPECT_EQ(rec["verdict"], "0 ok");
  const std::map<std::string, std::string> want = {
      {"argv[0]", agent_},
      {"argv[1]", "0"},
      {"argv[2]", "Trusted agent\\x08call from client\\x081"},
      {"argv[7]", "/etc/x/KVR.PWD"},
      {"argv[8]", "en_US"},
      {"argv[9]", "err.log"},
      {"argv[10]", dir_.path()},
      {"argv[11]", "A"},
      {"argv[12]", "NODE1"},
      {"argv[13]", "SERVER1"},
      {"argv[14]", "/pw/dir/KVR.PWD"},
      {"argv[15]", "/pw/dir"},
      {"argv[16]", TCA_BUILDDATE},
      {"argv[17]", TCA_BUILDTIME},
      {"argv[18]", "\\x04"},
      {"argv[19]", "0"},
      {"argv[20]", "0"},
      {"argv[21]", "7"},
      {"type", "0"},
      {"codeset", "21"},
      {"data", "414200ff"},
  };
  for (const auto& [key, value] : want) EXPECT_EQ(rec[key], value) << key;
  EXPECT_EQ(rec.count("argv[22]"), 0u);

  taAgentArgs a = args();
  std::vector<unsigned char> dec(TCA_DATA_MAX);
  unsigned len = 0;
  ASSERT_EQ(decryptNonRootBuffer(a.cryptoType, a.cliType, a.installDir, a.pswdDir, a.serverOpt,
                                 a.serverName, a.pswdFileName, a.lang, a.errorLog, a.sessID, 22,
                                 enc.data(), static_cast<unsigned>(enc.size()), dec.data(), &len,
                                 KVR_SERVER_PSWD),
            0);
  dec.resize(len);
  EXPECT_EQ(std::string(dec.begin(), dec.end()), plain);
  rec = record();
  EXPECT_EQ(rec["argv[11]"], "B");
  EXPECT_EQ(rec["codeset"], "22");
  EXPECT_EQ(rec["verdict"], "0 ok");
}

TEST_F(TrustedAgent, CommandLineClientFindsTheAgentBesideItsProgram) {
  osSystemInfo_t* info = dsGetSystemInfo();
  char* saved = info->progDir;
  std::string dir = dir_.path();
  info->progDir = dir.data();
  unsigned char in[3] = {1, 2, 3}, out[TCA_DATA_MAX];
  unsigned len = 0;
  // No password directory: the agent is pointed at the default one.
  int rc = decryptNonRootBuffer(0, ctCLBackup, "/opt/inst/", "", nullptr, "S", nullptr, "", "", "N",
                                21, in, sizeof in, out, &len, KVR_SERVER_PSWD);
  info->progDir = saved;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(out[0], 0);
  auto rec = record();
  EXPECT_EQ(rec["verdict"], "0 ok");
  EXPECT_EQ(rec["argv[0]"], agent_);
  EXPECT_EQ(rec["argv[10]"], "/opt/inst/");
  EXPECT_EQ(rec["argv[14]"], "/etc/xolt/KVR.PWD");
  EXPECT_EQ(rec["argv[18]"], "");  // the character with code 0 ends the text
  EXPECT_EQ(rec["argv[7]"], "");
}

TEST_F(TrustedAgent, KeyPasswordsComeAsThreeSlots) {
  taAgentArgs a = args();
  unsigned char key[TCA_KEY_ITEM_LEN];
  for (unsigned i = 0; i < sizeof key; i++) key[i] = static_cast<unsigned char>(0x10 + i);
  std::vector<unsigned char> out(TCA_KEY_ANSWER_LEN);
  unsigned len = 0;
  ASSERT_EQ(getKeyforNonRootUser(a.cryptoType, a.cliType, a.installDir, a.pswdDir, a.serverOpt,
                                 a.serverName, a.pswdFileName, a.lang, a.errorLog, a.sessID, 21,
                                 nullptr, 0, out.data(), &len, KVR_ENC_PSWD, key),
            0);
  ASSERT_EQ(len, TCA_KEY_ANSWER_LEN);
  for (unsigned i = 0; i < TCA_KEY_ANSWER_LEN; i++)
    ASSERT_EQ(out[i], static_cast<unsigned char>(key[i % 16] + i / 64)) << i;
  auto rec = record();
  EXPECT_EQ(rec["verdict"], "0 ok");
  EXPECT_EQ(rec["argv[11]"], "A");
  EXPECT_EQ(rec["type"], "1");
  EXPECT_EQ(rec["keyitem"], "101112131415161718191a1b1c1d1e1f");
}

TEST_F(TrustedAgent, OtherPasswordTypesAndBadBuffersStartNoAgent) {
  std::vector<unsigned char> out;
  EXPECT_EQ(encrypt("abc", &out, 2), 0);
  EXPECT_EQ(encrypt("abc", &out, KVR_ENC_PSWD), 0);
  EXPECT_EQ(encrypt("", &out), RC_INVALID_PARM);
  EXPECT_EQ(encrypt(std::string(TCA_DATA_MAX + 1, 'x'), &out), RC_INVALID_PARM);
  taAgentArgs a = args();
  unsigned char key[TCA_SESS_KEY_MAX + 1] = {};
  Server server;
  EXPECT_EQ(taGeneratePswd(&a, 21, 1, key, sizeof key, "", Server::send, &server), RC_INVALID_PARM);
  EXPECT_EQ(testsupport::readFile(record_), "");
  EXPECT_EQ(server.calls, 0);
  EXPECT_TRUE(noChildLeft());
}

TEST_F(TrustedAgent, AgentThatIsNotTrustedIsRefused) {
  struct Case {
    const char* what;
    mode_t mode;  // 0: no file
    uid_t owner;
    int want;
  };
  const Case kCases[] = {
      {"missing", 0, 0, RC_TCA_NOT_FOUND},
      {"no set-user-id bit", 0755, 0, RC_TCA_NOT_TRUSTED},
      {"owned by another user", 04755, 65534, RC_TCA_NOT_TRUSTED},
      {"not executable", 04644, 0, RC_TCA_NO_ACCESS},
  };
  for (const Case& c : kCases) {
    testsupport::TempDir d;
    std::string path = d.file(TCA_PROGRAM_NAME);
    if (c.mode != 0) {
      installAgent(path, 0700);
      ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);  // after chown, which drops the bit
    }
    char out[PATH_MAX];
    EXPECT_EQ(GetProgramPath(ctCLAPI, d.path().c_str(), TCA_PROGRAM_NAME, out), c.want) << c.what;
    EXPECT_EQ(std::string(out), path) << c.what;

    testsupport::TraceCapture trace;
    int from = 7, to = 7;
    long pid = 7;
    EXPECT_EQ(
        ForkTA(0, ctCLAPI, d.path().c_str(), "", "", "", "", "", "", "", 'A', &from, &to, &pid),
        c.want)
        << c.what;
    EXPECT_EQ(from, -1);
    EXPECT_EQ(to, -1);
    EXPECT_EQ(pid, 0);
    EXPECT_TRUE(trace.logged("Unable to locate valid trusted communication agent.")) << c.what;
  }
  // A directory of that name, and no directory at all.
  testsupport::TempDir d;
  ASSERT_EQ(mkdir(d.file(TCA_PROGRAM_NAME).c_str(), 04755), 0);
  char out[PATH_MAX];
  EXPECT_EQ(GetProgramPath(ctCLAPI, d.path().c_str(), TCA_PROGRAM_NAME, out), RC_TCA_NOT_TRUSTED);
  EXPECT_EQ(GetProgramPath(ctCLAPI, nullptr, TCA_PROGRAM_NAME, out), RC_TCA_NOT_TRUSTED);

  // A directory the user may not search.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  const std::string installDir = dir_.path();
  int rc = testsupport::inChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 90;
    char p[PATH_MAX];
    return GetProgramPath(ctCLAPI, installDir.c_str(), TCA_PROGRAM_NAME, p) == RC_TCA_NO_ACCESS ? 0
                                                                                                : 1;
  });
  EXPECT_EQ(rc, 0);

  // The request passes the code on.
  std::vector<unsigned char> enc;
  ASSERT_EQ(unlink(agent_.c_str()), 0);
  EXPECT_EQ(encrypt("abc", &enc), RC_TCA_NOT_FOUND);
}

TEST_F(TrustedAgent, GenerationHandsTheVerifiersToTheServerAndTellsTheAgent) {
  MutexDesc* md = pkCreateMutex();
  ASSERT_NE(md, nullptr);
  taSetPswdFMutex(md);
  const std::string key = "\x01\x02\x03\x04\x05\x06\x07\x08";
  auto xorKey = [&](std::string s) {
    for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>(s[i] ^ key[i % key.size()]);
    return s;
  };
  struct Case {
    const char* what;
    int rc, vote, reason;
    const char* mail;
    int want;
    const char* status;
  };
  const Case kCases[] = {
      {"accepted, no mail program", 0, 1, 0, "", 0, "C"},
      {"accepted, mailed", 0, 1, 0, "/usr/bin/mail -s pw root", 0,
       "E mail=/usr/bin/mail -s pw root"},
      {"server votes abort", 0, TCA_VOTE_ABORT, 55, "/usr/bin/mail", 55, "none"},
      {"server votes abort without a reason", 0, TCA_VOTE_ABORT, 0, "", RC_SESSION_FAILURE,
       "none"},
      {"transaction fails", RC_SESSION_FAILURE, 1, 0, "", RC_SESSION_FAILURE, "none"},
  };
  for (const Case& c : kCases) {
    Server server;
    server.rc = c.rc;
    server.vote = c.vote;
    server.reason = c.reason;
    server.mustHold = md;
    taAgentArgs a = args();
    EXPECT_EQ(taGeneratePswd(&a, 22, 1, reinterpret_cast<const unsigned char*>(key.data()),
                             static_cast<unsigned>(key.size()), c.mail, Server::send, &server),
              c.want)
        << c.what;
    EXPECT_EQ(server.calls, 1) << c.what;
    EXPECT_TRUE(server.heldLock) << c.what;
    EXPECT_EQ(server.oldVer, xorKey("OLDSECRET")) << c.what;
    EXPECT_EQ(server.newVer, xorKey("NEWSECRET1")) << c.what;
    auto rec = record();
    EXPECT_EQ(rec["verdict"], "0 ok") << c.what;
    EXPECT_EQ(rec["argv[11]"], "C") << c.what;
    EXPECT_EQ(rec["codeset"], "22 encrypt=1 key=" + hexOf(key)) << c.what;
    EXPECT_EQ(rec["status"], c.status) << c.what;
    EXPECT_TRUE(noChildLeft()) << c.what;
  }
  taSetPswdFMutex(nullptr);
  pkDestroyMutex(md);
}

// The password unit's mutex, once made, is the one the exchanges hold.
TEST_F(TrustedAgent, ExchangeHoldsThePasswordFileMutex) {
  pswdFMutexInit();
  ASSERT_NE(pswdFGetMutex(), nullptr);
  Server server;
  server.mustHold = pswdFGetMutex();
  taAgentArgs a = args();
  const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(taGeneratePswd(&a, 22, 1, key, sizeof key, "", Server::send, &server), 0);
  EXPECT_EQ(server.calls, 1);
  EXPECT_TRUE(server.heldLock);
  EXPECT_FALSE(pkDoIhaveMutex(pswdFGetMutex()));
  pswdFMutexDestroy();
}

TEST_F(TrustedAgent, SecretsStayOffTheArgumentVectorAndTheTrace) {
  const unsigned char saved = TR_GENERAL, savedTrusted = TR_TRUSTED;
  TR_GENERAL = 1;
  TR_TRUSTED = 1;
  testsupport::TraceCapture trace;
  Server server;
  taAgentArgs a = args();
  const std::string key = "SESSIONKEY";
  // Not enciphered: the verifiers come back as the plain passwords.
  int rc = taGeneratePswd(&a, 21, 0, reinterpret_cast<const unsigned char*>(key.data()),
                          static_cast<unsigned>(key.size()), "", Server::send, &server);
  std::vector<unsigned char> out;
  int encRc = encrypt("PLAINPASSWORD", &out);
  TR_GENERAL = saved;
  TR_TRUSTED = savedTrusted;
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(encRc, 0);
  EXPECT_EQ(server.newVer, "NEWSECRET1");
  EXPECT_TRUE(trace.traced("Calling SpawnTask with"));
  EXPECT_TRUE(trace.traced("tcaSessID"));
  for (const char* secret :
       {"SESSIONKEY", "OLDSECRET", "NEWSECRET1", "PLAINPASSWORD", "QMBJOQBTTXPSE"}) {
    EXPECT_FALSE(trace.traced(secret)) << secret;
    EXPECT_FALSE(trace.logged(secret)) << secret;
  }
  std::string rec = testsupport::readFile(record_);
  EXPECT_EQ(rec.find("argv[19]=1"), rec.find("argv[19]="));
  for (int i = 0; i < TCA_ARGC; i++) {
    std::string tag = "argv[" + std::to_string(i) + "]=";
    size_t at = rec.find(tag);
    ASSERT_NE(at, std::string::npos) << tag;
    std::string value = rec.substr(at, rec.find('\n', at) - at);
    EXPECT_EQ(value.find("PLAINPASSWORD"), std::string::npos) << value;
  }
}

TEST_F(TrustedAgent, HostileOrShortAnswersAreRefused) {
  struct Case {
    const char* mode;
    char request;  // 'A' buffer, 'K' key passwords, 'C' generation
  };
  const Case kCases[] = {
      {"exit", 'A'},    {"empty", 'A'}, {"empty", 'K'},    {"short", 'K'},    {"exit", 'C'},
      {"halflen", 'C'}, {"short", 'C'}, {"overlong", 'C'}, {"negative", 'C'}, {"emptynew", 'C'},
  };
  const int before = openDescriptors();
  for (const Case& c : kCases) {
    setMode(c.mode);
    taAgentArgs a = args();
    std::vector<unsigned char> out(TCA_KEY_ANSWER_LEN, 0xAA);
    unsigned len = 99;
    int rc;
    Server server;
    if (c.request == 'A') {
      rc = encrypt("abc", &out);
      len = static_cast<unsigned>(out.size());
    } else if (c.request == 'K') {
      unsigned char key[TCA_KEY_ITEM_LEN] = {1};
      rc = getKeyforNonRootUser(a.cryptoType, a.cliType, a.installDir, a.pswdDir, a.serverOpt,
                                a.serverName, a.pswdFileName, a.lang, a.errorLog, a.sessID, 21,
                                nullptr, 0, out.data(), &len, KVR_ENC_PSWD, key);
      // What came of a short answer is not left looking like key passwords.
      EXPECT_EQ(out, std::vector<unsigned char>(TCA_KEY_ANSWER_LEN, 0)) << c.mode;
    } else {
      unsigned char key[4] = {9, 9, 9, 9};
      rc = taGeneratePswd(&a, 21, 1, key, sizeof key, "/bin/mail", Server::send, &server);
      len = 0;
    }
    EXPECT_EQ(rc, RC_NO_PASSWORD) << c.mode << " " << c.request;
    EXPECT_EQ(len, 0u) << c.mode << " " << c.request;
    EXPECT_EQ(server.calls, 0) << c.mode;
    if (c.request == 'C' && strcmp(c.mode, "exit") != 0) {
      EXPECT_EQ(record()["status"], "none") << c.mode;
    }
    EXPECT_TRUE(noChildLeft()) << c.mode << " " << c.request;
  }
  EXPECT_EQ(openDescriptors(), before);
}

// A padded cipher answers 64 bytes with 80: the client takes all of them.
TEST_F(TrustedAgent, PaddedAnswerOfEightyBytesIsReadWhole) {
  setMode("long");
  std::vector<unsigned char> out;
  ASSERT_EQ(encrypt(std::string(TCA_DATA_MAX, 'a'), &out), 0);
  std::vector<unsigned char> want(TCA_DATA_MAX, 'b');
  want.resize(TCA_ANSWER_MAX, 0xEE);
  EXPECT_EQ(out, want);
  EXPECT_TRUE(noChildLeft());
}

TEST_F(TrustedAgent, ExchangesLeaveNoDescriptorAndNoChild) {
  const int before = openDescriptors();
  ASSERT_GT(before, 0);
  std::vector<unsigned char> out;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(encrypt("abc", &out), 0);
    EXPECT_TRUE(noChildLeft());
  }
  Server server;
  taAgentArgs a = args();
  unsigned char key[2] = {1, 2};
  ASSERT_EQ(taGeneratePswd(&a, 21, 1, key, sizeof key, "", Server::send, &server), 0);
  EXPECT_TRUE(noChildLeft());
  EXPECT_EQ(openDescriptors(), before);
}

// An agent gone before the client's last write must not end the client with
// SIGPIPE: an application carrying the library keeps SIGPIPE's default.
TEST_F(TrustedAgent, AgentGoneBeforeTheLastWriteDoesNotEndTheClient) {
  setMode("gone");
  taAgentArgs a = args();
  int rc = testsupport::inChild([&] {
    signal(SIGPIPE, SIG_DFL);
    Server server;
    server.waitForAgentEnd = true;
    unsigned char key[2] = {1, 2};
    int r = taGeneratePswd(&a, 21, 1, key, sizeof key, "", Server::send, &server);
    return r == RC_NO_PASSWORD && server.calls == 1 && noChildLeft() ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
