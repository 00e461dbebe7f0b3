// The stand-in server's command line and main loop: listens, starts one
// thread per connection, and on SIGTERM (or another signal of the platform's
// shutdown set: SIGINT, SIGQUIT, ...) shuts every connection down, rolls back
// their open transactions and returns 0. Called by main; the live
// connections' list is the main thread's own.
//
//   rvqserver --port N --data DIR [--address A] [--profile FILE] [--transcript FILE]
//             [--shm-port N]
//   rvqserver --port N --data DIR --agent --server HOST:PORT [...]
//             plays the storage agent of the server at HOST:PORT on the
//             server's own data directory: QueryConfig names that server,
//             and its nodes get the LAN-free policy set (srvpolicy.h)
//   rvqserver --data DIR --prompt NODE [--prompt-name TEXT] [--prompt-address HOST:PORT]
//             [--keep] [--profile FILE] [--transcript FILE]
//             prompts the node's scheduler (srvprompt.h)
//   rvqserver --data DIR --add-node NAME [--profile FILE]
//             adds or replaces the node, its password read from standard input
//   rvqserver --data DIR --add-admin NAME [--authority N] [--profile FILE]
//             the same for an administrator, of authority N (0 to 65535;
//             without it the authority stored before, else 2)
#pragma once

#include <cstdio>
#include <string>

struct SrvOptions {
  int port = -1;  // 0 picks a free port
  std::string data;
  std::string address = "127.0.0.1";
  std::string profile;     // empty: the default identity
  std::string transcript;  // empty: no transcript
  int shmPort = -1;        // the shared-memory exchange's port; -1: none, 0: a free one
  std::string addNode;     // not empty: add this node and end
  std::string promptNode;  // not empty: prompt this node's scheduler and end
  std::string promptName;  // the name the prompt carries; empty: the node's
  std::string promptAddress;  // "HOST:PORT" the prompt goes to; empty: the registered one
  bool promptKeep = false;    // serve the sessions the prompt leads to
  std::string addAdmin;    // not empty: add this administrator and end
  std::string authority;   // the administrator's authority; empty: unchanged
  bool agent = false;      // play the storage agent of agentServer
  std::string agentServer; // its server's "HOST:PORT"
};

// What a storage agent tells a QueryConfig: its server's address, the
// server's port as text, and the agent's own server name.
struct SrvAgentConfig {
  std::string hlAddress;
  std::string llAddress;
  std::string ssName;
};
// Splits "HOST:PORT" (the last colon; the port 1 to 65535): 0, else
// RC_INVALID_PARM.
int srvSplitAgentServer(const std::string& text, SrvAgentConfig* out);

// 0, or RC_INVALID_PARM with the reason in *why.
int srvParseArgs(int argc, char** argv, SrvOptions* out, std::string* why);

// Serves until a shutdown signal: 0 then; 1 when start-up fails. The line
// "rvqserver: listening on ADDRESS port N" goes to announce once the
// listener is up, then, with a shared-memory port, "rvqserver: shared memory
// on 127.0.0.1 port N"; log lines go to log.
int srvRun(const SrvOptions& options, FILE* announce, FILE* log);
