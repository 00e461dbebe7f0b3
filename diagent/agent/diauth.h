// The browser user's authentication after diSignOn: a three-message
// challenge exchange, checked against the node's own password inside the
// agent (AuthDiUserLocal) or relayed between the browser and the server
// (AuthDiUserWithServer), and the handler diSignOnAuth that picks one. Runs
// in the connection's session thread; the secrets live only in the running
// exchange and are wiped before it returns.
#pragma once

struct Sess_o;

// Browser session attributes the exchange records (read by the password
// change): the password state (SESS_AUTH_METHOD) and the authenticated
// identity (SESS_AUTH_STATE: 0 none, 1 node, 2 user id, 3 both).
constexpr unsigned char DI_PSWD_NODE_EXPIRED = 2;
constexpr unsigned char DI_PSWD_USER_EXPIRED = 3;
constexpr unsigned char DI_PSWD_USER_EXPIRED_NODE_OK = 4;
constexpr unsigned char DI_PSWD_USER_LOCKED = 6;
constexpr unsigned char DI_PSWD_CHANGING = 8;  // set by diBeginVerUpd
constexpr unsigned char DI_AUTH_NODE = 1;

// Library mode, password change of the node without access to the stored
// password.
constexpr int RC_DI_NO_PSWD_ACCESS = 927;

// 0, 137, 927, or a receive or send failure (136 for another verb or an
// over-long message, then without diAuthResult).
int AuthDiUserLocal(Sess_o* server, Sess_o* browser);
// 0, 52, 61, 137, or a failure of a receive, send or the closing EndTxn;
// readEndTxn: the sign-on opened a server transaction that ends here.
int AuthDiUserWithServer(Sess_o* server, Sess_o* browser, int readEndTxn);
// The relay's node result n and user-id result u (0, 52, 61 or another code)
// into the browser session's authenticated identity and password state:
// the relay's result (0, 52, 61 or 137).
int diCombineAuthResults(Sess_o* browser, int n, int u);
// Handler of diSignOnAuth and diSignOnAuthEx: 0 authenticated, 3002 a
// password change follows, else the failure.
int diSignOnAuth(Sess_o* server, Sess_o* browser, void** privateWord);
