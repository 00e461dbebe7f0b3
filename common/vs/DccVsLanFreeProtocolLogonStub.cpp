// Stand-in for the LAN-free proxy's sign-on family and logon until they are
// built: the client's sign-on verbs pass to the server unchanged, and a peer
// whose listen thread has ended cannot be logged on again.
#include "common/unx/rcodes.h"
#include "common/vs/DccVsLanFreeProtocol.h"
#include "common/vs/vssess.h"

// Answers the proxy's sign-on calls in one of two ways: the verbs that sign a client on or query
// go through ProxyVerbToServer as they came, and the steps that would open or authenticate a
// session of the proxy's own return a failure code. CheckSession holds the only decision, whether
// a peer can still be used, and ends in DoLogon when its listen thread is gone. The window size
// helper turns 64512 into 65536 and returns other sizes as given.
int setAgentWindowSize(int size) { return size == 64512 ? 65536 : size; }

int DccVsLanFreeProtocol::DoIdentify(DccVirtualServerSession*, DccVirtualServerSession*,
                                     unsigned char*, void**) {
  return RC_SESSION_FAILURE;
}
int DccVsLanFreeProtocol::DoSignOn(DccVirtualServerSession* client, DccVirtualServerSession*,
                                   unsigned char* verb, void**) {
  return ProxyVerbToServer(client, verb, nullptr);
}
int DccVsLanFreeProtocol::DoSignOnEnhanced(DccVirtualServerSession* client,
                                           DccVirtualServerSession*, unsigned char* verb,
                                           void**) {
  return ProxyVerbToServer(client, verb, nullptr);
}
int DccVsLanFreeProtocol::DoSignOnEnhanced2(DccVirtualServerSession* client,
                                            DccVirtualServerSession*, unsigned char* verb,
                                            void**) {
  return ProxyVerbToServer(client, verb, nullptr);
}
int DccVsLanFreeProtocol::DoGetClientInfoResp(DccVirtualServerSession*, DccVirtualServerSession*,
                                              unsigned char*, void**) {
  // Reports success without forwarding the verb, unlike the sign-on verbs around it.
  return 0;
}
int DccVsLanFreeProtocol::DoPSQry(DccVirtualServerSession* client, DccVirtualServerSession*,
                                  unsigned char* verb, void**) {
  return ProxyVerbToServer(client, verb, nullptr);
}
int DccVsLanFreeProtocol::DoCSQryPending(DccVirtualServerSession* client,
                                         DccVirtualServerSession*, unsigned char* verb, void**) {
  return ProxyVerbToServer(client, verb, nullptr);
}
int DccVsLanFreeProtocol::CreateSessionToStorageAgent() { return RC_SESSION_FAILURE; }
int DccVsLanFreeProtocol::CreateSessionToServer() { return RC_SESSION_FAILURE; }
int DccVsLanFreeProtocol::GetServerConnectionInfoFromStorageAgent(unsigned char*) {
  return RC_SESSION_FAILURE;
}
// A peer whose listen flag is 1 is usable as it is and gives 0. Otherwise a session still signed
// on is closed first, and a failing close returns its own code before any logon is tried. A null
// session skips the close and is passed on to DoLogon.
int DccVsLanFreeProtocol::CheckSession(ProxyDest dest) {
  const bool agent = dest == ProxyDestStorAgent;
  DccVirtualServerSession* sess = agent ? SASessP : SRVSessP;
  if ((agent ? agentListenActive.load() : serverListenActive.load()) == 1) return 0;
  if (sess != nullptr && sess->sessIsSignedOn() == 1) {
    const int rc = sess->sessClose();
    if (rc != 0) return rc;
  }
  return DoLogon(dest, agent ? listenStorageAgent : listenServer, sess);
}
// CheckSession returns this -1 unchanged, so its caller gets a nonzero code for a peer that has
// stopped listening.
int DccVsLanFreeProtocol::DoLogon(ProxyDest, listenThread_t, DccVirtualServerSession*) {
  return -1;
}
int DccVsLanFreeProtocol::Authenticate(DString&, DString&, DString&, DccVirtualServerSession*) {
  return RC_SESSION_FAILURE;
}
