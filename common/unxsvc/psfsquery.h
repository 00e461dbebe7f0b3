// File-system queries: the mounted file systems as file specifications, the
// local file-system list by kind (DOMAIN keywords, name parsing), automount,
// virtual mount points and the split of a local name into file space and path.
// Callers: the options object, the file layer, operand parsing. Takes no lock.
#pragma once

#include <string>

#include "common/unx/clitype.h"
#include "common/unxsvc/psmount.h"

struct fileSpec_t;
struct volSpec_t;

// What this layer needs of file and volume specifications, installed by the
// specification unit. Until then specifications are not touched.
struct psFsSpecHooks {
  const char* (*fileSpaceName)(fileSpec_t* spec);
  char (*dirDelimiter)(fileSpec_t* spec);
  int (*setFileSpace)(fileSpec_t* spec, const char* fs);
  char (*volDelimiter)(volSpec_t* vol);
  int (*setVolFileSpace)(volSpec_t* vol, const char* fs);
  const char* (*volumeName)(fileSpec_t* spec);  // null when the file specification has none
  int (*memPool)(fileSpec_t* spec);             // the pool the file specification's texts live in
  // 1 for a spec in alias form whose alias is a snapshot root, else 0.
  int (*isSnapshotRootAlias)(fileSpec_t* spec);
  // The file space of name parsed as a backup operand into *fs: 0, or the
  // parser's code once catalogue message 5250 has gone to the trace and the
  // error log.
  int (*parseSnapshotRoot)(const char* name, std::string* fs);
};
void psSetFsSpecHooks(const psFsSpecHooks* hooks);  // null removes them
// The path fioStatFS asks about for a spec in alias form, installed by the
// file layer (which knows the virtual mount points); until then, and for a
// spec not in alias form, the file-space name.
using psFsStatPathFunc = const char* (*)(fileSpec_t* spec);
void psSetFsStatPathFunc(psFsStatPathFunc func);  // null removes it

// GetFSList request bits, one per DOMAIN keyword; PS_MNT_ALL asks for all.
constexpr int FS_REQ_LOCAL_A = 0x01;
constexpr int FS_REQ_NFS_A = 0x02;
constexpr int FS_REQ_LOFS = 0x08;       // ALL-LOFS
constexpr int FS_REQ_AUTO_NFS = 0x10;   // ALL-AUTO-NFS
constexpr int FS_REQ_AUTO_LOFS = 0x20;  // ALL-AUTO-LOFS
constexpr int FS_REQ_LOCAL = 0x40;      // ALL-LOCAL
constexpr int FS_REQ_NFS = 0x80;        // ALL-NFS

struct FileSystemQuery_t {
  int (*getNext)(FileSystemQuery_t* query, fioStatFSInfo* info, fileSpec_t* spec);
  privFsQuery_t* priv;
};

// A query over the mounted file systems of the filter's mount types; null
// when no memory or no mounted file system.
FileSystemQuery_t* new_FileSpaceList(unsigned short filter);
// 0 with info filled and the file specification's file space set to the next file system;
// RC_FINISHED at the end. A file system whose information cannot be read is
// passed over.
int fsGetNextFileSpace(FileSystemQuery_t* query, fioStatFSInfo* info, fileSpec_t* spec);
void delete_FileSpaceList(FileSystemQuery_t* query);  // null allowed

// Information on the file system of the file specification's file space; 0 or a code. A
// snapshot-root alias is asked about by the file space it parses to, and an
// alias that does not parse gives the parser's code.
int fioStatFS(fileSpec_t* spec, fioStatFSInfo* info);

// 1 when names on the file system of the specification differ by case: so on
// every file system here.
int fioFsIsCaseSensitive(fileSpec_t* spec);

// One element of fsGetMountEntries' list, allocated in the caller's pool.
struct fsMountListEntry {
  fsMountListEntry* next;
  uint64_t mntInode;
  uint32_t devId;
  uint32_t reserved1;  // always 0
  uint32_t basicType;
  uint32_t isAutoFS;
  uint32_t isAutomounted;
  uint32_t reserved2;  // always 0
  uint32_t isVirtualMountPoint;
  uint32_t isRemote;
  uint32_t isSecondaryMount;
  char fsName[PS_MNT_TEXT_LEN];
};
// Every mounted file system into *list (null when none); 0, or RC_NO_MEMORY.
int fsGetMountEntries(void** list, int pool);

// Null-terminated array of file-system names the request bits select, each
// and the array freed with rvqFree; null when none matches or on failure.
char** GetFSList(int request);

// 1 when a server file space of this type can be handled here.
int fsIsFSTypeSupported(char delimiter, const char* fsType);

// Automounted file systems (the AUTOMOUNT option).
int mountAutoFS(const char* name);      // 0, 109, 948, 949 or 102
int isAutomountedFS(const char* name);  // 1 when the name is an AUTOMOUNT entry
void mountAllAutoFS();

// 0 when path can serve as a virtual mount point: 959 for a symbolic link not
// followed, -1 for anything else but a directory, or the stat's code. With
// print set a failure is shown (messages 1492-1495).
int fsIsVmpValid(const char* path, int follow, int print);

// 1 when path is a symbolic link (its target copied to target, 1024 bytes,
// when target is not null), else 0.
int psIsFSSymLink(const char* path, char* target);
// There are no UNC names here: copies name; 109 for a null out.
int psGetNonUncName(const char* name, char* out, unsigned size, int* flagA, char* flagB);

// Splits a local name into the longest mounted file system it begins with
// (fsOut) and the rest (pathOut, beginning with the delimiter). fsList, when
// given, caches the file-system list for the caller's later calls (the caller
// frees it); fsOut is left as set when no file system matches.
void psParseLocalFS(char* name, char* fsOut, char* pathOut, volSpec_t* vol, int follow,
                    char*** fsList);
// The server's file-space table, installed by the layer that keeps it.
// Until then no server file space is known.
struct Sess_o;
struct corrSTable_t;
struct psServerFSTableHooks {
  // Points the table at node and loads it from the server.
  void (*load)(corrSTable_t* table, Sess_o* sess, const char* node);
  // 1 when the table holds the file space fs.
  int (*find)(corrSTable_t* table, const char* fs);
};
void psSetServerFSTableHooks(const psServerFSTableHooks* hooks);  // null removes them

// Splits a server name into file space and path: "{fs}path" (or "{fs}:path")
// names the file space; otherwise the longest leading part the table holds,
// ending there, at the delimiter or at '*'. All outputs start empty. 0, or -1
// for a brace that is not closed. The closing brace of name is overwritten.
int psParseServerFS(volSpec_t* vol, Sess_o* sess, corrSTable_t* table, char* node, char* name,
                    char* fsOut, char* fsCopyOut, char* pathOut, int loadTable);

// Frees a list from GetFSList (or one psParseLocalFS cached); null allowed.
void psFreeFSList(char** list);

// RC_SKIP_OBJECT when the object named fullName of spec's file space must be
// passed over (the process table, descriptor directories, internal files and
// directories of QFS and ZFS), else 0.
int psGetFileAccess(fileSpec_t* spec, const char* fullName);

// RC_NO_MEMORY for a null spec, else psIsValidLVPath of its file space.
int psIsPathValid(fileSpec_t* spec);

// The file specification's volume name ("" when it has none) copied into its own
// memory pool; null for a null spec, while no spec hooks are installed, or
// when the pool has no room.
char* psGetRealVolume(fileSpec_t* spec);

// Fixed answers of this platform.
int psIsFSCaseInsensitive(const char* fs);  // 0: file systems are case-sensitive
int psSnapshotAvailable();                  // 0
unsigned psVolumeType(const char* volume);  // 0: not a snapshot-capable volume
// Per-file-system information of the other platforms' file-system tables:
// nothing to set or get here. 0.
int fsSetFSInfo(unsigned char* fs, char delimiter, unsigned fsType, long capacity, int occupancy,
                int flags, char* typeName, cliType_t client);
int fsGetFSInfo(unsigned char* fs, char* out);

// ---- Snapshots ----
// The snapshot provider: one byte in the backup specification, also the value
// of SNAPSHOTPROVIDERFS. Code 2 is a provider of another platform.
enum SnapProvider : uint8_t {
  SNAP_PROVIDER_NONE = 0,
  SNAP_PROVIDER_KIPO = 1,
  SNAP_PROVIDER_LVM = 3,  // the Linux logical volume manager
  SNAP_PROVIDER_WLF2 = 4,
};
// The snapshot feature asked about.
enum SnapFeature : int {
  SNAP_FEATURE_OPEN_FILE = 0,  // open file support
};

// Volume types psVolumeType may answer.
constexpr unsigned PS_VOLTYPE_NONE = 0;  // not a WLF2 volume
constexpr unsigned PS_VOLTYPE_RAW = 1;   // a raw logical volume

// 1 when a snapshot of the provider can serve the volume: any provider but
// WLF2 is left to its own checks (1); WLF2 needs a WLF2 volume without HSM
// management and without internal snapshots, which this system never has (0).
int psFsSupportsSnap(const char* volume, SnapProvider provider);
// Which provider serves the feature on the volume: not offered here; 906 and
// nothing set.
int psQuerySnapshotProviderForFeature(SnapFeature feature, SnapProvider requested,
                                      SnapProvider* available, char* volume, int* migration);

// The storage-system record of the platforms whose storage systems report
// one. The fields' meanings and text sizes are those platforms' concern; here
// the record is only emptied.
constexpr int KVR_OV_TEXT_LEN = 64;
struct kvrOrvaneVastoraInfo {
  char text1[KVR_OV_TEXT_LEN];
  uint32_t number1;
  char text2[KVR_OV_TEXT_LEN];
  char text3[KVR_OV_TEXT_LEN];
  char text4[KVR_OV_TEXT_LEN];
  uint32_t number2;
  char text5[KVR_OV_TEXT_LEN];
};
// 0 with every text empty and every number 0 (a null record is left alone).
int psGetOrvaneVastoraInfo(kvrOrvaneVastoraInfo* info);
