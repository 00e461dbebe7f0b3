/*
 * Keeps one process-wide record of file-subsystem and cluster state, which the setters write and
 * the queries read without a lock. FileSubsystemInit has to come first, because it zeroes the
 * whole record and so drops any flag set earlier. Cluster detection runs separately, on the first
 * fsubCheckClusterInit call after that.
 */
#include "common/unxsvc/fssubsys.h"

#include <cctype>
#include <cstring>

#include "common/unx/trseam.h"
#include "common/unxsvc/psstubs.h"

static const char trSrcFile[] = "fssubsys.cpp";

namespace {

fileSybsystemInfo_t fsubInfo;

// The platform's side of the record. This machine has no cluster service and
// no system objects, so cluster start-up is deferred to fsubCheckClusterInit
// and every object-type question answers 0.
int platformInit() { return 0; }
int platformPostInit() { return 0; }
int platformTerm() { return 0; }

uint32_t platformGetSupportedObjTypes() { return 0; }
int platformIsSupportedObjType(uint32_t) { return 0; }
int platformIsSysObjAvailable(uint8_t) { return 0; }

// Never null: fsubSetSysObjAvailFunc puts this default back when given null, so callers need no
// test.
fsubSysObjAvailFunc_t sysObjAvailFunc = platformIsSysObjAvailable;

}  // namespace

fileSybsystemInfo_t* getFileSubsystemInfoHandle() { return &fsubInfo; }

int FileSubsystemInit() {
  memset(&fsubInfo, 0, sizeof fsubInfo);
  fsubInfo.caseSensitiveAware = 0;
  int rc = platformInit();
  if (rc == 0) fsubInfo.initialised = 1;
  TRACE(TR_FS, "FileSubsystemInit(): rc = %d\n", rc);
  return rc;
}

int FileSubsystemPostInit() {
  if (!fsubInfo.initialised) return 0;
  return platformPostInit();
}

int FileSubsystemTerm() {
  platformTerm();
  return 0;
}

// The done mark is set before the call, so psInitClusterEnv runs once per FileSubsystemInit; its
// return code reaches only that first caller, and later calls return 0.
int fsubCheckClusterInit() {
  if (fsubInfo.clusterInitDone) return 0;
  fsubInfo.clusterInitDone = 1;
  return psInitClusterEnv();
}

// Lower-cases the name, unlike fsubGetClusterName, which hands out the record's own buffer. out
// needs room for FSUB_CLUSTER_NAME_LEN bytes, terminator included.
int GetClusterName(char* out) {
  if (!out) return 0;
  size_t i = 0;
  for (; i + 1 < FSUB_CLUSTER_NAME_LEN && fsubInfo.clusterName[i]; ++i)
    out[i] = static_cast<char>(tolower(static_cast<unsigned char>(fsubInfo.clusterName[i])));
  out[i] = '\0';
  return 0;
}

char* fsubGetClusterName() { return fsubInfo.clusterName; }
int fsubGetClusterRC() { return fsubInfo.clusterRC; }
int fsubGetClusterRS() { return fsubInfo.clusterRS; }
int fsubClusterDisksOnly() { return fsubInfo.clusterDisksOnly; }
int fsubIsClusterAvailable() { return fsubInfo.clusterAvailable; }
int IsClusterNode() { return fsubInfo.clusterNode; }
int fsubIsCaseSensitiveAware() { return fsubInfo.caseSensitiveAware; }

int fsubIsClusterEnabled() { return fsubInfo.clusterNode && fsubInfo.clusterAvailable ? 1 : 0; }

void fsubSetClusterNodeFlag(int on) { fsubInfo.clusterNode = on; }
void fsubSetClusterDisksOnlyFlag(int on) { fsubInfo.clusterDisksOnly = on; }
void fsubSetCaseSensitiveAware(int on) { fsubInfo.caseSensitiveAware = on; }
void SetLogicalFileGroupingFlag(int on) { fsubInfo.logicalGrouping = on; }

uint32_t GetSupportedObjTypes() { return platformGetSupportedObjTypes(); }
int IsSupportedObjType(uint32_t type) { return platformIsSupportedObjType(type); }

// Bits count from the high end of each byte: type 10 tests byte 1 with mask 0x80 >> 2 = 0x20. The
// availability function is asked only when the bit is set.
int IsSupportedSystemObjType(uint8_t type) {
  if (!(fsubInfo.sysObjTypes[type / 8] & (0x80u >> (type % 8)))) return 0;
  return sysObjAvailFunc(type);
}

void fsubSetSysObjAvailFunc(fsubSysObjAvailFunc_t func) {
  sysObjAvailFunc = func ? func : platformIsSysObjAvailable;
}
