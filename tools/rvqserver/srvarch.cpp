#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvinvverbs.h"

bool srvArchHandles(unsigned) { return false; }

int srvArchVerb(const SrvVerb&, SrvInvCtx&, std::string* why) {
  *why = "not answered by this server";
  return RC_SESSION_FAILURE;
}
