#include "diagent/cad/cadlisten.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/com/acceptor.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/com/session.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/thrd/thrdmgr.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"
#include "diagent/cad/cadstate.h"
#include "diagent/cad/cadverb.h"
#include "diagent/cad/htcomm.h"
#include "diagent/cad/htprotocol.h"

static const char trSrcFile[] = "cadlisten.cpp";

// The daemon's own threads (main, reaper, trace listener, scheduler, four
// accept loops) and every listener full leave room below the process's.
static_assert(8 + 2 * (CAD_TCP_MAX_SESSIONS + CAD_HTTP_MAX_SESSIONS) < THRD_MAX_THREADS - 8);

namespace {

Accept_o* makeListener(Thread_o* thrd, int port, unsigned short commMethod, bool http) {
  assert((commMethod == COMM_TCPIP) || (commMethod == COMM_TCPIP6));
  auto* l = new (std::nothrow) Accept_o{};
  auto* info = new (std::nothrow) tcpCommInfo_t{};
  if (l == nullptr || info == nullptr) {
    delete l;
    delete info;
    return nullptr;
  }
  l->thrd = thrd;
  l->commInfo = info;
  if (http) {
    l->portCell = &l->ownCell;
    setHttpCommOpts(info, port);
  } else {
    l->portCell = &cadAgentPort;
    setTcpCommOpts(info, TEST_CADTCPPORT.set ? static_cast<int>(TEST_CADTCPPORT.value) : port);
  }
  l->acceptor = new_AcceptorObj(http ? httpSessionThread : sessionThread, l->portCell, commMethod,
                                0, 1, 0, nullptr);
  if (l->acceptor == nullptr || l->acceptor->acceptorInit(l->acceptor, info) != 0) {
    delete_AcceptorObj(l->acceptor);
    delete info;
    delete l;
    return nullptr;
  }
  if (http)
    acceptorSetLimits(l->acceptor, {CAD_HTTP_MAX_SESSIONS, CAD_HTTP_MAX_PEER_SESSIONS,
                                    HT_HEADER_SECONDS * cadSecondMs(), htWholeHead});
  else
    acceptorSetLimits(l->acceptor, {CAD_TCP_MAX_SESSIONS, CAD_TCP_MAX_PEER_SESSIONS,
                                    CAD_FIRST_VERB_SECONDS * cadSecondMs(), sessWholeFirstVerb});
  char text[80] = "";
  l->acceptor->acceptorGetValue(l->acceptor, 2, text);
  l->port = atoi(text);
  return l;
}

}  // namespace

void setTcpCommOpts(tcpCommInfo_t* info, int port) {
  memset(info, 0, sizeof *info);
  info->clientPort = port;
  info->serverPort = CAD_TCP_SERVER_PORT;
  info->windowSize = CAD_TCP_WINDOW;
  info->buffSize = CAD_TCP_BUFFSIZE;
  info->debug = 0;
  info->noDelay = 1;
}

void setHttpCommOpts(tcpCommInfo_t* info, int port) {
  memset(info, 0, sizeof *info);
  info->clientPort = port == 0 ? CAD_HTTP_PORT_FOR_ZERO : port;
  info->serverPort = 0;
  info->windowSize = CAD_HTTP_WINDOW;
  info->buffSize = CAD_HTTP_BUFFSIZE;
  info->debug = 0;
  info->noDelay = 0;
}

Accept_o* tcpAcceptorInit(Thread_o* thrd, int port, unsigned short commMethod) {
  return makeListener(thrd, port, commMethod, false);
}

Accept_o* httpAcceptorInit(Thread_o* thrd, int port, unsigned short commMethod) {
  return makeListener(thrd, port, commMethod, true);
}

int acceptThread(void* arg) {
  auto* l = static_cast<Accept_o*>(arg);
  return l->acceptor->acceptor(l->acceptor, l->thrd, l->commInfo);
}

void cadListenerAddress(Accept_o* l, char* out) {
  out[0] = '\0';
  char text[256] = "";
  if (l != nullptr) l->acceptor->acceptorGetValue(l->acceptor, 1, text);
  strncpy(out, text, 64);
  out[64] = '\0';
}
