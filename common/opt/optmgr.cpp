// The options manager and the option error record.
#include "common/opt/optmgr.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/envtable.h"

static const char trSrcFile[] = "optmgr.cpp";

namespace {

void copyBounded(char* dst, const char* src, size_t size) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  size_t n = strlen(src);
  if (n >= size) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

bool fileIsThere(const char* name) {
  struct stat st;
  return name && *name && stat(name, &st) == 0;
}

// Replaces *slot with a copy of name (an empty or null name clears it); the
// name may be *slot itself.
int setName(char** slot, const char* name) {
  char* copy = nullptr;
  if (name && *name) {
    copy = StrDup(name);
    if (!copy) return RC_NO_MEMORY;
  }
  if (*slot) dsFree(*slot);
  *slot = copy;
  return RC_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// optError

const char* optErrorValue(const optError* err) {
  const char* p = err->line;
  while (*p == ' ' || *p == '\t') ++p;
  while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  return *p != '\0' ? p : err->line;
}

optError* new_optError() {
  optError* err = static_cast<optError*>(dsCalloc(1, sizeof(optError)));
  if (err) optErrorReset(err);
  return err;
}

void delete_optError(optError* err) {
  if (err) dsFree(err);
}

void optErrorReset(optError* err) {
  if (!err) return;
  memset(err, 0, sizeof *err);
  err->new_optError = new_optError;
  err->delete_optError = delete_optError;
  err->optErrorReset = optErrorReset;
  err->optErrorLog = optErrorLog;
}

void optErrorLog(optError* err) { (void)err; }

// ---------------------------------------------------------------------------
// Optmgr_t

Optmgr_t* new_OptionMgrObject(cliType_t type, optAfterReadFunc_t afterRead,
                              optErrorFunc_t onError) {
  Optmgr_t* mgr = static_cast<Optmgr_t*>(dsCalloc(1, sizeof(Optmgr_t)));
  if (!mgr) return nullptr;
  mgr->afterRead = afterRead;
  mgr->onError = onError;
  mgr->clientType = type;
  mgr->options = mgr->optmgrInit_opts();
  if (!mgr->options) {
    delete_OptionMgrObject(mgr);
    return nullptr;
  }
  optionsP = mgr->options;
  return mgr;
}

void delete_OptionMgrObject(Optmgr_t* mgr) {
  if (!mgr) return;
  if (mgr->optFileName) dsFree(mgr->optFileName);
  if (mgr->sysOptFileName) dsFree(mgr->sysOptFileName);
  dsFree(mgr);
}

void optmgrCleanUpOpt(void* options) {
  if (!options) return;
  TRACE(TR_THREAD, "Freeing client options at %p.\n", options);
  clientOptions* o = static_cast<clientOptions*>(options);
  if (o == optionsP) optionsP = nullptr;
  delete o;
}

clientOptions* Optmgr_t::optmgrInit_opts() {
  clientOptions* o = new (std::nothrow)
      clientOptions(clientType, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  if (!o) return nullptr;
  if (!o->constructed || !o->shTab || !o->sourceFlags) {
    delete o;
    return nullptr;
  }
  o->optEnvVarInit();
  return o;
}

int Optmgr_t::optmgrSetOptFileName(const char* name) { return setName(&optFileName, name); }

int Optmgr_t::optmgrSetSysOptFileName(const char* name) { return setName(&sysOptFileName, name); }

int Optmgr_t::optmgrReadoptions(clientOptions* opts, optionStore_e store, int reRead) {
  if (!opts) return RC_INVALID_PARM;
  optError* err = new_optError();
  if (!err) return RC_NO_MEMORY;
  int rc;
  char empty[1] = "";
  if (store == optStoreSysFile) {
    rc = opts->optProcessOptions(store, empty, OPT_FROM_FILE, err, reRead);
    if (fileIsThere(err->fileName)) optmgrSetSysOptFileName(err->fileName);
  } else {
    rc = opts->optProcessOptions(store, optFileName ? optFileName : empty, OPT_FROM_FILE, err,
                                 reRead);
    // A default file that is not there is not remembered: naming it would
    // turn its absence into an error on the next read.
    if (fileIsThere(opts->ctl.optFileName)) optmgrSetOptFileName(opts->ctl.optFileName);
  }
  if (rc != RC_OK && rc != RC_OPT_FILE_NOT_FOUND && onError) onError(err);
  delete_optError(err);
  return rc;
}

int Optmgr_t::optmgrRead_opt(clientOptions* opts, int reRead) {
  int rc = optmgrReadoptions(opts, optStoreUserFile, reRead);
  if (rc == RC_OK && afterRead) afterRead(opts);
  return rc;
}

int Optmgr_t::optmgrRead_sys(clientOptions* opts, int reRead) {
  int rc = optmgrReadoptions(opts, optStoreSysFile, reRead);
  if (rc == RC_OK && afterRead) afterRead(opts);
  return rc;
}

int Optmgr_t::optmgrPrescan(optError* err, int namedByUser) {
  if (!options || !err) return RC_INVALID_PARM;
  int rc = options->optPrescanTrOpt(optFileName ? optFileName : "", err);
  if (rc == RC_OK) return RC_OK;
  if (rc == RC_OPT_FILE_NOT_FOUND) {
    if (clientType == ctGUIBackup) return options->optPostProcessOptions(err);
    // A file that is there but cannot be read is an error whoever named it.
    if (!fileIsThere(err->fileName) && !namedByUser && !envRVQ_CONFIG) {
      err->rc = RC_OPT_FILE_DEFAULT_MISSING;
      if (onError) onError(err);
      return RC_OK;
    }
    err->rc = RC_OPT_FILE_NOT_FOUND;
    if (onError) onError(err);
    return RC_OPT_FILE_NOT_FOUND;
  }
  if (rc == RC_TRACE_OPEN_FAILED) return rc;
  err->rc = rc;
  if (onError) onError(err);
  return rc;
}

int Optmgr_t::optmgrNlinit(char* out) {
  clientOptions* o = options;
  if (!o) return RC_INVALID_PARM;
  nlsReturnInfo_t info;
  memset(&info, 0, sizeof info);
  const char* lang = o->opt.LANGUAGE[0] ? o->opt.LANGUAGE : o->ctl.msgRepository;
  int rc = nlinit(lang, 10, o->opt.ERRORLOGNAME, o->ctl.dsDir, o->opt.SCHEDLOGNAME,
                  o->opt.SCHEDLOGRETENTION, o->ctl.schedLogDisposition, o->opt.ERRORLOGRETENTION,
                  o->ctl.errLogDisposition, clientType, o->opt.DATEFORMAT, o->opt.TIMEFORMAT,
                  o->opt.NUMBERFORMAT, &info, nullptr);
  if (rc == RC_OK) {
    copyBounded(o->ctl.msgRepository, info.language, sizeof o->ctl.msgRepository);
    o->opt.DATEFORMAT = info.dateFmt;
    o->opt.TIMEFORMAT = info.timeFmt;
    o->opt.NUMBERFORMAT = info.numberFmt;
  }
  if (out && info.other[0]) copyBounded(out, info.other, NLS_PATH_SIZE);
  return rc;
}
