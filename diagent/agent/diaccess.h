// Who may reach this node's data and whom this node may act for: the
// browser's access-rule listing (diNodeAccessQry), the list of rule
// operations it sends (diNodeAccessSet: define, delete, check a path), the
// nodes that granted this node proxy authority (diQryAuthNodes) and the
// server's nodes by pattern and type (diQryNodes). Each request is closed by
// one diEndTxn. Installed in the handler table at start-up; runs in the
// connection's session thread.
#pragma once

#include <string>

struct Sess_o;

// The full name of a rule from the browser's three parts: "/home",
// "/user1", "a.txt" give "/home/user1/a.txt"; empty directory and file name
// stand for everything below ("/home/*"); all three empty give "*".
std::string MakeFileString(const std::string& fileSpace, const std::string& dirName,
                           const std::string& fileName);

// 0 after a complete listing (also an empty one); another code (the
// session then ends) when the listing broke off.
int diNodeAccessQuery(Sess_o* server, Sess_o* browser, void** privateWord);
// The code of the last operation of the list (0 when all went well).
int diSetNodeAccess(Sess_o* server, Sess_o* browser, void** privateWord);
// 0 after the closing diEndTxn (a server transaction that cannot begin:
// its code, unanswered).
int diQryAuthNodes(Sess_o* server, Sess_o* browser, void** privateWord);
int diQryNodes(Sess_o* server, Sess_o* browser, void** privateWord);
