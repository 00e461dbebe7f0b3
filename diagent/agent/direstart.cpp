/*
 * Lists interrupted restores for the browser and acts on the one it sends back. Both handlers end
 * in answer, which reports the result as the vote of diEndTxn and returns 0, so a failure reaches
 * the browser and not the handler's caller. A restart runs RestartRestore to its end before a
 * cancel is sent to the server.
 */
#include "diagent/agent/direstart.h"

#include <cstring>

#include "common/ba/restore/restartlist.h"
#include "common/com/session.h"
#include "common/cu/curestor.h"
#include "common/cu/restartopt.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "diagent/agent/direstore.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicurestart.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "direstart.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr char kRootOwner[] = "root";

int answer(Sess_o* server, Sess_o* browser, int rc) {
  dicuSendEndTxnResp(browser, rc == RC_OK ? kVoteCommit : kVoteAbort, rc);
  if (browser->sessFlushVerb != nullptr) browser->sessFlushVerb(browser);
  if (server != nullptr && server->sessFlushEvent != nullptr) server->sessFlushEvent(server);
  return 0;
}

}  // namespace

int diGetRestartList(Sess_o* serverSess, Sess_o* browserSess, void**) {
  char node[RESTART_NODE_SIZE] = "", owner[RESTART_NODE_SIZE] = "";
  int rc = dicuGetRestartListRequest(browserSess, node, owner);
  if (rc != RC_OK) return answer(serverSess, browserSess, rc);
  RestartList_t* list = new_RestartList();
  // Without memory for the list the browser gets a commit vote and no entries.
  if (list == nullptr) return answer(serverSess, browserSess, RC_OK);
  // root sees the restores of every owner.
  if (strcmp(owner, kRootOwner) == 0) owner[0] = '\0';
  rc = rmGetRestartList(serverSess, node, owner, list);
  if (rc == RC_OK) {
    const unsigned n = list->GetNumEntries(list);
    // Sent while the list still exists; it is deleted right after the loop.
    for (unsigned i = 0; i < n; ++i) dicuSendRestartEntry(browserSess, list->GetItemAt(list, i));
  }
  delete_RestartList(list);
  return answer(serverSess, browserSess, rc);
}

int diProcessRestart(Sess_o* serverSess, Sess_o* browserSess, void**) {
  RestartEntry_t entry;
  unsigned short confirms = 0;
  int cancel = 0, restart = 0;
  int rc = dicuGetRestartEntry(browserSess, &entry, &confirms, &cancel, &restart);
  // A successful read with restart 1 and cancel 1 does both in turn, and a failed restart does not
  // stop the cancel. With both 0 only the answer is sent.
  if (rc == RC_OK && restart == 1) rc = RestartRestore(serverSess, browserSess, &entry, confirms);
  // After a restart the cancel runs as well, and its result is the one told.
  if (cancel == 1 && (rc == RC_OK || restart == 1)) rc = cuCancelRestore(serverSess, &entry);
  return answer(serverSess, browserSess, rc);
}

// Installed at start-up, before any connection.
namespace {
const bool installed = (diSetHandler(dhGetRestartList, diGetRestartList),
                        diSetHandler(dhProcessRestart, diProcessRestart), true);
}  // namespace
