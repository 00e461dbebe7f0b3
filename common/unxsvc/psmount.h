// The mount table and file-system information: reads the mounted file systems
// ("/proc/self/mounts", with "/proc/self/mountinfo" for bind mounts), classifies
// them, adds the virtual mount points and fills fioStatFSInfo for a path.
// Callers: the file-system queries (psfsquery.h), the file layer. Takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct fileSpec_t;

constexpr int PS_MNT_TEXT_LEN = 1024;
constexpr int FIO_FS_NAME_LEN = 1025;

// Mount types, also the bits of a query filter.
constexpr unsigned PS_MNT_LOCAL = 0x001;
constexpr unsigned PS_MNT_NFS = 0x002;
constexpr unsigned PS_MNT_CDROM = 0x004;
constexpr unsigned PS_MNT_IGNORED = 0x100;  // ignored or not classified
// In a filter: excluded entries are handed out under their own type.
constexpr unsigned PS_MNT_WITH_EXCLUDED = 0x200;
constexpr unsigned PS_MNT_ALL = 0xffff;

// Basic type codes of file systems. The Linux-only local types have codes of
// their own, apart from the shared ones, so that nothing keyed on a shared
// code mistakes them.
constexpr uint32_t FS_BASIC_RAW = 0;  // also LOFS, PROC, FD, AUTOFS, MNTFS
constexpr uint32_t FS_BASIC_NFS = 2;
constexpr uint32_t FS_BASIC_CDROM = 5;
constexpr uint32_t FS_BASIC_UFS = 31;
constexpr uint32_t FS_BASIC_VXFS = 32;
constexpr uint32_t FS_BASIC_PCFS = 33;
constexpr uint32_t FS_BASIC_TMPFS = 34;
constexpr uint32_t FS_BASIC_UDFS = 43;
constexpr uint32_t FS_BASIC_QFS = 46;
constexpr uint32_t FS_BASIC_ZFS = 59;
constexpr uint32_t FS_BASIC_EXT2 = 70;
constexpr uint32_t FS_BASIC_EXT3 = 71;
constexpr uint32_t FS_BASIC_EXT4 = 72;
constexpr uint32_t FS_BASIC_XFS = 73;
constexpr uint32_t FS_BASIC_BTRFS = 74;
constexpr uint32_t FS_BASIC_UNKNOWN = 0xffff;

// One mounted file system (or virtual mount point).
struct psMntent {
  char mountPoint[PS_MNT_TEXT_LEN];  // for a virtual mount point: the configured path
  char special[PS_MNT_TEXT_LEN];     // device or resource
  char fsType[PS_MNT_TEXT_LEN];
  char mntOpts[PS_MNT_TEXT_LEN];
  char fsName[PS_MNT_TEXT_LEN];  // the name the iterator hands out: the mount point
  uint32_t mntType;              // PS_MNT_* (PS_MNT_IGNORED until classified)
  uint32_t isVirtualMountPoint;
  uint32_t isExcluded;
  uint32_t isSecondaryMount;  // loopback, AutoFS point or under one, virtual mount point
  uint32_t isAutoFS;          // an AutoFS point or a file system mounted under one
  uint32_t isAutomounted;     // mounted under an AutoFS point
  uint32_t isLoopback;        // a bind mount
  uint32_t isNFS;
};

// The private part of a file-system query: owns its entries.
struct privFsQuery_t {
  uint32_t filter = 0;  // PS_MNT_* bits
  uint32_t next = 0;    // index of the next entry to look at
  std::vector<psMntent> entries;
};

// File-system information of one path.
struct fioStatFSInfo {
  char delimiter;  // '/'
  uint16_t codePage;
  uint64_t fsCapacity;   // bytes: total blocks x fragment size
  uint64_t fsOccupancy;  // bytes: (total - available to unprivileged) x fragment size
  double fsCapacityKB;   // fsCapacity / 1024 + 0.5
  uint32_t blockSize;    // the fragment size
  uint32_t fsPercntUsed;
  uint32_t isNamed;       // 1; read by the file layer's local file-system table
  uint32_t isAccessible;  // 1; likewise
  uint32_t hasDriveLetter;
  uint32_t isRemote;
  uint32_t isRemovable;
  char fsName[FIO_FS_NAME_LEN];      // the path asked about
  char fsTypeName[FIO_FS_NAME_LEN];  // "EXT4", "NFS", "UNKNOWN", ...
  uint64_t mntInode;                 // st_ino of the path
  uint32_t devId;                    // st_dev of the path
  uint32_t reserved1;
  uint32_t basicType;  // FS_BASIC_*
  uint32_t isAutoFS;
  uint32_t isAutomounted;
  uint32_t isVirtualMountPoint;
  uint32_t isSecondaryMount;
  uint32_t reserved2;
  uint32_t reserved3, reserved4;
  uint32_t isCaseSensitive;
};

// The system files this unit reads; tests point them into a temporary
// directory. Null or empty members restore the system's own file.
struct psMountPaths {
  const char* mounts;     // "/proc/self/mounts"
  const char* mountInfo;  // "/proc/self/mountinfo"
  const char* fstab;      // "/etc/fstab"
  const char* procRoot;   // "/proc": where the automount daemon is looked for
};
void psSetMountPaths(const psMountPaths* paths);  // null restores all

// The options this unit reads, installed by the options layer. Until then
// there are no AUTOMOUNT or VIRTUALMOUNTPOINT entries, FOLLOWSYMBOLIC is off
// and no file system is excluded.
struct psFsOptionHooks {
  std::vector<std::string> (*automounts)();
  std::vector<std::string> (*virtualMountPoints)();
  int (*followSymbolic)();  // 1: follow
  // 3 when no file-system exclusion matches the mount point.
  int (*checkFsExclude)(const char* mountPoint);
  // Shows catalogue message msgNum with the path (and rc, for the messages
  // that carry one) and raises the global return code as its severity says.
  void (*report)(unsigned msgNum, const char* path, int rc);
};
void psSetFsOptionHooks(const psFsOptionHooks* hooks);  // null removes them
std::vector<std::string> psFsAutomounts();
std::vector<std::string> psFsVirtualMountPoints();
int psFsFollowSymbolic();
// Through the report hook; traced (class FSPS) while none is installed.
void psFsReportMessage(unsigned msgNum, const char* path, int rc);

// Reads the mount table into the query; the number of entries (0 when none
// or when the mount table cannot be opened).
int GetMountList(privFsQuery_t* query);
// Mounts the AUTOMOUNT file systems, then counts the mount-table entries.
int GetMountNumber();
// The entry's mount type; PS_MNT_IGNORED for an excluded entry unless
// withExcluded is set.
int DetermineMntType(const psMntent* entry, int withExcluded);
// The next entry of a type the filter selects: 0 with its name and its flags
// copied into info, RC_FINISHED at the end.
int GetNextFSName(privFsQuery_t* query, char** name, fioStatFSInfo* info);
// Fills info for a mounted path or a raw volume; 0 or a return code.
int GetFSInfo(const char* path, fioStatFSInfo* info);
// Size of a raw block device; 0 or -1.
int GetLVAttrib(const char* device, fioStatFSInfo* info);
// Whether a path can be backed up as a volume image: 0, RC_NO_MOUNT_POINT,
// RC_NOT_RAW_VOLUME or RC_UNEXPECTED.
int psIsValidLVPath(const char* path, fileSpec_t* spec);
// 0 when the automount daemon runs, else RC_NO_AUTOMOUNTER.
int look4AutomountDemon();

// The type name and basic type of a Linux file-system type name; flags
// isRemote and isRemovable as the type implies. Unknown: "UNKNOWN", 0xffff.
struct psFsTypeInfo {
  const char* name;
  uint32_t basicType;
  uint32_t isRemote;
  uint32_t isRemovable;
};
psFsTypeInfo psFsTypeOf(const char* linuxType);
