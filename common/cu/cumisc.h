// The node query: QryNodes and the stream of QryNodesResp it is answered with,
// ended by EndTxn. Called by the administrative and query commands; no lock.
//
// QryNodes as it travels (extended header, catalogue variable area at 52):
//   12 verbVersion u16 (1)   14 nodeName descriptor (offset 0, length n)   18 nodeType u8
//   51 the name, n bytes, then one zero byte; the declared length is 52 + n.
#pragma once

struct Sess_o;

// Each text of an answer (name, platform, policy domain) takes at most this
// many bytes, its buffer one more.
constexpr unsigned CU_NODE_TEXT_MAX = 64;

// nodeName may be null or empty (every node). The conversion's or the send's rc.
int cuSendQryNodes(Sess_o* sess, char* nodeName, unsigned char nodeType);
// One answer into buffers of CU_NODE_TEXT_MAX + 1 bytes (a longer text gives
// 136, the buffers untouched). 121 at the end of the stream, the server's reason when it
// aborts (2: no node matched), 113 for a verb of another kind or version.
int cuGetQryNodesResp(Sess_o* sess, char* nodeName, unsigned char* nodeType, char* platform,
                      char* policyDomain, unsigned* daysSinceLastAccess,
                      unsigned* daysSincePasswordSet, int* locked);
