// File-space registration and the Unicode rename of old file spaces: ties a
// file specification to its local file system and to its file space on the
// server, registers new file spaces and keeps the server's record current.
// Callers: the backup walk and the incremental driver, on the session's
// thread. No lock of its own; the tables lock themselves.
#pragma once

#include <cstdint>

#include "common/unxsvc/psmount.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;
struct corrSTable_t;
class clientOptions;

// ---- Session and verb calls ----
// What this unit needs of the session object and the server verb layer,
// installed by the session layer. With nothing installed a session is not
// Unicode-enabled, has no texts, attributes, options or function-map entries
// and every verb answers 136. The server file-space table is the caller's
// corrSTable_t, called directly.
struct filespacSessionCalls {
  int (*sessIsUnicodeEnabled)(Sess_o* sess);
  char* (*sessGetString)(Sess_o* sess, uint8_t id);
  uint8_t (*sessGetUint8)(Sess_o* sess, uint8_t id);
  int (*sessGetClientType)(Sess_o* sess);
  clientOptions* (*sessGetOptions)(Sess_o* sess);
  int (*sessTestFuncMap)(Sess_o* sess, uint8_t function);
  // 0 when sent.
  int (*cuFSQry)(Sess_o* sess, char* node, char* fsPattern, uint8_t unicode);
  // 0 an entry, 121 the end, the abort reason (2: no such file space), 136.
  // Null outputs are skipped.
  int (*cuGetFSQryResp)(Sess_o* sess, char* name, uint32_t* fsID, char* type, uint8_t* info,
                        uint16_t* infoLength, char* delimiter, uint8_t* codeSetType,
                        nfDate* backupStart, nfDate* backupComplete, nfDate* incrImageDate,
                        uint8_t* renameState, nfDate* deleteDate, uint32_t* maxPathLength,
                        uint64_t* objectCount);
  // 0, or 19 when the file space exists already.
  int (*cuFSAdd)(Sess_o* sess, char* name, char* type, uint8_t* info, uint16_t infoLength,
                 char delimiter, uint16_t codePage, uint64_t capacity, uint64_t occupancy);
  int (*cuFSUpd)(Sess_o* sess, uint32_t fsID, uint32_t action, char* name, char* type,
                 uint8_t* info, uint16_t infoLength, uint64_t capacity, uint64_t occupancy,
                 char delimiter, uint8_t unicode);
};
// Installs the calls (copied); null removes them.
void filespacSetSessionCalls(const filespacSessionCalls* calls);

// Session attributes used.
constexpr uint8_t FS_SESS_NODE_NAME = 5;        // text
constexpr uint8_t FS_SESS_RUN_MODE = 19;        // byte: 5 a run without a user
constexpr uint8_t FS_SESS_RENAME_SETTING = 62;  // byte: the server's rename setting
constexpr uint8_t FS_RUN_MODE_NO_USER = 5;
constexpr int FS_CLIENT_TYPE_API = 4;
constexpr uint8_t FS_FUNC_BACKUP_RENAME = 12;
constexpr uint8_t FS_FUNC_RENAME_STATE = 19;

// Actions of cuFSUpd.
constexpr uint32_t FS_UPD_RENAME = 1;
constexpr uint32_t FS_UPD_TYPE = 2;
constexpr uint32_t FS_UPD_BACKUP_START = 8;
constexpr uint32_t FS_UPD_BACKUP_COMPLETE = 16;
constexpr uint32_t FS_UPD_DELIMITER = 128;
constexpr uint32_t FS_UPD_INFO = 228;       // information block, capacity, occupancy, delimiter
constexpr uint32_t FS_UPD_INFO_TYPE = 230;  // the same and the type
constexpr uint32_t FS_UPD_DATE3 = 256;
constexpr uint32_t FS_UPD_NEVER_PROMPT = 512;
constexpr uint32_t FS_UPD_RENAME_RECORD = 513;
constexpr uint32_t FS_UPD_DATE_NONE = 1024;  // its date is minus infinity

// The information block sent with a file space: 8 bytes, all zero but the
// last, which holds the drive ordinal ('A' = 1, 0 none).
constexpr uint16_t FS_INFO_BLOCK_LEN = 8;
constexpr int FS_INFO_DRIVE_OFFSET = 7;
constexpr uint16_t FS_CODEPAGE_UNICODE = 0x7000;
constexpr uint8_t FS_CS_MB = 0;
constexpr uint8_t FS_CS_UCS2 = 1;

constexpr int FS_NAME_MAX = 1024;  // file-space names, without terminator
constexpr int FS_TYPE_MAX = 32;

// Trace messages of failed exchanges.
constexpr int FS_MSG_STATFS_FAILED = 21600;
constexpr int FS_MSG_QUERY_FAILED = 21605;
constexpr int FS_MSG_ADD_FAILED = 21606;
constexpr int FS_MSG_REQUERY_FAILED = 21607;
constexpr int FS_MSG_REPLY_FAILED = 21608;
constexpr int FS_MSG_REPLY_NOT_ENDED = 21609;
constexpr int FS_MSG_UPDATE_FAILED = 21610;
constexpr int FS_MSG_DATE_UPDATE_FAILED = 21611;

// What fsCheckAdd reads and fills of the caller's file-space record.
struct fsRegInfo_t {
  char name[FS_NAME_MAX + 1];  // in
  uint8_t driveOrdinal;        // in
  uint32_t fsID;
  char type[FS_TYPE_MAX + 1];
  uint8_t info[FS_INFO_BLOCK_LEN];
  nfDate backupStart, backupComplete, incrImageDate;
  char delimiter;
  uint16_t codePage;  // FS_CODEPAGE_UNICODE for a Unicode file space
  int added;          // 1 when this call registered the file space
};

// Messages of registration and availability.
constexpr int FS_MSG_NOT_AVAILABLE = 1088;      // the file space (name) is not available
constexpr int FS_MSG_NOT_MOUNTED = 1244;        // code 120
constexpr int FS_MSG_NO_ACCESS = 1226;          // code 158
constexpr int FS_MSG_PATH_NOT_FOUND = 1251;     // code 162
constexpr int FS_MSG_NAME_GONE = 14022;         // code 163: file space, path and name
constexpr int FS_MSG_NO_SERVER_NAME = 7531;     // a target service of a directory-service kind
constexpr int FS_MSG_BAD_SNAPSHOT_ROOT = 5250;  // function, text, code
// Renaming a file space to another name: old and new name, then
constexpr int FS_MSG_RENAMED = 1053;
constexpr int FS_MSG_RENAME_FAILED = 1054;  // the code
constexpr int FS_MSG_DRIVE_DIFFERS = 1055;  // both drive letters
constexpr int FS_MSG_NAME_TAKEN = 1057;

struct corrCTable_t;

// Ties spec to its local file system (ctable) and its server file space
// (stable), registering it when new; outServerName (FS_NAME_MAX + 1 bytes)
// gets the server-side name. label only goes to the trace.
int fsPrepareFilespace(Sess_o* sess, corrCTable_t* ctable, corrSTable_t* stable, fileSpec_t* spec,
                       char* outServerName, const char* label);
// The lookup side for a restore: the server entry (item, or the table's
// entry of spec's fsID, or of its file-space name when fsID is 0) gives spec
// its fsID and code-set type and outName (FS_NAME_MAX + 1 bytes) its name.
// 0; 2 when the server has no such file space; 0 with nothing changed
// without a table.
int fsPrepareFilespaceForRestore(Sess_o* sess, corrSTable_t* stable, const void* item,
                                 fileSpec_t* spec, char* outName);
// 0 when spec's file space is a mounted local file system that can be
// queried; 124 (message 1088) when not in the table; 109 for null.
int fsCheckAvailability(fileSpec_t* spec, corrCTable_t* ctable, unsigned short typeMask,
                        int followLinks);

// File-system information of a virtual file space.
void virtualStatFS(fileSpec_t* spec, fioStatFSInfo* info);
// Finds the file space on the server, registers it when missing, updates
// it when present; fills info and the specification.
int fsCheckAdd(Sess_o* sess, fsRegInfo_t* info, fileSpec_t* spec);
// Records a backup event (kind: FS_UPD_BACKUP_START, _COMPLETE, _DATE3 or
// _DATE_NONE) and with outDate returns its date; 113 for another kind.
int fsIncrDateUpdate(Sess_o* sess, uint32_t fsID, char* fsName, uint32_t kind, nfDate* outDate);
// Changes the type of an existing file space; 133 when the server lacks it.
int fsTypeUpdate(Sess_o* sess, char* fsName, char* newType, char* macHfsFsName);

// ---- Renames and updates of a file space's record ----
// Renames the file space registered under the label of a named local file
// system (info) to its mount name; 0 when there is none to rename. File
// systems carry no label here (fsGetLabel), so nothing is renamed.
int fsNameMigrate(Sess_o* sess, fileSpec_t* spec, fioStatFSInfo* info);
// fsCheckAdd for a file space whose file-system information is given: finds
// or registers it and fills info's fsID, delimiter, type and added flag.
int virtualFSCheckAdd(Sess_o* sess, fsRegInfo_t* info, fileSpec_t* spec, fioStatFSInfo* statInfo);
// Renames file space fsID to newName: 124 when newName belongs to another.
int fsNameUpdate(Sess_o* sess, uint32_t fsID, char* newName);
// 133 when the server does not know the file space.
int fsDirDelimiterUpdate(Sess_o* sess, char* fsName, char delimiter);
// No drive letters here: 131, nothing sent.
int fsDriveUpdate(Sess_o* sess, char* fsName, char drive);
// 0 with an empty label (out: at least 1 byte, may be null).
int fsGetLabel(const char* fsName, char* out);
// Gives a virtual mount point's lower-case name to the most recently backed-up
// of the node's file spaces spelled like it; the one giving the name up
// becomes "<name>_save_NN".
int fsNameMigrateVMP(Sess_o* sess, fileSpec_t* spec, fioStatFSInfo* statInfo);
constexpr int FS_SAVE_NAMES = 100;  // NN runs 00 to 99

// ---- Unicode rename ----
enum fsRenameState_t : int {
  FSRS_UNKNOWN = 0,         // file space of unknown code-set type
  FSRS_NO_RENAME_THIS = 1,  // do not rename this file space
  FSRS_NO_RENAME = 2,       // no renaming (client decision)
  FSRS_NO_RENAME_NOW = 3,   // no renaming at this point (server decision)
  FSRS_RENAME_THIS = 4,     // rename this file space
  FSRS_RENAME_ALL = 5,      // rename all (client decision)
  FSRS_RENAME_ALL_SRV = 6,  // rename all (server decision)
  FSRS_PROMPT = 7,
  FSRS_STOP = 8,
  FSRS_MB_NO_RENAME = 9,  // multibyte, set to no rename by the client
  FSRS_MB_CHECK = 10,     // multibyte, to be checked before renaming
  FSRS_UCS2 = 11,         // UCS-2, no rename needed
  FSRS_NO_DECISION = 12,  // not Unicode, an interface session, or no user to ask
};

// The prompt's answers.
constexpr int FS_PROMPT_USER_ABORT = 101;
constexpr int FS_PROMPT_RENAME_THIS = 952;
constexpr int FS_PROMPT_RENAME_ALL = 953;
constexpr int FS_PROMPT_KEEP_THIS = 954;
constexpr int FS_PROMPT_KEEP_ALL = 955;

// The server's rename setting (session byte 62) and AUTOFSRENAME values.
constexpr uint8_t FS_SRV_RENAME_ALL = 1;
constexpr uint8_t FS_SRV_NO_RENAME = 2;
constexpr uint8_t FS_SRV_CLIENT_DECIDES = 3;
constexpr unsigned FS_AUTOREN_NO = 0, FS_AUTOREN_YES = 1, FS_AUTOREN_PROMPT = 2;

int fsGetFsRenameState(Sess_o* sess, fsRenameState_t* state);
int fsGetFsRenameId(Sess_o* sess, fileSpec_t* spec, uint32_t* fsID, corrSTable_t* stable,
                    int* found, fsRenameState_t* state);
fsRenameState_t fsSwitchRcToFsrs(int rc);
int fsUpdFilespace(Sess_o* sess, fileSpec_t* spec, uint32_t fsID, corrSTable_t* stable,
                   fsRenameState_t state);
int fsUpdFsRenameState(Sess_o* sess, uint32_t action, uint32_t fsID, char* name);
// newName holds FS_NAME_MAX + 1 bytes.
int fsPrepareNewFsName(char* newName, const char* oldName, corrSTable_t* stable);
