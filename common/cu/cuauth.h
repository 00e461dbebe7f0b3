// Access rules, acting for another node and the acceptor's address: the
// builders and readers of the access-rule verbs (set, query and delete access),
// of ProxyNodeBegin/End/Qry and their answers (session control, show proxy) and
// of RegisterCad (the client acceptor daemon). Called on the thread that holds
// the session; no lock of their own.
#pragma once

#include "common/com/session.h"
#include "common/unx/rcodes.h"

struct fileSpec_t;

// Repository byte of an access rule.
constexpr unsigned char CU_REPOS_ARCHIVE = 10;
constexpr unsigned char CU_REPOS_BACKUP = 11;

// Longest node or owner name an access rule carries.
constexpr unsigned CU_AUTH_NAME_MAX = 64;
// Output buffers: node and owner names (rules, proxy nodes) hold
// SESS_NAME_FIELD bytes; the addresses of a proxy answer CU_ADDRESS_FIELD.
constexpr unsigned CU_ADDRESS_FIELD = 256;

// Proxy query types of cuProxyNodeQry.
constexpr unsigned char CU_PROXY_QRY_TARGETS = 0;  // nodes this node may act for
constexpr unsigned char CU_PROXY_QRY_PEERS = 1;    // other nodes that may act for the target

// Defines an access rule inside its own server transaction: the enhanced verb
// when the server has capability bit 19, else cuAuthDef. node (upper-cased as
// sent), owner and the specification's path and name may be null or empty.
// 0; the server's abort reason; RC_NAME_FIELD_TOO_LONG for a node or owner
// over 64 characters (nothing sent); a transaction, buffer or send code.
int cuAuthDefEnh(Sess_o* sess, unsigned char repository, const char* node, const char* owner,
                 fileSpec_t* spec);
int cuAuthDef(Sess_o* sess, unsigned char repository, const char* node, const char* owner,
              fileSpec_t* spec);
// Deletes the rule of that number: 0 or the server's abort reason.
int cuAuthDel(Sess_o* sess, unsigned ruleNum);

// Starts the query of this node's rules; read the answers with
// cuGetAuthQryResp until it returns other than 0.
int cuAuthQry(Sess_o* sess);
// One rule per call: 0; RC_FINISHED at the end; the server's abort reason
// (2, nothing matched, empties node and owner); RC_SESSION_FAILURE for any
// other verb or a field that does not fit. node and owner hold
// SESS_NAME_FIELD bytes; fsID, path and name go into spec.
int cuGetAuthQryResp(Sess_o* sess, unsigned* ruleNum, unsigned char* repository, char* node,
                     char* owner, fileSpec_t* spec);

// Starts acting for targetNode (null or empty: none named); the caller reads
// the answer with cuGetProxyNodeOpResp. The send's code; RC_SESSION_FAILURE
// without a send buffer.
int cuProxyNodeBegin(Sess_o* sess, const char* targetNode);
// Ends acting for another node; the server answers with ProxyNodeOpResp.
int cuProxyNodeEnd(Sess_o* sess);
// Reads the answer to cuProxyNodeBegin or cuProxyNodeEnd and adopts the
// node's server settings. 0; RC_PROXY_OP_BASE + opRc when the server refused
// (the session is left as it was); RC_SESSION_FAILURE; RC_NO_MEMORY.
int cuGetProxyNodeOpResp(Sess_o* sess);
// Queries proxy relations inside a transaction the caller began.
int cuProxyNodeQry(Sess_o* sess, unsigned char qryType, const char* targetNode);
// One relation per call into targetNode and peerNode (SESS_NAME_FIELD bytes
// each) and hlAddress and llAddress (CU_ADDRESS_FIELD each): 0;
// RC_PROXY_OP_BASE + opRc; RC_FINISHED at the end; the abort reason;
// RC_SESSION_FAILURE.
int cuProxyNodeQryResp(Sess_o* sess, char* targetNode, char* peerNode, char* hlAddress,
                       char* llAddress);
// 1 when a code of cuProxyNodeQryResp is a refused answer (RC_PROXY_OP_BASE
// + opRc), which the stream's end still follows; every other code ends it.
inline bool cuProxyAnswerRefused(int rc) {
  return rc >= RC_PROXY_OP_BASE && rc <= RC_PROXY_OP_BASE + 0xFFFF;
}

// Registers the address the acceptor listens on (host and port, upper-cased as
// sent) inside a server transaction; *result receives the server's opRC.
// 0; RC_SESSION_FAILURE; a transaction, send or receive code.
int cuRegisterCad(Sess_o* sess, const char* hlAddress, const char* llAddress, unsigned* result);
