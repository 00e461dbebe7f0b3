#include "common/unxsvc/pspswd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "common/enc/crypto.h"
#include "common/startup/dscommon.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;

const char kHeaderText[] = "Password file of the backup-archive client: do not edit.";

// A record built from the layout table, for the file images the tests expect.
std::string record(unsigned char type, unsigned char version, const std::string& f1,
                   const std::string& f2, const std::string& f3, const std::string& f4,
                   const std::string& f5) {
  unsigned char h[23] = {type, 0xEF, version};
  const std::string* f[5] = {&f1, &f2, &f3, &f4, &f5};
  for (int i = 0; i < 5; ++i) SetFour(h + 3 + 4 * i, static_cast<unsigned>(f[i]->size()));
  std::string out(reinterpret_cast<char*>(h), sizeof h);
  for (const std::string* s : f) out += *s;
  return out;
}

std::string header() {
  std::string h(kHeaderText);
  h.resize(71, '\0');
  return h;
}

std::string des(unsigned char dir, const unsigned char* key, const std::string& in) {
  int rc = 0;
  Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
  std::string out(in.size(), '\0');
  uint32_t len = 0;
  c->cipherData(dir, const_cast<unsigned char*>(key),
                reinterpret_cast<unsigned char*>(const_cast<char*>(in.data())),
                static_cast<uint32_t>(in.size()), reinterpret_cast<unsigned char*>(&out[0]), &len);
  delete_Crypto(c);
  return out;
}

std::string keyOf(const char* text) {
  unsigned char k[PSWD_KEY_SIZE];
  EXPECT_EQ(psCreateCryptoKey(k, text), 1) << text;
  return std::string(reinterpret_cast<char*>(k), sizeof k);
}

std::string v1Key() {
  unsigned char k[PSWD_KEY_SIZE];
  EXPECT_EQ(psGetCryptoKeyV1(k), 1);
  return std::string(reinterpret_cast<char*>(k), sizeof k);
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

class PswdFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    dsInstallPswdServices();
    path = dir.file("KVR.PWD");
    fi.fileName = &path[0];
  }
  void TearDown() override { logtest::stopMessages(); }

  int write0(const char* server, const char* node, const char* pw) {
    return psWritePswdFile(PSWD_TYPE_SERVER, nullptr, pw, node, server, &fi, path.c_str());
  }
  int write1(const char* server, const char* node, const char* keyPw) {
    return psWritePswdFile(PSWD_TYPE_ENCRYPT, keyPw, nullptr, node, server, &fi, path.c_str());
  }
  std::string read0(const char* server, const char* node, int* rc) {
    char out[PSWD_PSWD_OUT_SIZE];
    memset(out, 'x', sizeof out);
    *rc = psReadPswdFile(PSWD_TYPE_SERVER, nullptr, out, node, server, &fi, path.c_str(), 0);
    return out;
  }
  // The three slots of a type 1 read.
  std::vector<std::string> read1(const char* server, const char* node, int convert, int* rc) {
    unsigned char out[PSWD_KEY_OUT_SIZE];
    memset(out, 'x', sizeof out);
    *rc = psReadPswdFile(PSWD_TYPE_ENCRYPT, out, nullptr, node, server, &fi, path.c_str(), convert);
    std::vector<std::string> slots;
    for (int i = 0; i < 3; ++i) slots.emplace_back(reinterpret_cast<char*>(out + 64 * i));
    return slots;
  }

  TempDir dir;
  std::string path;
  pswdFileInfo fi{};
};

TEST(PswdFileOption, PathFromTheDirectoryOption) {
  struct Case {
    const char* dir;
    const char* want;
  };
  const Case kCases[] = {
      {nullptr, "/etc/xolt/KVR.PWD"},
      {"", "/etc/xolt/KVR.PWD"},
      {"/var/pw", "/var/pw/KVR.PWD"},
      {"/var/pw/", "/var/pw/KVR.PWD"},
  };
  for (const Case& c : kCases) {
    char out[64];
    EXPECT_EQ(psSetPswdFileOption(out, sizeof out, c.dir, "ignored"), 0);
    EXPECT_STREQ(out, c.want) << (c.dir ? c.dir : "(null)");
  }
  char small[10];
  EXPECT_EQ(psSetPswdFileOption(small, sizeof small, "/var/pw", nullptr), RC_FILE_NAME_TOO_LONG);
  EXPECT_STREQ(small, "");
}

// Short texts give a running value under 10^7, printed with leading blanks:
// the system's crypt refuses such a salt, and the key must still be made.
TEST(PswdFileKey, MadeForEveryTextAndStable) {
  const char* kTexts[] = {"A", "", "NODE1", "a-much-longer-node-name.example.com"};
  for (const char* t : kTexts) {
    std::string k = keyOf(t);
    EXPECT_EQ(k, keyOf(t)) << t;
    EXPECT_NE(k, std::string(16, '\0')) << t;
    if (t[0] != '\0') EXPECT_NE(k.substr(0, 8), k.substr(8)) << t;
    for (char ch : k)
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '/');
  }
  EXPECT_NE(keyOf("NODE1"), keyOf("NODE2"));
}

TEST_F(PswdFile, NewFileMatchesTheLayoutByteForByte) {
  mode_t old = umask(0);
  int rc = write0("SRV1", "NODE1", "secret1");
  umask(old);
  ASSERT_EQ(rc, 0);
  std::string key = keyOf("NODE1");
  std::string f = readFile(path);
  ASSERT_EQ(f.size(), 71u + 23 + 4 + 4 + 5 + 5 + 7);
  EXPECT_EQ(f.substr(0, 71), header());
  std::string encNode = f.substr(71 + 23 + 4 + 4 + 5, 5);
  std::string encPw = f.substr(71 + 23 + 4 + 4 + 5 + 5, 7);
  EXPECT_EQ(f.substr(71), record(0, 3, "NULL", "SRV1", "NODE1", encNode, encPw));
  EXPECT_EQ(des(0, bytes(key), encNode), "NODE1");
  EXPECT_EQ(des(0, bytes(key), encPw), "secret1");
  EXPECT_NE(encPw, "secret1");

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(fi.keyReady, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fi.currentKey), 16), key);
}

TEST_F(PswdFile, RecordsAreFoundReplacedAndDeleted) {
  ASSERT_EQ(write0("SRV1", "NODE1", "first"), 0);
  ASSERT_EQ(write0("SRV2", "NODE1", "other"), 0);
  ASSERT_EQ(write0("SRV1", "NODE1", "second"), 0);

  struct Case {
    const char* server;
    const char* node;
    int rc;
    const char* pw;
  };
  const Case kCases[] = {
      {"SRV1", "NODE1", 0, "second"},
      {"SRV2", "NODE1", 0, "other"},
      {"SRV3", "NODE1", RC_NO_PASSWORD, ""},
      {"srv1", "NODE1", RC_NO_PASSWORD, ""},
  };
  for (const Case& c : kCases) {
    int rc = -1;
    EXPECT_EQ(read0(c.server, c.node, &rc), c.pw) << c.server;
    EXPECT_EQ(rc, c.rc) << c.server;
  }
  // The other server's record keeps its place in front; one record per server.
  std::string f = readFile(path);
  ASSERT_EQ(f.size(), 71u + 2 * (23 + 4 + 4 + 5 + 5) + 5 + 6);
  EXPECT_EQ(f.substr(71 + 23 + 4, 4), "SRV2");
  EXPECT_EQ(f.substr(71 + 23 + 4 + 4 + 5 + 5 + 5 + 23 + 4, 4), "SRV1");

  psDeletePasswordRecord(PSWD_TYPE_SERVER, "NODE1", "SRV2", path.c_str());
  int rc = -1;
  EXPECT_EQ(read0("SRV2", "NODE1", &rc), "");
  EXPECT_EQ(rc, RC_NO_PASSWORD);
  EXPECT_EQ(read0("SRV1", "NODE1", &rc), "second");
  psDeletePasswordRecord(PSWD_TYPE_SERVER, "NODE1", "SRV1", path.c_str());
  EXPECT_EQ(readFile(path), header());
  psDeletePasswordRecord(PSWD_TYPE_SERVER, "NODE1", "SRV1", path.c_str());
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "a file without records is removed";
}

TEST_F(PswdFile, NoFileOrNoContextGivesNoPassword) {
  int rc = -1;
  EXPECT_EQ(read0("SRV1", "NODE1", &rc), "");
  EXPECT_EQ(rc, RC_NO_PASSWORD);
  char out[PSWD_PSWD_OUT_SIZE] = "x";
  EXPECT_EQ(psReadPswdFile(0, nullptr, out, "N", "S", nullptr, path.c_str(), 0), RC_NO_PASSWORD);
  EXPECT_EQ(psWritePswdFile(0, nullptr, "p", "N", "S", nullptr, path.c_str()), -1);
}

TEST_F(PswdFile, AnotherNodesKeyIsRefused) {
  ASSERT_EQ(write0("SRV1", "NODE1", "secret1"), 0);
  pswdFileInfo other{};
  other.keyReady = psSetUpCryptoKey(&other, "RENAMED");
  char out[PSWD_PSWD_OUT_SIZE] = "x";
  gRC->clearAllRC();
  EXPECT_EQ(psReadPswdFile(0, nullptr, out, "NODE1", "SRV1", &other, path.c_str(), 0),
            RC_NO_PASSWORD);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(gRC->getMax(), GlobalRC::msgLevel(9180));
}

TEST_F(PswdFile, DamagedRecordEndsTheList) {
  ASSERT_EQ(write0("SRV1", "NODE1", "secret1"), 0);
  std::string good = readFile(path);
  struct Case {
    const char* what;
    std::string tail;
  };
  std::string overlong = record(0, 3, "NULL", "SRV2", "NODE1", "x", "y");
  SetFour(reinterpret_cast<unsigned char*>(&overlong[0]) + 19, 1000);
  std::string badMagic = record(0, 3, "NULL", "SRV2", "NODE1", "x", "y");
  badMagic[1] = 0x00;
  const Case kCases[] = {{"wrong magic", badMagic},
                         {"lengths past the end", overlong},
                         {"short record header", std::string(10, '\xEF')}};
  for (const Case& c : kCases) {
    dir.write("KVR.PWD", good + c.tail);
    int rc = -1;
    EXPECT_EQ(read0("SRV1", "NODE1", &rc), "secret1") << c.what;
    EXPECT_EQ(read0("SRV2", "NODE1", &rc), "") << c.what;
    ASSERT_EQ(write0("SRV1", "NODE1", "secret1"), 0);
    EXPECT_EQ(readFile(path).size(), good.size()) << c.what << ": the damaged tail is dropped";
  }
}

// The rewrite goes to a new file: a link planted at the name is replaced, not
// followed, the old mode does not survive, and nothing is left beside it.
TEST_F(PswdFile, RewriteReplacesTheFileNeverItsTarget) {
  std::string victim = dir.write("victim", "keep me");
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  int rc = -1;
  EXPECT_EQ(read0("SRV1", "NODE1", &rc), "");
  EXPECT_EQ(rc, RC_NO_PASSWORD);
  EXPECT_EQ(write0("SRV1", "NODE1", "pw"), -1) << "a link at the name is not a password file";
  EXPECT_EQ(readFile(victim), "keep me");
  unlink(path.c_str());

  ASSERT_EQ(write0("SRV1", "NODE1", "pw"), 0);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_EQ(write0("SRV1", "NODE1", "pw2"), 0);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  DIR* d = opendir(dir.path().c_str());
  int names = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' || strcmp(e->d_name, ".") * strcmp(e->d_name, "..") != 0) ++names;
  closedir(d);
  EXPECT_EQ(names, 2) << "only the file and the victim";
}

// A write that cannot complete (the file-size limit as on a full disk)
// keeps the old file whole.
TEST_F(PswdFile, FailedWriteKeepsTheOldFile) {
  ASSERT_EQ(write0("SRV1", "NODE1", "secret1"), 0);
  std::string good = readFile(path);
  int code = testsupport::inChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 1;
    return write0("SRV2", "NODE2", "another password") == RC_WRITE_ERROR ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readFile(path), good);
}

TEST_F(PswdFile, DirectoryIsMadeWhenMissing) {
  std::string nested = dir.file("a/b/KVR.PWD");
  ASSERT_EQ(psWritePswdFile(0, nullptr, "pw", "N", "S", &fi, nested.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  std::string blocker = dir.write("plain", "x");
  EXPECT_EQ(psWritePswdFile(0, nullptr, "pw", "N", "S", &fi, (blocker + "/KVR.PWD").c_str()), -1);
}

TEST_F(PswdFile, EncryptionKeyChangesKeepTwoSavedCopies) {
  ASSERT_EQ(write1("SRV", "NODE", "key-one"), 0);
  ASSERT_EQ(write1("SRV", "NODE", "key-two"), 0);
  int rc = -1;
  EXPECT_EQ(read1("SRV", "NODE", 0, &rc),
            (std::vector<std::string>{"key-two", "key-one", "key-one"}));
  EXPECT_EQ(rc, 0);

  std::string f = readFile(path);
  // Copies first (prefix 1 with version byte 3, prefix 2 with version byte 1),
  // then the current record.
  size_t off = 71;
  EXPECT_EQ(f.substr(off, 3), std::string("\x01\xEF\x03", 3));
  EXPECT_EQ(f.substr(off + 23 + 4, 4), "\x01SRV");
  off += 23 + 4 + 4 + 5 + 4 + 7;
  EXPECT_EQ(f.substr(off, 3), std::string("\x01\xEF\x01", 3));
  EXPECT_EQ(f.substr(off + 23 + 4, 4), "\x02SRV");
  std::string copies = f.substr(71, 2 * (23 + 4 + 4 + 5 + 4 + 7));

  ASSERT_EQ(write1("SRV", "NODE", "key-three"), 0);
  EXPECT_EQ(readFile(path).substr(71, copies.size()), copies) << "later changes keep the copies";
  EXPECT_EQ(read1("SRV", "NODE", 0, &rc),
            (std::vector<std::string>{"key-three", "key-one", "key-one"}));
}

TEST_F(PswdFile, VersionOneRecordsAreConverted) {
  std::string v1 = v1Key();
  std::string oldType1 = record(1, 1, "user", "SRV", "NODE", "", des(1, bytes(v1), "old-key"));
  std::string oldType0 = record(0, 1, "user", "SRV", "NODE", "", des(1, bytes(v1), "old-pw"));
  std::string image = header() + oldType1 + oldType0;
  dir.write("KVR.PWD", image);

  int rc = -1;
  EXPECT_EQ(read1("SRV", "NODE", 0, &rc), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(rc, RC_NO_PASSWORD);
  EXPECT_EQ(readFile(path), image) << "not converted without the flag";

  testsupport::printed().clear();
  EXPECT_EQ(read1("SRV", "NODE", 1, &rc)[0], "old-key");
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(logtest::printedContains("QBS2218I")) << "conversion is reported";
  EXPECT_EQ(read1("SRV", "NODE", 0, &rc),
            (std::vector<std::string>{"old-key", "old-key", "old-key"}));

  EXPECT_EQ(read0("SRV", "NODE", &rc), "old-pw");
  EXPECT_EQ(rc, 0);
  std::string f = readFile(path);
  // Type 0 is now a version-3 record at the end, under the current key.
  std::string last = f.substr(f.size() - (23 + 4 + 3 + 4 + 4 + 6));
  EXPECT_EQ(last.substr(0, 3), std::string("\x00\xEF\x03", 3));
  EXPECT_EQ(f.find(oldType0), std::string::npos);
}

TEST_F(PswdFile, TracedRunNeverShowsThePassword) {
  testsupport::TraceCapture cap;
  TR_PASSWORD = 1;
  TR_ENCRYPT = 1;
  TR_ENCRYPTDETAIL = 1;
  ASSERT_EQ(write1("SRV", "NODE", "TopSecretKey"), 0);
  ASSERT_EQ(write1("SRV", "NODE", "TopSecretKey2"), 0);
  int rc = -1;
  read1("SRV", "NODE", 0, &rc);
  TR_PASSWORD = 0;
  TR_ENCRYPT = 0;
  TR_ENCRYPTDETAIL = 0;
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(cap.traced("Found the current entry"));
  EXPECT_FALSE(cap.traced("TopSecret"));
  EXPECT_FALSE(cap.logged("TopSecret"));
}

TEST(PswdEncryption, CanUseEncryptionTable) {
  struct Case {
    int authorized, generate, notPrompt, want;
  };
  const Case kCases[] = {
      {1, 1, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(psCanUseEncryption(c.authorized, c.generate, c.notPrompt), c.want)
        << c.authorized << c.generate << c.notPrompt;
  EXPECT_EQ(psEncryptionSupported(), 1);
}

// Reads what the mail program writes into fifo, waiting at most 30 s.
std::string drainFifo(const std::string& fifo) {
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  std::string got;
  for (int round = 0; round < 300; ++round) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n == 0 || (p.revents & POLLHUP && n <= 0)) break;
  }
  close(fd);
  return got;
}

TEST_F(PswdFile, NewPasswordIsMailedByTheRealUser) {
  TempDir open;
  chmod(open.path().c_str(), 0777);
  std::string fifo = open.file("mail");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  chmod(fifo.c_str(), 0666);
  std::string program = "(id -ru; id -u; cat) > " + fifo;
  fi.mailProgram = &program[0];
  // A set-user-id-like process: real user 65534, effective superuser.
  int code = testsupport::inChild([&] {
    if (getuid() != 0) return 0;
    if (setresuid(65534, 0, 0) != 0) return 1;
    psMailPswd(&fi, "NewPw123", "SRVX");
    // The child that mailed was reaped: nothing is left to wait for.
    errno = 0;
    if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) return 3;
    return 0;
  });
  ASSERT_EQ(code, 0);
  if (getuid() != 0) GTEST_SKIP() << "needs the superuser";
  std::string mail = drainFifo(fifo);
  EXPECT_EQ(mail.substr(0, 12), "65534\n65534\n") << mail;
  EXPECT_NE(mail.find("SRVX"), std::string::npos) << mail;
  EXPECT_NE(mail.find("NewPw123"), std::string::npos) << mail;
}

}  // namespace

namespace {

// Several processes writing records of their own into one file at once: a
// read-modify-write that another process's rewrite overtakes would lose
// records.
TEST_F(PswdFile, ConcurrentProcessesLoseNoRecord) {
  constexpr int kProcs = 6;
  constexpr int kWrites = 8;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      for (int w = 0; w < kWrites; ++w) {
        std::string server = "S" + std::to_string(p) + "_" + std::to_string(w);
        if (write0(server.c_str(), "NODE", "pw") != 0) ++bad;
      }
      _exit(bad);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcs; ++p)
    for (int w = 0; w < kWrites; ++w) {
      std::string server = "S" + std::to_string(p) + "_" + std::to_string(w);
      int rc = -1;
      EXPECT_EQ(read0(server.c_str(), "NODE", &rc), "pw") << server;
    }
}

}  // namespace
