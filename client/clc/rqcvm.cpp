/*
 * Reads the machine list into a ListOwner and walks it machine by machine, switching the session's
 * proxy-node name before a machine's files are backed up or its file spaces are queried. A
 * machine's outcome stays in finalRc of its own list entry, which is how the backup loop passes
 * its results to the summary printed afterwards. Destructors free the list and put the proxy-node
 * name back, so early returns need no code for either. The test driver uses the same list and
 * mount calls but leaves the proxy-node name alone.
 */
#include "client/clc/rqcvm.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/clc/clcutil.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcfsq.h"
#include "client/clc/rvqccb.h"
#include "common/ba/objects/vmbackup.h"
#include "common/com/session.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcvm.cpp";

namespace {

constexpr int kMsgNoOperands = 2807;       // the command
constexpr int kMsgMachineFailed = 9264;    // machine, code
constexpr int kMsgMountFailed = 9265;      // machine
constexpr int kMsgInitFailed = 9266;       // code
constexpr int kMsgListFailed = 9278;       // code
constexpr int kMsgDiscoveryFailed = 9279;  // machine
constexpr int kMsgSeparator = 11281;
constexpr int kMsgBackingUp = 12086;     // machine
constexpr int kMsgMounted = 12088;       // machine
constexpr int kMsgDiscovering = 12089;   // machine
constexpr int kMsgFileSpacesOf = 12092;  // machine
constexpr int kMsgMachineDone = 12093;   // machine
constexpr int kMsgSummary = 12094;
constexpr int kMsgSucceeded = 12095;     // count
constexpr int kMsgSucceededOne = 12096;  // machine, node
constexpr int kMsgFailedCount = 12097;   // count
constexpr int kMsgFailedOne = 12098;     // machine, node
constexpr int kMsgProcessed = 12099;     // count
constexpr int kMsgMachineCount = 12219;  // count

RvqcGlobalCB_t* cb() { return &rvqcCB; }

void separators(int n) {
  for (int i = 0; i < n; ++i) nlprintf(kMsgSeparator);
}

// Acting for a machine's node: the session's proxy-node name as it was is
// put back on every way out.
class ProxyNodeScope {
 public:
  // Keeps a copy, because actFor later overwrites the session's string. A session without a name
  // is saved as "", so it gets an empty string back. A null session is tested for here and in the
  // destructor; actFor needs a real one.
  explicit ProxyNodeScope(Sess_o* sess) : sess_(sess) {
    const char* now = sess != nullptr ? sessGetString(sess, SESS_ASNODE_NAME) : nullptr;
    saved_ = now != nullptr ? now : "";
  }
  ~ProxyNodeScope() {
    if (sess_ != nullptr) sessSetString(sess_, SESS_ASNODE_NAME, saved_.data());
  }
  ProxyNodeScope(const ProxyNodeScope&) = delete;
  ProxyNodeScope& operator=(const ProxyNodeScope&) = delete;
  // node must not be null, since a std::string is built from it. The session is handed the buffer
  // of that local copy, not the list entry's own text.
  void actFor(const char* node) {
    std::string n = node;
    sessSetString(sess_, SESS_ASNODE_NAME, n.data());
  }

 private:
  Sess_o* sess_;
  std::string saved_;
};

// Owns the list that vmGetVMList stores through the address of the member. The pointer is null
// until then, and each and count treat null as an empty list. Pass it by reference: a copy would
// delete the same list a second time.
struct ListOwner {
  LinkedList_t* list = nullptr;
  ~ListOwner() {
    if (list != nullptr) delete_LinkedList(list);
  }
  // f returns true to go on and false to end the walk. The next pointer is read after f returns,
  // so f may change the entry but must not unlink or free its node.
  template <typename F>
  void each(F f) const {
    for (llNode_t* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
      if (!f(static_cast<dsVmEntry_t*>(n->data))) return;
  }
  unsigned count() const { return list != nullptr ? list->llGetNumItems(list) : 0; }
};

// Mounts, backs up and unmounts one machine; false when the user ended the
// backup and no further machine is to be backed up.
bool backUpMachine(Sess_o* sess, ProxyNodeScope& proxy, dsVmEntry_t* vm) {
  separators(2);
  nlprintf(kMsgBackingUp, vm->vmName);
  clientOptions* o = sessGetOptions(sess);
  int rc = vmStartOffloadMount(sess, vm, static_cast<int>(o->opt.VMBACKUPTYPE));
  if (rc != 0) {
    // Nothing is mounted: there is nothing to back up or unmount.
    nlfprintf(stderr, kMsgMountFailed, vm->vmName);
    nlfprintf(stderr, kMsgMachineFailed, vm->vmName, rc);
    vm->finalRc = rc;
    return true;
  }
  vm->finalRc = 0;
  nlprintf(kMsgMounted, vm->vmName);
  nlprintf(kMsgDiscovering, vm->vmName);
  if ((rc = vmGetVMAllLocal(sess, vm)) != 0) {
    nlfprintf(stderr, kMsgDiscoveryFailed, vm->vmName);
    nlfprintf(stderr, kMsgMachineFailed, vm->vmName, rc);
    vm->finalRc = rc;
  }
  // From here on the incremental works under the machine's own node. The name is not put back
  // between machines: the next actFor replaces it, and the caller's scope restores the original at
  // the end.
  proxy.actFor(vm->nodeName);
  if (o->opt.SNAPSHOTPROVIDERFS != 0) o->opt.SNAPSHOTPROVIDERFS = 0;
  // The entry is the current one just for the length of the incremental. It is cleared straight
  // after, so that nothing later takes this machine for the one being backed up.
  vmSetCurrentEntry(vm);
  rc = RqcIncrBack(sess);
  vmSetCurrentEntry(nullptr);
  bool goOn = true;
  if (rc == 0) {
    vm->finalRc = 0;
    nlprintf(kMsgMachineDone, vm->vmName);
  } else {
    nlfprintf(stderr, kMsgMachineFailed, vm->vmName, rc);
    vm->finalRc = rc;
    // The decision rests on the entry's internalFinalRc, not on rc: a user abort ends the walk,
    // while a machine that failed for another reason lets the next one have its turn.
    goOn = vm->internalFinalRc != VM_RC_USER_ABORT;
  }
  // Reached after a failed or aborted incremental too, so the mount is ended within the machine's
  // own turn. The early return for a failed mount is the one path that skips it.
  vmEndOffloadMount(sess, vm);
  return goOn;
}

void summary(const ListOwner& machines) {
  separators(2);
  nlprintf(kMsgSummary);
  // The counts are needed before the names are printed, hence a first pass for counting and one
  // more for each group of names. Entries with finalRc 0, 0 and 12 give two succeeded, one failed
  // and three processed.
  int succeeded = 0, failed = 0;
  machines.each([&](dsVmEntry_t* vm) {
    ++(vm->finalRc == 0 ? succeeded : failed);
    return true;
  });
  nlprintf(kMsgSucceeded, succeeded);
  machines.each([](dsVmEntry_t* vm) {
    if (vm->finalRc == 0) nlprintf(kMsgSucceededOne, vm->vmName, vm->nodeName);
    return true;
  });
  nlprintf(kMsgFailedCount, failed);
  machines.each([](dsVmEntry_t* vm) {
    if (vm->finalRc != 0) nlprintf(kMsgFailedOne, vm->vmName, vm->nodeName);
    return true;
  });
  nlprintf(kMsgProcessed, static_cast<int>(machines.count()));
  separators(2);
}

// ---- The test driver ----

constexpr int kChoiceQuit = 10;
constexpr int kChoiceCleanup = 7;
constexpr int kAnswerSize = 9;  // a 10-byte answer

void printMenu() {
  static const char kRule[] =
      "======================================================================\n";
  fputs(kRule, stdout);
  fputs(
      "Backup VM test driver.\n\n"
      "Please select one of the following:\n"
      "  1 - Query VMs specified in vmList \n"
      "  2 - Show all VMs available to the Backup Proxy \n"
      "      ---File Level---\n"
      "  3 - Mount VM disk on Backup Proxy for VMs specified in vmList option\n"
      "  4 - Query VM all_local drives \n"
      "  5 - KVR TEST backup of VM C: drive \n"
      "  6 - KVR TEST backup of VM all_local_drives \n"
      "  7 - Cleanup (Unmount) VM disk on Backup Proxy for VMs specified in vmList\n"
      "      ---Full VM---\n"
      "  8 - Mount VM disk on Backup Proxy for VMs specified in vmList option\n"
      "  9 - Cleanup (Unmount) VM disk on Backup Proxy for VMs specified in vmList\n"
      "      -------------\n"
      " 10 - Quit \n",
      stdout);
  fputs(kRule, stdout);
}

// For words the first letter decides: "quit" gives 10 and "unmount" gives 7. Other answers go
// through atoi, so "12" gives 12 and "abc" gives 0; runChoice has no case for either and takes its
// default.
int choiceOf(const char* answer) {
  if (strcasecmp(answer, "VMFORCECLEANUP") == 0) return kChoiceCleanup;
  switch (answer[0]) {
    case 'q':
    case 'Q': return kChoiceQuit;
    case 'c':
    case 'C':
    case 'u':
    case 'U': return kChoiceCleanup;
    default: return atoi(answer);
  }
}

// Choices 1, 3, 7, 8 and 9: one step for each machine of the list.
void eachMachine(Sess_o* sess, int choice) {
  const char* title = choice == 1   ? "Virtual machines defined in VMList option:\n"
                      : choice == 3 ? "VMware mount VM disk on Backup Proxy, type=FILE.\n"
                      : choice == 8 ? "VMware mount VM disk on Backup Proxy, type=FullVM.\n"
                                    : "Cleaup (unmount) virutal machine mounts on Backup Proxy.\n";
  fputs(title, stdout);
  // A failed preparation is reported and the step goes on; a failed list ends it, since there is
  // nothing to walk.
  if (const int rc = vmBackupInit(sess)) nlfprintf(stderr, kMsgInitFailed, rc);
  ListOwner machines;
  if (const int rc = vmGetVMList(sess, &machines.list)) {
    nlfprintf(stderr, kMsgListFailed, rc);
    return;
  }
  int number = 0;
  machines.each([&](dsVmEntry_t* vm) {
    switch (choice) {
      case 1:
        printf("    %d. vmName:%s   hostAddreess:%s  kvrNodeName:%s\n", ++number, vm->vmName,
               vm->hostAddress, vm->nodeName);
        break;
      case 3: vmStartOffloadMount(sess, vm, static_cast<int>(VM_TYPE_FILE)); break;
      case 8: vmStartOffloadMount(sess, vm, static_cast<int>(VM_TYPE_FULLVM)); break;
      case 9:
        // The entry comes from a list read a moment ago, so it is marked as a full-machine mount
        // before the unmount looks at it. Choice 7 takes the default case and leaves the type as
        // the list delivered it.
        vm->mountedType = VM_MOUNTED_FULLVM;
        vmEndOffloadMount(sess, vm);
        break;
      default: vmEndOffloadMount(sess, vm); break;
    }
    return true;
  });
}

// One choice; false when it ends the driver.
bool runChoice(Sess_o* sess, int choice) {
  switch (choice) {
    case 1:
    case 3:
    case 7:
    case 8:
    case 9: eachMachine(sess, choice); return true;
    case 2:
      fputs("VMware query availalbe VMs on backup proxy.\n", stdout);
      vmListAvailable(sess);
      return true;
    case 4:
    case 6:
      fputs("Querying all_local drives for VM\nNot currently implemented.\n", stdout);
      return true;
    case 5: fputs("KVR backup of VM C: drive.\nNot currently implemented.\n", stdout); return true;
    case kChoiceQuit: fputs("Exit.\n", stdout); return false;
    default: fputs("Incorrect action specified. Exit.\n", stdout); return true;
  }
}

}  // namespace

int RqcBackupVM(Sess_o* sess) {
  if (const int rc = vmBackupInit(sess)) {
    nlfprintf(stderr, kMsgInitFailed, rc);
    return rc;
  }
  ProxyNodeScope proxy(sess);
  if (cb()->operandCount > 0) {
    nlfprintf(stderr, kMsgNoOperands, "BACKUP VM");
    separators(1);
    return RC_INVALID_PARM;
  }
  ListOwner machines;
  if (const int rc = vmGetVMList(sess, &machines.list)) {
    nlfprintf(stderr, kMsgListFailed, rc);
    return rc;
  }
  separators(2);
  nlprintf(kMsgMachineCount, static_cast<int>(machines.count()));
  // The answer of backUpMachine goes straight to the walk, so false ends it early. The summary and
  // vmBackupEnd still follow.
  machines.each([&](dsVmEntry_t* vm) { return backUpMachine(sess, proxy, vm); });
  TRACE(TR_GENERAL, "RqcBackupVM: the machines are done\n");
  summary(machines);
  vmBackupEnd(sess);
  return 0;
}

int QueryVmBackup(Sess_o* sess) {
  // The proxy-node name is switched on the control block's session, while the machine list is read
  // through the argument.
  ProxyNodeScope proxy(cb()->session);
  ListOwner machines;
  if (const int rc = vmGetVMList(sess, &machines.list)) {
    nlfprintf(stderr, kMsgListFailed, rc);
    return rc;
  }
  int rc = 0;
  machines.each([&](dsVmEntry_t* vm) {
    separators(2);
    nlprintf(kMsgFileSpacesOf, vm->vmName);
    proxy.actFor(vm->nodeName);
    // The first query that fails ends the walk, and its code is what the function returns. With an
    // empty list rc stays 0.
    rc = QueryFilespace(nullptr);
    return rc == 0;
  });
  return rc;
}

void TestVmBackup(Sess_o* sess) {
  const bool once = cb()->operandCount > 0 && cb()->operands != nullptr;
  for (;;) {
    // Emptied on each round, so a read that stores nothing leaves an empty string for the
    // end-of-input test below. The extra byte is the terminator's; an operand longer than nine
    // characters is cut.
    char answer[kAnswerSize + 1] = "";
    if (once) {
      snprintf(answer, sizeof answer, "%s", cb()->operands[0]);
    } else {
      printMenu();
      fputs("Choice : ", stdout);
      fflush(stdout);
      ReadAnswer(answer, kAnswerSize);
      // Without more input no choice can come: the driver ends.
      if (feof(stdin) && answer[0] == '\0') {
        fputs("\n", stdout);
        return;
      }
    }
    if (!runChoice(sess, choiceOf(answer)) || once) return;
  }
}
