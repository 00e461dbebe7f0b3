/*
 * The state is written before the refusal goes back, so a caller that ignores the code still reads
 * "not journaled".
 */
#include "common/fio/jnlclient.h"

#include "common/unx/rcodes.h"

jnlConn_t* jnlSignon(jnlConn_t*) { return nullptr; }

int jnlContact(jnlConn_t*, jnlConn_t*, const char*, const char*, fileSpec_t*, int, int* state) {
  if (state) *state = JNL_STATE_NOT_JOURNALED;
  return RC_NOT_SUPPORTED;
}

void jnlClose(jnlConn_t*) {}
