// The browser's backup-set choice for a restore: diObjSetDescQry lists the
// distinct descriptions of the node's backup sets (or of its archive copies)
// as diObjSetDescQryResp verbs, diObjSetQry the backup sets that match a
// name, type and description as diObjSetQryResp verbs; each stream is closed
// by one diEndTxn. A backup set on local media is read through the
// connection's virtual-server session. Installed in the handler table at
// start-up; runs in the connection's session thread.
#pragma once

struct Sess_o;

// 0, always after the closing diEndTxn.
int diObjSetDescQuery(Sess_o* server, Sess_o* browser, void** privateWord);
int diObjSetQuery(Sess_o* server, Sess_o* browser, void** privateWord);
