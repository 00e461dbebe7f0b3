// Virtual-machine backup from a backup proxy: the machines the VMLIST option
// names, the mount tool's argument vectors (run without a shell), the volumes
// a file-level mount shows and the path each of their file spaces is read
// from. Called by the BACKUP VM, QUERY VM and TEST VM commands and by the
// incremental backup of a machine, all on the main thread; no lock.
#pragma once

#include <cstdint>

struct LinkedList_t;
struct DomainEntryList;
struct Sess_o;

// Mount tools, run from the search path.
constexpr const char VM_MOUNT_TOOL[] = "vcbMounter";
constexpr const char VM_LIST_TOOL[] = "vcbVmName";
// The mount base when VMBACKDIR is not set, and its two subdirectories.
constexpr const char VM_DEFAULT_BACKDIR[] = "/mnt/kvrvmbackup";
constexpr const char VM_FILELEVEL_DIR[] = "filelevel";
constexpr const char VM_FULLVM_DIR[] = "fullvm";
constexpr const char VM_LETTERS_DIR[] = "letters";

// VMBACKUPTYPE values.
constexpr uint32_t VM_TYPE_UNSET = 0;
constexpr uint32_t VM_TYPE_FILE = 1;
constexpr uint32_t VM_TYPE_FULLVM = 2;
// Mounted types of an entry.
constexpr uint32_t VM_MOUNTED_NONE = 0;
constexpr uint32_t VM_MOUNTED_FILE = 1;
constexpr uint32_t VM_MOUNTED_FULLVM = 2;
// An entry's final rcs before the machine is processed.
constexpr int VM_RC_UNSET = -1;
// The internal final rc of a backup the user ended.
constexpr int VM_RC_USER_ABORT = 101;

// Catalogue messages.
constexpr int VM_MSG_UNSUPPORTED = 1184;     // command, what is not supported
constexpr int VM_MSG_OPTION_MISSING = 9280;  // option name
constexpr int VM_MSG_MOUNTING = 12087;       // machine
constexpr int VM_MSG_DISCOVERING = 12090;    // machine, drive-letter directory
constexpr int VM_MSG_UNMOUNTING = 12091;     // machine
constexpr int VM_MSG_RUNNING = 11282;        // the shown command line
constexpr int VM_MSG_RAN = 11283;            // the command's result

// One virtual machine; owned by the VM list, freed by dsVmVMEntryFreeEnum.
struct dsVmEntry_t {
  char vmName[256];         // short name of the machine
  char hostAddress[256];    // the VMLIST token (host name or address)
  char nodeName[256];       // the node the machine's data is stored under
  char fileLevelDir[1023];  // <base>/filelevel/<vm>
  char letterDir[1023];     // <base>/filelevel/<vm>/letters
  char fullVmDir[1026];     // <base>/fullvm/<vm>
  uint32_t platformType;    // 0
  uint32_t mountedType;     // VM_MOUNTED_*
  LinkedList_t* volumes;    // dsVmFSEntry_t items; null until discovered
  DomainEntryList* domain;  // the file-space names of the volumes
  int finalRc;              // VM_RC_UNSET until the machine has been processed
  int internalFinalRc;      // set by the machine's incremental backup
};

// One mounted volume; freed by dsVmFSEntryFreeEnum.
struct dsVmFSEntry_t {
  char letter[1023];      // the volume's drive letter
  char fsName[1023];      // "//<node>/<letter>$", lower case
  char accessPath[1023];  // <drive-letter directory>/<letter>
};

// Checks the backup type (FULLVM only under the test flag VMBACKUPTEST1,
// else message 1184 and 109; unset becomes FILE), gives VMBACKDIR its
// default when empty and creates the mount base (and its parent, when
// missing) with its two subdirectories (failures only traced). 0, or 109.
int vmBackupInit(Sess_o* sess);
// *list (null on entry, else 109) becomes the list of the machines VMLIST
// names, split at blanks, commas and tabs. 0; 109 after message 9280 when
// VMLIST, VMCHOST or VMCUSER is missing, or when a token or a mount
// directory does not fit its field; 102 without memory.
int vmGetVMList(Sess_o* sess, LinkedList_t** list);
// Mounts one machine (type VM_TYPE_FULLVM the whole machine, any other
// value at file level) with the mount tool: the tool's exit status (its
// mounted type stays 0 when nonzero), 901 when it cannot be started, 102.
int vmStartOffloadMount(Sess_o* sess, dsVmEntry_t* vm, int type);
// The volumes of a file-level mount: each one-letter entry A-Z of the
// drive-letter directory, its file space added to the machine's domain. A
// directory that cannot be read gives no volumes. 0; 109 when the machine
// has a volume list already; 102.
int vmGetVMAllLocal(Sess_o* sess, dsVmEntry_t* vm);
// The mounted path of file space fsName (letter case ignored; the last
// matching volume wins) into access (1023 bytes): 0; 109 without a machine
// or volume list; 124 when no volume has that file space.
int vmGetVmFsAccess(dsVmEntry_t* vm, const char* fsName, char* access);
// Unmounts one machine: a full-VM mount is left as it is (0); a file-level
// mount is unmounted with the tool (its status, 901, 102). The mounted type
// becomes 0.
int vmEndOffloadMount(Sess_o* sess, dsVmEntry_t* vm);
// Lists the machines the host offers to the backup proxy with the list
// tool: its exit status, 901 when it cannot be started, 102.
int vmListAvailable(Sess_o* sess);
// Removes the mount base's subdirectories, the base and its parent when
// they are empty (failures only traced): 0.
int vmBackupEnd(Sess_o* sess);

void dsVmVMEntryFreeEnum(void* entry);
void dsVmFSEntryFreeEnum(void* entry);

// The machine the running incremental backup is for, null otherwise.
dsVmEntry_t* vmGetCurrentEntry();
void vmSetCurrentEntry(dsVmEntry_t* vm);

// The reverse lookup of an address token (a platform service); tests put
// their own in place, null restores the platform's.
using vmNameForAddress_t = int (*)(const char* addr, char* name);
void vmSetNameForAddress(vmNameForAddress_t lookup);
