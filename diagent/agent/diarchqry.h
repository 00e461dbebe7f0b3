// The browser's retrieve view: diArchQry lists the archive copies under a
// path as diArchQryResp verbs, diArchDescQry the node's distinct archive
// descriptions as diArchDescQryResp verbs; each stream is closed by one
// diEndTxn. Installed in the handler table at start-up; runs in the
// connection's session thread.
#pragma once

struct Sess_o;

// 0 after the closing diEndTxn, or the code of a server transaction that
// could not be begun (nothing answered).
int diArchQuery(Sess_o* server, Sess_o* browser, void** privateWord);
// 0 after the closing diEndTxn.
int diArchDescQuery(Sess_o* server, Sess_o* browser, void** privateWord);
