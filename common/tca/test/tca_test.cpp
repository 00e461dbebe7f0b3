// The trusted agent as it is installed and used: a copy owned by root with the
// set-user-id bit in a directory of its own (with the catalogue and a system
// options file), driven by an unprivileged user, once through the argument
// vector and the pipes directly, once through the client's request functions.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/enc/crypto.h"
#include "common/startup/dscommon.h"
#include "common/tca/tcasysopt.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/clitype.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pspswd.h"
#include "common/unxsvc/pstca.h"
#include "common/ut/dspswd.h"

namespace {

constexpr uid_t kUser = 65534;  // the unprivileged caller
constexpr char kNode[] = "NODE1";
constexpr char kServer[] = "SRV1";
constexpr char kPassword[] = "SECRET1";

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// What one run of the agent gave back.
struct AgentRun {
  int code = -1;        // exit code (inChild's convention)
  std::string reply;    // everything on the reply pipe
  std::string errText;  // standard error
};

class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing a set-user-id agent needs root";
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/rvqtcaXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(root_.c_str(), &vfs), 0);
    if (vfs.f_flag & ST_NOSUID) GTEST_SKIP() << "/tmp is mounted nosuid";
    inst_ = root_ + "/bin/";
    pwDir_ = root_ + "/pw/";
    userDir_ = root_ + "/user/";
    ASSERT_EQ(mkdir(inst_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((inst_ + "en_US").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(pwDir_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(userDir_.c_str(), 0755), 0);
    ASSERT_EQ(chown(userDir_.c_str(), kUser, kUser), 0);
    writeFile(inst_ + TCA_PROGRAM_NAME, testsupport::readFile(RVQTCA_PATH), 0755);
    ASSERT_EQ(chmod((inst_ + TCA_PROGRAM_NAME).c_str(), 04755), 0);
    writeFile(inst_ + "en_US/rvqclientV3.cat",
              testsupport::readFile(std::string(RVQ_TEST_NLS_DIR) + "/rvqclientV3.cat"), 0644);
    writeFile(inst_ + "mail.sh", "#!/bin/sh\ncat > " + userDir_ + "mail.txt\n", 0755);
    writeSysOpts("SERVERNAME " + std::string(kServer) + "\n  NODENAME " + kNode +
                 "\n  PASSWORDDIR " + pwDir_ + "\n  MAILPROG " + inst_ + "mail.sh\n");
    dsInstallPswdServices();
    storePassword(kPassword);
  }

  void TearDown() override {
    if (!root_.empty()) std::system(("rm -rf " + root_).c_str());
  }

  void writeSysOpts(const std::string& text) { writeFile(inst_ + TCA_SYS_OPT_FILE, text, 0644); }

  std::string pswdFile() const { return pwDir_ + PSWD_FILE_NAME; }

  void storePassword(const char* pw) {
    char name[PATH_MAX];
    snprintf(name, sizeof name, "%s", pswdFile().c_str());
    pswdFileInfo fi{};
    fi.fileName = name;
    ASSERT_EQ(dsSetPassword(&fi, PSWD_TYPE_SERVER, name, "", pw, kNode, kServer), 0);
    ASSERT_EQ(dsSetPassword(&fi, PSWD_TYPE_ENCRYPT, name, "KEYPW", "", kNode, kServer), 0);
  }

  std::string storedPassword() const {
    char name[PATH_MAX];
    snprintf(name, sizeof name, "%s", pswdFile().c_str());
    pswdFileInfo fi{};
    fi.fileName = name;
    char out[PSWD_PSWD_OUT_SIZE] = {};
    if (dsGetPassword(&fi, PSWD_TYPE_SERVER, name, nullptr, out, kNode, kServer, 0) != 0) return "";
    return out;
  }

  // The argument vector as the client builds it; fds are filled in by run().
  std::vector<std::string> args(char request) const {
    std::vector<std::string> a(TCA_ARGC);
    a[tcaProgramPath] = inst_ + TCA_PROGRAM_NAME;
    a[tcaDebugStop] = "0";
    a[tcaAlertString] = TCA_ALERT_STRING;
    a[tcaPswdFileName] = pswdFile();
    a[tcaLang] = "en_US";
    a[tcaErrorLog] = userDir_ + "err.log";
    a[tcaDsDir] = inst_;
    a[tcaRequest] = std::string(1, request);
    a[tcaSessID] = kNode;
    a[tcaServerName] = kServer;
    a[tcaPasswordFile] = pswdFile();
    a[tcaPasswordDir] = pwDir_;
    a[tcaBuildDate] = TCA_BUILDDATE;
    a[tcaBuildTime] = TCA_BUILDTIME;
    a[tcaCliType] = std::string(1, static_cast<char>(ctCLAPI));
    a[tcaTraceTrusted] = "0";
    a[tcaClusterEnabled] = "0";
    a[tcaCryptoType] = "1";
    return a;
  }

  // Runs the agent as uid with the vector a (a "%0" .. "%3" entry stands for
  // the pipe descriptors; a vector shorter than 7 has none), then talk(to,
  // from) in the parent; the rest of the reply is read after it.
  AgentRun run(std::vector<std::string> a, uid_t uid,
               const std::function<void(int to, int from)>& talk = {}) {
    AgentRun r;
    int req[2], rep[2], err[2];
    if (pipe(req) != 0 || pipe(rep) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
    const int fds[4] = {req[0], req[1], rep[0], rep[1]};
    if (a.size() > tcaPipe3)
      for (int i = 0; i < 4; i++)
        if (a[tcaPipe0 + i].empty()) a[tcaPipe0 + i] = std::to_string(fds[i]);
    const std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};
    testsupport::SpawnHow how;
    how.fd[2] = err[1];
    how.env = &env;
    std::vector<std::string> argv = a;
    argv[0] = inst_ + TCA_PROGRAM_NAME;
    // The pipe ends the vector names are the child's too (they are not
    // close-on-exec); argv[0] is the installed agent, as the client runs it.
    const pid_t pid =
        uid == 0 ? testsupport::spawnProgram(argv, how)
                 : testsupport::UserCopy::shared().start(
                       uid, argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), env,
                       how);
    close(req[0]);
    close(rep[1]);
    close(err[1]);
    if (talk) talk(req[1], rep[0]);
    close(req[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(rep[0], buf, sizeof buf)) > 0) r.reply.append(buf, static_cast<size_t>(n));
    while ((n = read(err[0], buf, sizeof buf)) > 0) r.errText.append(buf, static_cast<size_t>(n));
    close(rep[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    return r;
  }

  // An agent that refused the caller may be gone before the request is
  // written: what it answered is checked, not whether it read the request.
  static void send(int fd, const std::string& bytes) {
    if (write(fd, bytes.data(), bytes.size()) < 0) return;
  }
  static std::string int32(int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }
  // One length-prefixed password from the agent.
  static std::string counted(int fd) {
    int32_t len = 0;
    if (read(fd, &len, 4) != 4 || len < 0 || len > 200) return "<bad>";
    std::string s(static_cast<size_t>(len), '\0');
    size_t got = 0;
    while (got < s.size()) {
      ssize_t n = read(fd, s.data() + got, s.size() - got);
      if (n <= 0) return "<short>";
      got += static_cast<size_t>(n);
    }
    return s;
  }

  std::string root_, inst_, pwDir_, userDir_;
};

TEST_F(Agent, StartedByHandOrByAnIncompatibleCaller) {
  AgentRun bare = run({inst_ + TCA_PROGRAM_NAME}, kUser);
  EXPECT_EQ(bare.code, 255);
  EXPECT_EQ(bare.errText.substr(0, bare.errText.find('\n') + 1),
            "TCA: Version 5, Release 5, Level 4.0  \n");

  AgentRun few = run({inst_ + TCA_PROGRAM_NAME, "0", TCA_ALERT_STRING, "3", "4"}, kUser);
  EXPECT_EQ(few.code, 138);
  EXPECT_EQ(few.errText, "Error : calling program and rvqtca are not compatible\n");

  std::vector<std::string> a = args('A');
  a[tcaBuildDate] = " Mon Jan  1 00:00:00 2024";
  AgentRun stamps = run(a, kUser);
  EXPECT_EQ(stamps.code, 138);
  EXPECT_NE(stamps.errText.find("calling program build date :  Mon Jan  1 00:00:00 2024 \n"),
            std::string::npos);
  EXPECT_NE(stamps.errText.find("TCA build date             : "), std::string::npos);
  EXPECT_NE(testsupport::readFile(userDir_ + "err.log")
                .find("TCA EXIT Build Dates do not match rc = 138"),
            std::string::npos);

  a = args('A');
  a[tcaBuildDate] = TCA_BUILDDATETEST;
  a[tcaBuildTime] = TCA_BUILDTIMETEST;
  EXPECT_EQ(
      run(a, kUser, [](int to, int) { send(to, std::string("\1") + std::string(16, 'k')); }).code,
      0);
}

// Whatever the caller names must be the agent's own installation.
TEST_F(Agent, CallerNamingOtherDirectoriesOrNoPipesIsRefused) {
  struct Case {
    const char* what;
    int index;
    std::string value;
  };
  const std::string other = userDir_;
  writeFile(userDir_ + "plain", "x", 0644);
  int file = open((userDir_ + "plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const std::vector<Case> cases = {
      {"installation directory", tcaDsDir, other},
      {"password file", tcaPasswordFile, other + PSWD_FILE_NAME},
      {"password directory", tcaPasswordDir, other},
      {"context file name", tcaPswdFileName, other + PSWD_FILE_NAME},
      {"relative file name", tcaPswdFileName, PSWD_FILE_NAME},
      {"request descriptor a file", tcaPipe0, "/dev/null"},
      {"reply descriptor not open", tcaPipe3, "250"},
      {"node of another stanza", tcaSessID, "OTHERNODE"},
      {"server without a stanza", tcaServerName, "SRV2"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> a = args('A');
    a[c.index] = c.value;
    if (c.index == tcaPipe0) a[c.index] = std::to_string(file);
    AgentRun r =
        run(a, kUser, [](int to, int) { send(to, std::string("\1") + std::string(16, 'k')); });
    EXPECT_EQ(r.code, 138) << c.what;
    EXPECT_TRUE(r.reply.empty()) << c.what;
  }
  close(file);
  // The superuser may name any node of its file; the directories stay checked.
  std::vector<std::string> a = args('A');
  a[tcaSessID] = "OTHERNODE";
  EXPECT_EQ(run(a, 0, [](int to, int) { send(to, std::string("\1") + std::string(16, 'k')); }).code,
            168);
  a[tcaDsDir] = other;
  EXPECT_EQ(run(a, 0).code, 138);
}

TEST_F(Agent, SystemOptionsFileOthersCanChangeIsNotBelieved) {
  ASSERT_EQ(chmod((inst_ + TCA_SYS_OPT_FILE).c_str(), 0666), 0);
  EXPECT_EQ(run(args('B'), kUser, [](int to, int) { send(to, std::string("\1")); }).code, 138);
  ASSERT_EQ(chmod((inst_ + TCA_SYS_OPT_FILE).c_str(), 0644), 0);
  ASSERT_EQ(chown((inst_ + TCA_SYS_OPT_FILE).c_str(), kUser, kUser), 0);
  EXPECT_EQ(run(args('B'), kUser, [](int to, int) { send(to, std::string("\1")); }).code, 138);
}

// The error log is the caller's: where the caller may not write, nothing is
// written, and a link there is not followed.
TEST_F(Agent, ErrorLogIsOpenedWithTheCallersRights) {
  const std::string rootOnly = root_ + "/etc/";
  ASSERT_EQ(mkdir(rootOnly.c_str(), 0755), 0);
  writeFile(root_ + "/victim", "root's\n", 0644);
  ASSERT_EQ(symlink((root_ + "/victim").c_str(), (userDir_ + "link.log").c_str()), 0);
  ASSERT_EQ(lchown((userDir_ + "link.log").c_str(), kUser, kUser), 0);
  for (const std::string& log : {rootOnly + "x", userDir_ + "link.log"}) {
    std::vector<std::string> a = args('Z');
    a[tcaErrorLog] = log;
    EXPECT_EQ(run(a, kUser).code, 295 & 0xff) << log;
  }
  EXPECT_FALSE(exists(rootOnly + "x"));
  EXPECT_EQ(testsupport::readFile(root_ + "/victim"), "root's\n");

  // With the TRUSTED trace class the caller also hears of a success; a
  // language that is no directory of the installation falls back to English.
  std::vector<std::string> a = args('B');
  a[tcaTraceTrusted] = "1";
  a[tcaLang] = "../../etc";
  EXPECT_EQ(run(a, kUser, [](int to, int) { send(to, "\1"); }).code, 0);
  EXPECT_NE(testsupport::readFile(userDir_ + "err.log").find("TCA EXIT rc = 0"), std::string::npos);
  a = args('Z');
  EXPECT_EQ(run(a, kUser).code, 295 & 0xff);
  struct stat st;
  ASSERT_EQ(stat((userDir_ + "err.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_NE(testsupport::readFile(userDir_ + "err.log").find("TCA EXIT rc = 295"),
            std::string::npos);
}

TEST_F(Agent, RequestsAAndBOverThePipes) {
  // A, type 1: the three key-password slots, exactly 192 bytes.
  AgentRun key = run(args('A'), kUser,
                     [](int to, int) { send(to, std::string("\1") + std::string(16, 'k')); });
  EXPECT_EQ(key.code, 0);
  ASSERT_EQ(key.reply.size(), TCA_KEY_ANSWER_LEN);
  EXPECT_EQ(key.reply.substr(0, 6), std::string("KEYPW\0", 6));
  // A, type 1 without the whole key item.
  EXPECT_EQ(run(args('A'), kUser, [](int to, int) { send(to, "\1kk"); }).code, 297 & 0xff);
  // B with a first byte other than 0: nothing to do, no answer.
  AgentRun b1 = run(args('B'), kUser, [](int to, int) { send(to, "\1"); });
  EXPECT_EQ(b1.code, 0);
  EXPECT_TRUE(b1.reply.empty());
  // Nothing at all on the request pipe.
  EXPECT_EQ(run(args('B'), kUser).code, 297 & 0xff);

  // A then B, type 0: the stored password's key ciphers 64 bytes there and back.
  const std::string plain(TCA_DATA_MAX, 'p');
  AgentRun enc =
      run(args('A'), kUser, [&](int to, int) { send(to, std::string("\0\x15", 2) + plain); });
  EXPECT_EQ(enc.code, 0);
  ASSERT_EQ(enc.reply.size(), plain.size());
  EXPECT_NE(enc.reply, plain);
  AgentRun dec =
      run(args('B'), kUser, [&](int to, int) { send(to, std::string("\0\x15", 2) + enc.reply); });
  EXPECT_EQ(dec.code, 0);
  EXPECT_EQ(dec.reply, plain);
}

TEST_F(Agent, PasswordGeneration) {
  // A session key over 16 bytes ends the request before the file is used.
  std::string before = testsupport::readFile(pswdFile());
  EXPECT_EQ(run(args('C'), kUser, [](int to, int) { send(to, std::string("\x15\0\x11", 3)); }).code,
            297 & 0xff);
  EXPECT_EQ(testsupport::readFile(pswdFile()), before);

  // The server refused: the client ends the exchange, nothing changes.
  std::string oldPw, newPw;
  AgentRun refused = run(args('C'), kUser, [&](int to, int from) {
    send(to, std::string("\x15\0\0", 3));
    oldPw = counted(from);
    newPw = counted(from);
  });
  EXPECT_EQ(refused.code, 0);
  EXPECT_EQ(oldPw, kPassword);
  EXPECT_EQ(newPw.size(), 63u);
  EXPECT_EQ(storedPassword(), kPassword);

  // Status "C": the new password is stored.
  AgentRun stored = run(args('C'), kUser, [&](int to, int from) {
    send(to, std::string("\x15\0\0", 3));
    counted(from);
    newPw = counted(from);
    send(to, int32('C'));
  });
  EXPECT_EQ(stored.code, 0);
  EXPECT_EQ(storedPassword(), newPw);
  EXPECT_FALSE(exists(userDir_ + "mail.txt"));
}

// Status "E" mails through the agent's own mail program only; a mail text
// over the limit sends nothing, but the record was replaced already.
TEST_F(Agent, MailGoesOnlyThroughTheConfiguredProgram) {
  std::string newPw;
  const std::string evil = "touch " + userDir_ + "evil";
  AgentRun mailed = run(args('C'), kUser, [&](int to, int from) {
    send(to, std::string("\x15\0\0", 3));
    counted(from);
    newPw = counted(from);
    send(to, int32('E') + int32(static_cast<int32_t>(evil.size())) + evil);
  });
  EXPECT_EQ(mailed.code, 0);
  EXPECT_EQ(storedPassword(), newPw);
  std::string mail;
  for (int i = 0; i < 500 && mail.find(newPw) == std::string::npos; i++) {
    poll(nullptr, 0, 10);
    mail = testsupport::readFile(userDir_ + "mail.txt");
  }
  EXPECT_NE(mail.find(newPw), std::string::npos);
  EXPECT_FALSE(exists(userDir_ + "evil"));
  unlink((userDir_ + "mail.txt").c_str());

  AgentRun tooLong = run(args('C'), kUser, [&](int to, int from) {
    send(to, std::string("\x15\0\0", 3));
    counted(from);
    newPw = counted(from);
    send(to, int32('E') + int32(2303) + std::string(2303, 'm'));
  });
  EXPECT_EQ(tooLong.code, 297 & 0xff);
  EXPECT_EQ(storedPassword(), newPw);
  poll(nullptr, 0, 200);
  EXPECT_FALSE(exists(userDir_ + "mail.txt"));
}

// The client's request functions, run by an unprivileged user against the
// installed agent.
TEST_F(Agent, ClientRequestsOfAnUnprivilegedUser) {
  const std::string pw = pswdFile();
  int rc = testsupport::inChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) return 2;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string log = userDir_ + "err.log";
    const unsigned char in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char enc[TCA_ANSWER_MAX] = {}, dec[TCA_ANSWER_MAX] = {};
    unsigned encLen = 0, decLen = 0;
    if (encryptNonRootBuffer(1, ctCLAPI, inst_.c_str(), pwDir_.c_str(), kServer, kServer,
                             pw.c_str(), "en_US", log.c_str(), kNode, 21, in, sizeof in, enc,
                             &encLen, 0) != 0 ||
        encLen != sizeof in)
      return 3;
    if (decryptNonRootBuffer(1, ctCLAPI, inst_.c_str(), pwDir_.c_str(), kServer, kServer,
                             pw.c_str(), "en_US", log.c_str(), kNode, 21, enc, encLen, dec, &decLen,
                             0) != 0 ||
        decLen != sizeof in || memcmp(dec, in, sizeof in) != 0)
      return 4;
    unsigned char keys[TCA_KEY_ANSWER_LEN] = {}, item[TCA_KEY_ITEM_LEN] = {};
    unsigned keyLen = 0;
    if (getKeyforNonRootUser(1, ctCLAPI, inst_.c_str(), pwDir_.c_str(), kServer, kServer,
                             pw.c_str(), "en_US", log.c_str(), kNode, 21, nullptr, 0, keys, &keyLen,
                             1, item) != 0 ||
        keyLen != TCA_KEY_ANSWER_LEN || memcmp(keys, "KEYPW", 6) != 0)
      return 5;
    // Another node than the options file gives this server: refused.
    if (encryptNonRootBuffer(1, ctCLAPI, inst_.c_str(), pwDir_.c_str(), kServer, kServer,
                             pw.c_str(), "en_US", log.c_str(), "OTHERNODE", 21, in, sizeof in, enc,
                             &encLen, 0) == 0)
      return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(SysOpts, StanzaAndGlobalOptions) {
  if (geteuid() != 0) GTEST_SKIP() << "only a file of root's is believed";
  testsupport::TempDir dir;
  const std::string path = dir.write("rvq.sys",
                                     "* comment\n"
                                     "PASSWORDD /global/\n"
                                     "SERVERNAME  a\n"
                                     "  nod  NODEA\n"
                                     "  MAILPROG '/bin/mail -s x'\n"
                                     "SErvername B\n"
                                     "  NODENAME NODEB\n"
                                     "  PASSWORDDIR /b//\n");
  tcaSysOpts o;
  ASSERT_EQ(tcaReadSysOpts(path.c_str(), "A", &o), TCA_SYSOPT_OK);
  EXPECT_TRUE(o.stanzaFound);
  EXPECT_EQ(o.nodeName, "NODEA");
  EXPECT_EQ(o.mailProg, "/bin/mail -s x");
  EXPECT_EQ(o.pswdDir, "/global/");
  ASSERT_EQ(tcaReadSysOpts(path.c_str(), "b", &o), TCA_SYSOPT_OK);
  EXPECT_EQ(o.nodeName, "NODEB");
  EXPECT_EQ(o.mailProg, "");
  EXPECT_EQ(o.pswdDir, "/b/");
  ASSERT_EQ(tcaReadSysOpts(path.c_str(), "C", &o), TCA_SYSOPT_OK);
  EXPECT_FALSE(o.stanzaFound);
  EXPECT_EQ(tcaReadSysOpts(dir.file("none").c_str(), "A", &o), TCA_SYSOPT_MISSING);
  EXPECT_EQ(o.pswdDir, PSWD_DEFAULT_DIR);
  ASSERT_EQ(symlink(path.c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(tcaReadSysOpts(dir.file("link").c_str(), "A", &o), TCA_SYSOPT_UNTRUSTED);
}

}  // namespace
