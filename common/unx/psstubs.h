// The platform's answers to the operations that have little or nothing to do
// on this system: support switches, the services with small real work (error
// texts, host names, the process mutex bmMutex, renames and the sub-file cache
// directory), and the fixed answers. Called from every subsystem; only the
// process mutex takes a lock, and only for its caller.
#pragma once

#include <cstdint>

struct Comm_p;
struct LinkedList_t;
struct MutexDesc;
struct fileSpec_t;
struct Attrib;

// ---- Support switches ----
int psSupportsLanFree();     // 1
int psSupportsSnapshot();    // 0: no snapshot provider on this system
int psSupportsImage();       // 1
int psSupportsNas();         // 1
int psPluginSupported();     // 1
int psRawImgSupported();     // 1
int psZelIsSupported();      // 1
int psDRCDImgSupported();    // 0
int psIsJournalSupported();  // 0
int psValidOsLevel();        // 1
// 0: the sub-file cache and the delta engine are not used here.
int psDeltaCompressSupported();
// 1: the cluster set-up is left to the file layer, when it needs it.
int psIsDeferredClusterStartup();
int psIsSysObjValidDomain();              // 0
int psIsSysStateValidDomain();            // 0
int psIsRegistryValidDomain();            // 0
uint32_t psGetSupportedObjTypes();        // 0
int psIsSupportedObjType(uint32_t type);  // 0
int psIsSysObjAvailable(uint8_t type);    // 0

// ---- Small services ----
// The system's text for one error number; the copy is held until the next
// request or the object's end.
class OSStringError {
 public:
  OSStringError() = default;
  ~OSStringError();
  OSStringError(const OSStringError&) = delete;
  OSStringError& operator=(const OSStringError&) = delete;
  const char* psGetErrorTranslation(unsigned err);

 private:
  char* text_ = nullptr;
};

// The process mutex over the bitmap services; made and destroyed once by
// start-up and shut-down.
extern MutexDesc* bmMutex;
int psbmMutexInit();  // 0, or 102 when it cannot be made
void psbmMutexDestroy();

// Copies name into out; 0. DOMAIN names need no platform mapping here.
int psDomainCallBack(char* name, char* out);
// 1 for the removal flag 0x02000000, else 0.
int psRemoveDirEntries(unsigned flags);
// 1 for the pattern kind 1, else 0.
unsigned char psSelEncodePattern(unsigned char kind);

// Renames from to to, replacing an existing to; 0 or the errno translation.
int psFileRename(char* from, char* to);

// ---- Sub-file cache directory ----
// Makes sure the directory path exists (making missing parents, mode 0700);
// 0 or the errno translation (109 for a null or empty path).
int psDcMakeCachePath(char* path);
// Writes nothing: this system names no default cache directory; 4500.
int psDcGetDefaultCachePath(void* buffer, unsigned size);

// ---- Fixed answers: the arguments are not looked at ----
int psStoreSchedIDforCad();                                                 // 0
void psRebootMachine();                                                     // nothing
void psOutOfMemoryAbort();                                                  // nothing
int psReplaceOnReboot(char* target, char* source);                          // 0
int psGetRvqEnvVar(int index, char* out, unsigned size);                    // 1
int psFileCaseDirectory(char* fs, char* path, char* out);                   // 906
void psSignalUnload(int rc);                                                // nothing
int psSysObjCleanupForBackup(unsigned type, fileSpec_t* sysObj, int flag);  // 0
int psSysObjDoPrepare(unsigned type, fileSpec_t* sysObj, Attrib* attrib);   // 0
int psVssBackupComplete(unsigned spec, void* handle);                       // 0
void psDeleteVssSnapshot(void* handle);                                     // nothing
int psGetSystemExcludeList(LinkedList_t* list);                             // 0, nothing added
int psIsClusterDisk(char* drive);                                           // 0
void InitSupportedSystemObjTypes();                                         // nothing
int psFileSubsystemInit();      // 0: cluster start-up is deferred
int psFileSubsystemPostInit();  // 0
int psFileSubsystemTerm();      // 0
int psLogFinalStats();          // 0
