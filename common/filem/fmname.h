// fileSpec_t, the name of one object (file space, path inside it, last
// component, delimiters, alias and flags), and volSpec_t, the volume
// description the platform fills when it parses a local file-system name.
// Every engine creates and edits specifications only through these fm calls.
// A specification owns a memory pool holding all its texts. No lock: a
// specification belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cwchar>

struct LinkedList_t;
struct _CorrCInfo;

// Longest full name, path or component a specification hands to the
// operating system (PATH_MAX less the terminator).
constexpr unsigned FM_MAX_NAME_LEN = 4095;

// tsaType: resource type of the name.
constexpr uint16_t FM_TSA_SERVER_FS = 0;    // server-qualified file system
constexpr uint16_t FM_TSA_NDS = 6;          // directory-service tree, path prefix "NDS:"
constexpr uint16_t FM_TSA_SERVER_INFO = 8;  // path prefix "SERVER SPECIFIC INFO:"
constexpr uint16_t FM_TSA_PLAIN = 9;        // no server qualification

// nameSpace / styles of fmSetDelimiters.
constexpr uint32_t FM_NS_COLON = 1;  // ':' delimiter; conversion of '\\' and ':'
constexpr uint32_t FM_NS_CASE_SENSITIVE = 2;
constexpr uint32_t FM_NS_NDS = 8;  // components assembled in reverse order

// Part numbers of fmConCat.
constexpr int FM_PART_FS = 0;
constexpr int FM_PART_HL = 1;
constexpr int FM_PART_LL = 2;
constexpr int FM_PART_ALTPATH = 5;
constexpr int FM_PART_ALTFILE = 6;
constexpr int FM_PART_SERVERFS = 7;  // fs becomes "/" server "\\" fs

constexpr uint32_t FM_FS_BASIC_UNKNOWN = 0xFFFF;
constexpr int FM_NO_POOL_EXIT = 12;

// Flags are 32-bit 0/1 words; texts are copies in memPool.
struct fileSpec_t {
  int memPool;
  uint32_t fsID;
  char* aggrName;
  char* fs;
  char* hl;  // begins with dirDelimiter (or is empty)
  char* ll;  // begins with dirDelimiter (or is empty)
  char dirDelimiter;
  char volDelimiter[3];
  char dirDelimiterStr[2];
  char srvDelimiter;
  char srvDelimiterStr[2];
  char* volume;
  char* serverName;
  char* targetService;
  void* connection;    // borrowed
  uint16_t tsaType;    // FM_TSA_*
  uint32_t nameSpace;  // FM_NS_*
  char* fullName;      // cache, current while fullNameValid
  char* ntwFullName;   // cache, current while ntwFullNameValid
  char* fullPath;      // cache, current while fullPathValid
  int fullNameValid;
  int fullPathValid;
  int ntwFullNameValid;
  uint32_t restoreEntryWord;
  int reversedOrder;
  uint32_t carriedWords2[2];
  uint32_t groupQueryWords[2];
  uint8_t isDelta;  // deltaFileName holds a name
  char* deltaFileName;
  uint32_t carriedWords4[3];
  char* tempRawEfsFileName;
  uint32_t localWords5[2];  // never copied
  int nwremoteSrv;
  _CorrCInfo* corrEntry;  // borrowed
  void* mountEntry;       // borrowed: first fioMountEntry_t of the file system's list
  char driveLetter;       // upper case, or 0
  int fsIsUncName;
  int fsIsLocal;
  int fnIsRoot;          // set by the name assembly
  int accessChecked;     // accessValue was recorded by the write-access check
  uint64_t accessValue;  // size of the existing target found by that check
  uint32_t longNameInfo;
  uint32_t serverNameSpace;
  char* altPathName;
  char* altFileName;
  int useAltName;
  int doRename;
  int doRenameAlways;
  char* newPathName;
  char* newFileName;
  uint32_t renameToNameSpace;
  int isSystemObject;
  void* systemObjectSpec;  // borrowed
  int fsIsVMP;
  uint32_t afsDfsFS;
  int mntPntFlag;
  uint32_t fsBasicType;  // FM_FS_BASIC_UNKNOWN when not known
  uint32_t systemObjectType;
  char* systemObjectName;  // never copied
  uint8_t fsCsType;
  char escapeChar;  // escapes a delimiter inside a component; 0 none
  uint32_t commandOriginWords[2];
  uint32_t carriedWord7;
  uint32_t markExcludedDirs;  // copied by fmMPCopyFileSpec only
  uint32_t carriedWord9;
  uint32_t senderWords[2];
  char* macHfsFsName;  // null when none
  int bIsMacHfsFS;
  int bIsFSCaseSensitive;
  uint32_t localWord11;  // never copied
  int isSnapshotRoot;
  uint32_t snapHandle;
  int useVolAlias;  // alias form
  char* volNameAlias;
  char* actualVolName;  // fs saved while the alias is in use
  char actualDriveLetter;
  char* actualVolume;
  char* actualFullPath;  // last alias-form result, not cached
  char* actualFullName;  // last alias-form result, not cached
  uint32_t objectType;
  uint8_t objEnumFlag;
  uint32_t carriedWords14[2];
  char* virtualFSName;
  uint64_t groupObjId;
  uint32_t carriedWords15[2];
  uint8_t backupDest;
  char* fsServerCorr;
  char* clientEncrKey;  // zeroed before the pool goes
  char* virtualHLName;
  LinkedList_t* nameList;  // texts, deep-copied with the specification
  uint32_t carriedWords17[2];
  // Marks the backup status handlers read; 0 or 1.
  int isJournalObj;       // made from a journal entry
  int isAttribChangeObj;  // the journal says only its attributes changed
  int isFileListObj;      // named by a file list
  int isSysStateOperand;  // given as a system-state operand
  int isSubfileDelta;     // sent as a sub-file delta of subfileDeltaSize bytes
  uint64_t subfileDeltaSize;
  // Set by the backup's post-processing.
  int isExpireRebackup;        // queued again because the journal held its expiry
  int postProcessingComplete;  // its backup request is complete
  uint8_t groupType;           // a group leader driven again: 22
  int isGroupLeader;
  // A member of a backup group: the leader groupObjId's group hangs under.
  uint64_t parentGroupObjId;
};

struct volSpec_t {
  int memPool;
  uint32_t word1;
  char* fs;
  char dirDelimiter;
  char volDelimiter[3];
  char dirDelimiterStr[2];
  char* volume;
  char* serverName;
  char* targetService;
  void* connection;
  uint16_t tsaType;
  uint32_t nameSpace;
  int reversedOrder;
  int fsIsUncName;
  int fsIsLocal;
  char driveLetter;
  uint32_t words2[2];  // not initialised
  int fsIsVMP;
  int mntPntFlag;
  uint32_t afsDfsFS;
  char* macHfsFsName;
  int bIsMacHfsFS;
  int bIsFSCaseSensitive;
};

// ---- Creation and release ----
// Null texts become empty. A pool that cannot be created prints message 1075
// on standard error and ends the process with 12. Null when the record
// itself cannot be allocated, or (wide form) when a text has a character
// without a form in the local code set.
fileSpec_t* fmNewFileSpec(const char* fs, const char* hl, const char* ll);
fileSpec_t* fmNewFileSpec(const wchar_t* fs, const wchar_t* hl, const wchar_t* ll);
// The same inside the caller's pool (freed with it).
fileSpec_t* fmMPNewFileSpec(int pool, const char* aggrName, const char* fs, const char* hl,
                            const char* ll);
// Every field but memPool, fs, hl and ll to its initial value.
void fmInitFileSpec(fileSpec_t* spec);
// Zeroes a client key, then destroys the pool; null is accepted.
void fmDeleteFileSpec(fileSpec_t* spec);
// A copy in spec's own pool; null for null.
fileSpec_t* fmCopyFileSpec(fileSpec_t* spec);
// A copy in pool; null for a null spec, pool -1 or a failed copy.
fileSpec_t* fmMPCopyFileSpec(int pool, fileSpec_t* spec);
// A deep duplicate with a pool of its own.
fileSpec_t* fmFileSpecDup(fileSpec_t* spec);

volSpec_t* fmNewVolSpec(const char* fs);
void fmDeleteVolSpec(volSpec_t* vol);

// ---- Setters: 0, or 102 when the pool copy fails; null text stores "" ----
// The wide forms give RC_FILE_NAME_TOO_LONG (119) and leave the field as it
// was when a character has no form in the local code set.
int fmSetFileSpace(fileSpec_t* spec, const char* fs);
int fmSetFileSpace(fileSpec_t* spec, const wchar_t* fs);
int fmMPSetFileSpace(int pool, fileSpec_t* spec, const char* fs);
int fmSetPathName(fileSpec_t* spec, const char* hl);
int fmSetPathName(fileSpec_t* spec, const wchar_t* hl);
int fmMPSetPathName(int pool, fileSpec_t* spec, const char* hl);
int fmzSetPathName(fileSpec_t* spec, const char* hl, unsigned len);  // exactly len bytes
int fmSetFileName(fileSpec_t* spec, const char* ll);
int fmSetFileName(fileSpec_t* spec, const wchar_t* ll);
int fmMPSetFileName(int pool, fileSpec_t* spec, const char* ll);
int fmzSetFileName(fileSpec_t* spec, const char* ll, unsigned len);
int fmSetAggrName(fileSpec_t* spec, const char* name);
int fmMPSetAggrName(int pool, fileSpec_t* spec, const char* name);
int fmSetVolume(fileSpec_t* spec, const char* volume);  // trailing '/' dropped unless tsaType 6
int fmMPSetVolume(int pool, fileSpec_t* spec, const char* volume);
int fmSetNTWServer(fileSpec_t* spec, const char* name);  // leading '/' skipped
int fmMPSetNTWServer(int pool, fileSpec_t* spec, const char* name);
int fmSetNTWAgent(fileSpec_t* spec, const char* name);
int fmMPSetNTWAgent(int pool, fileSpec_t* spec, const char* name);
int fmSetDirDelimiter(fileSpec_t* spec, char delim);
int fmSetSrvDelimiter(fileSpec_t* spec, char delim);
int fmSetVolDelimiter(fileSpec_t* spec, const char* delim);  // at most two characters

int fmSetConnection(fileSpec_t* spec, void* connection);
int fmSetTsaType(fileSpec_t* spec, uint16_t type);
int fmSetNameSpace(fileSpec_t* spec, uint32_t nameSpace);
int fmSetLocalNameSpace(fileSpec_t* spec, uint32_t nameSpace);
int fmSetServerNameSpace(fileSpec_t* spec, uint32_t nameSpace);
int fmSetRenameToNameSpace(fileSpec_t* spec, uint32_t nameSpace);
int fmSetfsID(fileSpec_t* spec, uint32_t id);
int fmSetLongNameInfo(fileSpec_t* spec, uint32_t info);
int fmSetnwremoteSrv(fileSpec_t* spec, int flag);
int fmSetFsIsUncName(fileSpec_t* spec, int flag);
int fmSetFsIsLocal(fileSpec_t* spec, int flag);
int fmSetFnIsRoot(fileSpec_t* spec, int flag);
int fmSetUseAltName(fileSpec_t* spec, int flag);
int fmSetDoRename(fileSpec_t* spec, int flag);
int fmSetDoRenameAlways(fileSpec_t* spec, int flag);
int fmSetFsIsVMP(fileSpec_t* spec, int flag);
int fmSetMntPntFlag(fileSpec_t* spec, int flag);
int fmSetAfsDfsFS(fileSpec_t* spec, uint32_t kind);
int fmSetBIsMacHfsFS(fileSpec_t* spec, int flag);
int fmSetCorrEntry(fileSpec_t* spec, _CorrCInfo* entry);
int fmSetMountEntry(fileSpec_t* spec, void* entry);
void fmSetFsBasicType(fileSpec_t* spec, uint32_t type);  // null spec ignored
void fmSetFsCsType(fileSpec_t* spec, uint8_t type);      // null spec ignored
void fmSetSystemObjectType(fileSpec_t* spec, uint32_t type);
int fmSetDriveLetter(fileSpec_t* spec, char letter);        // upper-cased
int fmSetActualDriveLetter(fileSpec_t* spec, char letter);  // 109 for null spec
int fmSetSnapHandle(fileSpec_t* spec, uint32_t handle);     // 102 for null spec
int fmSetVolNameAlias(fileSpec_t* spec, const char* alias);
int fmSetActualVolName(fileSpec_t* spec, const char* name);
int fmSetActualVolume(fileSpec_t* spec, const char* volume);  // 109 null spec; trailing '/' dropped
int fmSetAltPathName(fileSpec_t* spec, const char* name);
int fmSetAltFileName(fileSpec_t* spec, const char* name);
int fmSetNewPathName(fileSpec_t* spec, const char* name);
int fmSetNewFileName(fileSpec_t* spec, const char* name);
int fmSetFsServerCorr(fileSpec_t* spec, const char* name);
int fmSetVirtualFSName(fileSpec_t* spec, const char* name);
int fmSetVirtualFSName(fileSpec_t* spec, const wchar_t* name);
int fmSetVirtualHLName(fileSpec_t* spec, const char* name);
int fmSetVirtualHLName(fileSpec_t* spec, const wchar_t* name);
int fmSetMacHfsFsName(fileSpec_t* spec, const char* name);  // empty stores null
int fmSetClientEncrKey(fileSpec_t* spec, const char* key);
int fmSetDeltaFileName(fileSpec_t* spec, const char* name);  // 109 for null spec or text
int fmSetTempRawEfsFileName(fileSpec_t* spec, const char* name);
int fmSetSystemObjectName(fileSpec_t* spec, const char* name);
// Platform calls; on this platform they change nothing.
int fmSetSystemObjectSpec(fileSpec_t* spec, void* description);
int fmSetFSStatusFlagBits(fileSpec_t* spec);  // -1 for null spec
int fmIsFileSizeChecked(fileSpec_t* spec);    // 1 for null spec
char* fmGetRealVolume(fileSpec_t* spec);      // volume copied into the pool
int fmSetFSCaseSensitivity(fileSpec_t* spec, int flag);
int fmSetFSCaseSensitivity(fileSpec_t* spec, _CorrCInfo* entry);  // null entry: asks the query
int fmSetFSCaseSensitivityFromFS(fileSpec_t* spec);               // always asks the query

int fmSetVolFileSpace(volSpec_t* vol, const char* fs);
int fmSetVolumeName(volSpec_t* vol, const char* volume);
int fmSetVolNTWServer(volSpec_t* vol, const char* name);
int fmSetVolNTWAgent(volSpec_t* vol, const char* name);
int fmSetVolConnection(volSpec_t* vol, void* connection);
int fmSetVolTsaType(volSpec_t* vol, uint16_t type);
int fmSetVolNameSpace(volSpec_t* vol, uint32_t nameSpace);
int fmSetVolDirDelimiter(volSpec_t* vol, char delim);
int fmSetVolVolDelimiter(volSpec_t* vol, const char* delim);
int fmSetVolDriveLetter(volSpec_t* vol, char letter);
int fmSetVolFsIsUncName(volSpec_t* vol, int flag);
int fmSetVolFsIsLocal(volSpec_t* vol, int flag);
int fmSetVolFsIsVMP(volSpec_t* vol, int flag);
int fmSetVolMntPntFlag(volSpec_t* vol, int flag);
int fmSetVolAfsDfsFS(volSpec_t* vol, uint32_t kind);
int fmSetVolMacHfsFsName(volSpec_t* vol, const char* name);
int fmSetVolBIsMacHfsFS(volSpec_t* vol, int flag);
int fmSetVolBIsFSCaseSensitive(volSpec_t* vol, int flag);
int fmSetVolDelimiters(volSpec_t* vol, int style);

// ---- Getters ----
uint32_t fmGetSnapHandle(fileSpec_t* spec);  // 0 for null
char* fmGetVolNameAlias(fileSpec_t* spec);   // null for null
int fmGetbIsCaseSensitive(fileSpec_t* spec);
int fmIsCaseSensitive(fileSpec_t* spec);
char* fmGetActualFileSpace(fileSpec_t* spec);

// ---- Name assembly: texts of the pool, null when allocation fails. A result
// may be longer than FM_MAX_NAME_LEN; the file layer refuses such names with
// 119 before handing them to the system. ----
char* fmGetFullName(fileSpec_t* spec);
char* fmGetFullPath(fileSpec_t* spec);
char* fmGetNTWFullName(fileSpec_t* spec);
char* fmGetFullBracedName(fileSpec_t* spec);
char* fmGetActualFullName(fileSpec_t* spec);
char* fmGetActualFullPath(fileSpec_t* spec);
// The specification's full name as it exists on disk when it is in its
// volume-alias form (fmGetActualFullName), else its full name (fmGetFullName).
// A text of the specification's pool; null for a null specification or when
// the name cannot be assembled.
char* psGetFullName(fileSpec_t* spec);

// ---- Editing ----
int fmConCat(fileSpec_t* spec, const char* text, int part);
int fmMPConCat(int pool, fileSpec_t* spec, const char* text, int part);
int fmSetDelimiters(fileSpec_t* spec, int style);
int fmMoveHLtoLL(fileSpec_t* spec);
int fmSwapAltName(fileSpec_t* spec);
int fmUpperCaseFullName(fileSpec_t* spec);
int fmUseVolNameAlias(fileSpec_t* spec);  // toggles the alias form; 109 null
int fmSetSpecUseVolAlias(fileSpec_t* spec, int on);
int fmParseUncName(fileSpec_t* spec, int followLinks);

// ---- Helpers on plain texts ----
int fmCountDelimiters(const char* text, char delim, char esc);
char* fmDirectoryAtCount(char* text, int n, char delim, char esc);
int fmIsDelimiterCheck(const char* start, const char* position, char delim, char esc);
int fmConvertCharacter(char* text, unsigned length, char from, char to);  // number changed
int fmNDSReverse(char* text);                                             // 0, or 102

// On this platform: the name unchanged, and 0 without a change.
char* fmStripNTWServerName(char* name);
int fmSplitServerFS(fileSpec_t* spec, char* name);

// Traces the specification under the file-space class.
void fmPrintFileSpec(fileSpec_t* spec);
