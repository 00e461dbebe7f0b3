// The global key ring holds no keys until the key ring itself is built: the
// start-up and shut-down steps only mark its life.
#include "common/enc/keyring.h"

#include "common/unx/trseam.h"

static const char trSrcFile[] = "keyring.cpp";

namespace {
int ringExists = 0;
}  // namespace

int keyInitGlobalKeyRing() {
  if (!ringExists) TRACE(TR_ENCRYPT, "keyInitGlobalKeyRing: global key ring created.\n");
  ringExists = 1;
  return 0;
}

void keyDestroyGlobalKeyRing() {
  if (ringExists) TRACE(TR_ENCRYPT, "keyDestroyGlobalKeyRing: global key ring destroyed.\n");
  ringExists = 0;
}

int keyGlobalKeyRingExists() { return ringExists; }
