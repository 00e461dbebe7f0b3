#include "common/signon/ictest.h"

#include <cstring>
#include <memory>

#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/signon/client2client.h"
#include "common/string/pkfile.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsstubs.h"
#include "common/ut/testflags.h"

namespace {

// One answer of at most IC_TEST_ANSWER_SIZE - 1 characters. The line end is
// dropped only when it was read; the rest of a longer line is discarded so
// that it is not taken as the next answer. End of input gives "".
void readAnswer(FILE* in, char* out) {
  if (pkFgets(out, IC_TEST_ANSWER_SIZE, in) == nullptr) {
    out[0] = '\0';
    return;
  }
  size_t len = strlen(out);
  if (len > 0 && out[len - 1] == '\n') {
    out[len - 1] = '\0';
    return;
  }
  char rest[IC_TEST_ANSWER_SIZE];
  while (pkFgets(rest, sizeof rest, in) != nullptr) {
    const size_t n = strlen(rest);
    if (n > 0 && rest[n - 1] == '\n') break;
  }
}

// The administrator credentials under PROXYADMINAUTH: the flag's text, as
// "id/password". Without a text, a '/' or either part nothing is set.
void setProxyAdmin(C2C& c2c) {
  if (!TEST_PROXY_ADMIN_AUTH.set || TEST_PROXY_ADMIN_AUTH.text == nullptr) return;
  const char* text = TEST_PROXY_ADMIN_AUTH.text;
  const char* slash = strchr(text, '/');
  if (slash == nullptr) return;
  char id[C2C_TEXT_SIZE] = {};
  size_t idLen = static_cast<size_t>(slash - text);
  if (idLen >= sizeof id) return;
  memcpy(id, text, idLen);
  c2c.C2CSetAdminCredentials(id, slash + 1);
  memset(id, 0, sizeof id);
}

}  // namespace

int icTestShowCmd(Sess_o* sess) { return icTestShowCmd(sess, stdin); }

int icTestShowCmd(Sess_o* sess, FILE* in) {
  clientOptions* opts = sess != nullptr ? sess->sessGetOptions(sess) : optGetThreadOptionP();
  pkPrintf(0, "Inter-client communication test driver.\n\n");
  auto c2c = std::make_unique<C2C>();
  setProxyAdmin(*c2c);

  char remoteNode[IC_TEST_ANSWER_SIZE], multiNode[IC_TEST_ANSWER_SIZE];
  char address[IC_TEST_ANSWER_SIZE], port[IC_TEST_ANSWER_SIZE];
  struct Prompt {
    const char* text;
    char* answer;
  };
  const Prompt kPrompts[] = {
      {"Enter remote node name     : ", remoteNode},
      {"Enter multi-node name      : ", multiNode},
      {"Enter remote TCP/IP address: ", address},
      {"Enter remote TCP/IP port   : ", port},
  };
  for (const Prompt& p : kPrompts) {
    pkPrintf(0, "%s", p.text);
    fflush(stdout);
    readAnswer(in, p.answer);
  }

  char localNode[C2C_TEXT_SIZE + 1] = {};  // NODENAME: 64 characters
  if (opts != nullptr) snprintf(localNode, sizeof localNode, "%s", opts->opt.NODENAME);
  pkPrintf(0, "\nEstablishing communication with file system agent: \n");
  pkPrintf(0, "   local node     : %s\n", localNode);
  pkPrintf(0, "   remote node    : %s\n", remoteNode);
  pkPrintf(0, "   multi-node     : %s\n", multiNode);
  pkPrintf(0, "   TCP/IP address : %s\n", address);
  pkPrintf(0, "   TCP/IP port    : %s\n", port);

  short handle = 0;
  int rc = c2c->C2CInitSession(&handle, localNode, multiNode, remoteNode, address, port, opts,
                               sess);
  if (rc == RC_OK) {
    pkPrintf(0, "Session has been established with remote node!\n\n");
    psIcTestMainMenu(c2c.get(), handle, sess);
    pkPrintf(0, "Terminate test driver.\n");
    c2c->C2CEndSession(handle);
  } else {
    pkPrintf(0, "C2CInitSession() returned rc %d\n", rc);
  }
  c2c.reset();
  fflush(stdout);
  return rc;
}
