#include "diagent/agent/dioption.h"

#include "common/com/session.h"
#include "common/ut/trace.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicuopt.h"

static const char trSrcFile[] = "dioption.cpp";

int diSendOption(Sess_o* server, Sess_o* browser, void**) {
  unsigned short type = 0;
  char key[DICU_OPT_TEXT_MAX + 1];
  char value[DICU_OPT_TEXT_MAX + 1];
  int rc = dicuGetOptionRequest(browser, &type, key, value);
  if (rc != 0) return rc;  // a request that cannot be read gets no answer
  rc = dicuWriteOption(server, type, key, value);
  TRACE(TR_VERBINFO, "diSendOption(): stored with rc %d\n", rc);
  return dicuSendOptionRespRequest(browser, rc);
}

namespace {
// Installed at start-up, before any connection.
const bool installed = (diSetHandler(dhSendOption, diSendOption), true);
}  // namespace
