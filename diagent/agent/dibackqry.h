// The browser's restore tree: diBackQry lists the backup versions under a
// path (or the members of a group, or the node's images) as diBackQryResp
// verbs closed by one diEndTxn. Installed in the handler table at start-up;
// runs in the connection's session thread.
#pragma once

#include <cstdint>

struct Sess_o;

// 0 after the closing diEndTxn.
int diBackQuery(Sess_o* server, Sess_o* browser, void** privateWord);

struct fileSpec_t;
// The local name space of file space fsID of node (the table of the
// table-of-contents token when it is not 0) and, when include/exclude
// statements will test the names, its name: 0, 124 when the node has no such
// file space, 102 without a table.
int setLocalNameSpace(Sess_o* server, fileSpec_t* spec, uint32_t fsID, char* node, uint32_t token);
