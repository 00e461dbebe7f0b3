// Sign-on of a NAS node's browser user through the NAS object: the browser
// switches its connection into interface mode with diSignOnThruApi, and the
// ordinary sign-on, authentication and password verbs then reach these
// variants, which pass the browser's messages to the NAS object (and through
// its plug-in to the server) instead of the agent's own server session. The
// NAS object and its relay block hang on the browser session as its plug-in
// object from diSignOnThruApi until interface mode ends. Runs in the
// connection's session thread; the messages and verifiers are wiped after
// use and never traced.
#pragma once

struct Sess_o;

// Handler of diSignOnThruApi: 0, or the failure (113 an empty NAS node name,
// 136 a malformed request, 102 no NAS object, or the send's); only the
// send failure follows an answer.
int diSignOnThruApi(Sess_o* server, Sess_o* browser, void** privateWord);
// diSignOn in interface mode: 0 authentication follows, 3002 none, else the
// failure (136 a certificate or a wrong token, without an answer; 58, 71 or
// the NAS sign-on's code).
int diApiSignOn(Sess_o* server, Sess_o* browser);
// diSignOnAuth in interface mode: 0, 3002 a password change follows, 137
// not authenticated, else the failure.
int diApiSignOnAuth(Sess_o* server, Sess_o* browser);
// The browser's authentication relayed through the NAS object: 0, 52, 61,
// 137 or a failure of a receive, a send or the NAS object.
int ApiAuthDiUserWithServer(Sess_o* server, Sess_o* browser);
// diBeginVerUpd in interface mode: 0 or a failure (136 another verb).
int diBeginVerUpdThruApi(Sess_o* server, Sess_o* browser);
// diVerUpd in interface mode: 0 changed, 3002 refused, -1 not a change the
// NAS object makes (no answer), or a failure (136 without an answer).
int diVerUpdThruApi(Sess_o* server, Sess_o* browser);

// Ends interface mode: deletes the NAS object with its relay block, clears
// the plug-in object and the NAS node name on both sessions, interface mode
// and, with clearUpdateVerifier, the update-verifier flag.
void diLeaveInterfaceMode(Sess_o* server, Sess_o* browser, int clearUpdateVerifier);
// At the end of a connection: whatever the browser session still holds of
// interface mode goes.
void diEndInterfaceMode(Sess_o* server, Sess_o* browser);
// The browser session's NAS object, when it holds one that no request took:
// closed, deleted and detached from the session.
void diDropNasObject(Sess_o* browser);
