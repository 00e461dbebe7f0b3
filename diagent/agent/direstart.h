// The browser's restartable restores: diGetRestartList lists the node's
// interrupted no-query restores as diRestartEntry verbs; a diRestartEntry
// sent back restarts the restore, cancels it on the server, or both. Each is
// one request closed by one diEndTxn. Installed in the handler table at
// start-up; runs in the connection's session thread.
#pragma once

struct Sess_o;

// Both 0 after the closing diEndTxn.
int diGetRestartList(Sess_o* serverSess, Sess_o* browserSess, void** dataP);
int diProcessRestart(Sess_o* serverSess, Sess_o* browserSess, void** dataP);
