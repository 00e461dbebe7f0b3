// The test client of the web client agent: builds and reads inter-client
// verbs (the extended header 00 00 08 A5, a 32-bit code and a 32-bit total
// length; texts as big-endian UCS-2 behind 16-bit offset and length
// descriptors), talks to the agent over TCP, and starts the agent as its two
// kinds of caller do: a local program in library mode, and the acceptor
// daemon with its start pipe (as root). The agent is ended by its pid. Not a
// deliverable: a tool of the tests, grown as they need it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/tempdir.h"

namespace ditest {

constexpr unsigned kHeaderLen = 12;

// Text between the local code set (ASCII here) and UCS-2BE.
std::string toUcs2(const std::string& text);
std::string fromUcs2(const std::string& ucs);

// One verb: a fixed area of fixedLen bytes after the header, then the
// variable area.
class Verb {
 public:
  Verb(unsigned code, unsigned fixedLen);
  Verb& u8(unsigned offset, unsigned value);
  Verb& u16(unsigned offset, unsigned value);
  Verb& u32(unsigned offset, unsigned value);
  // A UCS-2BE text behind the descriptor at offset (counted from the start of
  // the verb); its data go at the end of the variable area.
  Verb& ucs(unsigned offset, const std::string& text);
  // Bytes as they stand (authentication messages, verifiers).
  Verb& bin(unsigned offset, const std::string& data);
  // The bytes with the total length filled in.
  std::string bytes() const;

 private:
  std::string fixed_;
  std::string var_;
};

// A received verb: code, bytes and the fields read back.
struct Received {
  unsigned code = 0;
  std::string bytes;
  unsigned u8(unsigned offset) const;
  unsigned u16(unsigned offset) const;
  unsigned u32(unsigned offset) const;
  // The text of the descriptor at offset; varStart is the verb's variable area.
  std::string ucs(unsigned offset, unsigned varStart) const;
};

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // To 127.0.0.1, or ::1 with v6.
  bool connect(int port, bool v6 = false);
  bool send(const std::string& bytes);
  bool send(const Verb& v) { return send(v.bytes()); }
  // 1 a verb, 0 the agent closed, -1 nothing within ms.
  int recv(Received* out, int ms = 10000);
  // True when the agent closes the connection within ms without sending a byte.
  bool closesSilently(int ms = 10000);
  void close();

 private:
  int fd_ = -1;
};

// The mount point that holds path (the file space the agent names it by),
// and the rest of the path below it.
void splitAtMount(const std::string& path, std::string* fs, std::string* hl);

// The agent in a temporary installation directory: a copy of the program,
// the built catalogue, the options files; its output in out.txt and err.txt.
class AgentRun {
 public:
  AgentRun(const std::string& agent, const std::string& nls);
  ~AgentRun();

  // The system options file: a local server on serverPort, then extra lines.
  void sys(const std::string& extra);
  int serverPort = 1;
  // The client options file's lines.
  void options(const std::string& lines);

  // Library mode: the program's arguments after argv[0]; uid other than 0
  // runs it as that user.
  bool startLibrary(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                    uid_t uid = 0);
  // Daemon mode as the acceptor daemon starts it: argv[1] the pipe's write
  // end (or fdArg when given), "0", the options-file argument; uid other
  // than 0 runs it as that user.
  bool startDaemon(const std::vector<std::string>& env = {}, uid_t uid = 0,
                   const std::string& fdArg = "");
  // The lines the agent wrote into the start pipe (daemon mode), read until
  // it closed the pipe or ms passed.
  std::string pipeText(int ms = 20000);

  // Waits for the end (up to ms): the exit code, 100 + signal, -1 still running.
  int wait(int ms = 20000);
  // Ends the agent by its pid (SIGTERM, then SIGKILL) and returns wait()'s code.
  int stop();
  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  std::string webLog() const;
  // The port written into the result file, 0 when none within ms.
  int resultPort(const std::string& file, int ms = 20000) const;
  // Library mode as the browser's page starts it ("0", "0", "", "a", file):
  // the port of the result file (0 when none came) and in *token the
  // sign-on token the agent printed first.
  int startLibraryForBrowser(const std::string& file, std::string* token,
                             const std::vector<std::string>& env = {}, uid_t uid = 0);

  testsupport::TempDir dir;

 private:
  bool launch(const std::vector<std::string>& args, const std::vector<std::string>& env, uid_t uid,
              int keepFd);
  std::vector<std::string> environment(const std::vector<std::string>& extra) const;
  pid_t pid_ = 0;
  int status_ = -1;
  int pipeFd_ = -1;
};

}  // namespace ditest
