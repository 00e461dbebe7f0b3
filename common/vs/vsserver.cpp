// The virtual server's singleton. It starts no threads and opens no listen
// points in this build, so stopping it only destroys the singleton.
#include "common/vs/vsserver.h"

#include <atomic>
#include <new>

namespace {
std::atomic<DccVirtualServer*> theVirtualServer{nullptr};
}  // namespace

DccVirtualServer* DccVirtualServer::ccCheckStartVirtualServer() {
  DccVirtualServer* vs = theVirtualServer.load();
  if (vs != nullptr) return vs;
  vs = new (std::nothrow) DccVirtualServer();
  theVirtualServer.store(vs);
  return vs;
}

int DccVirtualServer::ccCheckUsedVirtualServer() { return theVirtualServer.load() != nullptr ? 1 : 0; }

void DccVirtualServer::ccCheckStopVirtualServer() { delete theVirtualServer.exchange(nullptr); }
