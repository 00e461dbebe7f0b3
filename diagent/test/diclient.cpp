/*
 * Encodes and decodes verbs, carries them over a loopback TCP connection and runs the agent as a
 * child process in a temporary installation. A Verb gathers its fixed and variable areas
 * separately and joins them in bytes(); Client::recv() does the reverse and leaves a whole verb in
 * a Received. AgentRun prepares directories and options files in its constructor, starts the
 * program through launch(), and tracks it by pid_, status_ and pipeFd_ until stop() ends and reaps
 * it.
 */
#include "diagent/test/diclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/testsupport/childproc.h"
#include "common/testsupport/usercopy.h"

namespace ditest {

namespace {

// Writes big-endian and grows the string with zeros when the field lies past its end. The value
// 0x10400 in width 4 becomes 00 01 04 00; bits above the width are dropped.
void put(std::string& s, unsigned offset, unsigned value, unsigned width) {
  if (s.size() < offset + width) s.resize(offset + width, '\0');
  for (unsigned i = 0; i < width; ++i)
    s[offset + i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
}

// Bytes past the end are not read and do not count as zeros: a 16-bit field with just its first
// byte 0x12 present gives 0x12, not 0x1200.
unsigned get(const std::string& s, unsigned offset, unsigned width) {
  unsigned v = 0;
  for (unsigned i = 0; i < width && offset + i < s.size(); ++i)
    v = (v << 8) | static_cast<unsigned char>(s[offset + i]);
  return v;
}

// Reads exactly n bytes within ms: 1, 0 at the peer's close, -1 on time out.
int readExactly(int fd, char* buf, size_t n, int ms) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    // The limit applies to each wait anew, so a peer that sends in small pieces can keep the whole
    // read going longer than ms.
    if (poll(&p, 1, ms) != 1) return -1;
    ssize_t r = read(fd, buf + got, n - got);
    // A read error is reported like a close, as 0.
    if (r <= 0) return 0;
    got += static_cast<size_t>(r);
  }
  return 1;
}

}  // namespace

std::string toUcs2(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    out.push_back('\0');
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string fromUcs2(const std::string& ucs) {
  std::string out;
  // Keeps the low byte of each pair and drops the high one, so just characters up to 0xFF survive;
  // an odd byte at the end is ignored.
  for (size_t i = 1; i < ucs.size(); i += 2) out.push_back(ucs[i]);
  return out;
}

// Bytes 0 and 1 stay zero, and the 8 in byte 2 is what Client::recv() takes as the sign of the
// long header. The length at offset 8 stays zero until bytes() fills it in.
Verb::Verb(unsigned code, unsigned fixedLen) : fixed_(kHeaderLen + fixedLen, '\0') {
  fixed_[2] = 8;
  fixed_[3] = static_cast<char>(0xA5);
  put(fixed_, 4, code, 4);
}

Verb& Verb::u8(unsigned offset, unsigned value) {
  put(fixed_, offset, value, 1);
  return *this;
}
Verb& Verb::u16(unsigned offset, unsigned value) {
  put(fixed_, offset, value, 2);
  return *this;
}
Verb& Verb::u32(unsigned offset, unsigned value) {
  put(fixed_, offset, value, 4);
  return *this;
}
Verb& Verb::ucs(unsigned offset, const std::string& text) {
  const std::string data = toUcs2(text);
  // The descriptor must be written before var_ grows, as its offset is the size so far. The length
  // counts bytes, not characters: "anyone" gives 12.
  put(fixed_, offset, static_cast<unsigned>(var_.size()), 2);
  put(fixed_, offset + 2, static_cast<unsigned>(data.size()), 2);
  var_ += data;
  return *this;
}

Verb& Verb::bin(unsigned offset, const std::string& data) {
  put(fixed_, offset, static_cast<unsigned>(var_.size()), 2);
  put(fixed_, offset + 2, static_cast<unsigned>(data.size()), 2);
  var_ += data;
  return *this;
}

std::string Verb::bytes() const {
  // Works on a copy, so the builder can go on being filled after a call. The total covers header,
  // fixed and variable area.
  std::string all = fixed_ + var_;
  put(all, 8, static_cast<unsigned>(all.size()), 4);
  return all;
}

unsigned Received::u8(unsigned offset) const { return get(bytes, offset, 1); }
unsigned Received::u16(unsigned offset) const { return get(bytes, offset, 2); }
unsigned Received::u32(unsigned offset) const { return get(bytes, offset, 4); }
std::string Received::ucs(unsigned offset, unsigned varStart) const {
  const unsigned off = u16(offset), len = u16(offset + 2);
  // A descriptor that reaches past the received bytes gives an empty text, which a caller can't
  // tell from a text of length 0.
  if (varStart + off + len > bytes.size()) return "";
  return fromUcs2(bytes.substr(varStart + off, len));
}

Client::~Client() { close(); }

bool Client::connect(int port, bool v6) {
  close();
  fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return false;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<unsigned short>(port));
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    // Resets fd_ to -1 as well, so a failed attempt leaves the client as if it had never
    // connected.
    close();
    return false;
  }
  return true;
}

bool Client::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // One call may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the agent into an error return instead of a SIGPIPE that would end the test
    // program.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

int Client::recv(Received* out, int ms) {
  char head[kHeaderLen];
  // Four bytes are enough to tell the two header forms apart: with 8 in byte 2 the code and length
  // are 32-bit fields at 4 and 8, otherwise byte 2 is the code and bytes 0 and 1 the length.
  int rc = readExactly(fd_, head, 4, ms);
  if (rc != 1) return rc;
  std::string verb(head, 4);
  unsigned total = get(verb, 0, 2);
  if (static_cast<unsigned char>(head[2]) == 8) {
    rc = readExactly(fd_, head + 4, 8, ms);
    if (rc != 1) return rc;
    verb.assign(head, kHeaderLen);
    out->code = get(verb, 4, 4);
    total = get(verb, 8, 4);
  } else {
    out->code = static_cast<unsigned char>(head[2]);
  }
  // The total includes the header already read: a verb of 14 bytes with the long header has 2 left
  // to fetch. If that read fails, out->code is already new while out->bytes is still old, so out
  // counts just on a return of 1.
  if (total > verb.size()) {
    std::string rest(total - verb.size(), '\0');
    rc = readExactly(fd_, rest.data(), rest.size(), ms);
    if (rc != 1) return rc;
    verb += rest;
  }
  out->bytes = verb;
  return 1;
}

bool Client::closesSilently(int ms) {
  char b;
  pollfd p{fd_, POLLIN, 0};
  // poll() also reports end of file as readable; the read then tells a close (0) from a byte sent.
  if (poll(&p, 1, ms) != 1) return false;
  return read(fd_, &b, 1) == 0;
}

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void splitAtMount(const std::string& path, std::string* fs, std::string* hl) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line, best = "/";
  while (std::getline(mounts, line)) {
    std::istringstream in(line);
    std::string dev, mnt;
    in >> dev >> mnt;
    // The longest mount point wins, and it must end at a path component: with /home mounted,
    // /home/u/x splits into /home and /u/x, while /homes/x stays with the root.
    if (mnt.size() > best.size() && path.compare(0, mnt.size(), mnt) == 0 &&
        (path.size() == mnt.size() || path[mnt.size()] == '/'))
      best = mnt;
  }
  *fs = best;
  *hl = best == "/" ? path : path.substr(best.size());
}

AgentRun::AgentRun(const std::string& agent, const std::string& nls) {
  chmod(dir.path().c_str(), 0755);
  mkdir(dir.file("inst").c_str(), 0755);
  mkdir(dir.file("log").c_str(), 0777);
  // mkdir() is subject to the umask, so the mode is set again to let an agent under another uid
  // write its logs.
  chmod(dir.file("log").c_str(), 0777);
  symlink(nls.c_str(), dir.file("inst/en_US").c_str());
  // A link where the file system allows one: a copy of the program for
  // every run costs more room than the tests need.
  std::error_code ec;
  std::filesystem::create_hard_link(agent, dir.file("inst/rvqagent"), ec);
  if (ec) std::filesystem::copy_file(agent, dir.file("inst/rvqagent"));
  // Writes default options files so that a run can start at once. serverPort is read during the
  // call, so a test that changes it has to call sys() again.
  sys("");
  options("");
}

AgentRun::~AgentRun() { stop(); }

void AgentRun::sys(const std::string& extra) {
  dir.write("inst/rvq.sys",
            "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                std::to_string(serverPort) + "\nNODENAME AGENTNODE\n" + extra);
}

void AgentRun::options(const std::string& lines) { dir.write("rvq.opt", "* test run\n" + lines); }

std::vector<std::string> AgentRun::environment(const std::vector<std::string>& extra) const {
  std::vector<std::string> e = {"RVQ_DIR=" + dir.file("inst"), "RVQ_CONFIG=" + dir.file("rvq.opt"),
                                "RVQ_LOG=" + dir.file("log"), "LANG=C", "PWD=" + dir.path()};
  // The caller's environment is not inherited as a whole; besides the fixed settings just these
  // names pass through, when set.
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = getenv(name)) e.push_back(std::string(name) + "=" + v);
  return testsupport::mergedEnv(e, extra);
}

bool AgentRun::launch(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      uid_t uid, int keepFd) {
  const std::vector<std::string> e = environment(env);
  const std::string prog = dir.file("inst/rvqagent");
  // uid 0 means no change of user: the child is forked below and keeps the caller's identity.
  if (uid != 0) {
    // The ordinary user reaches the libraries and the catalogue in a copy.
    testsupport::UserCopy& copy = testsupport::UserCopy::shared();
    if (!copy.installation(e)) return false;
    testsupport::SpawnHow how;
    how.path[0] = "/dev/null";
    how.path[1] = dir.file("out.txt");
    how.path[2] = dir.file("err.txt");
    how.keep = keepFd;
    how.dir = dir.path();
    pid_ = copy.start(uid, prog, args, e, how);
    return pid_ > 0;
  }
  // Empties the stdio buffers so that the child does not start with a copy of pending output.
  fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    FILE* out = fopen(dir.file("out.txt").c_str(), "w");
    FILE* err = fopen(dir.file("err.txt").c_str(), "w");
    // Failures in the child show up just as exit codes from wait(): 125 for the preparation, 126
    // when execve() returns. launch() itself has reported true by then.
    if (out == nullptr || err == nullptr) _exit(125);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (chdir(dir.path().c_str()) != 0) _exit(125);
    // The pipe was made close-on-exec; clearing the flag on this end lets it survive execve(),
    // while the read end is closed there.
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    std::vector<char*> argv = {const_cast<char*>(prog.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& s : e) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    execve(prog.c_str(), argv.data(), envp.data());
    _exit(126);
  }
  return true;
}

bool AgentRun::startLibrary(const std::vector<std::string>& args,
                            const std::vector<std::string>& env, uid_t uid) {
  return launch(args, env, uid, -1);
}

bool AgentRun::startDaemon(const std::vector<std::string>& env, uid_t uid,
                           const std::string& fdArg) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const std::string fd = fdArg.empty() ? std::to_string(fds[1]) : fdArg;
  const bool ok = launch({fd, "0", ""}, env, uid, fds[1]);
  ::close(fds[1]);
  // The parent's write end is closed by now, as pipeText() could otherwise never see the end of
  // file.
  pipeFd_ = fds[0];
  return ok;
}

std::string AgentRun::pipeText(int ms) {
  std::string text;
  // The pipe can be read out once: the call closes it at the end, and a further call returns an
  // empty text.
  if (pipeFd_ < 0) return text;
  char buf[256];
  for (;;) {
    pollfd p{pipeFd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) break;
    ssize_t n = read(pipeFd_, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFd_);
  pipeFd_ = -1;
  return text;
}

int AgentRun::wait(int ms) {
  // status_ keeps the result once the child is reaped, so later calls return the same code without
  // another waitpid(). Death by SIGTERM (15) gives 115.
  for (int waited = 0; status_ < 0 && pid_ > 0; waited += 20) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      break;
    }
    if (waited >= ms) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status_ < 0) return -1;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return 100 + WTERMSIG(status_);
}

int AgentRun::stop() {
  if (pipeFd_ >= 0) ::close(pipeFd_), pipeFd_ = -1;
  if (pid_ <= 0) return -1;
  // A child already reaped gets no signal, since its pid may belong to another process by now.
  if (status_ < 0) kill(pid_, SIGTERM);
  int rc = wait();
  if (rc == -1) {
    kill(pid_, SIGKILL);
    rc = wait();
  }
  // Makes a second stop(), such as the destructor's after an explicit one, return -1 and do
  // nothing more.
  pid_ = 0;
  return rc;
}

std::string AgentRun::out() const { return testsupport::readFile(dir.file("out.txt")); }
std::string AgentRun::err() const { return testsupport::readFile(dir.file("err.txt")); }
std::string AgentRun::webLog() const { return testsupport::readFile(dir.file("log/rvqwebcl.log")); }

int AgentRun::resultPort(const std::string& file, int ms) const {
  for (int waited = 0; waited <= ms; waited += 20) {
    const std::string text = testsupport::readFile(file);
    // Three newlines mark the file as complete, so a half-written port is not taken. "1600"
    // followed by them gives 1600; a text starting with a parenthesis gives 0 at once.
    if (!text.empty() && text.find("\n\n\n") != std::string::npos)
      return text[0] == '(' ? 0 : atoi(text.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

int AgentRun::startLibraryForBrowser(const std::string& file, std::string* token,
                                     const std::vector<std::string>& env, uid_t uid) {
  if (!startLibrary({"0", "0", "", "a", file}, env, uid)) return 0;
  const int port = resultPort(file);
  // The file and the output arrive independently, so the first output line gets its own wait of up
  // to 500 * 20 ms = 10 s.
  for (int i = 0; i < 500 && out().find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string text = out();
  *token = text.substr(0, text.find('\n'));
  return port;
}

}  // namespace ditest
