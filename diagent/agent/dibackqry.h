// The browser's restore tree: diBackQry lists the backup versions under a
// path (or the members of a group, or the node's images) as diBackQryResp
// verbs closed by one diEndTxn. Installed in the handler table at start-up;
// runs in the connection's session thread.
#pragma once

struct Sess_o;

// 0 after the closing diEndTxn.
int diBackQuery(Sess_o* server, Sess_o* browser, void** privateWord);
