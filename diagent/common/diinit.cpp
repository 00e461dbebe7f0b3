#include "diagent/common/diinit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/optmgr.h"
#include "common/startup/dscommon.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/clhooks.h"
#include "common/unx/dsinit.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"

static const char trSrcFile[] = "diinit";

int ScheduleMode = 0;
dsInitInfo* diStartInfo = nullptr;

namespace {
void (*sessionDeleted)(Sess_o*) = nullptr;

Thread_o* threadManager() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
}
}  // namespace

void diSetSessionDeletedHook(void (*hook)(Sess_o*)) { sessionDeleted = hook; }

void diCleanUpSess(void* session) {
  auto* sess = static_cast<Sess_o*>(session);
  if (sess == nullptr) return;
  if (sessionDeleted != nullptr) sessionDeleted(sess);
  delete_SessionObject(sess);
  // The session monitor finds browser sessions under key 4 only: once a
  // session is gone the calling thread has none there.
  if (Thread_o* thrd = threadManager()) thrd->setTSD(thrd, nullptr, DI_KEY_DI_SESS);
}

void diCleanUpDiSess(void* session) {
  auto* sess = static_cast<Sess_o*>(session);
  if (sess == nullptr) return;
  MutexDesc* global = diSessGetGlobalMutex();
  if (global != nullptr) pkAcquireMutex(global);
  sess->sessSetUint8(sess, DI_ATTR_ENDING, DI_ENDING_DELETED);
  diCleanUpSess(sess);
  if (global != nullptr) pkReleaseMutex(global);
}

void diCleanUpVSSess(void* session) {
  auto* sess = static_cast<Sess_o*>(session);
  if (sess != nullptr) delete_SessionObject(sess);
}

int diInit(DccAnchor** anchor, int argc, char** argv, cliType_t type) {
  static dsInitInfo info;
  memset(&info, 0, sizeof info);
  info.tsdCleanUps[DI_KEY_SERVER_SESS] = diCleanUpSess;
  info.tsdCleanUps[DI_KEY_DI_SESS] = diCleanUpDiSess;
  info.tsdCleanUps[DI_KEY_VS_SESS] = diCleanUpVSSess;
  diCliSetCleanUp(info.tsdCleanUps);
  info.cliType = type;
  info.argc = argc;
  info.argv = argv;
  const int result = dsCommonInit(&info);
  diStartInfo = &info;
  int rc = result == 0 ? info.rc : (info.rc != 0 ? info.rc : result);
  if (GAnchorP != nullptr) {
    GAnchorP->storeInt(DI_ANCHOR_START_CODE, rc);
    GAnchorP->storeInt(DI_ANCHOR_MUST_END, 0);
  }
  *anchor = GAnchorP;
  if (rc == 0 && GAnchorP == nullptr) rc = -1;
  return rc;
}

void clOutOfMemory(int line) {
  printf("CRITICAL ERROR: unable to allocate memory for initialization.\n");
  printf("                file (%s), line (%d)\n", trSrcFile, line);
  fflush(stdout);
}


namespace {

struct OptErrorRow {
  int rc;
  int msg;     // printed alone (0: message 1036 and the detail)
  int detail;  // printed after 1036
};
// The option error codes by their message.
constexpr OptErrorRow kOptErrors[] = {
    {RC_OPT_FILE_DEFAULT_MISSING, 990, 0},
    {RC_OPT_FILE_NOT_FOUND, 1035, 0},
    {RC_OPT_NO_SERVER_STANZA, 1217, 0},
    {RC_OPT_FILE_UNPROCESSED, 1218, 0},
    {RC_NO_MEMORY, 1098, 0},
    {RC_FS_DUPLICATE_NAME, 1131, 0},
    {RC_FS_REMOVABLE_NO_NAME, 1130, 0},
    {RC_FS_NOT_AVAILABLE, 1251, 0},
    {RC_OPT_NODENAME_IS_MACHINE, 1156, 0},
    {RC_PATTERN_DIR_NO_SEP_AFTER, 0, 1041},
    {RC_PATTERN_DIR_NO_SEP_BEFORE, 0, 1042},
    {RC_OPT_INVALID, 0, 1038},
    {RC_OPT_BAD_QUOTES, 0, 1043},
    {RC_OPT_NODENAME_CONFLICT, 0, 1219},
    {RC_OPT_BEFORE_STANZA, 0, 1037},
    {RC_OPT_PATTERN_TOO_LONG, 0, 1039},
    {RC_OPT_PATTERN_UNFINISHED, 0, 1040},
    {RC_OPT_IE_FILE_OPEN_FAILED, 0, 297},
};

}  // namespace

void clReportOptionError(optError* err) {
  if (err == nullptr) return;
  const OptErrorRow* row = nullptr;
  for (const OptErrorRow& r : kOptErrors)
    if (r.rc == err->rc) row = &r;
  if (row != nullptr && row->msg != 0) {
    if (row->msg == 990 || row->msg == 1035)
      nlprintf(row->msg, err->fileName);
    else if (row->msg == 1217)
      nlprintf(row->msg, err->keyword);
    else
      nlprintf(row->msg);
    return;
  }
  nlprintf(1036, err->fileName, err->lineNumber, err->keyword, err->line);
  // The refused value is named; the other details take no insert.
  if (row != nullptr && row->rc == RC_OPT_INVALID)
    nlprintf(row->detail, optErrorValue(err));
  else if (row != nullptr)
    nlprintf(row->detail);
  if (row != nullptr && row->rc == RC_OPT_PATTERN_TOO_LONG) nlprintf(1040);
}

