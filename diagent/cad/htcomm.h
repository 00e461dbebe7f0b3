// The HTTP side of the acceptor daemon below the protocol: the session
// thread each HTTP listener starts for an accepted browser connection, the
// small connection object the protocol reads and writes through, and the URL
// grammar that turns a request URL into a request kind and a file or
// help-member path kept inside the installation directory. One connection
// object belongs to one session thread.
#pragma once

#include "common/string/dstring.h"

struct Comm_p;
struct htCommPriv;

// The request kinds the URL parser tells apart.
enum reqFunc_t : int {
  reqInvalid = 0,
  reqMainHub = 1,
  reqBAHub = 2,
  reqHSMHub = 3,
  reqFile = 4,
  reqWcHelp = 5,
  reqBAHelp = 6,
  reqHSMHelp = 7,
  reqRoot = 8,
  reqPreview = 9,
};

// The connection as the protocol uses it: nine operations, then the
// connection they work on.
struct htComm_o {
  int (*htInit)(htComm_o*);
  int (*htTerm)(htComm_o*);
  int (*htSend)(htComm_o*, void* buf, int len);
  int (*htRecv)(htComm_o*, void* buf, int max);
  int (*htFlush)(htComm_o*);
  void (*htAbort)(htComm_o*);
  int (*htGetCommMethod)(htComm_o*);
  void (*htGetCommAddrString)(htComm_o*, char* out);
  void (*htGetCommAddrStringFromName)(htComm_o*, char* inout);
  htCommPriv* priv;
};

// Null when memory runs out.
htComm_o* new_HtComm(Comm_p* conn);
// Destroys the connection endpoint and frees the object; null is ignored.
void delete_HtComm(htComm_o* ht);
// 1 when something can be read within ms milliseconds (or is received and
// not read yet), else 0: the bound the protocol puts on a request that never
// ends.
int htWaitReadable(htComm_o* ht, int ms);
// Milliseconds left of the time the listener gave the connection from its
// accept (0 once over), -1 when it gave none.
int htTimeLeft(htComm_o* ht);

// Session function of the HTTP listeners and its clean-up.
int httpSessionThread(void* arg);
void httpSessionThreadCleanup(void* record);

// The URL's kind, with the path below the installation directory for files
// (kind 4) and help members (kinds 5 to 7, "lang/library.htl:member"). An
// administrator prefix fills loginId and secToken.
void htParseUrl(DString& url, reqFunc_t* kind, DString& loginId, DString& secToken,
                DString& path, int logView);
void ExtractAdminInfo(DString& url, DString& loginId, DString& secToken);
void ParseMemberUrl(DString rest, DString libraryName, DString& path, int logView);
DString GetResourcePathName(DString name);
// 1 when the name may be served (relative, no "..", an allowed file type;
// ".log" only with logView), else 0 with the reason in the error log.
int isFileNameValid(DString& name, int logView);
