// Loading the outside crypto library once per process and mapping its status
// records to the system's codes.
#include "vyr/vyrglobal.h"

#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/ut/errlog.h"

static const char trSrcFile[] = "vyrglobal.cpp";

VYR_t* ctxP = nullptr;

namespace {

constexpr int kMsgVyrCallFailed = 1467;

int isLoaded = 0;
int funcLoaded = 0;

// The directory to load from; out has room for PS_CURRENT_PATH_DIR_SIZE + 2.
void libraryDir(char* out, size_t size) {
  if (!TEST_LOCALVYR.set) {
    snprintf(out, size, "%s", VYR_LIBRARY_DIR);
    return;
  }
  if (optionsP != nullptr && optionsP->ctl.dsDir[0] != '\0') {
    snprintf(out, size, "%s", optionsP->ctl.dsDir);
    return;
  }
  char dot[] = ".";
  psBuildCurrentPath(out, dot);
}

// The mapped status of a set-up call that returned ok (1 is success).
int setUpCall(int ok, const char* function) {
  int rc = vyrMapStatus(ctxP, function);
  // A failure the library did not describe is still a failure.
  if (rc == 0 && ok != 1) rc = RC_VYR_CALL_FAILED;
  return rc;
}

}  // namespace

int vyrMapStatus(const VYR_STATUS_t* status, const char* function, int logAlways) {
  if (status == nullptr) return RC_VYR_CALL_FAILED;
  int rc = (status->major == VYR_MAJOR_OK || status->major == VYR_MAJOR_WARNING)
               ? 0
               : RC_VYR_CALL_FAILED;
  if (rc == RC_VYR_CALL_FAILED || logAlways) {
    TRACE(TR_ENCRYPT, "VYR_STATUS: %s returned: majRC = %d, minRC = %d, desc = %s\n", function,
          status->major, status->minor, status->desc);
    char* text = nullptr;
    nlLogsprintf(text, kMsgVyrCallFailed, function, status->major, status->minor, status->desc);
    if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
  }
  return rc;
}

int vyrMapStatus(VYR_t* ctx, const char* function) {
  // Without a context nothing fills the record: it reads as a failure.
  VYR_STATUS_t st = {VYR_MAJOR_BAD_CALL, 0, "VYR has not been initialized", -1};
  VYRC_GetStatus(ctx, &st);
  return vyrMapStatus(&st, function, 0);
}

bool vyrIsSupported() { return !TEST_NO_AES.set; }

int vyrIsLoaded() { return isLoaded; }

int vyrGlobalInit() {
  funcLoaded = 1;
  if (!vyrIsSupported()) {
    TRACE(TR_ENCRYPT, "vyrGlobalInit(): VYR is not supported, exiting  with rc = %d\n", 0);
    return 0;
  }
  char dir[PS_CURRENT_PATH_DIR_SIZE + 2];
  libraryDir(dir, sizeof dir);
  TRACE(TR_ENCRYPT, "vyrGlobalInit(): loading VYR from '%s'\n", dir);

  VYR_STATUS_t st;
  ctxP = VYRC_Init(&st, dir);
  if (ctxP == nullptr) {
    vyrMapStatus(&st, "VYR_Init", 1);
    TRACE(TR_ENCRYPT, "vyrGlobalInit(): cannot load VYR from '%s'\n", dir);
    return RC_VYR_LOAD_FAILED;
  }
  if (vyrMapStatus(&st, "VYR_Init", 0) != 0) {
    TRACE(TR_ENCRYPT, "vyrGlobalInit(): cannot load VYR from '%s'\n", dir);
    VYRC_Cleanup(ctxP, &st);
    ctxP = nullptr;
    return RC_VYR_LOAD_FAILED;
  }

  char version[64] = {};
  char fips[8] = {};
  int rc = setUpCall(VYRC_GetValue(ctxP, VYR_VERSION, version, sizeof version),
                     "VYR_GetValue(VYR_VERSION)");
  if (rc == 0)
    rc = setUpCall(VYRC_SetValue(ctxP, VYR_FIPS_APPROVED_MODE, "on"),
                   "VYR_SetValue(VYR_FIPS_APPROVED_MODE)");
  // Without a FIPS provider the library answers with a warning and goes on
  // in its default mode: the trace tells which mode is in force.
  if (rc == 0 && VYRC_GetValue(ctxP, VYR_FIPS_APPROVED_MODE, fips, sizeof fips) != 1)
    fips[0] = '\0';
  if (rc == 0) rc = setUpCall(VYRC_Attach(ctxP), "VYR_Attach");
  if (rc != 0) {
    VYRC_Cleanup(ctxP, &st);
    ctxP = nullptr;
    TRACE(TR_ENCRYPT, "vyrGlobalInit(): VYR failed to load from '%s'\n", dir);
    return rc;
  }
  isLoaded = 1;
  TRACE(TR_ENCRYPT,
        "vyrGlobalInit(): VYR has been successfully loaded\n               VYR path : '%s'\n"
        "            VYR version : %s\n FIPS approved mode set : %s\n",
        dir, version, strcmp(fips, "on") == 0 ? "yes" : "no");
  TRACE(TR_ENCRYPT, "vyrGlobalInit(): exiting with rc = %d\n", 0);
  return 0;
}

void vyrGlobalCleanUp() {
  if (!funcLoaded || !vyrIsSupported()) return;
  TRACE(TR_ENCRYPT, "vyrGlobalCleanUp(): entering\n");
  if (ctxP != nullptr) {
    VYR_STATUS_t st;
    VYRC_Cleanup(ctxP, &st);
  }
  ctxP = nullptr;
  isLoaded = 0;
  TRACE(TR_ENCRYPT, "vyrGlobalCleanUp(): exiting\n");
}
