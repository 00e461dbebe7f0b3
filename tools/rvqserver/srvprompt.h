// The stand-in server's prompt of a node's scheduler: one CSSchedPing sent
// to the acceptor address and port the node registered (RegisterCad or a
// prompted CSQryPending), or to the address given, the way a server prompts
// a prompted scheduler. With keep the connection the ping opened is then
// served as the node's main session (SrvConn::setConnectBack): each
// OpenClientSession on it makes the server connect to the same address and
// port, send NewClientSession and serve that session on a thread of its
// own; the run ends once the main session and every such session have
// ended. Run by "rvqserver --prompt"; the main session runs on the calling
// thread.
//
// CSSchedPing (short header, big-endian):
//   0  2  total length = 8 + name length
//   2  1  verb code 0x26
//   3  1  0xA5
//   4  2  nodeName offset in the variable area = 0
//   6  2  nodeName length
//   8  n  the node name in the server's code set, not terminated
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The ping's bytes for a name given in ASCII, converted to EBCDIC for
// character set 22.
std::vector<unsigned char> srvSchedPing(const std::string& name, unsigned char charSet);

struct SrvPromptRun {
  std::string dataDir;
  std::string node;
  std::string name;        // the name the ping carries; empty: the node's
  std::string profilePath;  // empty: the default profile
  std::string address;     // "HOST:PORT"; empty: the node's registered address
  std::string transcript;  // with keep: the sessions' verbs; empty: none
  bool keep = false;
};

// Sends the ping with the name to the address (with an empty host the node
// registered, 127.0.0.1), and with keep serves the sessions it leads to.
// 0, or 1 with the reason on log.
int srvPromptNode(const SrvPromptRun& run, FILE* log);
