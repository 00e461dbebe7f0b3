/*
 * Lists the node's restartable restores and lets the user pick one to run again or to cancel.
 * QueryRE, CancelRestore and HandleRestartRestore each fetch a fresh RestartList_t from the
 * server; the last two then go through ChooseRestartSession, which prints the list and prompts
 * until it has a valid number or a quit. The chosen entry comes from that list, so the list is
 * kept until the entry has been used. HandleRestartRestore turns the entry into a RestoreSpec_t,
 * queues it on the caller's controller and waits for completion.
 */
#include "client/clc/rqcrestart.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/restore/restartlist.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/com/session.h"
#include "common/cu/curestor.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "rqcrestart.cpp";

namespace {

constexpr int kMsgStopped = 1074;
constexpr int kMsgNotListed = 1511;
constexpr int kMsgNoRestartable = 11046;
constexpr int kMsgChooseRestart = 11327;
constexpr int kMsgChooseCancel = 11328;
constexpr int kMsgEntryNumber = 11561;
constexpr int kMsgEntryStarted = 11562;
constexpr int kMsgEntryOwner = 11563;
constexpr int kMsgEntrySource = 11564;
constexpr int kMsgEntryDest = 11565;
constexpr int kMsgEntryNoDest = 11566;
constexpr int kAnswerQuit = 1;
constexpr int kNoLinksFollowed = 0;

RvqcGlobalCB_t* cb() { return &rvqcCB; }

void report(int rc, Sess_o* sess, char* what = nullptr) {
  ProcessError2(rc, sess, what, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
}

// Lists are made by new_RestartList and must go back through delete_RestartList, so the smart
// pointer needs this deleter in place of plain delete.
struct ListDeleter {
  void operator()(RestartList_t* l) const { delete_RestartList(l); }
};
using ListPtr = std::unique_ptr<RestartList_t, ListDeleter>;

// One line of the listing through the pager: 0, or the pager's stop.
int show(int* counter, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  char* text = nullptr;
  // The arguments after msgNum must match the format of that message. The text comes back
  // allocated and is released with dsFree once the pager has had it.
  nlvsprintf(text, msgNum, args);
  va_end(args);
  if (text == nullptr) return RC_NO_MEMORY;
  const int rc = RqcDisplayResp(text, counter);
  dsFree(text);
  // RQC_PAGER_EMPTY becomes 0 because the caller takes every other value as the order to stop
  // listing.
  return rc == RQC_PAGER_EMPTY ? 0 : rc;
}

// The node's list: 0 with entries, RQC_PAGER_STOP (message 11046) with
// none, or the failing code.
int fetch(Sess_o* sess, ListPtr* list) {
  TRACE(TR_GENERAL, "Restartable restores of node '%s' owner '%s'\n",
        sessGetString(sess, SESS_FROM_NODE), sessGetString(sess, SESS_FROM_OWNER));
  list->reset(new_RestartList());
  if (*list == nullptr) return RC_NO_MEMORY;
  const int rc = rmGetRestartList(sess, sessGetString(sess, SESS_FROM_NODE),
                                  sessGetString(sess, SESS_FROM_OWNER), list->get());
  // The user is told here that nothing can be restarted, so the callers just pass RQC_PAGER_STOP
  // on.
  if (rc == RC_SRV_NO_MATCH) {
    nlprintf(kMsgNoRestartable);
    return RQC_PAGER_STOP;
  }
  return rc;
}

// The session check QUERY and CANCEL begin with, then the list.
int openList(Sess_o* sess, ListPtr* list, int* checkRc) {
  *checkRc = CheckSession(sess, SESS_LOAD_POLICY);
  // The check's code is handed out apart from the result so that QueryRE can turn a failed session
  // check into RQC_NOT_SERVED while the codes of the list pass unchanged.
  if (*checkRc != 0) {
    report(*checkRc, sess);
    return *checkRc;
  }
  return fetch(sess, list);
}

}  // namespace

// Entries are numbered from 1 in list order, and ChooseRestartSession relies on the same
// numbering. Each show runs only while rc is still 0, so a quit in the middle of an entry drops
// the rest of it and the entries after it.
void RqcPrintRestQryResp(RestartList_t* list) {
  int counter = 0;
  rqcPagerReset();
  const unsigned count = list->GetNumEntries(list);
  for (unsigned i = 0; i < count; ++i) {
    const RestartEntry_t* e = list->GetItemAt(list, i);
    if (e == nullptr) break;
    char date[DATE_TEXT_SIZE] = {}, time[TIME_TEXT_SIZE] = {};
    dateFmt(&e->restStartTime, date, time);
    const std::string started = std::string(date) + " " + time;
    int rc = show(&counter, kMsgEntryNumber, static_cast<int>(i + 1));
    if (rc == 0) rc = show(&counter, kMsgEntryStarted, started.c_str());
    if (rc == 0) rc = show(&counter, kMsgEntryOwner, e->owner);
    if (rc == 0) rc = show(&counter, kMsgEntrySource, e->srcName);
    if (rc == 0)
      rc = e->destName[0] != '\0' ? show(&counter, kMsgEntryDest, e->destName)
                                  : show(&counter, kMsgEntryNoDest);
    if (rc != 0) return;
    // The pager shows no empty line: the gap between entries is its own.
    fputs("\n", stdout);
    // The blank line did not go through show, so it is counted by hand to keep the page length
    // right.
    ++counter;
  }
}

// With three entries, typing 2 makes CheckResp return -2, n becomes 2 and the item at index 1 is
// chosen; typing 5 gives n = 5, which prints message 1511 and asks again. Quitting the listing
// does not end the choice, since the printing returns nothing and the prompt still follows.
int ChooseRestartSession(RestartList_t* list, RestartEntry_t** chosen,
                         dsChooseRestartType_t type) {
  const unsigned count = list->GetNumEntries(list);
  RqcPrintRestQryResp(list);
  const int msg = type == RESTART_CHOOSE_RESTART ? kMsgChooseRestart : kMsgChooseCancel;
  for (;;) {
    nlprintf(msg, static_cast<int>(count));
    // stdout may be buffered, and the prompt has to be visible before the read waits for input.
    fflush(stdout);
    const int answer = CheckResp(static_cast<unsigned>(msg));
    // A number comes back negated; 0 is also what the end of the input
    // gives, which can only mean quit.
    if (answer == kAnswerQuit || (answer == 0 && feof(stdin))) {
      nlprintf(kMsgStopped);
      return RQC_PAGER_QUIT;
    }
    const long n = -static_cast<long>(answer);
    if (answer <= 0 && n >= 1 && n <= static_cast<long>(count)) {
      *chosen = list->GetItemAt(list, static_cast<unsigned>(n - 1));
      return *chosen != nullptr ? 0 : RQC_REFUSED;
    }
    nlprintf(kMsgNotListed);
  }
}

int QueryRE() {
  Sess_o* sess = cb()->session;
  ListPtr list;
  int checkRc = 0;
  const int rc = openList(sess, &list, &checkRc);
  if (checkRc != 0) return RQC_NOT_SERVED;
  if (rc != 0) return rc;
  RqcPrintRestQryResp(list.get());
  return 0;
}

int CancelRestore() {
  Sess_o* sess = cb()->session;
  ListPtr list;
  int checkRc = 0;
  if (const int rc = openList(sess, &list, &checkRc)) return rc;
  RestartEntry_t* entry = nullptr;
  if (const int rc = ChooseRestartSession(list.get(), &entry, RESTART_CHOOSE_CANCEL)) return rc;
  // The entry is used while list is still in scope; the list is freed on return.
  return cuCancelRestore(sess, entry);
}

int HandleRestartRestore(Sess_o* sess, DccRestoreController* ctl, corrSTable_t* fsTable) {
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ListPtr list(new_RestartList());
  if (spec == nullptr || list == nullptr) {
    if (spec != nullptr) delete_RestoreSpec(spec);
    report(RC_NO_MEMORY, sess);
    return RC_NO_MEMORY;
  }
  // Until it is queued the request is ours to free.
  struct Owned {
    RestoreSpec_t* spec;
    ~Owned() {
      if (spec != nullptr) delete_RestoreSpec(spec);
    }
  } owned{spec};
  // The request starts without source or destination; rmInitRestartObjs below supplies them from
  // the entry.
  spec->initDefaultSpec(spec, sess, nullptr, nullptr, FUNC_RESTORE, 0);
  int rc = rmGetRestartList(sess, sessGetString(sess, SESS_FROM_NODE),
                            sessGetString(sess, SESS_FROM_OWNER), list.get());
  if (rc == RC_SRV_NO_MATCH) {
    nlprintf(kMsgNoRestartable);
    return RQC_PAGER_STOP;
  }
  if (rc != 0) return rc;
  RestartEntry_t* entry = nullptr;
  if ((rc = ChooseRestartSession(list.get(), &entry, RESTART_CHOOSE_RESTART)) != 0) return rc;

  // The entry fills the request through a restore object of the
  // operation's services: the replace setting it carries goes to the
  // controller's shared data, which every consumer reads.
  void* carrier = new_RestoreObj(sess, RP_BACKUP, nullptr, nullptr);
  if (carrier == nullptr) {
    report(RC_NO_MEMORY, sess);
    return RC_NO_MEMORY;
  }
  // This has to precede rmInitRestartObjs, which finds the shared data through the carrier.
  static_cast<RestorePrivObject_t*>(carrier)->restGlobalDataP = ctl->getRestGlobalDataObject();
  spec->noQryRestore = 1;
  rc = rmInitRestartObjs(carrier, spec, entry, fsTable);
  // The carrier serves that one call and is deleted before rc is looked at, so the error path
  // frees it too.
  delete_RestoreObj(carrier);
  if (rc != 0) {
    report(rc, sess, rc == RC_DEST_INVALID ? entry->destName : spec->fsName);
    return rc;
  }
  // A restore without a destination of its own writes back to its source, so that is the file
  // system to check.
  fileSpec_t* target = spec->destFileSpec != nullptr ? spec->destFileSpec : spec->srcFileSpec;
  if ((rc = ctl->checkDestinationFS(target, kNoLinksFollowed)) != 0) {
    report(rc, sess, target->fs);
    return rc;
  }
  rc = ctl->addRequest(spec, 1);
  owned.spec = nullptr;
  if (rc != 0) {
    report(rc, sess, spec->fsName);
    return rc;
  }
  ctl->boolRequest(RC_SET_ALL_QUEUED);
  ctl->waitTillComplete();
  // rc is 0 here whatever became of the restore itself; restoreOrRetrieve judges the outcome from
  // getRetCode and the objectsFailed counter.
  return rc;
}
