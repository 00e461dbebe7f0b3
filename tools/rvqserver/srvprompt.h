// The stand-in server's prompt of a node's scheduler: one CSSchedPing sent
// to the acceptor address and port the node registered (RegisterCad), the
// way a server prompts a prompted scheduler. Run by "rvqserver --prompt";
// single-threaded.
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

// Sends the ping with name (the node's own name when empty) to the address
// that node registered in the inventory under dataDir (127.0.0.1 when it
// registered none). 0, or 1 with the reason on log.
int srvPromptNode(const std::string& dataDir, const std::string& node, const std::string& name,
                  const std::string& profilePath, FILE* log);
