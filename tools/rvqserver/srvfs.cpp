#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvinvverbs.h"

bool srvFsHandles(unsigned) { return false; }

int srvFsVerb(const SrvVerb&, SrvInvCtx&, std::string* why) {
  *why = "not answered by this server";
  return RC_SESSION_FAILURE;
}
