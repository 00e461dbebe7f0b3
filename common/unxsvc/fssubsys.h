// The file-subsystem record: the one process-wide record of file-system facts
// (cluster node and cluster state, case-sensitivity awareness, supported
// object types, logical file grouping) and the calls that set it up and read
// it. Filled by the common start-up before other threads run; read without a lock.
#pragma once

#include <cstdint>

constexpr unsigned FSUB_CLUSTER_NAME_LEN = 65;  // cluster name, terminated
constexpr unsigned FSUB_SYSOBJ_MAP_LEN = 32;    // bit map of 256 system-object types

// Cluster code recorded when this machine has no cluster service.
constexpr int FSUB_CLUSTER_RC_UNAVAILABLE = 4605;

// The part of the record that belongs to the platform's file-subsystem calls.
struct fsubPlatformPart_t {
  void* clusterHandle;                              // null: no cluster service reached
  int clusterSetupError;                            // recorded cluster set-up error, 0 when none
  char clusterSetupErrName[FSUB_CLUSTER_NAME_LEN];  // name recorded with that error
};

struct fileSybsystemInfo_t {
  int32_t clusterNode;  // the process runs as a cluster node
  char clusterName[FSUB_CLUSTER_NAME_LEN];
  int32_t clusterAvailable;
  int32_t clusterDisksOnly;  // only cluster disks are processed
  int32_t clusterRC;         // result code of the cluster environment check
  int32_t clusterRS;         // reason code recorded with that check
  int32_t caseSensitiveAware;
  // One bit per system-object type t: bit (7 - t % 8) of byte t / 8.
  uint8_t sysObjTypes[FSUB_SYSOBJ_MAP_LEN];
  fsubPlatformPart_t platform;
  int32_t initialised;  // the platform initialisation succeeded
  int32_t clusterInitDone;
  int32_t logicalGrouping;
};

fileSybsystemInfo_t* getFileSubsystemInfoHandle();

// Clears the record and runs the platform initialisation; its result.
int FileSubsystemInit();
// After the options are known: the platform's post-initialisation when the
// record was initialised, else 0.
int FileSubsystemPostInit();
// The platform's termination; 0.
int FileSubsystemTerm();
// The first call sets up the cluster environment and returns its result;
// later calls return 0.
int fsubCheckClusterInit();

// Copies the cluster name in lower case into out (FSUB_CLUSTER_NAME_LEN bytes); 0.
int GetClusterName(char* out);
char* fsubGetClusterName();
int fsubGetClusterRC();
int fsubGetClusterRS();
int fsubClusterDisksOnly();
int fsubIsClusterAvailable();
int IsClusterNode();
int fsubIsCaseSensitiveAware();
// A cluster node whose cluster environment is available.
int fsubIsClusterEnabled();

void fsubSetClusterNodeFlag(int on);
void fsubSetClusterDisksOnlyFlag(int on);
void fsubSetCaseSensitiveAware(int on);
void SetLogicalFileGroupingFlag(int on);

// The platform's object-type answers (none is supported on this platform).
uint32_t GetSupportedObjTypes();
int IsSupportedObjType(uint32_t type);
// 0 when the type's bit in sysObjTypes is clear; otherwise whether the
// platform reports that system object available.
int IsSupportedSystemObjType(uint8_t type);

// Replaces the platform's availability test of a system-object type (tests);
// null restores the platform's.
typedef int (*fsubSysObjAvailFunc_t)(uint8_t type);
void fsubSetSysObjAvailFunc(fsubSysObjAvailFunc_t func);
