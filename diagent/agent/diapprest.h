// The application kinds of a browser restore: the application-server file
// restore and group restore through an application-server object, the
// mail-server restore whose requests collect their databases on one
// mail-server object, and the shadow-copy restore whose requests are queued
// together on the finished one. Called by the restore handler on the
// connection's session thread; the objects belong to the restore context.
#pragma once

#include <cstdint>

struct Sess_o;
struct Attrib;
struct LinkedList_t;
struct RestoreSpec_t;
struct PrivDiRestData_t;
struct dicuRestoreReq_t;
struct zelObject_t;
class DccRestoreController;

// The backed-up application server is not the installed one.
constexpr int DI_RC_APP_VERSION_DIFFERS = 5129;
// The versions cannot be compared; the restore goes on.
constexpr int DI_MSG_APP_VERSION_UNKNOWN = 1567;

// One database of a mail-server restore, collected over the requests.
struct mvxRestoreItem_t {
  char name[1280];    // hl "/" ll, or ll alone
  char* destination;  // the context's destination text, or null
  unsigned char qryRespData[3056];
  char altDbName[9];
  char altDbPath[1280];
  char altLogPath[1280];
  char altContPath[259];
  int32_t inPlace;
  int32_t lockGroup;
  int32_t isolateGroup;
};

// One shadow-copy request, queued with the others on the finished one.
struct diVssRequest_t {
  char* requestToken;
  RestoreSpec_t* spec;
  struct fileSpec_t* destination;  // null without one
  char* vssRMSList;                // null when empty
  char* vssRestOpts;               // null when empty
};

// The application-server object of a request, made for the server session,
// set up from the request, opened and prepared for the restore; any earlier
// one of the context is closed and freed first. 0 or the plug-in's code
// (nothing kept then).
int diZelBeginRestore(Sess_o* server, PrivDiRestData_t* ctx, const dicuRestoreReq_t& req);
// The group restore by its leader's object id (the context's object is
// prepared): the backed-up version against the installed one (5129 when
// they differ), then the request. 0 or a code.
int diZelGroupSetUp(RestoreSpec_t* spec, PrivDiRestData_t* ctx, const dicuRestoreReq_t& req,
                    Sess_o* server, Attrib* attr, unsigned long long leaderId);
// After the operation: ends the restore on the plug-in when opRc is 0 and
// endRestore is set, closes and frees the context's object. opRc, or the
// failing step's code.
int diZelEndRestore(PrivDiRestData_t* ctx, int opRc, bool endRestore);
// Closes and frees the context's object without ending its restore.
void diZelDrop(PrivDiRestData_t* ctx);

// A mail-server request: the context's object (made and opened on the
// first), the request set up and its database added to the context's
// items. 0, 102, 136 for a text that does not fit its item, or the
// object's code.
int diMvxSetUp(RestoreSpec_t* spec, PrivDiRestData_t* ctx, const dicuRestoreReq_t& req,
               Sess_o* server, int replaceMode);
// Frees the context's mail-server items and object (closed first).
void diMvxFree(PrivDiRestData_t* ctx);

// A shadow-copy request recorded in the context's list. 0 or 102.
int diVssSetUp(RestoreSpec_t* spec, PrivDiRestData_t* ctx, const dicuRestoreReq_t& req,
               Sess_o* server);
// The finished shadow-copy list: every recorded request queued in order,
// the end mark, and the operation run to its end. Its code.
int diVssRun(PrivDiRestData_t* ctx, DccRestoreController* ctl);
void diVssFree(PrivDiRestData_t* ctx);
