/*
 * Carries one accepted browser connection from the listener to the HTTP protocol object and sorts
 * request URLs into kinds. httpSessionThread takes over the listener's record, creates the
 * protocol on its connection, registers the clean-up and then runs the protocol, which reads and
 * writes through the function table built by new_HtComm. The clean-up ends the protocol before it
 * destroys the memory pool that holds the connection. The URL functions hold no state: htParseUrl
 * strips an administrator prefix, splits the rest at slashes and has file and library names
 * checked by isFileNameValid before it hands out a path.
 */
#include "diagent/cad/htcomm.h"

#include <cassert>
#include <cstring>
#include <new>
#include <string>

#include "common/com/acceptor.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/com/commtcp.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/opt/optmgr.h"
#include "common/string/dstrtok.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/pscomm.h"
#include "common/unxsvc/pssock.h"
#include "common/ut/trace.h"
#include "diagent/cad/cadstate.h"
#include "diagent/cad/htprotocol.h"

static const char trSrcFile[] = "htcomm.cpp";

struct htCommPriv {
  Comm_p* conn;
};

namespace {

constexpr const char* kResourcePrefix = "COM/orvane/storage/xolt/cadmin/nls/DRvqResources";
constexpr const char* kFileTypes[] = {"class", "rvq", "gif",        "htm", "html", "htl",
                                      "ico",   "js",  "jar",        "properties", "txt"};
// Names in the rejection messages are cut to this many characters.
constexpr int kLoggedNameLen = 1279;

Comm_p* connOf(htComm_o* ht) { return ht->priv->conn; }

int htInitImpl(htComm_o*) { return 0; }

int htTermImpl(htComm_o* ht) {
  // Closes the connection but frees nothing; delete_HtComm destroys the endpoint afterwards.
  const int rc = commClose(connOf(ht));
  if (rc != 0) TRLOG(TR_SESSION, "Error %d closing the ht session\n", rc);
  return rc;
}

int htSendImpl(htComm_o* ht, void* buf, int len) {
  const int rc = commWrite(connOf(ht), static_cast<unsigned char*>(buf), static_cast<unsigned>(len));
  if (rc != 0) TRACE(TR_COMM, "Error %d sending ht request\n", rc);
  return rc;
}

int htRecvImpl(htComm_o* ht, void* buf, int max) {
  assert(max >= 0 && "amount >= 0");
  if (max <= 0) return 0;
  int rc = 0;
  const int n = commReadAvailable(connOf(ht), static_cast<unsigned char*>(buf),
                                  static_cast<unsigned>(max), &rc);
  // An error code and a negative count both become -1, so a caller has one failure value to test.
  // The count returned may be less than max.
  if (rc != 0 || n < 0) {
    TRLOGPEER(TR_SESSION, "Error %d receiving ht request\n", rc != 0 ? rc : n);
    return -1;
  }
  return n;
}

int htFlushImpl(htComm_o* ht) {
  const int rc = commFlush(connOf(ht), nullptr, 0);
  if (rc != 0) TRLOGPEER(TR_COMM, "Error %d flushing ht response\n", rc);
  return rc;
}

void htAbortImpl(htComm_o*) {}

int htGetCommMethodImpl(htComm_o* ht) { return connOf(ht)->method; }

void htGetCommAddrStringImpl(htComm_o* ht, char* out) {
  out[0] = '\0';
  if (commGetValue(connOf(ht), COMM_ADDR_STRING, out) != 1) out[0] = '\0';
}

void htGetCommAddrStringFromNameImpl(htComm_o* ht, char* inout) {
  // The buffer goes in with a host name and comes out with an address, or empty on failure;
  // SetParameters relies on the empty string to fall back to the name.
  if (commGetValue(connOf(ht), TCP_IPADDRESS_STRING_FROM_SOCKET, inout) != 1) inout[0] = '\0';
}

// A segment compared without regard to case.
bool is(const DString& seg, const char* word) { return seg.compareNoCase(DString(word)) == 0; }

// What follows the tokenizer's position, whole.
DString restOf(DStringTokenizer& tok) {
  // With no delimiters left, the next token runs to the end of the text, slashes included.
  tok.setDelims(DString(""));
  return tok.nextToken();
}

bool startsWithText(const DString& s, const char* prefix) {
  return strncmp(s.getAsString(), prefix, strlen(prefix)) == 0;
}

}  // namespace

htComm_o* new_HtComm(Comm_p* conn) {
  auto* ht = static_cast<htComm_o*>(rvqCalloc(1, sizeof(htComm_o), trSrcFile, __LINE__));
  auto* p = static_cast<htCommPriv*>(rvqCalloc(1, sizeof(htCommPriv), trSrcFile, __LINE__));
  // Both allocations are tested together, so whichever succeeded is released; conn stays with the
  // caller in that case.
  if (ht == nullptr || p == nullptr) {
    rvqFree(ht, trSrcFile, __LINE__);
    rvqFree(p, trSrcFile, __LINE__);
    return nullptr;
  }
  ht->htInit = htInitImpl;
  ht->htTerm = htTermImpl;
  ht->htSend = htSendImpl;
  ht->htRecv = htRecvImpl;
  ht->htFlush = htFlushImpl;
  ht->htAbort = htAbortImpl;
  ht->htGetCommMethod = htGetCommMethodImpl;
  ht->htGetCommAddrString = htGetCommAddrStringImpl;
  ht->htGetCommAddrStringFromName = htGetCommAddrStringFromNameImpl;
  p->conn = conn;
  ht->priv = p;
  return ht;
}

void delete_HtComm(htComm_o* ht) {
  if (ht == nullptr) return;
  if (ht->priv != nullptr && ht->priv->conn != nullptr) commDestroyCommMethod(ht->priv->conn);
  rvqFree(ht->priv, trSrcFile, __LINE__);
  rvqFree(ht, trSrcFile, __LINE__);
}

int htTimeLeft(htComm_o* ht) { return tcpRecvDeadlineLeft(connOf(ht)); }

int htWaitReadable(htComm_o* ht, int ms) {
  // The acceptor hands over the head it gathered in the read-ahead.
  if (tcpReadAheadHeld(connOf(ht)) > 0) return 1;
  if (ms < 0) ms = 0;
  // 2500 is passed on as 2 and 500. A negative time was raised to 0 above, which asks for the
  // state without waiting.
  return psIsSocketReady(connOf(ht), sessReceiving, ms / 1000, ms % 1000, 0);
}

namespace {

// What the session thread's clean-up releases.
struct httpCleanUp_t {
  DHttpProtocol* protocol;
  int memPool;
};

void releaseSessArg(acceptorSessArg_t* rec, int destroyPool) {
  // A handle of -1 stands for no pool. destroyPool is 0 once the clean-up record has taken over
  // the handle.
  if (destroyPool && rec->memPool != -1) rvqpDestroy(rec->memPool, trSrcFile, __LINE__);
  rvqFree(rec, trSrcFile, __LINE__);
}

}  // namespace

int httpSessionThread(void* arg) {
  auto* thrd = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR))
                                   : nullptr;
  auto* rec = static_cast<acceptorSessArg_t*>(arg);
  assert(rec != nullptr && "htSessArgP != NULL");
  if (rec == nullptr) return -1;
  auto* optmgr = GAnchorP != nullptr ? static_cast<Optmgr_t*>(GAnchorP->get(ANCHOR_OPTION_MGR))
                                     : nullptr;
  clientOptions* opts = optmgr != nullptr ? optmgr->optmgrReturnOptBlock() : nullptr;
  if (thrd == nullptr || opts == nullptr) {
    commClose(rec->comm);
    releaseSessArg(rec, 1);
    return -1;
  }
  int stallMs = HT_SEND_STALL_SECONDS * cadSecondMs();
  commSetCommOption(rec->comm, TCP_OPT_SEND_STALL, &stallMs);
  auto* logDir = static_cast<char*>(rvqMalloc(1025, trSrcFile, __LINE__));
  char installDir[OPT_DIR_LEN];
  snprintf(installDir, sizeof installDir, "%s", opts->ctl.dsDir);
  const auto* portCell = static_cast<std::atomic<int>*>(rec->sessArg);
  // The port lives in an atomic cell shared with other threads. It is read once, so all pages of
  // this session show the same value; 0 stands for no cell.
  const int tcpPort = portCell != nullptr ? portCell->load() : 0;
  const int logView = opts->opt.CLIENTVIEW == 1 ? 1 : 0;
  DHttpProtocol* protocol = nullptr;
  auto* cleanUp =
      static_cast<httpCleanUp_t*>(rvqMalloc(sizeof(httpCleanUp_t), trSrcFile, __LINE__));
  if (logDir != nullptr && cleanUp != nullptr) {
    snprintf(logDir, 1025, "%s", opts->ctl.logDir);
    protocol = new (std::nothrow) DHttpProtocol(rec->comm, installDir, logDir, tcpPort, logView);
    if (protocol != nullptr && !protocol->isUsable()) {
      delete protocol;
      protocol = nullptr;
    }
  }
  if (protocol == nullptr) {
    commClose(rec->comm);
    rvqFree(logDir, trSrcFile, __LINE__);
    rvqFree(cleanUp, trSrcFile, __LINE__);
    releaseSessArg(rec, 1);
    return 102;
  }
  cleanUp->protocol = protocol;
  // The handle is copied because rec is freed a few lines below, while the clean-up still needs
  // the pool.
  cleanUp->memPool = rec->memPool;
  // Registered before the protocol runs. From here on the protocol and the pool belong to the
  // clean-up, and this function must not release them.
  thrdRegisterCleanUp(thrd, httpSessionThreadCleanup, cleanUp);
  releaseSessArg(rec, 0);  // the pool holds the connection: the clean-up ends it
  // The protocol made its own copy of the directory, so this one can go before the request is
  // served.
  rvqFree(logDir, trSrcFile, __LINE__);
  return protocol->ExecuteProtocol();
}

void httpSessionThreadCleanup(void* record) {
  auto* r = static_cast<httpCleanUp_t*>(record);
  if (r == nullptr) return;
  if (r->protocol != nullptr) {
    // The order matters: EndProtocol closes the connection through the object that the delete
    // destroys, and the pool that holds the connection goes last.
    r->protocol->EndProtocol();
    delete r->protocol;
  }
  if (r->memPool != -1) rvqpDestroy(r->memPool, trSrcFile, __LINE__);
  rvqFree(r, trSrcFile, __LINE__);
}

// For "/ADMIN/bob/tok/HUB" loginId becomes "bob", secToken "tok" and url "/HUB". Without ADMIN as
// the first segment nothing changes. With a login but no token the login is cleared and url stays
// whole, so half a prefix is not taken.
void ExtractAdminInfo(DString& url, DString& loginId, DString& secToken) {
  DStringTokenizer tok(url, DString("/"), 0);
  if (!tok.hasMoreTokens() || !is(tok.nextToken(), "ADMIN")) return;
  if (!tok.hasMoreTokens()) return;
  loginId = tok.nextToken();
  if (!tok.hasMoreTokens()) {
    loginId = "";
    return;
  }
  secToken = tok.nextToken();
  DString rest = restOf(tok);
  DString shorter("/");
  shorter.concat(rest);
  url = shorter;
}

// The tests run in order and the first failure decides. The type is what follows the last dot, so
// "a.b.gif" counts as gif. The ".." test covers the whole name and so also refuses "a..b.gif".
int isFileNameValid(DString& name, int logView) {
  const std::string n = name.getAsString();
  const std::string shown = n.substr(0, kLoggedNameLen);
  if (n.empty()) {
    TRLOGPEER(TR_ERROR, "isFileNameValid: No file name specified.\n");
    return 0;
  }
  if (n[0] == '/') {
    TRLOGPEER(TR_ERROR, "isFileNameValid: Path cannot start with the directory delimiter.\n");
    return 0;
  }
  if (n.find("..") != std::string::npos) {
    TRLOGPEER(TR_ERROR, "isFileNameValid: Relative path specified, but not allowed.\n");
    return 0;
  }
  const size_t dot = n.rfind('.');
  if (dot == std::string::npos) {
    TRLOGPEER(TR_ERROR, "isFileNameValid: Invalid file name %s - file type required.\n",
              shown.c_str());
    return 0;
  }
  const DString type(n.substr(dot + 1).c_str());
  for (const char* allowed : kFileTypes)
    if (is(type, allowed)) return 1;
  if (logView && is(type, "log")) return 1;
  TRLOGPEER(TR_ERROR, "isFileNameValid: Invalid file name %s - file type not allowed.\n",
            shown.c_str());
  return 0;
}

// For the rest "en_US/page.htm" and the library "/wchelp.htl", path becomes
// "en_US/wchelp.htl:page.htm". It stays empty on failure, which htParseUrl turns into reqInvalid.
// The member part is not checked as a file name, because SendMember looks it up in the library's
// table and does not open it.
void ParseMemberUrl(DString rest, DString libraryName, DString& path, int logView) {
  path = "";
  DStringTokenizer tok(rest, DString("/"), 0);
  if (!tok.hasMoreTokens()) return;
  DString lib = tok.nextToken();
  lib.concat(libraryName);
  if (!isFileNameValid(lib, logView)) return;
  if (!tok.hasMoreTokens()) return;
  lib.concat(":");
  lib.concat(restOf(tok));
  path = lib;
}

// Maps a Java resource name to the file kept for its language. The prefix followed by
// "_de_DE.properties" becomes "de_DE/DRvqResources.properties"; the prefix followed by ".class"
// becomes "DRvqResources.class".
DString GetResourcePathName(DString name) {
  std::string n = name.getAsString();
  const std::string prefix = kResourcePrefix;
  // Each pass shortens n, so the loop ends, and no copy of the prefix is left in the name.
  for (size_t at; (at = n.find(prefix)) != std::string::npos;) n.erase(at, prefix.size());
  const size_t dot = n.find('.');
  std::string out;
  if (dot == std::string::npos) {
    out = n;  // no type to keep: the name as it is left
  } else if (dot == 0) {
    out = "DRvqResources" + n;
  } else {
    std::string lang = n.substr(0, dot);
    if (!lang.empty() && lang[0] == '_') lang.erase(0, 1);
    out = (lang.empty() ? "" : lang + "/") + "DRvqResources" + n.substr(dot);
  }
  return DString(out.c_str());
}

// Starts from reqInvalid and an empty path, so an early return refuses the request unless a kind
// was set before it. "/HUB" gives reqBAHub, "/HUB/PREVIEW.HTM" gives reqPreview, and "/HUB/x.gif"
// gives reqFile with the path "x.gif".
void htParseUrl(DString& url, reqFunc_t* kind, DString& loginId, DString& secToken,
                DString& path, int logView) {
  *kind = reqInvalid;
  path = "";
  ExtractAdminInfo(url, loginId, secToken);
  if (startsWithText(url, "//")) return;
  DStringTokenizer tok(url, DString("/"), 0);
  if (!tok.hasMoreTokens()) {
    *kind = reqRoot;
    return;
  }
  const DString first = tok.nextToken();
  DString file;
  bool mapResources = false;
  if (is(first, "MAIN")) {
    *kind = reqMainHub;
    return;
  }
  if (is(first, "HUB") || is(first, "BACLIENT") || is(first, "HSMCLIENT")) {
    const bool hsm = is(first, "HSMCLIENT");
    *kind = hsm ? reqHSMHub : reqBAHub;
    if (!tok.hasMoreTokens()) return;
    const DString second = tok.nextToken();
    if (!hsm && is(second, "PREVIEW.HTM")) {
      *kind = reqPreview;
      return;
    }
    // WCHELP with nothing behind it falls through and is tested as a file name, which fails
    // because it has no type.
    if (is(second, "WCHELP") && tok.hasMoreTokens()) {
      *kind = hsm ? reqHSMHelp : reqBAHelp;
      ParseMemberUrl(restOf(tok), DString("/wchelp.htl"), path, logView);
      if (path.isEmpty()) *kind = reqInvalid;
      return;
    }
    file = second;
    if (tok.hasMoreTokens()) {
      file.concat("/");
      file.concat(restOf(tok));
    }
  } else if (is(first, "WCHELP") || is(first, "WCXHELP")) {
    if (!tok.hasMoreTokens()) return;
    *kind = reqWcHelp;
    ParseMemberUrl(restOf(tok), DString(is(first, "WCHELP") ? "/wchelp.htl" : "/wcxhelp.htl"),
                   path, logView);
    if (path.isEmpty()) *kind = reqInvalid;
    return;
  } else if (is(first, "FILE")) {
    if (tok.hasMoreTokens()) file = restOf(tok);
    mapResources = true;
  } else {
    file = DString(url.getAsString() + 1);
    mapResources = true;
  }
  // The mapping comes before the check, so that isFileNameValid sees the name that will be opened.
  if (mapResources && startsWithText(file, kResourcePrefix)) file = GetResourcePathName(file);
  *kind = isFileNameValid(file, logView) ? reqFile : reqInvalid;
  if (*kind == reqFile) path = file;
}
