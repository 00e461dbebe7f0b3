#include "diagent/agent/distate.h"

#include "common/com/acceptor.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commtcp.h"
#include "common/com/commopt.h"
#include "common/com/session.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "distate.cpp";

namespace {

constexpr unsigned char kExtendedType = 8;
// diKillProcess: the abort code after the header and the verb version.
constexpr unsigned kAbortCodeOffset = 14;

// A request whose handler this agent does not have: the connection ends with
// "not supported".
int diNotAvailable(Sess_o*, Sess_o*, void**) { return RC_NOT_SUPPORTED; }

diHandler_t builtIn(diHandlerId id) {
  switch (id) {
    case dhBeginTxn: return diBeginTxn;
    case dhEndTxn: return diEndTxn;
    case dhEndProc: return diEndProc;
    default: return diNotAvailable;
  }
}

diHandler_t handlers[dhCount] = {};

constexpr diStateRow startTable[] = {
    {0x18f00, 1, 1, dhQueryDTNFormat},  // diQueryDTNFormat
    {0x10400, 1, 1, dhIdentify},        // diIdentify
    {0x10a00, 0, 0, dhPingResp},        // diPing
};
constexpr diStateRow signonTable[] = {
    {0x10600, 2, 3, dhSignOn},          // diSignOn
    {0x11b00, 11, 11, dhNone},          // diDisconnect
    {0x18f00, 1, 1, dhQueryDTNFormat},  // diQueryDTNFormat
};
constexpr diStateRow signonAuthTable[] = {
    {0x10800, 3, 6, dhSignOnAuth},   // diSignOnAuth
    {0x14000, 3, 6, dhSignOnAuth},   // diSignOnAuthEx
    {0x13300, 2, 2, dhBeginVerUpd},  // diBeginVerUpd
    {0x11b00, 11, 11, dhNone},       // diDisconnect
};
constexpr diStateRow readyTable[] = {
    {0x10b00, 4, 4, dhBeginTxn},          // diBeginTxn
    {0x12300, 3, 3, dhBeginBackup},       // diBeginBackup
    {0x11700, 3, 3, dhBeginRestore},      // diBeginRestore
    {0x13300, 2, 2, dhBeginVerUpd},       // diBeginVerUpd
    {0x12800, 3, 3, dhFSDelete},          // diFSDelete
    {0x11b00, 11, 11, dhNone},            // diDisconnect
    {0x17d00, 1, 1, dhSignOnThruApi},     // diSignOnThruApi
    {0x10a00, 3, 3, dhPingResp},          // diPing
    {0x17800, 3, 3, dhRemoteOpProgress},  // diRemoteOpProgress
    {0x17f00, 3, 3, dhGetPreferences},    // diGetPref
    {0x18100, 3, 3, dhSetPreferences},    // diSetPref
    {0x18300, 3, 3, dhLoadToc},           // diLoadToc
    {0x14800, 3, 3, dhInclExcl},          // diInclExcl
    {0x15800, 3, 3, dhGetIEInfo},         // diGetIEInfo
    {0x14a00, 3, 3, dhPreview},           // diPreview
    {0x1d000, 3, 3, dhSendOption},        // diSendOption
    {0x1c400, 3, 3, dhCwAppInit},         // dicwAppInit
    {0x1c800, 3, 3, dhProcessOptions},    // diProcessOptions
    {0x1c600, 3, 3, dhCwAppTerm},         // dicwAppTerm
    {0x10e00, 3, 3, dhEndProc},           // diKillProcess
    {0x18f00, 3, 3, dhQueryDTNFormat},    // diQueryDTNFormat
};
constexpr diStateRow txnTable[] = {
    {0x12500, 3, 3, dhBackup},               // diBackup
    {0x11900, 3, 5, dhRestore},              // diRestore
    {0x10f00, 3, 3, dhArchQuery},            // diArchQry
    {0x11100, 3, 3, dhArchDescQuery},        // diArchDescQry
    {0x11300, 3, 3, dhBackQuery},            // diBackQry
    {0x11500, 3, 3, dhGetCorrTable},         // diGetCorrTable
    {0x11c00, 3, 3, dhNone},                 // (no catalogue name)
    {0x11e00, 3, 3, dhGetDirEntries},        // diGetDirEntries
    {0x13000, 3, 3, dhGetRestartList},       // diGetRestartList
    {0x13100, 3, 3, dhProcessRestart},       // diRestartEntry
    {0x12a00, 3, 3, dhNone},                 // (no catalogue name)
    {0x13600, 3, 3, dhMCQry},                // diMCQry
    {0x13800, 3, 3, dhObjInfoQry},           // diObjInfoQry
    {0x11b00, 11, 11, dhNone},               // diDisconnect
    {0x10c00, 3, 3, dhEndTxn},               // diEndTxn
    {0x10a00, 4, 4, dhPingResp},             // diPing
    {0x14900, 3, 3, dhObjSetDescQuery},      // diObjSetDescQry
    {0x15100, 3, 3, dhObjSetQuery},          // diObjSetQry
    {0x17500, 3, 3, dhQryAuthNodes},         // diQryAuthNodes
    {0x14b00, 3, 3, dhQryNodes},             // diQryNodes
    {0x17d00, 7, 7, dhSignOnThruApi},        // diSignOnThruApi
    {0x17a00, 3, 3, dhQryRemoteOperations},  // diRemoteOpQry
    {0x18500, 3, 3, dhPolicyInfoQuery},      // diPolicyInfoQry
    {0x18700, 3, 3, dhNodeAccessQuery},      // diNodeAccessQry
    {0x18900, 3, 3, dhSetNodeAccess},        // diNodeAccessSet
    {0x14400, 3, 3, dhVSSQry},               // diVSSQry
    {0x14600, 3, 3, dhZelQry},               // diZelQry
    {0x18d00, 3, 3, dhQueryDatabase},        // diQueryDataBase
    {0x1a000, 3, 3, dhBackupDb},             // diBackupDb
    {0x1a200, 3, 3, dhQueryMvxNodes},        // diQueryMvxNodes
    {0x1b000, 3, 3, dhNone},                 // icInitApp
    {0x1b200, 3, 3, dhNone},                 // icTermApp
    {0x1b400, 3, 3, dhNone},                 // icQryApp
    {0x1b700, 3, 3, dhNone},                 // icQryCfg
    {0x1ba00, 3, 3, dhNone},                 // icPerformAction
    {0x1a400, 3, 3, dhVSSQryComponents},     // diVSSQryComponents
};
constexpr diStateRow txnRestoreTable[] = {
    {0x11900, 3, 5, dhRestore},        // diRestore
    {0x11b00, 11, 11, dhNone},         // diDisconnect
    {0x17d00, 7, 7, dhSignOnThruApi},  // diSignOnThruApi
    {0x10a00, 5, 5, dhPingResp},       // diPing
};
constexpr diStateRow verUpdTable[] = {
    {0x13400, 3, 6, dhVerUpd},       // diVerUpd
    {0x13300, 2, 2, dhBeginVerUpd},  // diBeginVerUpd
    {0x11b00, 11, 11, dhNone},       // diDisconnect
};
constexpr diStateRow txnSignonTable[] = {
    {0x10600, 8, 4, dhSignOn},  // diSignOn
    {0x11b00, 11, 11, dhNone},  // diDisconnect
};
constexpr diStateRow txnSignonAuthTable[] = {
    {0x10800, 4, 9, dhSignOnAuth},   // diSignOnAuth
    {0x14000, 4, 9, dhSignOnAuth},   // diSignOnAuthEx
    {0x13300, 8, 8, dhBeginVerUpd},  // diBeginVerUpd
    {0x11b00, 11, 11, dhNone},       // diDisconnect
};
constexpr diStateRow txnVerUpdTable[] = {
    {0x13400, 4, 9, dhVerUpd},       // diVerUpd
    {0x13300, 8, 8, dhBeginVerUpd},  // diBeginVerUpd
    {0x11b00, 11, 11, dhNone},       // diDisconnect
};

template <unsigned N>
constexpr diStateEntry entry(const diStateRow (&rows)[N]) {
  return {static_cast<int>(N), rows};
}

}  // namespace

const diStateEntry stateTab[DI_STATE_COUNT] = {
    entry(startTable),  entry(signonTable),     entry(signonAuthTable), entry(readyTable),
    entry(txnTable),    entry(txnRestoreTable), entry(verUpdTable),     entry(txnSignonTable),
    entry(txnSignonAuthTable), entry(txnVerUpdTable),
};

diHandler_t diSetHandler(diHandlerId id, diHandler_t handler) {
  if (id < 0 || id >= dhCount) return nullptr;
  diHandler_t old = diGetHandler(id);
  handlers[id] = handler;
  return old;
}

diHandler_t diGetHandler(diHandlerId id) {
  if (id < 0 || id >= dhCount) return nullptr;
  return handlers[id] != nullptr ? handlers[id] : builtIn(id);
}

int diStateStep(int state, unsigned verb, Sess_o* server, Sess_o* browser, void** privateWord,
                int* rc) {
  *rc = 0;
  const diStateRow* found = nullptr;
  if (state >= 0 && state < DI_STATE_COUNT) {
    const diStateEntry& e = stateTab[state];
    for (int i = 0; i < e.rows && found == nullptr; ++i)
      if (e.row[i].verb == verb) found = &e.row[i];
  }
  if (found == nullptr) {
    TRACE(TR_VERBDETAIL, "Exiting: diSessionManager() - PROTOCOL VIOLATION\n");
    *rc = RC_PROTOCOL_ERROR;
    return -1;
  }
  if (found->handler == dhNone) return found->next;
  const int result = diGetHandler(found->handler)(server, browser, privateWord);
  if (result == 0) return found->next;
  if (result == DI_RC_ALTERNATIVE) return found->nextOnAlternative;
  *rc = result;
  return -1;
}

namespace {

Comm_p* tcpCommOf(Sess_o* browser) {
  Comm_p* comm = browser->sessGetCommt(browser);
  return comm != nullptr && (comm->method == COMM_TCPIP || comm->method == COMM_TCPIP6) ? comm
                                                                                        : nullptr;
}

// Until the browser has signed on, its peer is no client yet: a hang-up is
// traced, and the time the acceptor gave from the accept stays on every
// receive.
void awaitSignOn(Sess_o* browser) {
  if (Comm_p* comm = tcpCommOf(browser)) tcpQuietHangUp(comm, 1);
}

// Signed on: the session monitor's idle limit is the only bound from now on.
void signedOn(Sess_o* browser) {
  if (Comm_p* comm = tcpCommOf(browser)) {
    int none = 0;
    commSetCommOption(comm, TCP_OPT_RECV_DEADLINE, &none);
    tcpQuietHangUp(comm, 0);
  }
  acceptorSessionSettled();
}

}  // namespace

int diSessionManager(Sess_o* server, Sess_o* browser) {
  void* privateWord = nullptr;
  int state = 0;
  bool signedOnYet = false;
  awaitSignOn(browser);
  for (;;) {
    unsigned char* verb = nullptr;
    int rc = browser->sessRecvVerb(browser, &verb);
    if (rc != 0) return rc;
    const unsigned code = verb[2] == kExtendedType ? GetFour(verb + 4) : verb[2];
    // From its identify on, a browser is in its sign-on: the acceptor ends
    // such a session for room only after every one that has not begun.
    if (state == 0 && code == VB_diIdentify) acceptorSessionSigningOn();
    state = diStateStep(state, code, server, browser, &privateWord, &rc);
    if (state < 0) return rc;
    if (state == DI_STATE_END) return 0;
    if (!signedOnYet && state == DI_STATE_READY) {
      signedOnYet = true;
      signedOn(browser);
    }
  }
}

int diBeginTxn(Sess_o*, Sess_o*, void** privateWord) {
  *privateWord = nullptr;
  return 0;
}

int diEndTxn(Sess_o*, Sess_o*, void** privateWord) {
  *privateWord = nullptr;
  return 0;
}

int diEndProc(Sess_o* server, Sess_o* browser, void** privateWord) {
  auto* record = static_cast<diAbortRecord*>(*privateWord);
  if (record == nullptr) return 0;
  unsigned char* verb = browser->sessGetBufferP(browser);
  record->abortCode = GetTwo(verb + kAbortCodeOffset);
  return record->abortHandler != nullptr ? record->abortHandler(server, browser, privateWord) : 0;
}
