/*
 * Serves one accepted verb connection per thread, and separately registers the daemon's address
 * and port with the server. sessionThread builds a session from its own copy of the options, moves
 * the accepted connection into it and reads a single verb. A connection request starts the agent
 * if needed and is answered with the agent's port; a schedule ping for this node clears the flag
 * on which the scheduler timer waits. RegisterCad uses a server session of its own and shares no
 * state with the verb path.
 */
#include "diagent/cad/cadverb.h"

#include <cstdio>
#include <cstring>

#include "common/ba/status/dccrcmap.h"
#include "common/com/acceptor.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cuauth.h"
#include "common/cu/cucvt.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/optmgr.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/cad/cadsched.h"
#include "diagent/cad/cadstate.h"
#include "diagent/cad/dicuconn.h"
#include "diagent/common/diinit.h"
#include "diagent/common/psdiproc.h"

static const char trSrcFile[] = "cadverb.cpp";

namespace {

// In the third byte of a verb this value means that the real code is the four-byte number at
// offset 4.
constexpr unsigned char kExtendedType = 8;
constexpr unsigned char kCodeSetAscii = 21;
constexpr unsigned char kCodeSetEbcdic = 22;
// Session attributes set on a verb connection.
constexpr unsigned char kAttrNodeName = 5;
constexpr unsigned char kAttr61 = 61;
constexpr unsigned char kAttr26 = 26;
// Server capability bit of the registration.
constexpr unsigned kFuncRegisterCad = 33;
constexpr unsigned kRegOpRcAddressInUse = 500;
constexpr unsigned kRegOpRcNotAllowed = 501;

// A pool of -1 means there is none to destroy. The record is gone afterwards, so whatever is
// needed from it must be taken out first.
void releaseArg(acceptorSessArg_t* rec) {
  if (rec->memPool != -1) rvqpDestroy(rec->memPool, trSrcFile, __LINE__);
  rvqFree(rec, trSrcFile, __LINE__);
}

// A ping for this node; kind already 1. 0 or 307.
int checkPing(Sess_o* sess, const unsigned char* verb) {
  const unsigned off = GetTwo(verb + CAD_PING_NAME_OFF);
  const unsigned len = GetTwo(verb + CAD_PING_NAME_LEN);
  const unsigned total = GetTwo(verb);
  // The name must start right at the variable area and end within the length the verb states for
  // itself. The limit on len also protects the two fixed buffers below.
  if (off != 0 || len > CAD_PING_NAME_MAX || CAD_PING_VAR_AREA + len > total) {
    TRACE(TR_CADSCHED, "Error: incorrect offset or length. Exiting.\n");
    return CAD_RC_BAD_PING;
  }
  // Zero-filled and one byte longer than the longest name, so the copied name is terminated. Two
  // copies are needed because the conversion works in place and the first attempt changes its
  // bytes.
  unsigned char ascii[CAD_PING_NAME_MAX + 1] = {};
  unsigned char ebcdic[CAD_PING_NAME_MAX + 1] = {};
  memcpy(ascii, verb + CAD_PING_VAR_AREA, len);
  memcpy(ebcdic, ascii, len);
  const char* node = sess->sessGetString(sess, kAttrNodeName);
  if (node == nullptr) node = "";
  Cvt2ClientCS(kCodeSetAscii, ascii, len);
  if (strcmp(reinterpret_cast<char*>(ascii), node) != 0) {
    Cvt2ClientCS(kCodeSetEbcdic, ebcdic, len);
    if (strcmp(reinterpret_cast<char*>(ebcdic), node) != 0) {
      TRACE(TR_CADSCHED, "Both ASCII and EBCDIC conversions failed, will not start scheduler\n");
      return CAD_RC_BAD_PING;
    }
  }
  // Reached only when one of the two readings equals the node name exactly; this store lets the
  // timer leave its wait.
  setCadWaitingStatus(0);
  return 0;
}

// The verb connection's session, made from the thread's own copy of the
// daemon's options; null after a logged failure (*rc holds the thread's
// result). The copy is taken rather than a new read of the options files: a
// read applies TESTFLAGS, TRACEFLAGS and TRACEFILE to the whole process,
// which every other thread reads without a lock (and a flag's text would be
// freed under its readers).
Sess_o* makeSession(Thread_o* thrd, Optmgr_t* optmgr, int* rc) {
  *rc = -1;
  // A clone private to this thread, so the change of LARGECOMMBUFFERS below is not seen by other
  // threads.
  clientOptions* opts = nullptr;
  if (ouCloneOptions(optmgr->optmgrReturnOptBlock(), opts) != 0 || opts == nullptr) {
    TRLOG(TR_GENERAL, "sessionThread(): Options initialization failed\n");
    return nullptr;
  }
  thrd->setTSD(thrd, opts, THRD_KEY_OPTIONS);
  const int large = opts->opt.LARGECOMMBUFFERS;
  // The session object is created with the option at 0. The real value is put back right after,
  // even when no object was made, because sessFillSCBstartUp is given it further down.
  opts->opt.LARGECOMMBUFFERS = 0;
  Sess_o* sess = new_SessionObject(opts, 0);
  opts->opt.LARGECOMMBUFFERS = large;
  if (sess == nullptr) {
    TRLOG(TR_GENERAL, "sessionThread(): No memory to allocate session object, exiting\n");
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  sess->sessSetUint8(sess, kAttr61, 0);
  // Stored before sessInit, so when that fails the session is still held in the thread's slot and
  // is not deleted here.
  thrd->setTSD(thrd, sess, DI_KEY_DI_SESS);
  sess->sessSetUint16(sess, kAttr26, 1);
  sess->sessFillSCBstartUp(sess, opts->opt.TCPSERVERADDRESS, opts->opt.TCPPORT,
                           opts->opt.NODENAME, 1, opts->opt.LARGECOMMBUFFERS, opts->opt.LANGUAGE,
                           opts->opt.NAMEDPIPENAME);
  if (sess->sessInit(sess) != 0) {
    TRLOG(TR_GENERAL, "sessInit failed\n");
    return nullptr;
  }
  *rc = 0;
  return sess;
}

// Starts the agent or finds it running and answers the applet.
int answerConnectionRequest(Sess_o* sess, std::atomic<int>* portCell) {
  int result = 0;
  int port = 0;
  const int rc = psdiStartDIAgent(&port);
  if (rc != 0) {
    TRLOG(TR_GENERAL, "Error starting Remote Client Agent.\n");
    TRLOG(TR_GENERAL, "return code is %d\n", rc);
    // A failed start does not end the exchange: the applet still gets a response, with this result
    // in it. The return value tells only whether the response was sent.
    result = DICU_AGENT_START_FAILED;
  }
  unsigned long value = static_cast<unsigned long>(portCell->load());
  // The test flag replaces the port handed out, not the start of the agent, which has already
  // taken place.
  if (TEST_DIAGENTTCPPORT.set) value = TEST_DIAGENTTCPPORT.value;
  char text[32];
  snprintf(text, sizeof text, "%lu", value);
  const int sent = dicuSendConnectionResp(sess, text, result);
  sess->sessFlushVerb(sess);
  return sent;
}

}  // namespace

// The caller must look at the return value before kind: a ping for another node leaves kind at
// cadSchedulePing but returns the error of checkPing.
int cadReceiveAndProcessVerbs(Sess_o* sess, cadVerbType_t* kind) {
  *kind = cadNothing;
  unsigned char* verb = nullptr;
  int rc = sess->sessRecvVerb(sess, &verb);
  if (rc != 0) return rc;
  const unsigned code = verb[2] == kExtendedType ? GetFour(verb + 4) : verb[2];
  if (code == VB_CSSchedPing) {
    // A ping that comes while the timer is not waiting is no error. It returns 0 with kind still
    // cadNothing, and the name in it is not examined.
    if (getCadWaitingStatus() != 1) return 0;
    *kind = cadSchedulePing;
    return checkPing(sess, verb);
  }
  if (code == VB_diRequestConnection) {
    *kind = cadConnectionRequest;
    return 0;
  }
  return RC_SESSION_FAILURE;
}

int sessionThread(void* arg) {
  if (GAnchorP == nullptr) {
    TRLOG(TR_GENERAL, "sessionThread(): GAnchorP is NULL, exiting\n");
    return -1;
  }
  auto* thrd = static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR));
  auto* optmgr = static_cast<Optmgr_t*>(GAnchorP->get(ANCHOR_OPTION_MGR));
  auto* rec = static_cast<acceptorSessArg_t*>(arg);
  if (thrd == nullptr || optmgr == nullptr) {
    TRLOG(TR_GENERAL, "sessionThread(): thrdP or optmgrP is NULL, exiting\n");
    return -1;
  }
  if (rec == nullptr) {
    TRLOG(TR_GENERAL, "sessionThread(): sessAP is NULL, exiting\n");
    return -1;
  }
  // Taken out before releaseArg frees the record; the cell it points to belongs to the process and
  // outlives this thread.
  auto* portCell = static_cast<std::atomic<int>*>(rec->sessArg);
  int rc = 0;
  Sess_o* sess = makeSession(thrd, optmgr, &rc);
  if (sess == nullptr) {
    // No session has taken over the connection yet, so it is closed here directly. After the copy
    // below, closing is done through sessClose.
    commClose(rec->comm);
    releaseArg(rec);
    return rc;
  }
  sess->sessSetOpenState(sess);
  // The copy must come before releaseArg, which frees the record that holds the accepted
  // connection.
  commCopyComm(rec->comm, sess->sessGetCommt(sess));
  releaseArg(rec);

  cadVerbType_t kind = cadNothing;
  // One verb is read per connection; each path below closes the session after it.
  rc = cadReceiveAndProcessVerbs(sess, &kind);
  if (rc != 0) {
    sess->sessClose(sess);
    return rc;
  }
  if (kind == cadConnectionRequest) {
    rc = answerConnectionRequest(sess, portCell);
    sess->sessClose(sess);
    return rc;
  }
  sess->sessFlushVerb(sess);
  // Closed before the scheduler part, which waits up to 10 daemon seconds, so the sender's
  // connection is not held open for that time.
  sess->sessClose(sess);
  if (kind == cadSchedulePing) return executeSchedulerImmediately();
  return 0;
}

// Two results are kept apart: rc tells whether the session and the call worked, opRc what the
// server decided. A refusal is only reported to the user, so opRc 500 prints 1568 and 1570 and the
// method still returns 0.
int RegisterCad(clientOptions* opts, int port, Thread_o* thrd) {
  Sess_o* sess = new_SessionObject(opts, 1);
  if (sess == nullptr) return 0;
  thrd->setTSD(thrd, sess, DI_KEY_SERVER_SESS);
  int rc = CheckSession(sess, SESS_CHECK_ONLY);
  unsigned opRc = 0;
  // A server without this capability is not asked at all; opRc and rc stay 0 and nothing is
  // printed.
  if (rc == 0 && sess->sessTestFuncMap(sess, kFuncRegisterCad)) {
    char portText[33];
    snprintf(portText, sizeof portText, "%d", port);
    rc = cuRegisterCad(sess, opts->opt.TCPCADADDRESS, portText, &opRc);
  }
  if (rc != 0) {
    nlprintfNoInserts(DccRCMap::ccMap(rc));
    nlprintf(1570);
  } else if (opRc == kRegOpRcAddressInUse) {
    nlprintf(1568);
    nlprintf(1570);
  } else if (opRc == kRegOpRcNotAllowed) {
    nlprintf(1569);
    nlprintf(1570);
  } else if (opRc != 0) {
    nlprintf(1570);
  }
  // The slot is emptied before the session is deleted, so later code in this thread cannot find a
  // dead pointer there.
  thrd->setTSD(thrd, nullptr, DI_KEY_SERVER_SESS);
  delete_SessionObject(sess);
  return rc;
}
