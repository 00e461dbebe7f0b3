// Access rules and GENERATE PASSWORD: SET ACCESS lets another node (and a
// user there) restore or retrieve this node's files, QUERY ACCESS lists the
// rules, DELETE ACCESS lists them numbered and deletes the ones the user
// names; GENERATE PASSWORD has the server generate a new node password.
// Called by the SET, QUERY, DELETE and GENERATE dispatchers on the main
// thread; no lock.
#pragma once

struct fileSpec_t;

// One rule of the listing. The server may hold a rule twice; the listing
// shows it once and keeps the twin's identifier, so deleting the entry
// deletes both.
struct accessRule {
  char* node;
  char* user;  // the server's empty user is "root"
  char* name;  // the full file specification
  unsigned ruleId;
  unsigned secondRuleId;  // kNoSecondRule unless the rule has a twin
  unsigned char type;     // 11 backup, 10 archive
};
constexpr unsigned kNoSecondRule = 0xFFFFFFFFu;

// Results besides 0 and the session's codes.
constexpr int RQC_ACCESS_REFUSED = 1;
constexpr int RQC_ACCESS_PROXY = 5749;
constexpr int RQC_ACCESS_QUIT = 101;
constexpr int RQC_ACCESS_NO_MEMORY = 102;
constexpr int RQC_ACCESS_NONE_CHOSEN = 121;

// Operands: type (an abbreviation of BACKUP or ARCHIVE), file specification,
// node, and optionally the user ("*" without it).
int SetAccess();
// deleteMode 0 lists (QUERY ACCESS), 1 lists numbered and asks which rules
// to delete (DELETE ACCESS).
int PrintAccess(int deleteMode);
// The end of PrintAccess: message 1148 for 0 and 101, the code reported for
// any other; then every rule, the array and the specification are freed.
int PrintAccessExit(int rc, int line, accessRule** rules, fileSpec_t* spec, unsigned count,
                    int deleteMode);
// The earlier rule of rules[0, count) that agrees with rule in type, node,
// user and name; null when there is none.
accessRule* compareRule(const accessRule* rule, accessRule** rules, unsigned count);
void freeTheRule(accessRule* rule);
// 1 when the operand ends with the specification's directory delimiter.
int isADirectory(const char* operand, const fileSpec_t* spec);

int RqcGeneratePassword();
