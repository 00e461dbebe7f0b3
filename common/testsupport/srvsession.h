// Client sessions against the stand-in server run as a child process, for
// the session layer's tests and benchmarks and the server's own: where the
// program is, a node registered in its data directory before it starts, the
// capability map of a profile, the client options of a TCP/IP session to it,
// and the seams through which the policy object and option set reach a session.
#pragma once

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuopt.h"
#include "common/cu/cups.h"
#include "common/opt/clientopt.h"
#include "common/opt/optset.h"
#include "common/pol/policy.h"
#include "common/testsupport/spawn.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/vs/vsserver.h"

namespace testsupport {

// For a benchmark: the server named by RVQSERVER, else the one the build tree
// holds beside the running program.
inline std::string serverProgramBesideSelf() {
  if (const char* p = getenv("RVQSERVER")) return p;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "rvqserver";
  std::string dir(self, static_cast<size_t>(n));
  return dir.substr(0, dir.rfind('/')) + "/tools/rvqserver/rvqserver";
}

// Runs "program --data DATA --add-node NAME" with password on its input; the
// exit code, -1 when it could not run or the password did not go through.
inline int addServerNode(const std::string& program, const std::string& data, const char* name,
                         const std::string& password) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  SpawnHow how;
  how.fd[0] = in[0];
  const pid_t pid = spawnProgram({program, "--data", data, "--add-node", name}, how);
  close(in[0]);
  if (pid < 0) {
    // Without a child there is nothing to wait for: waitpid(-1) would wait
    // for any other child, such as a server that never ends.
    close(in[1]);
    return -1;
  }
  const std::string line = password + "\n";
  ssize_t put = write(in[1], line.data(), line.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return put == static_cast<ssize_t>(line.size()) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The hex of a 16-byte capability map with these bits set (bit 0 the high
// bit of the first byte), as a profile's "funcmap" line takes it.
inline std::string funcMapHex(std::initializer_list<unsigned> bits) {
  unsigned char map[16] = {};
  for (unsigned b : bits) map[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", map[i]);
  return hex;
}

// The server started on DIR/profile holding profile; with a transcript, it
// logs every verb to DIR/transcript.
inline std::unique_ptr<ServerProcess> startServerWithProfile(const std::string& program,
                                                             const TempDir& dir,
                                                             const std::string& profile,
                                                             bool transcript) {
  dir.write("profile", profile);
  std::vector<std::string> extra = {"--profile", dir.file("profile")};
  if (transcript) extra.insert(extra.end(), {"--transcript", dir.file("transcript")});
  return std::make_unique<ServerProcess>(program, dir, extra);
}

// One verb of a server's transcript, whose lines read "CONN DIR CODE LEN HEX".
struct TranscriptVerb {
  unsigned code = 0;
  std::vector<unsigned char> bytes;
};

// The verbs of code the server received ("in"), in order, from its
// transcript file.
inline std::vector<TranscriptVerb> receivedVerbs(const std::string& transcript, unsigned code) {
  std::vector<TranscriptVerb> out;
  std::istringstream in(readFile(transcript));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string conn, dir, codeText, len, hex;
    f >> conn >> dir >> codeText >> len >> hex;
    if (dir != "in" || codeText.empty() || std::stoul(codeText, nullptr, 16) != code) continue;
    TranscriptVerb v{code, {}};
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      v.bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    out.push_back(std::move(v));
  }
  return out;
}

// Options of a backup client that reaches the server on port over TCP/IP at
// the loopback address as node, prompting for its password.
inline std::unique_ptr<clientOptions> tcpClientOptions(int port, const char* node) {
  auto opts = std::make_unique<clientOptions>(ctCLBackup, optionTable, OPT_HIGHEST_ID,
                                              optSharedOptionTable);
  opts->opt.TCPPORT = port;
  snprintf(opts->opt.TCPSERVERADDRESS, sizeof opts->opt.TCPSERVERADDRESS, "127.0.0.1");
  snprintf(opts->opt.NODENAME, sizeof opts->opt.NODENAME, "%s", node);
  opts->opt.COMMMETHOD = COMM_TCPIP;
  opts->opt.PASSWORDACCESS = 0;  // PROMPT
  return opts;
}

// The policy object and option set reach the session through seams the
// process start-up installs; these are the same calls.
namespace srvsession {
inline int funcMapBit(Sess_o* sess, unsigned char function) {
  return sess->sessTestFuncMap(sess, function);
}
inline void setText(Sess_o* sess, unsigned char id, const char* text) {
  sess->sessSetString(sess, id, const_cast<char*>(text));
}
inline void toClient(int codeSet, unsigned char* text, unsigned length) {
  Cvt2ClientCS(static_cast<unsigned char>(codeSet), text, length);
}
inline const sessPolicyCalls_t kPolicyCalls = {.create = new_PolicyObject,
                                               .destroy = delete_PolicyObject};
inline const polSessionCalls_t kPolCalls = {
    .sessGetOptions = sessGetOptions,
    .sessGetString = sessGetString,
    .sessGetUint8 = sessGetUint8,
    .sessTestFuncMap = funcMapBit,
    .cuPSQry = cuPSQry,
    .cuGetPSQryResp = cuGetPSQryResp,
    .Cvt2ClientCS = toClient,
};
inline const optSetSessionCalls_t kOptCalls = {
    .sessGetOptions = sessGetOptions,
    .sessGetUint8 = sessGetUint8,
    .sessGetString = sessGetString,
    .sessSetString = setText,
    .cuOptQry = cuOptQry,
    .cuGetOptQryResp = cuGetOptQryResp,
    .Cvt2ClientCS = toClient,
};
}  // namespace srvsession

inline void installSessionSeams() {
  sessSetPolicyCalls(&srvsession::kPolicyCalls);
  polSetSessionCalls(&srvsession::kPolCalls);
  optSetSessionCalls(&srvsession::kOptCalls);
  vsInstallKvrCalls();
}

// What a program of sessions sets up once, before its first session: the
// lock wrappers for threads, no SIGPIPE from a closed peer, the session and
// communication tables and the session seams. For benchmarks, which have no
// test fixture to do it.
inline void sessionProcessSetUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
    sessGlobalInit();
    commMutexInit();
    commInitGlobalFuncTable();
    installSessionSeams();
  });
}
inline void removeSessionSeams() {
  optSetSessionCalls(nullptr);
  polSetSessionCalls(nullptr);
  sessSetPolicyCalls(nullptr);
}

}  // namespace testsupport
