#include "client/clc/rqcsysobj.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/clc/cmdtables.h"
#include "client/clc/rqctop.h"
#include "common/ba/objects/vsstest.h"
#include "common/nls/nlprint.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/clntmisc.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kTypeArrayLen = 33;
constexpr unsigned kNameLen = 256;

// The status column of SHOW SYSTEMOBJECT.
const char* statusWord(int rc) {
  switch (rc) {
    case 0: return "OK  ";
    case 196: return "excl";
    case 3030: return "srv ";
    case 4312: case 4340: return "n/a ";
    default: return "??? ";
  }
}

}  // namespace

int RqcBackupVSS(Sess_o*) {
  if (!TEST_VSS_CLC.set) {
    nlprintf(RQC_MSG_NEEDS_SUBCOMMAND, "BACKUP");
    return RQC_REFUSED;
  }
  fputs("The BACKUP VSS function is only implemented for Windows Server 2003.\n", stdout);
  return 0;
}

int RqcRestoreVSS(Sess_o*) {
  LinkedList_t* picked = new_LinkedList(StandardFreeDestructor, 0);
  if (picked == nullptr) return RC_NO_MEMORY;
  delete_LinkedList(picked);
  if (!TEST_VSS_CLC.set) {
    nlprintf(RQC_MSG_NEEDS_SUBCOMMAND, "RESTORE");
    return RQC_REFUSED;
  }
  fputs("The Restore VSS function is only implemented for Windows Server 2003.\n", stdout);
  return 0;
}

int QueryVSS(Sess_o*, int, LinkedList_t*, unsigned char, LinkedList_t*, int) {
  fputs("The QUERY VSS function is only implemented for Windows Server 2003.\n", stdout);
  return 0;
}

void vssTestDriver(Sess_o* sess) {
  fputs("VSS test driver.\n\n", stdout);
  fputs("Please select one of the following:\n", stdout);
  fputs("  1 - Create VSS groups \n", stdout);
  fputs("Choice : ", stdout);
  fflush(stdout);
  char line[10] = "";
  if (fgets(line, sizeof line, stdin) != nullptr && strchr(line, '\n') == nullptr) {
    // The rest of an over-long answer is no answer to the next question.
    for (int ch; (ch = fgetc(stdin)) != EOF && ch != '\n';) {
    }
  }
  fputs("\n", stdout);
  int choice = 0;
  if (sscanf(line, "%d", &choice) != 1) choice = 0;
  TRACE(TR_VSS, "vssTestDriver(): choice %d\n", choice);
  if (choice == 1) vssGroupTestDriver(sess);
}

void ShowSystemObject(Sess_o* sess, FILE* out) {
  fputs("stat  rc    system object\n", out);
  fputs("----  ----  -------------\n", out);
  uint32_t types[kTypeArrayLen];
  RqcBuildObjectTypeArray(SUB_SYSTEMOBJECT, types, kTypeArrayLen);
  for (unsigned i = 0; i < kTypeArrayLen && types[i] != 0; ++i) {
    const int rc = clmCheckSysObjectType(types[i], sess);
    char name[kNameLen];
    clmGetSystemObjectName(name, types[i], sizeof name);
    fprintf(out, "%s  %4.4d  %s\n", statusWord(rc), rc, name);
  }
}

int vssQueryComponents(LinkedList_t*, unsigned char, char*, unsigned char, unsigned char, int) {
  return 0;
}
