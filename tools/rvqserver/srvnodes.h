// The stand-in server's node table (the nodes table of its inventory) and the
// answers that read it: TimeQry with TimeQryResp, and QryNodes with one
// QryNodesResp per matching node, then EndTxn. Called by the connection loop;
// the table's reads and writes take the store's lock.
//
// Texts of kind 9 travel in the server's character set: with a profile
// character set of 22 a received node name is EBCDIC and the names, platform
// and policy domain of the answers go out in EBCDIC too.
#pragma once

#include <functional>
#include <string>
#include <vector>

class SrvStore;
struct SrvProfile;
struct SrvVerb;

struct SrvNode {
  std::string name;  // upper case, 1 to 64 bytes; the table's key
  unsigned char type = 1;
  std::string platform;
  std::string policyDomain;
  unsigned daysSinceLastAccess = 0;
  unsigned daysSincePasswordSet = 0;
  bool locked = false;
};

class SrvNodeTable {
 public:
  // Adds or replaces the node of that name. 0, or RC_INVALID_PARM for a name
  // outside 1 to 64 bytes, RC_UNKNOWN_ERROR when the inventory refuses it.
  static int put(SrvStore& store, const SrvNode& node);
  // Nodes whose name matches pattern (bytes 0x18 any string, 0x19 one
  // character; empty matches every name) and, unless type is 0, of that type;
  // in name order.
  static int find(SrvStore& store, const std::string& pattern, unsigned char type,
                  std::vector<SrvNode>* out);
};

// Where an answer is laid out and how it leaves: each reply verb is built in
// buf[0, capacity), may be at most limit bytes (the client's largest verb),
// and goes out through send(code, length), which answers 0 or a failure.
class SrvReply;

struct SrvAnswer {
  unsigned char* buf;
  unsigned capacity;
  unsigned limit;
  std::function<int(unsigned code, unsigned length)> send;
};

// The replies' common pieces: a descriptor's text; a built reply finished and
// sent (RC_SESSION_FAILURE when the send fails); an EndTxn with its vote and
// abort reason.
int srvAddText(SrvReply& r, const char* field, const std::string& text);
int srvSendReply(SrvReply& r, unsigned code, const SrvAnswer& out);
int srvSendEndTxn(const SrvAnswer& out, unsigned vote, unsigned reason);

// 0, or the first failure; RC_SESSION_FAILURE for a request that breaks its
// layout. A null store has no nodes.
int srvAnswerTimeQry(const SrvAnswer& out);
int srvAnswerQryNodes(const SrvVerb& verb, const SrvProfile& profile, SrvStore* store,
                      const SrvAnswer& out);
