// The node-access and node-listing verbs between the browser and the agent:
// the access rules listed (diNodeAccessQryResp), the rule operations the
// browser sends as one list (diNodeAccessSet, answered per failed path check
// by diNodeAccessSetResp; neither verb is in the catalogue), the nodes that
// granted this node proxy authority and the server's nodes by pattern.
// Texts travel as big-endian UCS-2. Called in the session thread that owns
// the browser session.
#pragma once

#include <cstdint>

struct Sess_o;

constexpr unsigned VB_diNodeAccessSet = 0x18900;
constexpr unsigned VB_diNodeAccessSetResp = 0x18a00;
// The rule number of the verb that ends a diNodeAccessSet list.
constexpr uint32_t DICU_ACCESS_LIST_END = 0xFFFFFFFFu;
// diNodeAccessSet functions; any other value defines a rule.
constexpr uint32_t DICU_ACCESS_DELETE = 1;
constexpr uint32_t DICU_ACCESS_CHECK = 4;

// One rule as the browser sees it. The send's result, or 136 for a text
// that cannot be converted (nothing sent).
int dicuSendNodeAccessQryResp(Sess_o* browser, const char* node, const char* user,
                              const char* fileSpace, const char* dirName, const char* fileName,
                              const char* type, uint32_t ruleNum);

// One diNodeAccessSet, decoded from verb (the browser session's buffer).
struct dicuNodeAccessSet_t {
  char node[65];
  char user[64];
  char fileSpace[1025];
  char dirName[1024];
  char fileName[257];
  char type[20];
  uint32_t ruleNum;
  uint32_t function;
};
// 0; 113 for another verb; 136 for a damaged field or a text over its
// buffer (refused, never cut).
int dicuGetNodeAccessSetRequest(const unsigned char* verb, dicuNodeAccessSet_t* req);
// diNodeAccessSetResp with the check's code, built apart from the session's
// buffer (which may hold the next verb of the list). The send's result.
int dicuSendNodeAccessSetResp(Sess_o* browser, uint32_t checkResult);

// The confirm interval of diQryAuthNodes.
unsigned dicuGetQryAuthNodesRequest(Sess_o* browser);
int dicuSendQryAuthNodesResp(Sess_o* browser, const char* nodeName);

// diQryNodes: the confirm interval, the node name pattern and the node type.
// 136 for a damaged pattern or one over 64 bytes.
struct dicuQryNodesReq_t {
  unsigned confirms;
  char nodeName[65];
  uint8_t nodeType;
};
int dicuGetQryNodesRequest(Sess_o* browser, dicuQryNodesReq_t* req);
int dicuSendQryNodesResp(Sess_o* browser, const char* nodeName, uint8_t nodeType,
                         const char* platform, const char* policyDomain,
                         uint32_t daysSinceLastAccess, uint32_t daysSincePasswordSet,
                         uint8_t locked);
