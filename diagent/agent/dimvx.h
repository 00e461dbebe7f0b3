// The browser's mail-server pages: the data-protection nodes configured on
// this machine (diQueryMvxNodes) and what the mail server holds and what has
// been backed up of it (diQueryDataBase), both read through the mail-server
// plug-in's object and closed by one diEndTxn. Installed in the handler
// table at start-up; runs in the connection's session thread.
#pragma once

struct Sess_o;

// Both 0 after the closing diEndTxn.
int diQueryDatabase(Sess_o* server, Sess_o* browser, void** privateWord);
int diQueryMvxNodes(Sess_o* server, Sess_o* browser, void** privateWord);
