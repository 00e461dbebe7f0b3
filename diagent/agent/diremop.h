// The browser's remote operations: the listing of the operations the server
// runs for its nodes (diRemoteOpQry, answered by one diRemoteOpQryResp per
// operation and a diEndTxn) and the translation of the server's operation
// types into the browser's operation kinds, and the watch of one operation
// (diRemoteOpProgress). Installed in the handler table
// at start-up; runs in the connection's session thread.
#pragma once

#include <cstdint>

struct Sess_o;

// The browser's operation kind for the server's operation type moved by a
// mover of moverType.
uint8_t diRemoteOpKind(uint8_t operationType, uint8_t moverType);

// 0 after the closing diEndTxn.
int diQryRemoteOperations(Sess_o* server, Sess_o* browser, void** privateWord);
// Watches one operation through a backup controller until it ends; its
// progress reaches the browser through the status output (diRemoteOpBeginResp,
// statistics, a confirm every five seconds, the browser's cancel forwarded).
// The watch's code; nothing closes the request.
int diRemoteOpProgress(Sess_o* server, Sess_o* browser, void** privateWord);
