// What the server's policy offers and what an object's owner looks like
// here: diMCQry lists the management classes of the policy set in force,
// diPolicyInfoQry names the node's policy domain, set and default class,
// diObjInfoQry shows an object's owner, group and change date. Each closes
// with one diEndTxn. Installed in the handler table at start-up; runs in the
// connection's session thread.
#pragma once

struct Sess_o;

// 0 after the closing diEndTxn.
int diMCQry(Sess_o* server, Sess_o* browser, void** privateWord);
// The code given as the closing diEndTxn's reason (0 for a sent answer).
int diPolicyInfoQuery(Sess_o* server, Sess_o* browser, void** privateWord);
// 0 after the closing diEndTxn.
int diObjInfoQry(Sess_o* server, Sess_o* browser, void** privateWord);
