// The browser user's password change: diBeginVerUpd announces it (and signs
// the server session on as the user id whose password changes), a fresh
// authentication proves the current password, and diVerUpd carries the old
// and the new verifier. The node's password the agent changes itself; a user
// id's it relays to the server. Runs in the connection's session thread; the
// verifiers and clear passwords are wiped after use and never traced.
#pragma once

struct Sess_o;

// Handler of diBeginVerUpd: 0 or a failure (136 for another verb, no answer).
int diBeginVerUpd(Sess_o* server, Sess_o* browser, void** privateWord);
// Handler of diVerUpd: 0 changed and signed on again; 3002 refused (the
// browser may try again); else the failure.
int diVerUpd(Sess_o* server, Sess_o* browser, void** privateWord);

// The verifiers as the browser sent them, relayed to the server: 0, the
// server's reason code, or a failure.
int UpdateAdminVerifier(Sess_o* server, Sess_o* browser, unsigned char* oldVer, unsigned oldLen,
                        unsigned char* newVer, unsigned newLen);
// The verifiers deciphered under the browser session's key and set as the
// node's password: 0 or a failure.
int UpdateNodeVerifier(Sess_o* server, Sess_o* browser, unsigned char* oldVer, unsigned oldLen,
                       unsigned char* newVer, unsigned newLen);
