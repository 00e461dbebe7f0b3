// The policy query: PSQry inside a transaction, and the reader of the server's
// PSQryResp blocks and closing EndTxn. The policy object's load calls these
// (installed through its session calls) on the thread holding the session.
#pragma once

#include "common/com/session.h"

// Wire layouts (short headers, offsets from the first header byte):
//   PSQry      0xa0 var area at 8   4 node text (descriptor: u16 offset in the var area, u16 length)
//   PSQryResp  0xa1 var area at 8   4 psData text
constexpr unsigned CU_PSQRY_VAR = 8;
constexpr unsigned CU_PSQRY_NODE = 4;
constexpr unsigned CU_PSQRYRESP_VAR = 8;
constexpr unsigned CU_PSQRYRESP_DATA = 4;
constexpr unsigned CU_NODE_NAME_MAX = 64;

// BeginTxn, then PSQry for nodeName (null or empty: no node field, the
// server answers for the session's node),
// upper-cased in its 7-bit letters. 0, 136 without a send buffer, or the
// session's code.
int cuPSQry(Sess_o* sess, char* nodeName);
// One answer: 0 with *data pointing at the policy block inside the received
// verb (valid until the next receive) and *length its length; 121 at the
// closing EndTxn; 188 when it aborts with reason 2 (nothing matched); the
// abort reason otherwise; 136 for another verb or a block outside the verb;
// or the receive's code. Both results are cleared first.
int cuGetPSQryResp(Sess_o* sess, char** data, unsigned short* length);
