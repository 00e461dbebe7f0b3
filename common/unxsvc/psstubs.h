// The platform's answers to the operations that have little or nothing to do
// on this system: support switches, the services with small real work (error
// texts, host names, the process mutex bmMutex, renames, the sub-file cache
// directory, image file specifications through the file layer's seam, the
// cluster record and its show output), and the fixed answers. Called from
// every subsystem; only the process mutex takes a lock, and only for its caller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cwchar>

struct Comm_p;
struct LinkedList_t;
struct MutexDesc;
struct fileSpec_t;
struct Attrib;
struct backupSpec;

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
// 1: this system maps files, renames and reports the size of what it removes,
// so the sub-file cache and the delta engine work here.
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

// Stores a null requestor in *requestor: no backup requestor on this system. 0.
int psGetBackupRequestor(backupSpec* spec, unsigned char kind, void** requestor);

// ---- File layer seam ----
// The file layer's calls the image specifications and the object-type test
// need; the start-up installs them. A slot left null (or no seam at all) makes
// its callers answer as for a failed allocation (a null specification) or,
// for psCheckFileType, as for a missing record.
struct psFileLayerSeam_t {
  // A new specification {fs, hl, ll}; null when memory is short.
  fileSpec_t* (*newFileSpec)(const char* fs, const char* hl, const char* ll);
  // The specification's file-space part.
  const char* (*fileSpaceOf)(const fileSpec_t* spec);
  // The destination operand parsed against a specification; null on failure.
  fileSpec_t* (*parseDestOperand)(char* operand, fileSpec_t* against);
  // The record's type field (its low three bits are the object type).
  unsigned (*attribType)(const Attrib* attrib);
};
// Installs seam (copied); null removes it.
void psSetFileLayerSeam(const psFileLayerSeam_t* seam);

// ---- Image file specifications ----
// A specification of name with empty path and file parts; a device name under
// /dev/ of at least 6 characters that ends in '/' loses that '/' (name is
// changed in place). Null when no specification can be made.
fileSpec_t* psCreateImgFileSpec(char* name);
// A specification of name as psCreateImgFileSpec (name unchanged); its
// file-space part is copied into fsOut, which holds strlen(name) + 1 bytes.
// Null (fsOut untouched) when no specification can be made.
fileSpec_t* psCreateImgRestSrcFileSpec(char* name, char* fsOut);
// With parse set, name parsed as a destination operand against spec; else a
// new specification of name. Null when it cannot be had.
fileSpec_t* psCreateImgRestDestFileSpec(char* name, fileSpec_t* spec, int parse);
// 1 for a null record; 0 when the record's object type is 6 (another object
// than a file, directory or special file); else 1.
int psCheckFileType(Attrib* attrib, fileSpec_t* spec);

// ---- Cluster ----
// This system has no cluster service: the queries answer
// FSUB_CLUSTER_RC_UNAVAILABLE (4605, common/unxsvc/fssubsys.h).
// Null, *rc = 4605.
void* psGetClusterHandle(int* rc);
// 4605, *len = 0; name is not written.
int psGetClusterName(void* handle, char* name, int* len);
// Fills the cluster fields of the file-subsystem record: the handle and its
// code, and with a handle the cluster name; marks the cluster available when
// both succeed. 0.
int psInitClusterEnv();
// The value of psShow that prints the cluster state.
constexpr unsigned PS_SHOW_CLUSTER = 256;
// For PS_SHOW_CLUSTER prints the cluster state of the file-subsystem record
// to standard output; any other value prints nothing. 0.
int psShow(unsigned what);

// ---- Performance counters: none on this system ----
int psInitPerformanceCounterData(void* record);      // 0: not supported
void psReportPerformanceCounterData(void* record);   // nothing
void psCleanupPerformanceCounterData(void* record);  // nothing

// ---- Sub-file cache directory ----
// Makes sure the directory path exists (making missing parents, mode 0700);
// 0 or the errno translation (109 for a null or empty path).
int psDcMakeCachePath(char* path);
// Removes the files of the directory dir whose names isCacheFile accepts
// (never a subdirectory, never through a link); what the user keeps there
// stays. 0 or the first failure's code; 109 for a missing argument.
int psDcRemoveCacheFiles(char* dir, int (*isCacheFile)(const char* name));
// Writes nothing: this system names no default cache directory; 4500.
int psDcGetDefaultCachePath(void* buffer, unsigned size);
int psDcMakeDirList(void* list, char* path);               // 0, nothing made
int psDcGetVerificationPath(void* buffer, unsigned size);  // 4500, nothing written

// ---- Fixed answers: the arguments are not looked at ----
int psStoreSchedIDforCad();                                                 // 0
void psRebootMachine();                                                     // nothing
void psOutOfMemoryAbort();                                                  // nothing
int psReplaceOnReboot(char* target, char* source);                          // 906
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
int psFileSubsystemInit();                                     // 0: cluster start-up is deferred
int psFileSubsystemPostInit();                                 // 0
int psFileSubsystemTerm();                                     // 0
int psLogFinalStats();                                         // 0
int psCheckDescLength(char* description);                      // 0
int psSetCodePage();                                           // 0
void psOEMToAnsi(char* text);                                  // nothing
char* psConvertOemString(char* text);                          // text
int psPrepareSystemDriveForBackup(void* spec);                 // 0
int psPrepareObjectForBackup(void* spec, fileSpec_t* object);  // 0
int psHandleSystemObjects(void* spec);                         // 0
int psQuerySystemWriters(void* list);                          // 0
int psCreateAsrFiles(char* path);                              // 0
int psDeleteListEntry(void* list, void* entry);                // 0
int psSelectVssComponent(void* handle, char* component);       // 0
int psIsCatRootFile(fileSpec_t* spec);                         // 0
int psIsSfpFile(fileSpec_t* spec);                             // 0
int psIsWPAFile(fileSpec_t* spec);                             // 0
int psIsKVRTmpFile(fileSpec_t* spec);                          // 0
int psCreateClusterDiskMap(void* map);                         // 0
int cvtFromWide(const wchar_t* in, char* out, unsigned size);  // -1
int cvtToWide(const char* in, wchar_t* out, unsigned size);    // -1

// File operations with nothing to do on this system.
int psFileGetTime(int handle, FILE* stream, int kind, int times);  // 0, nothing read
int psFileSetTime(int handle, FILE* stream, int kind, int times);  // 0, nothing put back
// Removal of the files matching a pattern in a directory: 906, nothing removed.
int psFileRemoveEx(char* dir, char* pattern);
// Expansion of a pattern into a list of names: 906, *out untouched.
int psFileEnumEntries(char* path, char* pattern, int recursive, LinkedList_t** out, unsigned mode);
// 0: hard links are found by the backup's own list, not by the platform.
int psIsHardLink(fileSpec_t* spec, LinkedList_t* list);

// Operating-system encrypted files: none on this system.
int psIsFileSystemEfsEnabled(fileSpec_t* spec);                                  // 0
int psEfsEncryptionApplies(int op, fileSpec_t* spec, Attrib* attrib, int flag);  // 0
int psModAttrToSend(fileSpec_t* spec, Attrib* attrib);                           // 0
int psCheck4EfsEquivalence(int op, Attrib* attrib, int flag);                    // 0
// 0; its callers reach it only for an object psEfsEncryptionApplies accepts.
int psOpen4rawEfs(char* path, int flags, unsigned long mode);
