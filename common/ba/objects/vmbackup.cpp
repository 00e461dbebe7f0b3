/*
 * Lists the virtual machines named in the options, mounts and unmounts them by running external
 * tools, and maps their file spaces to the mounted directories. vmBackupInit settles the options
 * and makes the base directories, and vmGetVMList builds an entry per machine with its paths below
 * that base. A file-level mount then fills the drive-letter directory that vmGetVMAllLocal turns
 * into volumes, which vmGetVmFsAccess searches. Unmounting resets the entry's state, and
 * vmBackupEnd removes the directories that are empty. The current entry and the address lookup are
 * shared by the whole process, without a lock.
 */
#include "common/ba/objects/vmbackup.h"

#include <dirent.h>
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/unx/psfile.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/pssock.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "shared/util/secretmask.h"

static const char trSrcFile[] = "vmbackup.cpp";

namespace {

// Borrowed, not owned: it has to be reset before the list that holds the entry is deleted.
dsVmEntry_t* currentEntry = nullptr;
vmNameForAddress_t nameForAddress = psTcpGetnameforIP;

// Formats into a fixed field; false when the text does not fit, so that a
// mount directory is never a cut-off path.
template <size_t N>
bool format(char (&field)[N], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
template <size_t N>
bool format(char (&field)[N], const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(field, N, fmt, args);
  va_end(args);
  // vsnprintf returns the length of the whole text without its terminator, so n equal to N already
  // means a lost character: "abcd" in a field of 4 gives 4 and fails.
  return n >= 0 && static_cast<size_t>(n) < N;
}

// A null session gives null options. The callers answer that with RC_INVALID_PARM, except
// vmBackupEnd, which goes on with the default base.
clientOptions* optionsOf(Sess_o* sess) { return sess != nullptr ? sessGetOptions(sess) : nullptr; }

// The mount base: VMBACKDIR, or the default when it is empty.
std::string baseDir(const clientOptions* o) {
  return o != nullptr && o->opt.VMBACKDIR[0] != '\0' ? o->opt.VMBACKDIR : VM_DEFAULT_BACKDIR;
}

// A failure is only traced, so callers cannot tell whether the directory exists.
void createDir(const std::string& path) {
  std::string p = path;
  const int rc = psFileCreateDir(p.data(), nullptr);
  TRACE(TR_GENERAL, "vmBackupInit: creating '%s': rc %d\n", path.c_str(), rc);
}

// The result is only traced: a directory that still holds something stays, and the end of a backup
// goes on.
void removeDir(const std::string& path) {
  std::string p = path;
  const int rc = psFileRemoveDir(p.data());
  TRACE(TR_GENERAL, "vmBackupEnd: removing '%s': rc %d\n", path.c_str(), rc);
}

// The texts of one run of a tool: what it is run with, and what is shown,
// with the password hidden. Nothing of the password reaches a message, log
// or trace.
struct ToolRun {
  std::vector<std::string> args;
  std::string shown;

  void add(const char* text) { add(text, text); }
  // Both texts grow together, so what is shown stays in step with what is run. A null text becomes
  // an empty argument; as a null pointer it would end the vector early.
  void add(const char* text, const char* show) {
    args.emplace_back(text != nullptr ? text : "");
    shown += show != nullptr ? show : "";
    shown += ' ';
  }
  int run() const {
    nlprintf(VM_MSG_RUNNING, shown.c_str());
    TRACE(TR_GENERAL, "Running '%s'\n", shown.c_str());
    // The vector borrows its pointers from args, which does not change while the tool runs.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int rc = psArgvExecute(argv.data(), 1);
    nlprintf(VM_MSG_RAN, rc);
    return rc;
  }
};

// "-h VMCHOST -u VMCUSER -p VMCPW" after the tool's name.
ToolRun signOnArgs(const char* tool, const clientOptions* o) {
  // The options are used unchecked here; each caller has turned null options away before.
  ToolRun t;
  t.add(tool);
  t.add("-h");
  t.add(o->opt.VMCHOST);
  t.add("-u");
  t.add(o->opt.VMCUSER);
  t.add("-p");
  // The real password goes into the argument vector only; the mask goes into the text that run()
  // prints and traces.
  t.add(o->opt.VMCPW, SECRET_MASK);
  return t;
}

bool startsWithDigit(const char* s) { return isdigit(static_cast<unsigned char>(s[0])) != 0; }

// Fills the names and mount directories of a machine from its token.
int fillEntry(dsVmEntry_t* vm, const std::string& base) {
  if (startsWithDigit(vm->hostAddress)) {
    char name[1025] = {};
    if (nameForAddress(vm->hostAddress, name) == 0 && name[0] != '\0' &&
        !format(vm->hostAddress, "%s", name))
      return RC_INVALID_PARM;
  }
  if (char* open = strrchr(vm->hostAddress, '[')) {
    std::string node = open + 1;
    const size_t close = node.rfind(']');
    if (close != std::string::npos) node.resize(close);
    *open = '\0';
    if (!format(vm->nodeName, "%s", node.c_str())) return RC_INVALID_PARM;
  }
  // A host name is cut at its first dot; an address that has no name stays
  // whole (its first dot would leave only its first number).
  const size_t n =
      startsWithDigit(vm->hostAddress) ? strlen(vm->hostAddress) : strcspn(vm->hostAddress, ".");
  // A node name given in brackets wins; only an empty one is filled from the host.
  if (vm->nodeName[0] == '\0')
    snprintf(vm->nodeName, sizeof vm->nodeName, "%.*s", static_cast<int>(n), vm->hostAddress);
  snprintf(vm->vmName, sizeof vm->vmName, "%.*s", static_cast<int>(n), vm->hostAddress);
  const char* b = base.c_str();
  // The three paths are built from vmName, so it has to be set first. For "vm1" they are the
  // machine's file-level directory, the letters directory inside that one, and its full-VM
  // directory.
  if (!format(vm->fileLevelDir, "%s/%s/%s", b, VM_FILELEVEL_DIR, vm->vmName) ||
      !format(vm->letterDir, "%s/%s/%s/%s", b, VM_FILELEVEL_DIR, vm->vmName, VM_LETTERS_DIR) ||
      !format(vm->fullVmDir, "%s/%s/%s", b, VM_FULLVM_DIR, vm->vmName))
    return RC_INVALID_PARM;
  vm->platformType = 0;
  vm->mountedType = VM_MOUNTED_NONE;
  vm->volumes = nullptr;
  vm->domain = nullptr;
  vm->finalRc = vm->internalFinalRc = VM_RC_UNSET;
  return 0;
}

// Directory entries such as ".", "f" and "EE" fail this test.
bool isDriveLetter(const char* name) { return name[0] >= 'A' && name[0] <= 'Z' && name[1] == '\0'; }

}  // namespace

// Writes the defaults for type and base into the session's own options, so that later calls work
// with the same values. Directory failures do not change the 0 it returns.
int vmBackupInit(Sess_o* sess) {
  clientOptions* o = optionsOf(sess);
  if (o == nullptr) return RC_INVALID_PARM;
  // Refused before any option is changed or directory made.
  if (o->opt.VMBACKUPTYPE == VM_TYPE_FULLVM && !TEST_VMBACKUP_TEST1.set) {
    nlfprintf(stderr, VM_MSG_UNSUPPORTED, "BACKUP VM", "-VMBACKUPTYPE=FULLVM");
    return RC_INVALID_PARM;
  }
  if (o->opt.VMBACKUPTYPE == VM_TYPE_UNSET) o->opt.VMBACKUPTYPE = VM_TYPE_FILE;
  if (o->opt.VMBACKDIR[0] == '\0')
    snprintf(o->opt.VMBACKDIR, sizeof o->opt.VMBACKDIR, "%s", VM_DEFAULT_BACKDIR);
  const std::string base = baseDir(o);
  // The base and its parent, which the end removes again when empty.
  const size_t slash = base.rfind('/');
  // For "/a/b" the parent "/a" is made first. A base such as "/b" has its last slash at 0, and one
  // without a slash has none; neither has a parent to make.
  if (slash != std::string::npos && slash > 0) createDir(base.substr(0, slash));
  createDir(base);
  createDir(base + "/" + VM_FILELEVEL_DIR);
  createDir(base + "/" + VM_FULLVM_DIR);
  return 0;
}

// Builds the list on the side and hands it over only when it is complete, so *list is not touched
// on failure. The caller owns the result, whose entries are freed through dsVmVMEntryFreeEnum.
int vmGetVMList(Sess_o* sess, LinkedList_t** list) {
  clientOptions* o = optionsOf(sess);
  if (o == nullptr || list == nullptr) return RC_INVALID_PARM;
  struct Required {
    const char* value;
    const char* name;
  } const required[] = {
      {o->opt.VMLIST, "VMLIST"}, {o->opt.VMCHOST, "VMCHOST"}, {o->opt.VMCUSER, "VMCUSER"}};
  for (const Required& r : required) {
    if (r.value[0] != '\0') continue;
    nlfprintf(stderr, VM_MSG_OPTION_MISSING, r.name);
    return RC_INVALID_PARM;
  }
  // Checked after the options, so a missing option is reported even when a list exists already.
  if (*list != nullptr) return RC_INVALID_PARM;
  LinkedList_t* made = new_LinkedList(dsVmVMEntryFreeEnum, 0);
  if (made == nullptr) return RC_NO_MEMORY;
  const std::string base = baseDir(o);
  // strtok_r writes into its text, so it works on a copy and VMLIST stays whole for the next call.
  std::string tokens = o->opt.VMLIST;
  int rc = 0;
  char* save = nullptr;
  // Delimiters in a row count as one, so a VMLIST of nothing but delimiters gives an empty list
  // and 0. The loop stops at the first token that fails.
  for (char* t = strtok_r(tokens.data(), " ,\t", &save); t != nullptr && rc == 0;
       t = strtok_r(nullptr, " ,\t", &save)) {
    // The entry has to start zeroed: fillEntry takes an empty nodeName as "not given", and the
    // free function reads volumes and domain even when fillEntry stopped before it set them.
    auto* vm = static_cast<dsVmEntry_t*>(dsCalloc(1, sizeof(dsVmEntry_t)));
    if (vm == nullptr) {
      rc = RC_NO_MEMORY;
    } else if (!format(vm->hostAddress, "%s", t) || (rc = fillEntry(vm, base)) != 0) {
      // rc is still 0 when the token itself was too long, as fillEntry has then not run.
      if (rc == 0) rc = RC_INVALID_PARM;
      TRACE(TR_GENERAL, "vmGetVMList: the entry '%s' does not fit\n", t);
      dsVmVMEntryFreeEnum(vm);
    } else if (made->llInsertAtBottom(made, vm) == nullptr) {
      dsVmVMEntryFreeEnum(vm);
      rc = RC_NO_MEMORY;
    } else {
      TRACE(TR_GENERAL, "vmGetVMList: vm '%s' host '%s' node '%s'\n", vm->vmName, vm->hostAddress,
            vm->nodeName);
    }
  }
  // The entry that failed is freed already; this frees the ones inserted before it.
  if (rc != 0) {
    delete_LinkedList(made);
    return rc;
  }
  *list = made;
  return 0;
}

// Returns the tool's own code, with 0 for success. A type other than VM_TYPE_FULLVM is mounted at
// file level.
int vmStartOffloadMount(Sess_o* sess, dsVmEntry_t* vm, int type) {
  clientOptions* o = optionsOf(sess);
  if (o == nullptr || vm == nullptr) return RC_INVALID_PARM;
  nlprintf(VM_MSG_MOUNTING, vm->vmName);
  const bool full = type == static_cast<int>(VM_TYPE_FULLVM);
  const std::string address = std::string("ipaddr:") + vm->hostAddress;
  ToolRun t;
  // Building the arguments can run out of memory. That happens before mountedType is touched, so
  // the entry keeps its state.
  try {
    t = signOnArgs(VM_MOUNT_TOOL, o);
    t.add("-a");
    t.add(address.c_str());
    t.add("-r");
    t.add(full ? vm->fullVmDir : vm->fileLevelDir);
    t.add("-t");
    t.add(full ? "fullvm" : "file");
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  // Set ahead of the run and taken back on a nonzero code, so after the run the entry holds either
  // the requested type or VM_MOUNTED_NONE, whatever it held before.
  vm->mountedType = full ? VM_MOUNTED_FULLVM : VM_MOUNTED_FILE;
  const int rc = t.run();
  if (rc != 0) vm->mountedType = VM_MOUNTED_NONE;
  return rc;
}

int vmGetVMAllLocal(Sess_o* sess, dsVmEntry_t* vm) {
  (void)sess;
  // A volumes list that is set, even an empty one, marks the machine as discovered.
  if (vm == nullptr || vm->volumes != nullptr) return RC_INVALID_PARM;
  vm->volumes = new_LinkedList(dsVmFSEntryFreeEnum, 0);
  if (vm->volumes == nullptr) return RC_NO_MEMORY;
  nlprintf(VM_MSG_DISCOVERING, vm->vmName, vm->letterDir);
  // The mount tool made the directory; a link swapped in for it is not
  // followed.
  int err = 0;
  DIR* dir = psOpenDirNoFollow(vm->letterDir, &err);
  if (dir == nullptr) {
    TRACE(TR_GENERAL, "vmGetVMAllLocal: '%s' cannot be read (errno %d): no volumes\n",
          vm->letterDir, err);
    // A directory that cannot be opened counts as a machine without volumes: the list stays empty,
    // and lookups in it give RC_NO_MOUNT_POINT.
    return 0;
  }
  // The names are copied out and the directory closed before volumes are made, so the early
  // returns below have no open directory to care for.
  std::vector<std::string> letters;
  dirent entry{};
  dirent* got = nullptr;
  while (psReadDir(dir, &entry, &got) == 0 && got != nullptr)
    if (isDriveLetter(got->d_name)) letters.emplace_back(got->d_name);
  psCloseDir(dir);
  for (const std::string& letter : letters) {
    auto* v = static_cast<dsVmFSEntry_t*>(dsCalloc(1, sizeof(dsVmFSEntry_t)));
    if (v == nullptr) return RC_NO_MEMORY;
    snprintf(v->letter, sizeof v->letter, "%s", letter.c_str());
    if (!format(v->fsName, "//%s/%s$", vm->nodeName, v->letter) ||
        !format(v->accessPath, "%s/%s", vm->letterDir, v->letter)) {
      dsVmFSEntryFreeEnum(v);
      return RC_INVALID_PARM;
    }
    // Only the file space name is lowered: node "VM1" and letter "C" give "//vm1/c$". The access
    // path keeps its capital, because the directory is named "C".
    for (char* c = v->fsName; *c != '\0'; ++c)
      *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    if (vm->volumes->llInsertAtBottom(vm->volumes, v) == nullptr) {
      dsVmFSEntryFreeEnum(v);
      return RC_NO_MEMORY;
    }
    // A volume that the domain does not take is still listed and can still be mapped.
    if (optAddDomainEntry(v->fsName, &vm->domain) != 1)
      TRACE(TR_GENERAL, "vmGetVMAllLocal: '%s' was not added to the domain\n", v->fsName);
    TRACE(TR_GENERAL, "vmGetVMAllLocal: volume %s file space '%s' at '%s'\n", v->letter, v->fsName,
          v->accessPath);
  }
  return 0;
}

// Works only after vmGetVMAllLocal, since volumes is null until then. On an error the output is
// not written.
int vmGetVmFsAccess(dsVmEntry_t* vm, const char* fsName, char* access) {
  if (vm == nullptr || vm->volumes == nullptr || fsName == nullptr || access == nullptr)
    return RC_INVALID_PARM;
  const dsVmFSEntry_t* found = nullptr;
  LinkedList_t* l = vm->volumes;
  // The walk does not stop at a match, so of several equal names the last one counts.
  for (llNode_t* n = l->llGetNextItem(l, nullptr); n != nullptr; n = l->llGetNextItem(l, n)) {
    auto* v = static_cast<const dsVmFSEntry_t*>(l->llGetData(l, n));
    if (strcasecmp(v->fsName, fsName) == 0) found = v;
  }
  if (found == nullptr) return RC_NO_MOUNT_POINT;
  // The bound is the size of the entry's accessPath, not of the caller's buffer, so the caller has
  // to supply at least that much room.
  snprintf(access, sizeof found->accessPath, "%s", found->accessPath);
  return 0;
}

// Takes the state from the entry: the full-VM type returns without a tool run, and the others,
// VM_MOUNTED_NONE included, run the tool on the file-level directory.
int vmEndOffloadMount(Sess_o* sess, dsVmEntry_t* vm) {
  clientOptions* o = optionsOf(sess);
  if (o == nullptr || vm == nullptr) return RC_INVALID_PARM;
  nlprintf(VM_MSG_UNMOUNTING, vm->vmName);
  if (vm->mountedType == VM_MOUNTED_FULLVM) {
    // A full-VM mount holds the machine's disk files: they stay.
    vm->mountedType = VM_MOUNTED_NONE;
    return 0;
  }
  ToolRun t;
  try {
    t = signOnArgs(VM_MOUNT_TOOL, o);
    t.add("-U");
    t.add(vm->fileLevelDir);
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  const int rc = t.run();
  // Reset whatever the tool returned; the caller learns of a failed unmount from the return code
  // alone.
  vm->mountedType = VM_MOUNTED_NONE;
  return rc;
}

// Passes on the tool's return code only; its output is not collected here.
int vmListAvailable(Sess_o* sess) {
  clientOptions* o = optionsOf(sess);
  if (o == nullptr) return RC_INVALID_PARM;
  ToolRun t;
  try {
    t = signOnArgs(VM_LIST_TOOL, o);
    t.add("-s");
    t.add("Any");
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return t.run();
}

// Goes from the inside out, since a directory goes only once it is empty: the two subdirectories,
// the base, then the base's parent. The result is 0 whatever could be removed.
int vmBackupEnd(Sess_o* sess) {
  const std::string base = baseDir(optionsOf(sess));
  removeDir(base + "/" + VM_FILELEVEL_DIR);
  removeDir(base + "/" + VM_FULLVM_DIR);
  removeDir(base);
  const size_t slash = base.rfind('/');
  if (slash != std::string::npos && slash > 0) removeDir(base.substr(0, slash));
  return 0;
}

// Serves as the machine list's free function and is also called directly for entries that never
// got into a list. The volumes list is deleted before the entry that points to it.
void dsVmVMEntryFreeEnum(void* entry) {
  auto* vm = static_cast<dsVmEntry_t*>(entry);
  if (vm == nullptr) return;
  if (vm->volumes != nullptr) delete_LinkedList(vm->volumes);
  optFreeDomainList(&vm->domain);
  dsFree(vm);
}

// The texts of a volume are arrays inside the entry, so a single dsFree releases it whole.
void dsVmFSEntryFreeEnum(void* entry) {
  if (entry != nullptr) dsFree(entry);
}

dsVmEntry_t* vmGetCurrentEntry() { return currentEntry; }

void vmSetCurrentEntry(dsVmEntry_t* vm) { currentEntry = vm; }

// Null brings the system lookup back. The setting holds for the whole process, so whoever replaces
// it has to reset it.
void vmSetNameForAddress(vmNameForAddress_t lookup) {
  nameForAddress = lookup != nullptr ? lookup : psTcpGetnameforIP;
}
