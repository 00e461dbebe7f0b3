// Directory scanning and entry lists: a scan returns one entry of a local
// directory at a time with its attributes read; the list layer filters each
// entry (exclusion, names too long or not valid in the locale, case
// duplicates, corrupted objects), binds it to policy and collects the entries
// into a directory list and an object list, or hands them over one by one.
// Also creates the missing directories of a restore path. Without a policy
// object nothing is bound or excluded. Called by the backup walk, preview and
// the restore. Each read has its own state and the list pools are the
// caller's; only the include/exclude object's shared lock is taken, while
// its lists are matched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/fio/fioattrib.h"
#include "common/unx/clitype.h"

struct fileSpec_t;
struct policyObject_t;
struct fsStatsObject;
class DEventCollector;

// The function state of the client program: what the caller is doing.
typedef int cliFuncState_t;
constexpr cliFuncState_t FIO_FUNC_STATE_ARCHIVE = 3;  // links archived as files when asked

// Names and paths.
constexpr unsigned FIO_DIRENT_NAME_MAX = 256;  // characters after the delimiter
constexpr unsigned FIO_DIRENT_NAME_CUT = 254;  // a longer name is cut to this and refused
constexpr unsigned FIO_SCAN_PATH_SIZE = 1284;  // the list layer's path buffers
constexpr unsigned FIO_PATH_LIMIT = 1024;      // a path this long or longer is refused

// Scan flags.
constexpr int FIO_SCAN_DIRS = 1;    // return ordinary directories
constexpr int FIO_SCAN_OTHERS = 2;  // return every other entry
constexpr int FIO_SCAN_FOLLOW = 4;  // follow symbolic links

// Read modes of GetDirEntryData::listMode.
constexpr int FIO_LIST_EACH = 0;        // hand entries over without binding
constexpr int FIO_LIST_COLLECT = 1;     // collect into the lists
constexpr int FIO_LIST_EACH_BOUND = 2;  // hand entries over after binding them

// Codes of the scan and the lists beyond the shared ones.
constexpr int RC_FIO_PATH_NOT_FOUND = 105;
constexpr int RC_FIO_NO_DELIMITER = 124;  // a path creation found no delimiter to cut at
constexpr int RC_FIO_NOT_A_DIR = 126;     // the existing ancestor is not a directory
constexpr int RC_FIO_MKDIR_DENIED = 167;  // a directory could not be created: access denied
constexpr int RC_FIO_CORRUPTED = 199;     // the object is corrupted
constexpr int RC_FIO_END_205 = 205;       // ends a read like 121
constexpr int RC_FIO_END_206 = 206;
constexpr int RC_FIO_PATH_BUSY = 286;     // looked past like not-found by the path creation
constexpr int RC_FIO_NAME_INVALID = 935;  // object name not valid in the locale

// Catalogue messages and events of the lists.
constexpr int FIO_MSG_AUDIT_EXCLUDED = 1660;  // fs, path, name
constexpr int FIO_MSG_ACL_FAILED = 1740;
constexpr int FIO_MSG_ACL_FAILED_FS41 = 1741;
constexpr int FIO_MSG_FILE_TOO_BIG = 1806;    // fs, path, name, size text
constexpr int FIO_MSG_LOOPED_LINK = 3008;     // full name
constexpr int FIO_MSG_NAME_TOO_LONG = 14018;  // fs, path, name
constexpr int FIO_MSG_NAME_INVALID = 14042;
constexpr int FIO_MSG_CASE_DUPLICATE = 14045;  // fs, path, name
constexpr int FIO_MSG_OVERFLOW = 14084;        // fs, path, name
constexpr int FIO_MSG_MKDIR_FAILED = 20523;    // path, code

// One directory entry. A list node is a copy of FIO_DIRENT_NODE_LEN(name)
// bytes: just the room its name needs.
struct S_DirEntNode {
  S_DirEntNode* next;
  Attrib attrib;            // with the scan's type bits: ATTRIB_TYPE_NAME_TOO_LONG, _NAME_INVALID
  unsigned unreadable : 1;  // access denied or not found
  unsigned corrupted : 1;
  char name[FIO_DIRENT_NAME_MAX + 2];  // delimiter, entry name, 0
};
constexpr size_t FIO_DIRENT_FIXED = offsetof(S_DirEntNode, name);

// Limits of the entries a read accepts.
struct fileNameLimits {
  uint16_t pathLength;     // length of the directory path as the caller counts it
  uint16_t maxNameLength;  // longest entry name accepted
};

// One open scan.
struct ScanHandle_t {
  char* dirPath;        // the caller's buffer: the directory; entry names go after it
  uint16_t nameOffset;  // where the entry name goes in dirPath (0 for the root)
  uint8_t scanFlags;    // FIO_SCAN_*
  int32_t isDir;        // 1 scans a directory; 0 reads only the named object
  int32_t first;        // 1 until the first call
  int32_t extra;        // passed through
  DIR* dir;             // opened on the first call, closed by fioScanEnd
  char* actualPath;     // borrowed, may be null
  uint16_t actualLen;
};

// The state of one list-building or iterating read: the caller fills the
// inputs, the rest starts zero.
struct GetDirEntryData {
  policyObject_t* policy;
  int memPoolDir;  // -1: none (fatal when that list is requested)
  int memPoolObj;
  fileSpec_t* spec;
  S_DirEntNode** dirList;  // null when not wanted; equal to objList: one list
  S_DirEntNode** objList;
  cliFuncState_t funcState;
  int isDir;
  fileNameLimits* limits;
  int sortObjs;
  int sortDirs;
  int extra;
  int noLimits;                // 1: no exclusion and length checks
  DEventCollector* collector;  // may be null
  cliType_t cliType;
  int scanFlags;
  int listMode;  // FIO_LIST_*
  int accepted;  // out: the current entry is handed to the caller
  S_DirEntNode* node;
  char* path;        // FIO_SCAN_PATH_SIZE: the display path
  char* actualPath;  // FIO_SCAN_PATH_SIZE: the actual path
  uint16_t pathLen;
  uint16_t actualLen;
  S_DirEntNode* dirTail;
  S_DirEntNode* objTail;
  int nodeLen;
  void* scan;
  fsStatsObject* stats;  // may be null
};

// ---- Scans ----
int fioScanBegin(fileSpec_t* spec, int isDir, char* dirPath, uint16_t nameOffset, int scanFlags,
                 int extra, void** scanOut, int unused, char* actualPath, uint16_t actualLen);
// Fills *node (room for a whole S_DirEntNode) with the next entry and
// *nodeLen with the bytes its copy needs; 121 when there is none.
int fioScanDirEntry(fileSpec_t* spec, S_DirEntNode** node, int* nodeLen, void* scan,
                    fileNameLimits* limits, int noLimits);
void fioScanEnd(void* scan);
int fioOpenDir(ScanHandle_t* scan);
int fioReadDir(ScanHandle_t* scan, char* nameOut);  // -1 at the end or on error
int fioCloseDir(ScanHandle_t* scan);

// ---- Entry lists ----
int fioGetDirEntries2(policyObject_t* policy, int memPoolDir, int memPoolObj, fileSpec_t* spec,
                      S_DirEntNode** dirList, S_DirEntNode** objList, cliFuncState_t state,
                      int isDir, fileNameLimits* limits, int sortObjs, int sortDirs, int extra,
                      int noLimits, DEventCollector* collector, cliType_t cliType,
                      fsStatsObject* stats);
int fioGetFirstDirEntry(GetDirEntryData* data, int* status);
int fioGetNextDirEntry(GetDirEntryData* data, int* status);
int CheckAddDirEntry(int* status, GetDirEntryData* data);
int InsertNodeInList(int pool, S_DirEntNode** head, S_DirEntNode** tail, S_DirEntNode* node,
                     int len);
// Positive when a belongs after b; ctx is the file specification (or null).
int CmpDirEntNode(const void* a, const void* b, const void* ctx);
int fioCheckDirExclude(policyObject_t* policy, char* path, uint32_t fsCode,
                       uint32_t systemObjectType, uint32_t& source);
bool fioDoSubdirsExist(fileSpec_t* spec, int withFiles, cliFuncState_t state,
                       fileNameLimits* limits, int noLimits);

// ---- Creating directories ----
// Creates every missing directory of spec's path; on failure errPath
// (FIO_PATH_LIMIT bytes) names what failed.
int fioMkDirPath(fileSpec_t* spec, char* errPath);
// Creates path, parents first: 0, or -1 / the creation's failure.
int fioBuildPath(char* path);
