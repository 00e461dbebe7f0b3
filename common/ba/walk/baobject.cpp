// The backup object, the backup specification's defaults and the table of
// backup types.

#include "common/ba/walk/baobject.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/ba/walk/bapipecalls.h"
#include "common/ba/walk/baremote.h"
#include "common/ba/walk/dirtree.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"

namespace {

// The real producer: its transactions close at the server's group limit and
// the options' byte limit (both 0 would close one per object). None before
// the pipeline installed its calls.
txnProducerObject_t* newRealProducer(Sess_o* sess, baStatusCallback_t cb, void* data) {
  const baPipelineCalls_t* pc = baGetPipelineCalls();
  if (pc == nullptr) return nullptr;
  txnProducerObject_t* prod = pc->newProducer(sess, cb, 1, data);
  if (prod == nullptr) return nullptr;
  clientOptions* o = sess != nullptr ? sess->sessGetOptions(sess) : nullptr;
  if (o == nullptr) o = optGetThreadOptionP();
  const unsigned byteLimit = o != nullptr ? o->opt.TXNBYTELIMIT : 0;
  const uint16_t groupLimit = sess != nullptr ? sessGetUint16(sess, SESS_TXN_GROUP_LIMIT) : 0;
  pc->initLimits(prod, byteLimit, groupLimit, o != nullptr ? o->opt.VERBOSE : 0);
  return prod;
}

// A real producer was made through the installed calls, which are still there.
void deleteRealProducer(txnProducerObject_t* prod) { baGetPipelineCalls()->deleteProducer(prod); }

// The reopen feedback is handed the producer object; without one the reopen
// goes on unreported.
int realReopenFeedback(Sess_o* sess, unsigned char phase, void* producer, char* text) {
  auto* prod = static_cast<txnProducerObject_t*>(producer);
  if (prod == nullptr) return RC_CONTINUE;
  return baGetPipelineCalls()->reopenFeedback(sess, phase, prod, text);
}

const baProducerHooks kRealProducerHooks = {
    .newProducer = newRealProducer,
    .deleteProducer = deleteRealProducer,
    .reopenFeedback = realReopenFeedback,
};

const baProducerHooks* producerHooks = &kRealProducerHooks;

// Which driver each backup type runs; a file list and the journal choose
// among the forms of the row.
struct BackTypeRow {
  dsBackType_t type;
  baDriver_t driver;
  baDriver_t fileListDriver;  // BA_DRV_NONE: the same as driver
};

// Types that run as another type: archive, application and group forms.
struct BackTypeAlias {
  dsBackType_t type;
  dsBackType_t runsAs;
};

constexpr BackTypeRow kBackTypes[] = {
    {BACKTYPE_INCREMENTAL, BA_DRV_INCREMENTAL, BA_DRV_FILELIST_INCREMENTAL},
    {BACKTYPE_INCR_BY_DATE, BA_DRV_PART_INCREMENTAL, BA_DRV_FILELIST_INCREMENTAL},
    {BACKTYPE_SELECTIVE, BA_DRV_SELECTIVE, BA_DRV_FILELIST_SELECTIVE},
    {BACKTYPE_IMAGE, BA_DRV_IMG_SELECTIVE, BA_DRV_NONE},
    {BACKTYPE_SYSOBJ_FULL, BA_DRV_FULL, BA_DRV_NONE},
    {BACKTYPE_INCR_BY_IMAGE_DATE, BA_DRV_INCR_BY_IMAGE_DATE, BA_DRV_NONE},
    {BACKTYPE_SYSOBJ_ENUM, BA_DRV_PSOBJ_ENUM, BA_DRV_NONE},
    {BACKTYPE_NAS_DIFF, BA_DRV_NAS_SELECTIVE, BA_DRV_NONE},
    {BACKTYPE_NAS_FULL, BA_DRV_NAS_SELECTIVE, BA_DRV_NONE},
    {BACKTYPE_MONITOR, BA_DRV_PROC_MONITOR, BA_DRV_NONE},
    {BACKTYPE_IMAGE2, BA_DRV_IMG_SELECTIVE, BA_DRV_NONE},
    {BACKTYPE_MAIL, BA_DRV_MVX_SEND, BA_DRV_NONE},
    {BACKTYPE_DATABASE, BA_DRV_QD9_SEND, BA_DRV_NONE},
    {BACKTYPE_OBJ_ENUM, BA_DRV_OBJ_ENUM, BA_DRV_NONE},
};

constexpr BackTypeAlias kBackTypeAliases[] = {
    {BACKTYPE_ARCHIVE, BACKTYPE_SELECTIVE},      {BACKTYPE_APP_FULL, BACKTYPE_SELECTIVE},
    {BACKTYPE_APP_CHANGED, BACKTYPE_INCREMENTAL}, {BACKTYPE_GROUP_FULL, BACKTYPE_SELECTIVE},
    {BACKTYPE_GROUP_DIFF, BACKTYPE_INCREMENTAL},  {BACKTYPE_GROUP_MARK, BACKTYPE_SELECTIVE},
};

// A new producer for the object, or null when the hooks make none.
bool makeProducer(backupPrivObject_t* bo) {
  bo->producer = nullptr;
  if (producerHooks == nullptr || producerHooks->newProducer == nullptr) return true;
  bo->producer = producerHooks->newProducer(bo->sess, bo->callback, bo->callbackData);
  return bo->producer != nullptr;
}

void dropProducer(backupPrivObject_t* bo) {
  if (bo->producer != nullptr && producerHooks != nullptr && producerHooks->deleteProducer)
    producerHooks->deleteProducer(bo->producer);
  bo->producer = nullptr;
}

}  // namespace

void baSetProducerHooks(const baProducerHooks* hooks) {
  producerHooks = hooks != nullptr ? hooks : &kRealProducerHooks;
}
const baProducerHooks* baGetProducerHooks() { return producerHooks; }

backupPrivObject_t* baNewBackupObj(Sess_o* sess, baStatusCallback_t cb, void* data,
                                   Comm_p* jnlComm, Comm_p* jnlComm2) {
  auto* bo = new (std::nothrow) backupPrivObject_t();
  if (bo == nullptr) return nullptr;
  bo->sess = sess;
  bo->callback = cb;
  bo->callbackData = data;
  bo->jnlComm = jnlComm;
  bo->jnlComm2 = jnlComm2;
  if (!makeProducer(bo)) {
    delete bo;
    return nullptr;
  }
  return bo;
}

void baDeleteBackupObj(backupPrivObject_t* bo) {
  if (bo == nullptr) return;
  delete[] bo->pattern;
  dropProducer(bo);
  baEndRemote(bo);
  delete bo;
}

void baResetBAObj(backupPrivObject_t* bo, void* data) {
  if (bo == nullptr) return;
  bo->filesProcessed = 0;
  bo->dirTree = nullptr;  // the driver that made it destroys it
  dropProducer(bo);
  bo->callbackData = data;
  makeProducer(bo);
}

void baDeleteDirTree(backupPrivObject_t* bo) {
  if (bo == nullptr || bo->dirTree == nullptr) return;
  dtDestroy(bo->dirTree);
  bo->dirTree = nullptr;
}

Sess_o* baGetSessP(backupPrivObject_t* bo) { return bo->sess; }
baStatusCallback_t baGetCallback(backupPrivObject_t* bo) { return bo->callback; }
void* baGetCallbackDataP(backupPrivObject_t* bo) { return bo->callbackData; }

void baSetCallback(backupPrivObject_t* bo, baStatusCallback_t cb, void* data, int forward) {
  bo->callback = cb;
  bo->callbackData = data;
  // Forwarding to the producer belongs to the producer's unit; until it
  // offers a setter the producer keeps the callback it was made with.
  (void)forward;
}

int FilesProcessedCheck(backupPrivObject_t* bo) {
  if (++bo->filesProcessed <= BA_FILES_PER_PING) return 0;
  bo->filesProcessed = 0;
  Sess_o* sess = bo->sess;
  // A consumer holding the session is talking to the server: no ping needed.
  if (sess->sessLock(sess, TRYLOCK) != 0) return 0;
  int rc = cuPing(sess);
  sessReopenFeedback_t feedback = producerHooks ? producerHooks->reopenFeedback : nullptr;
  // A reopen that gives up answers a non-negative code and ends the loop.
  while (rc < 0) {
    rc = ReopenSess(sess, feedback, bo->producer);
    if (rc == 0) rc = cuPing(sess);
    else break;
  }
  sess->sessLock(sess, FREELOCK);
  return rc;
}

backupSpec baInitDefaultSpec(fileSpec_t* fs, dsBackType_t type) {
  backupSpec s;
  memset(&s, 0, sizeof s);
  s.fileSpec = fs;
  s.backType = type;
  s.objectType = BAOBJ_FILE;
  s.journaled = 1;
  s.fsIntegral = 1;
  s.journalState = 2;
  s.sparseTree = 1;
  s.inventoryMode = 2;
  s.imageMode = 2;
  s.funcFlag2 = 0xFF;
  clientOptions* o = optGetThreadOptionP();
  if (o != nullptr) {
    s.compression = static_cast<uint8_t>(o->opt.COMPRESSION);
    s.compressAlways = o->opt.COMPRESSALWAYS;
    s.resetArchiveAttribute = o->opt.RESETARCHIVEATTRIBUTE;
    if (type == BACKTYPE_INCREMENTAL) {
      s.diskCacheMethod = o->ctl.memEffDiskCache;
      if (o->opt.DISKCACHELOCATION[0] != '\0')
        snprintf(s.diskCacheLocation, sizeof s.diskCacheLocation, "%s",
                 o->opt.DISKCACHELOCATION);
    }
    if (type == BACKTYPE_ARCHIVE && o->opt.ARCHSYMLINKASFILE == 1) s.archSymLinkAsFile = 1;
  }
  return s;
}

int baInitSysObjSpec(backupSpec* spec, uint32_t objectType) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Exactly one system-object bit.
  if (objectType == 0 || (objectType & ~BAOBJ_SYSOBJ_MASK) != 0 ||
      (objectType & (objectType - 1)) != 0)
    return RC_TYPE_NOT_SUPPORTED_HERE;
  fileSpec_t* leader = fmNewFileSpec("", "", "");
  auto* leaderAttr = new (std::nothrow) Attrib();
  if (leader == nullptr || leaderAttr == nullptr) {
    if (leader != nullptr) fmDeleteFileSpec(leader);
    delete leaderAttr;
    return RC_NO_MEMORY;
  }
  spec->dirsOnly = spec->filesOnly = spec->sparseTree = 0;
  spec->isFullyWildcarded = spec->isWildcarded = spec->isSubdirsIncluded = 0;
  spec->isEntireFilespace = spec->processRoot = 0;
  spec->inventoryMode = 2;
  spec->objectType = objectType;
  spec->backType = BACKTYPE_SELECTIVE;
  spec->compressAlways = 1;
  spec->sendStartDate = 1;
  spec->funcParam3 = 0;
  spec->groupLeader = leader;
  spec->groupLeaderAttrib = leaderAttr;
  auto allWild = [spec] {
    spec->isFullyWildcarded = spec->isWildcarded = spec->isSubdirsIncluded = 1;
  };
  switch (objectType) {
    case 0x20:
    case 0x20000:
      spec->filesOnly = spec->sparseTree = 1;
      spec->sysObjText1[0] = spec->sysObjText2[0] = '\0';
      break;
    case 0x40:
    case 0x40000:
      spec->filesOnly = spec->sparseTree = 1;
      break;
    case 0x100:
      allWild();
      break;
    case 0x200:
    case 0x10000:
      spec->filesOnly = spec->sparseTree = 1;
      spec->backType = BACKTYPE_SYSOBJ_FULL;
      break;
    case 0x1000:
    case 0x4000:
      spec->filesOnly = 1;
      spec->backType = BACKTYPE_SYSOBJ_ENUM;
      break;
    case 0x2000:
      allWild();
      break;
    case 0x8000:
    case 0x200000:
      spec->filesOnly = 1;
      break;
    default:  // 0x80, 0x800
      break;
  }
  return RC_OK;
}

baDriver_t baDriverFor(const backupSpec* spec) {
  dsBackType_t type = spec->backType;
  for (const BackTypeAlias& a : kBackTypeAliases)
    if (a.type == type) type = a.runsAs;
  for (const BackTypeRow& r : kBackTypes) {
    if (r.type != type) continue;
    if (spec->isFileList && r.fileListDriver != BA_DRV_NONE) return r.fileListDriver;
    if (type == BACKTYPE_INCREMENTAL && spec->journaled == 1) return BA_DRV_JOURNALED;
    return r.driver;
  }
  return BA_DRV_NONE;
}
