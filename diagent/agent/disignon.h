// The browser's sign-on: diIdentify signs the agent's own server session on
// and describes the server and this machine; diSignOn names the browser user
// and decides whether that user must still prove a password. Both are
// installed in the handler table when the agent starts and run in the
// connection's session thread.
#pragma once

struct Sess_o;

// 0, the failure it also answered, the reader's 136 (no answer), or 3032
// (LOCALBACKUPSET is on outside stand-alone mode).
int diIdentify(Sess_o* server, Sess_o* browser, void** privateWord);
// 0: authentication follows; 3002: none; else the failure.
int diSignOn(Sess_o* server, Sess_o* browser, void** privateWord);

// Whether the browser asked this connection for stand-alone mode.
int diIsStandAlone();
// Sets it (tests; diIdentify sets it from the request).
void diSetStandAlone(int on);
