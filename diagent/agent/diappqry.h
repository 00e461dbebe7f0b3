// The browser's small application queries, each answered by the agent on
// its own: the application-server objects of the local plug-in (diZelQry),
// the shadow-copy writers and components (diVSSQry, diVSSQryComponents;
// this platform has none) and the client's date, time and number formats
// (diQueryDTNFormat); and the database backup the browser may ask for
// (diBackupDb), accepted with nothing to move. Installed in the handler table at start-up; runs in
// the connection's session thread.
#pragma once

struct Sess_o;

// The three list queries: 0 after the closing diEndTxn.
int diZelQry(Sess_o* server, Sess_o* browser, void** privateWord);
int diVSSQry(Sess_o* server, Sess_o* browser, void** privateWord);
int diVSSQryComponents(Sess_o* server, Sess_o* browser, void** privateWord);
// The send's code; 136 when the buffer holds another verb.
int diQueryDTNFormat(Sess_o* server, Sess_o* browser, void** privateWord);
// A zero total and the committing diEndTxn; a request whose name is
// refused is answered with diEndTxn vote 2 and the code. Always 0.
int diBackupDb(Sess_o* server, Sess_o* browser, void** privateWord);
