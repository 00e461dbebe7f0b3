/*
 * Lists and restores QD9 database backups, with the pick lists, configuration file handling and
 * plug-in calls this needs. A query or restore signs on through signOnForDatabase and has
 * qd9GroupBuildQueryList build a tree of backups, hosts, partitions and objects; the query prints
 * it, the restore narrows it by filters or picks. The restore leaves its list in gContext, where
 * qd9PluginRestore finds it when the restore engine calls back, so the list must be in place
 * before the database request is queued. AsNodeKeeper restores the session's as-node name when
 * those commands end.
 */
#include "client/clc/rqcqd9.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/dclbstatus.h"
#include "client/clc/pklist.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcquery.h"
#include "client/clc/rqcrestore.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/objects/dbgroup.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restthreads.h"
#include "common/com/session.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/signon/sesscntl.h"
#include "common/string/dstringutils.h"
#include "common/unx/psfile.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/globalrc.h"
#include "common/ut/linklist.h"
#include "common/ut/numfmt.h"
#include "common/ut/picommon.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcqd9.cpp";

namespace {

constexpr int kMsgNoDatabase = 2700;
constexpr int kMsgQuerying = 9177;
constexpr int kMsgNothingFound = 1092;
constexpr int kMsgDetailDatabase = 16301;  // instance, database
constexpr int kMsgDetailHost = 16302;
constexpr int kMsgDetailPartition = 16303;
constexpr int kMsgMarked1 = 12656, kMsgMarked2 = 12657;
constexpr int kMsgRestoreText = 16304;
constexpr int kMsgConfigFirst = 16327;
constexpr int kMsgNoDatabasePlugin = 16330;
constexpr int kMsgPickCancelled = 1074;
constexpr int kMsgNoMemory = 1098;
constexpr int kMsgOutOfMemory = 1075;
constexpr int kMsgBadDestination = 1082;
constexpr int kMsgPickDbRestore = 16320, kMsgPickDbWithdraw = 16329, kMsgPickDbColumns = 16321;
constexpr int kMsgPickHost = 16322, kMsgPickHostColumns = 16323;
constexpr int kMsgPickPartition = 16324, kMsgPickPartitionColumns = 16325;

constexpr int kNotFound = 2;
constexpr int kProxyRefused = 6007;
constexpr int kNotRoot = 928;
constexpr int kNoPath = 104;
constexpr unsigned char kAttrProxyState = SESS_SRV_BACKDEL;  // one-byte attribute 14
// Bits of the QD9 test flag: end before the restore engine; keep the as-node.
constexpr unsigned kTestStopBeforeRestore = 2;
constexpr unsigned kTestKeepAsNode = 8;
constexpr int kFuncStateDatabase = 40;
constexpr int kPresetAll = 2;

RvqcGlobalCB_t* cb() { return &rvqcCB; }
bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

void report(int rc, Sess_o* sess) {
  ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
}

// The catalogue text of a message with its inserts.
std::string msgText(int num, ...) {
  // The inserts pass through C variable arguments, so they must be plain types that match the
  // message; a std::string has to be given as c_str(). Trailing newlines are cut below, which lets
  // the text serve as a title or a single line.
  va_list args;
  va_start(args, num);
  char* text = nullptr;
  nlvsprintf(text, num, args);
  va_end(args);
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) dsFree(text);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// bit is a mask, not a position: a flag value of 10 sets both kTestStopBeforeRestore (2) and
// kTestKeepAsNode (8). An unset flag answers false whatever its value holds.
bool testBit(unsigned bit) { return TEST_QD9.set && (TEST_QD9.value & bit) != 0; }

// Puts the session's as-node name back on every way out.
struct AsNodeKeeper {
  Sess_o* sess;
  std::string saved;
  // Keeps a copy of the name, since the session's own string is overwritten when signOnForDatabase
  // empties it. A null name is saved, and later put back, as an empty string.
  explicit AsNodeKeeper(Sess_o* s) : sess(s), saved(orEmpty(sessGetString(s, SESS_ASNODE_NAME))) {}
  ~AsNodeKeeper() { sessSetString(sess, SESS_ASNODE_NAME, const_cast<char*>(saved.c_str())); }
};

using ListPtr = std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)>;
using TablePtr = std::unique_ptr<corrSTable_t, void (*)(corrSTable_t*)>;

// The list holds untyped data, so T has to be the type that was put in; the cast checks nothing.
template <typename T>
T* dataOf(LinkedList_t* list, llNode_t* node) {
  return static_cast<T*>(list->llGetData(list, node));
}
// A null list is treated as empty. The next node is looked up after f has run, so f must not
// remove the node it was given.
template <typename T, typename F>
void each(LinkedList_t* list, F f) {
  for (llNode_t* n = list ? list->llGetNextItem(list, nullptr) : nullptr; n;
       n = list->llGetNextItem(list, n))
    f(dataOf<T>(list, n));
}

// The kind text of a backup: its location text, for a local backup with its
// backup type.
std::string kindText(const qd9DatabaseGroupQuery_t* r) {
  std::string k = orEmpty(r->locationText);
  if (r->location == QD9_LOC_LOCAL)
    k += std::string(" -") + (r->backupType == QD9_BACKUP_FULL   ? "FULL"
                              : r->backupType == QD9_BACKUP_INCR ? "INCR"
                                                                 : "????");
  return k;
}

// Ids are printed as their upper and lower 32 bits, so 0x100000002 appears as 1 and 2. Sizes in
// the show form are split the same way: size=1.0 stands for 4294967296 and is no decimal fraction.
unsigned hi(uint64_t v) { return static_cast<unsigned>(v >> 32); }
unsigned lo(uint64_t v) { return static_cast<unsigned>(v); }

// An unlisted type is written into room, so the result lives only as long as that buffer. The
// caller must supply at least 8 bytes; a uint8_t takes at most three digits and the terminator.
const char* typeText(uint8_t type, char* room) {
  switch (type) {
    case 1: return "FILE";
    case 2: return "DIR";
    case 23: return "DC";
    case 6: return "IMAGE";
    default: snprintf(room, 8, "%u", type); return room;
  }
}

// The as-node handling, the session checks and the node's server table the
// database commands share: 0 with the table, or the command's result in *result.
bool signOnForDatabase(Sess_o* sess, TablePtr* table, int* result) {
  // The as-node name is emptied before the session check. The callers create an AsNodeKeeper
  // beforehand, which puts the name back, also when one of the checks below fails.
  if (!testBit(kTestKeepAsNode)) {
    static char none[] = "";
    sessSetString(sess, SESS_ASNODE_NAME, none);
  }
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
    report(rc, sess);
    *result = 1;
    return false;
  }
  // Read only after CheckSession has succeeded. The value 2 ends the command with code 6007 before
  // a server table is built.
  if (sessGetUint8(sess, kAttrProxyState) == 2) {
    report(kProxyRefused, sess);
    *result = 1;
    return false;
  }
  table->reset(new_CorrSTable(sessGetString(sess, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0));
  if (!*table) {
    *result = RC_NO_MEMORY;
    return false;
  }
  if (const int rc = (*table)->ctGetTable(sess, table->get())) {
    *result = rc;
    return false;
  }
  return true;
}

// Minus infinity stands for no point in time, so the query gets a defined date even when the user
// gave none.
nfDate pitDateOf() {
  nfDate d;
  dateSetMinusInfinite(&d);
  if (cb()->pitDateGiven) d = cb()->pitDate;
  return d;
}

// The show form's configuration files and backup state of one backup.
int showConfiguration(Sess_o* sess, qd9DatabaseGroupQuery_t* r, corrSTable_t* table, uint8_t state) {
  // Runs the same member query twice: over the backup's group to find the member named "/CONFIG",
  // then over that member's id to list the files in it. The backup state line comes from fields
  // already in r and needs no query.
  int rc = 0;
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> spec(
      qd9GroupCreateFileSpec(r->databaseName, nullptr, table, sess, 0, &rc), fmDeleteFileSpec);
  if (!spec) return rc;
  const char* node = sessGetString(sess, SESS_FROM_NODE);
  const char* owner = sessGetString(sess, SESS_FROM_OWNER);
  // Starts a transaction and a group query for id, then hands each response to take. A code from
  // starting either one is returned before take has been called.
  auto members = [&](uint64_t id, auto take) {
    int code = cuBeginTxn(sess);
    if (code == 0)
      code = cuBackQryGroups(sess, node, owner, spec->fsID, 2, id, QD9_OBJ_ALL, spec.get(), state, 0);
    if (code != 0) return code;
    auto hl = std::make_unique<char[]>(CU_QRY_HL_SIZE);
    char ll[CU_QRY_LL_SIZE];
    Attrib attr{};
    ServerAttrib srv{};
    uint32_t fsID = 0;
    uint8_t leader = 0;
    while (cuGetBackQryResp(sess, &fsID, hl.get(), ll, &attr, nullptr, &srv, 0, nullptr, &leader,
                            0, 0, nullptr, 0, nullptr) == 0)
      take(hl.get(), ll, srv.objId);
    return 0;
  };
  // Both are set from inside the lambda, which captures them by reference. found is kept apart
  // from configId so that no id value has to stand for "none".
  uint64_t configId = 0;
  bool found = false;
  rc = members(r->groupId, [&](const char*, const char* ll, uint64_t id) {
    if (strcmp(ll, "/CONFIG") != 0) return;
    printf(" %8d %8d <configuration files>\n", hi(id), lo(id));
    configId = id;
    found = true;
  });
  if (rc != 0) return rc;
  if (!found) {
    printf("                   <no configuration files>\n");
  } else if ((rc = members(configId, [](const char* hl, const char* ll, uint64_t id) {
                printf(" %8d %8d  %s%s\n", hi(id), lo(id), hl, ll);
              })) != 0) {
    return rc;
  }
  if (r->backupStateObjId != 0)
    printf(" %8d %8d <backup state (%4.4x) '%s %s'>\n", hi(r->backupStateObjId),
           lo(r->backupStateObjId), r->backupStateFlags, orEmpty(r->backupStatePath),
           orEmpty(r->backupStateName));
  return 0;
}

// Reads one answer line of at most size-1 characters, its line end removed.
void readLine(char* out, int size) {
  // Leaves a terminated string in every case. End of input or a read error gives an empty one,
  // which choose turns into 0.
  out[0] = '\0';
  if (fgets(out, size, stdin) == nullptr) {
    out[0] = '\0';
    return;
  }
  out[strcspn(out, "\n")] = '\0';
}

// The numbered choice of a list of count entries; 0 when out of range.
int choose(const char* prompt, int count) {
  fputs(prompt, stdout);
  fflush(stdout);
  char answer[10];
  readLine(answer, sizeof answer);
  fputs("\n", stdout);
  // atoi gives 0 for text that does not start with a number, so such an answer means quit just
  // like "0" or an empty line. With count 3, "2" gives 2 and "4" gives 0.
  const int n = atoi(answer);
  return n >= 1 && n <= count ? n : 0;
}

// Links the commands with the plug-in callback, which takes its work from here instead of its
// parameters. The context owns dbList and restoreText and frees them when they are replaced;
// statusOutput is only borrowed.
qd9PluginContext_t gContext{};

}  // namespace

qd9PluginContext_t* qd9GetContext() { return &gContext; }

namespace {

// The database plug-in initialised, with its init output; null with *rc.
Plugin_t* openDatabasePlugin(piQd9InitOut_t* out, int* rc) {
  unsigned short handles[8];
  // The first registered entry of the type is the one used. Having none gives RC_PI_NO_ENTRY,
  // which RqcRestoreQd9 tells apart from other failures so that it can show its own message.
  if (piGetPluginEntries(getPiGlobalTableHandle(), 0, PI_TYPE_QD9, handles, 8) == 0) {
    *rc = RC_PI_NO_ENTRY;
    return nullptr;
  }
  piQd9InitIn_t in{};
  in.stVersion = 1;
  in.version = 5;
  in.release = 5;
  in.level = 4;
  char dir[sizeof in.instDir];
  if (psGetBADir(dir, sizeof dir) != 0) snprintf(dir, sizeof dir, "%s", PS_DEFAULT_BA_DIR);
  snprintf(in.instDir, sizeof in.instDir, "%s", dir);
  *out = piQd9InitOut_t{};
  Plugin_t* p = new_PiObj(getPiGlobalTableHandle(), handles[0], reinterpret_cast<piInitIn_t*>(&in),
                          reinterpret_cast<piInitOut_t*>(out), rc);
  // A null object has to come with a code: the callers return *rc as their result, and 0 would
  // read as success.
  if (p == nullptr && *rc == 0) *rc = RC_NO_MEMORY;
  // The plug-in fills this array, so its last byte is set to zero before anything reads it as a
  // string.
  out->restoreText[sizeof out->restoreText - 1] = '\0';
  return p;
}

}  // namespace

// Opens the plug-in just to obtain its init output and closes it again. The restore text is
// duplicated because out is local; an empty text is stored as null. The previous text is freed, so
// the call can be repeated, and if the plug-in cannot be opened the context stays as it was.
int qd9LoadContext() {
  piQd9InitOut_t out;
  int rc = 0;
  Plugin_t* p = openDatabasePlugin(&out, &rc);
  if (p == nullptr) return rc;
  destroy_PiObj(p);
  gContext.optionBits = out.optionBits;
  if (gContext.restoreText != nullptr) dsFree(gContext.restoreText);
  gContext.restoreText = out.restoreText[0] != '\0' ? StrDup(out.restoreText) : nullptr;
  return 0;
}

// Serves as the engine's qd9Restore operation, installed by RqcRestoreQd9. It ignores its
// parameters and works on gContext.dbList, which must stay alive until the restore has ended. The
// plug-in is opened afresh because qd9LoadContext closed the one it used.
int qd9PluginRestore(void*, RestoreSpec_t*) {
  piQd9InitOut_t initOut;
  int rc = 0;
  Plugin_t* p = openDatabasePlugin(&initOut, &rc);
  if (p == nullptr) return rc;
  // The action is an optional slot: if it is null the result is RC_NOT_SUPPORTED. From here on
  // each exit has to destroy the plug-in object first.
  auto action = reinterpret_cast<piQd9Action_t>(p->funcs.slot[QD9_PI_SLOT_ACTION]);
  if (action == nullptr) {
    destroy_PiObj(p);
    return RC_NOT_SUPPORTED;
  }
  auto* text = static_cast<char*>(dsCalloc(1, QD9_PI_TEXT_LEN));
  if (text == nullptr) {
    destroy_PiObj(p);
    return RC_NO_MEMORY;
  }
  LinkedList_t* list = gContext.dbList;
  // Only the first backup's name is passed by itself; the whole list goes along in dbList. A
  // missing or empty list gives a null name.
  const qd9DatabaseGroupQuery_t* first =
      list != nullptr && !list->llIsEmpty(list)
          ? static_cast<const qd9DatabaseGroupQuery_t*>(list->head->data)
          : nullptr;
  piQd9ActionIn_t in{};
  in.stVersion = 1;
  in.action = QD9_PI_ACTION_RESTORE;
  in.database = first != nullptr ? first->databaseName : nullptr;
  in.dbList = list;
  in.text = text;
  piQd9ActionOut_t out{};
  rc = action(&in, &out);
  // The buffer starts zeroed, so an untouched one counts as no message. Terminating it again
  // covers a plug-in that filled it to the last byte.
  text[QD9_PI_TEXT_LEN - 1] = '\0';
  if (text[0] != '\0') TRLOG(TR_QD9, "The database restore ended with the message:\n %s\n", text);
  dsFree(text);
  destroy_PiObj(p);
  return rc;
}

// Takes ownership of list and deletes the one held before, so pointers into the old tree are dead
// afterwards. Setting the same list again leaves it intact, and null just drops the old one.
void qd9ContextSetList(LinkedList_t* list) {
  if (gContext.dbList != nullptr && gContext.dbList != list) delete_LinkedList(gContext.dbList);
  gContext.dbList = list;
}

// Examines the name part by part, a slash or the terminator ending each part. "/db/cfg/a.conf"
// gives "a.conf", and "/db/../a.conf" is refused at "..". A part such as "..a" passes because only
// the exact dots are refused. An empty last part, as in "/db/", also gives false.
bool qd9ConfigFileName(const char* fullName, char* out, unsigned size) {
  if (fullName == nullptr || out == nullptr || size == 0) return false;
  // No "." or ".." anywhere: the name is refused, not cut to its last part.
  const char* name = fullName;
  for (const char* at = fullName;; ++at) {
    if (*at != '/' && *at != '\0') continue;
    const size_t len = static_cast<size_t>(at - name);
    if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.'))
      return false;
    if (*at == '\0') break;
    name = at + 1;
  }
  if (name[0] == '\0') return false;
  // snprintf returns the length it wanted to write, so a value equal to size already means a cut
  // name. With size 256 a name of 255 characters fits and one of 256 is refused.
  return snprintf(out, size, "%s", name) < static_cast<int>(size);
}

// On success *dir ends in a slash, so a file name can be appended directly. RC_SYMLINK is passed
// on and any other failure becomes RC_ACCESS_DENIED. In both cases *dir is left as the
// installation directory with its slash, from which restoreConfigFiles builds the path in its
// message.
int qd9ConfigDir(std::string* dir) {
  char base[1024];
  if (psGetBADir(base, sizeof base) != 0) snprintf(base, sizeof base, "%s", PS_DEFAULT_BA_DIR);
  *dir = base;
  if (dir->empty() || dir->back() != '/') *dir += '/';
  int fd = -1;
  psRefusedLink_t refused{};
  psMakeDirsFailure_t failed{};
  const std::string own = *dir + QD9_CONFIG_DIR;
  const int rc =
      psMakeDirsNoLinks(dir->c_str(), own.c_str(), 0700, &fd, &refused, &failed, nullptr);
  if (rc != 0) {
    TRACE(TR_QD9, "qd9ConfigDir(): %s%s cannot be had: rc %d\n", dir->c_str(), QD9_CONFIG_DIR, rc);
    return rc == RC_SYMLINK ? RC_SYMLINK : RC_ACCESS_DENIED;
  }
  // The descriptor is not needed beyond making the directory; callers work with the path.
  psClose(fd);
  *dir = own + '/';
  return 0;
}

// Two switches shape the output. cb()->detail descends to hosts and partitions, and show then
// replaces their catalogue messages with lines of ids and sizes, down to single objects and the
// configuration files. When nothing is found the result is the query's code, or -1 if that was 0;
// a user who quits at a backup's line gets RQC_PAGER_QUIT.
int QueryQd9(Sess_o* sess, char* database, char* hostFilter, char* partFilter, int show) {
  if (empty(database)) {
    nlprintf(kMsgNoDatabase);
    if (gRC != nullptr) gRC->set(kMsgNoDatabase);
    return -1;
  }
  AsNodeKeeper asNode(sess);
  if (const int rc = CheckSession(sess, SESS_CHECK_ONLY)) {
    report(rc, sess);
    return rc;
  }
  TablePtr table(nullptr, delete_CorrSTable);
  int result = 0;
  if (!signOnForDatabase(sess, &table, &result)) return result;
  nlprintf(kMsgQuerying);
  // The inactive option widens the query to every state here, whereas RqcRestoreQd9 without a pick
  // uses it to ask for inactive backups alone.
  const uint8_t state = cb()->inactive ? CU_STATE_ANY : CU_STATE_ACTIVE;
  nfDate pit = pitDateOf();
  LinkedList_t* raw = nullptr;
  int rc = qd9GroupBuildQueryList(database, hostFilter, partFilter, sess, state, cb()->detail, &pit,
                                  cb()->backupDestination, table.get(), &raw, 0, nullptr);
  ListPtr list(raw, delete_LinkedList);
  if (rc != 0 || !list || list->llIsEmpty(list.get())) {
    nlprintf(kMsgNothingFound);
    if (gRC != nullptr) gRC->set(kMsgNothingFound);
    return rc != 0 ? rc : -1;
  }
  int lines = 0;
  bool marked = false;
  rqcPagerReset();
  for (llNode_t* n = list->llGetNextItem(list.get(), nullptr); n;
       n = list->llGetNextItem(list.get(), n)) {
    auto* r = dataOf<qd9DatabaseGroupQuery_t>(list.get(), n);
    char size[RQC_SIZE_TEXT];
    uint16_t width = 0;
    // Besides the text this returns the column width, which the %*s below uses to align the sizes
    // to the right.
    FormatNumberBuffer(r->size, 0, size, sizeof size, &width);
    char date[DATE_TEXT_SIZE], time[TIME_TEXT_SIZE];
    dateFmt(&r->backupDate, date, time);
    // The flag puts a star on the line. marked remembers that at least one was printed, so the two
    // explaining lines appear once after the list and only when needed.
    const bool mark = (r->backupStateFlags & QD9_STATE_BIT0) != 0;
    marked = marked || mark;
    char line[1024];
    snprintf(line, sizeof line, "%*s  %-10s %-10.10s %-13s %c%c %s", static_cast<int>(width), size,
             date, time, kindText(r).c_str(), r->state == 1 ? 'A' : 'I', mark ? '*' : ' ',
             orEmpty(r->databaseName));
    if (RqcDisplayResp(line, &lines) == RQC_PAGER_QUIT) return RQC_PAGER_QUIT;
    if (cb()->detail) {
      RqcDisplayResp(msgText(kMsgDetailDatabase, orEmpty(r->instance), orEmpty(r->database)).c_str(),
                     &lines);
    }
    if (show) printf(" %8d %8d %s\n", hi(r->groupId), lo(r->groupId), orEmpty(r->databaseName));
    // Without detail nothing further down is reached, neither the host tree nor the configuration
    // lines.
    if (!cb()->detail) continue;
    each<qd9HostGroupQuery_t>(r->hosts, [&](qd9HostGroupQuery_t* h) {
      if (show) {
        printf(" %8d %8d + %-25s (size=%u.%u)\n", hi(h->groupId), lo(h->groupId),
               orEmpty(h->hostName), hi(h->size), lo(h->size));
      } else {
        RqcDisplayResp(msgText(kMsgDetailHost, orEmpty(h->hostName)).c_str(), &lines);
      }
      each<qd9PartitionGroupQuery_t>(h->partitions, [&](qd9PartitionGroupQuery_t* p) {
        if (!show) {
          RqcDisplayResp(msgText(kMsgDetailPartition, orEmpty(p->partitionName)).c_str(), &lines);
          return;
        }
        printf(" %8d %8d   + %-23s (size=%u.%u)\n", hi(p->groupId), lo(p->groupId),
               orEmpty(p->partitionName), hi(p->size), lo(p->size));
        each<qd9ObjectGroupQuery_t>(p->objects, [&](qd9ObjectGroupQuery_t* o) {
          char room[8];
          printf(" %8d %8d     + %s (%s)\n", hi(o->objId), lo(o->objId), orEmpty(o->fullName),
                 typeText(o->objType, room));
        });
      });
    });
    if (show && (rc = showConfiguration(sess, r, table.get(), state)) != 0) return rc;
  }
  if (marked) {
    RqcDisplayResp(msgText(kMsgMarked1).c_str(), &lines);
    RqcDisplayResp(msgText(kMsgMarked2).c_str(), &lines);
  }
  return 0;
}

int QueryQd9Config(Sess_o* sess, char* database) {
  if (empty(database)) {
    nlprintf(kMsgNoDatabase);
    if (gRC != nullptr) gRC->set(kMsgNoDatabase);
    return -1;
  }
  AsNodeKeeper asNode(sess);
  if (const int rc = CheckSession(sess, SESS_CHECK_ONLY)) {
    report(rc, sess);
    return rc;
  }
  // The configuration lines are the database plug-in's; without one there
  // are none to show.
  ListPtr lines(new_LinkedList(StandardFreeDestructor, 0), delete_LinkedList);
  if (!lines) return RC_NO_MEMORY;
  int shown = 0;
  rqcPagerReset();
  each<char>(lines.get(), [&](char* line) { RqcDisplayResp(line, &shown); });
  return 0;
}

int ShowQd9Instance(Sess_o*, char*, char*) {
  if (geteuid() != 0) {
    fputs("Only root user can invoke this command.\n", stdout);
    return kNotRoot;
  }
  char dir[1023];
  fputs("Enter QD9 Server installation directory: ", stdout);
  fflush(stdout);
  readLine(dir, sizeof dir);
  struct stat st;
  if (stat(dir, &st) != 0) {
    printf("Directory path '%s' does not exist.\n", dir);
    return kNoPath;
  }
  // The instances, databases and hosts are the database plug-in's to tell;
  // without one the lists are empty.
  ListPtr instances(new_LinkedList(StandardFreeDestructor, 0), delete_LinkedList);
  if (!instances) {
    nlfprintf(stderr, kMsgOutOfMemory, trSrcFile, __LINE__);
    return RC_NO_MEMORY;
  }
  printf("\nQD9 UDB instances available on this host:\n%s\n", std::string(41, '-').c_str());
  int number = 0;
  each<char>(instances.get(), [&](char* name) { printf("%d. %s\n", ++number, name); });
  fputs("0. quit\n", stdout);
  // The printed numbers start at 1, so chosen - 1 is the list index. With an empty list number is
  // still 0, any answer gives 0 and the command ends here.
  const int chosen = choose("Choose to connect to instance # : ", number);
  if (chosen == 0) return 0;
  const char* instance = static_cast<char*>(instances->llGetItemAt(instances.get(), chosen - 1)->data);
  char password[1023];
  printf("Enter password for instance '%s': ", instance);
  fflush(stdout);
  clUtReadPassword(password, sizeof password);
  fputs("\n", stderr);
  memset(password, 0, sizeof password);
  char home[1023];
  printf("Enter home directory for instance '%s': ", instance);
  fflush(stdout);
  readLine(home, sizeof home);
  const std::string sqlDir = std::string(home) + "/sqllib/lib";
  // The library directory serves as the test of the home directory: for "/home/inst1" the path
  // "/home/inst1/sqllib/lib" has to exist, otherwise the result is 104.
  if (stat(sqlDir.c_str(), &st) != 0) {
    printf("Can't find the SQL directory '%s'.\n", sqlDir.c_str());
    return kNoPath;
  }
  ListPtr databases(new_LinkedList(StandardFreeDestructor, 0), delete_LinkedList);
  if (!databases) return RC_NO_MEMORY;
  printf("\nQD9 UDB databases available on instance '%s':\n%s\n", instance,
         std::string(52, '-').c_str());
  number = 0;
  each<char>(databases.get(), [&](char* name) { printf("%d. %s\n", ++number, name); });
  fputs("0. quit\n", stdout);
  const int db = choose("Get QD9 host list for database # : ", number);
  if (db == 0) return 0;
  const char* dbName = static_cast<char*>(databases->llGetItemAt(databases.get(), db - 1)->data);
  printf("\nQD9 UDB hosts used for database '%s':\n%s\n", dbName, std::string(52, '-').c_str());
  return 0;
}

// Fills the header before it looks at the count, so title and columns are set even when 0 is
// returned. *lines is assigned only at the end; a failed allocation leaves it untouched. The
// caller then owns the array and frees it with DeletePickArray.
uint32_t MakeQd9Array(LinkedList_t* list, uint32_t count, pickTextEntry** lines,
                      pickHeader* header, qd9PickType_t type, nfDate backupDate,
                      const char* locationText, uint8_t state, int withdraw) {
  // type is used as the row index, so the rows must keep the order of the qd9PickType_t values:
  // database, host, partition.
  const int titles[3][2] = {{withdraw ? kMsgPickDbWithdraw : kMsgPickDbRestore, kMsgPickDbColumns},
                            {kMsgPickHost, kMsgPickHostColumns},
                            {kMsgPickPartition, kMsgPickPartitionColumns}};
  snprintf(header->title, sizeof header->title, "%s", msgText(titles[type][0]).c_str());
  snprintf(header->columns, sizeof header->columns, "%s", msgText(titles[type][1]).c_str());
  if (count == 0 || list == nullptr) return 0;
  // Zeroed so that entries without a text yet are null when a failed strdup passes the full count
  // to DeletePickArray. The loop stops at count, the size of this array, even if the list is
  // longer.
  auto* entries = static_cast<pickTextEntry*>(calloc(count, sizeof(pickTextEntry)));
  if (entries == nullptr) {
    nlprintf(kMsgNoMemory);
    if (gRC != nullptr) gRC->set(kMsgNoMemory);
    return 0;
  }
  uint32_t made = 0;
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n && made < count;
       n = list->llGetNextItem(list, n)) {
    char size[32], date[DATE_TEXT_SIZE], time[TIME_TEXT_SIZE], text[1024];
    if (type == QD9_PICK_DATABASE) {
      auto* r = dataOf<qd9DatabaseGroupQuery_t>(list, n);
      numFormatUint64ToMegKB(r->size, size, 14);
      dateFmt(&r->backupDate, date, time);
      snprintf(text, sizeof text, "%s%s %13s  %c  %-13s %s", date, time, size,
               r->state == 1 ? 'A' : 'I', kindText(r).c_str(), orEmpty(r->databaseName));
    } else {
      uint64_t bytes = 0;
      const char* name = "";
      if (type == QD9_PICK_HOST) {
        auto* h = dataOf<qd9HostGroupQuery_t>(list, n);
        bytes = h->size;
        name = orEmpty(h->hostName);
      } else {
        auto* p = dataOf<qd9PartitionGroupQuery_t>(list, n);
        bytes = p->size;
        name = orEmpty(p->partitionName);
      }
      numFormatUint64ToMegKB(bytes, size, 14);
      // Date, location and state in host and partition rows are those of the backup they belong
      // to, handed in by pickFrom; only size and name are their own.
      dateFmt(&backupDate, date, time);
      snprintf(text, sizeof text, "%s%s %13s  %c  %-7s %s", date, time, size, state == 1 ? 'A' : 'I',
               orEmpty(locationText), name);
    }
    entries[made].text = strdup(text);
    if (entries[made].text == nullptr) {
      nlprintf(kMsgNoMemory);
      if (gRC != nullptr) gRC->set(kMsgNoMemory);
      DeletePickArray(entries, static_cast<int>(count));
      return 0;
    }
    ++made;
  }
  *lines = entries;
  return made;
}

namespace {
// Shows items of list as one pick: the code, and the picked flags in *picked.
int pickFrom(LinkedList_t* list, qd9PickType_t type, const qd9DatabaseGroupQuery_t* db,
             int withdraw, scrollFunc_t mode, int singleLine, std::vector<bool>* picked) {
  const uint32_t count = list != nullptr ? list->llGetNumItems(list) : 0;
  pickTextEntry* lines = nullptr;
  pickHeader header{};
  // db is null for the list of backups, where each row supplies its own date, location and state.
  // For hosts and partitions it is the backup they hang under.
  const uint32_t made = MakeQd9Array(list, count, &lines, &header, type,
                                     db ? db->backupDate : nfDate{}, db ? db->locationText : "",
                                     db ? static_cast<uint8_t>(db->state) : 0, withdraw);
  if (made == 0) {
    if (lines != nullptr) DeletePickArray(lines, static_cast<int>(count));
    return 0;
  }
  const int code = ProcessPick(lines, static_cast<int>(made), &header, mode, singleLine);
  // The flags are copied out before the lines are freed. Flag i belongs to the i-th item of list,
  // and firstPicked and the partition loop count through the list in the same order.
  picked->assign(made, false);
  for (uint32_t i = 0; i < made; ++i) (*picked)[i] = lines[i].selected != 0;
  DeletePickArray(lines, static_cast<int>(made));
  return code;
}

template <typename T>
T* firstPicked(LinkedList_t* list, const std::vector<bool>& picked) {
  unsigned i = 0;
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n; n = list->llGetNextItem(list, n), ++i)
    if (i < picked.size() && picked[i]) return dataOf<T>(list, n);
  return nullptr;
}
}  // namespace

// Leads through up to three lists: backups, hosts of the chosen backup, partitions of the chosen
// host. A code of 0 cancels, 1 accepts the choice at this level and any other goes one level
// deeper. A code of 2 on the backup followed by 1 on a host therefore ends with pickLevel 2 and
// that host marked. A withdraw stops after the first list. The marks stay in the entries, and
// RqcRestoreQd9 then runs qd9GroupPickFilter over them.
int pkQd9PickHandler(LinkedList_t* list, int withdraw) {
  if (list == nullptr) return 0;
  std::vector<bool> picked;
  int code = pickFrom(list, QD9_PICK_DATABASE, nullptr, withdraw,
                      withdraw ? PK_SCROLL_DB_PARTITION : PK_SCROLL_DB, 1, &picked);
  if (code == 0) return 0;
  auto* db = firstPicked<qd9DatabaseGroupQuery_t>(list, picked);
  if (db == nullptr) return 0;
  db->picked = 1;
  db->pickLevel = 1;
  if (code == 1 || withdraw) return code;
  // A backup without hosts has no next list to offer, and the 0 returned reads as a cancelled pick
  // to the caller.
  if (db->hosts == nullptr || db->hosts->llIsEmpty(db->hosts)) return 0;
  code = pickFrom(db->hosts, QD9_PICK_HOST, db, withdraw, PK_SCROLL_DB, 1, &picked);
  if (code == 0) return 0;
  auto* host = firstPicked<qd9HostGroupQuery_t>(db->hosts, picked);
  if (host == nullptr) return 0;
  host->picked = 1;
  db->pickLevel = 2;
  if (code == 1) return code;
  if (host->partitions == nullptr || host->partitions->llIsEmpty(host->partitions)) return 0;
  // The last level passes 0 for singleLine and marks each flagged partition, where the levels
  // above take only the first flagged item.
  code = pickFrom(host->partitions, QD9_PICK_PARTITION, db, withdraw, PK_SCROLL_DB_PARTITION, 0,
                  &picked);
  if (code == 0) return 0;
  unsigned i = 0;
  each<qd9PartitionGroupQuery_t>(host->partitions, [&](qd9PartitionGroupQuery_t* p) {
    if (i < picked.size() && picked[i]) p->picked = 1;
    ++i;
  });
  db->pickLevel = 3;
  return code;
}

namespace {
// The configuration files of every kept backup, restored into their own
// directory below the installation directory before the database.
int restoreConfigFiles(Sess_o* sess, RqcRestRun& run, LinkedList_t* list, int pool) {
  // Goes over the same files twice: the first pass only checks names, the second queues one
  // request per file on the run's controller. The wait at the end makes sure they are finished
  // before the caller queues the database itself.
  nlprintf(kMsgConfigFirst);
  // Every object of every partition of every kept backup that holds data.
  auto eachFile = [list](auto f) {
    each<qd9DatabaseGroupQuery_t>(list, [&](qd9DatabaseGroupQuery_t* db) {
      each<qd9HostGroupQuery_t>(db->hosts, [&](qd9HostGroupQuery_t* h) {
        each<qd9PartitionGroupQuery_t>(h->partitions, [&](qd9PartitionGroupQuery_t* p) {
          each<qd9ObjectGroupQuery_t>(p->objects, [&](qd9ObjectGroupQuery_t* o) {
            // Objects without attributes or of size 0 are left out of both passes. The attributes
            // are needed later, when they are handed to the request.
            if (o->attr != nullptr && o->attr->size != 0) f(db, o);
          });
        });
      });
    });
  };
  // The names first: one that gives no plain file of the directory (a "."
  // or ".." in it) refuses the restore before anything is written.
  bool refused = false;
  eachFile([&](qd9DatabaseGroupQuery_t*, qd9ObjectGroupQuery_t* o) {
    char name[256];
    if (refused || qd9ConfigFileName(o->fullName, name, sizeof name)) return;
    nlprintf(kMsgBadDestination, orEmpty(o->fullName));
    if (gRC != nullptr) gRC->set(kMsgBadDestination);
    refused = true;
  });
  if (refused) return -1;
  std::string dir;
  int rc = qd9ConfigDir(&dir);
  if (rc != 0) {
    nlprintf(kMsgBadDestination, (dir + QD9_CONFIG_DIR).c_str());
    report(rc, sess);
    return -1;
  }
  eachFile([&](qd9DatabaseGroupQuery_t* db, qd9ObjectGroupQuery_t* o) {
    // A lambda cannot break out of the walk, so once rc holds a failure the remaining calls return
    // at once.
    if (rc != 0) return;
    const std::string base = std::string("/") + orEmpty(db->database);
    char parsed[DSP_REST_FS_NAME_SIZE] = "";
    std::string full = orEmpty(o->fullName);
    fileSpec_t* src = ProcessSource(full.data(), 0, sessGetString(sess, SESS_FROM_NODE),
                                    sessGetString(sess, SESS_NODE_NAME), parsed, run.table, sess,
                                    true, false, FUNC_RESTORE);
    if (src == nullptr) {
      report(RC_NO_MEMORY, sess);
      rc = -1;
      return;
    }
    // Only the name's last part, a plain name, so nothing lands outside the
    // directory.
    char name[256];
    // The result needs no test because the first pass accepted the same name with the same buffer
    // size.
    qd9ConfigFileName(o->fullName, name, sizeof name);
    std::string destText = dir + name;
    fileSpec_t* dest = parseDestOperand(src, destText.data(), -1);
    RestoreSpec_t* spec = dest != nullptr ? new_RestoreSpec(pool) : nullptr;
    if (spec == nullptr) {
      if (dest != nullptr) fmDeleteFileSpec(dest);
      fmDeleteFileSpec(src);
      report(RC_NO_MEMORY, sess);
      rc = -1;
      return;
    }
    spec->initDefaultSpec(spec, sess, src, dest, FUNC_RESTORE, 1);
    InitRestSpec(spec, base.c_str());
    spec->bSingleFile = 1;
    spec->objTypeSel = 1;
    // These pointers lead into the backup list. gContext owns that list, so it outlives the
    // requests, which are waited for below.
    spec->singleAttrP = o->attr;
    spec->singleSrvAttrP = o->srvAttr;
    spec->fsTableP = run.table;
    run.ctl->addRequest(spec, 1);
    fmDeleteFileSpec(src);
    fmDeleteFileSpec(dest);
  });
  if (rc != 0) return rc;
  const int wrc = run.ctl->waitTillComplete();
  if (wrc != 0) HandleRequestErrors(wrc, nullptr, nullptr);
  return wrc;
}
}  // namespace

// Goes through fixed stages: query, filter, optional pick, loading the plug-in, then the restore
// engine. A stage that leaves nothing to do returns before the engine is set up. The local guard
// objects undo the as-node name, the operation table and the status output on any return, in
// reverse order of their declaration.
int RqcRestoreQd9(Sess_o* sess, char* database, char* hostFilter, char* partFilter, int withdraw) {
  static const char fn[] = "RqcRestoreQd9";
  TRACE(TR_ENTER, "Enter: function %s()\n", fn);
  AsNodeKeeper asNode(sess);
  if (const int rc = CheckSession(sess, SESS_CHECK_ONLY)) {
    report(rc, sess);
    return rc;
  }
  TablePtr table(nullptr, delete_CorrSTable);
  int result = 0;
  if (!signOnForDatabase(sess, &table, &result)) return result;
  nlprintf(kMsgQuerying);
  const bool pick = cb()->pick != 0;
  // With a pick the inactive option offers both states and leaves the decision to the user.
  // Without one it asks for inactive backups only, which qd9GroupInactiveFilter narrows further
  // below.
  const uint8_t state = cb()->inactive ? (pick ? CU_STATE_ANY : CU_STATE_INACTIVE) : CU_STATE_ACTIVE;
  char partition[CLC_DB_NAME_LEN + 8] = "";
  // A filter that starts with a digit is taken as a partition number: "3" becomes "NODE0003" and
  // "12" becomes "NODE0012". Other text is used as typed, and no filter leaves the string empty.
  if (!empty(partFilter) && partFilter[0] >= '0' && partFilter[0] <= '9')
    snprintf(partition, sizeof partition, "%s%4.4d", "NODE", atoi(partFilter));
  else if (!empty(partFilter))
    snprintf(partition, sizeof partition, "%s", partFilter);
  nfDate pit = pitDateOf();
  LinkedList_t* raw = nullptr;
  // Detail is requested whatever the command's own option says, since the host and partition picks
  // and the configuration files work on the lower levels of the tree.
  int rc = qd9GroupBuildQueryList(database, hostFilter, partition, sess, state, 1, &pit,
                                  cb()->backupDestination, table.get(), &raw, 0, nullptr);
  if (rc != 0 || raw == nullptr) {
    if (raw != nullptr) delete_LinkedList(raw);
    nlprintf(kMsgNothingFound);
    return rc;
  }
  uint32_t left = 0;
  qd9GroupFuncBasedFilter(raw, withdraw ? QD9_FUNC_WITHDRAW : QD9_FUNC_RESTORE, &left);
  // From here on the context owns the list. The returns below leave it there, and the next call of
  // qd9ContextSetList frees it; before this point it had to be deleted by hand.
  qd9ContextSetList(raw);
  LinkedList_t* list = raw;
  if (left == 0) {
    nlprintf(kMsgNothingFound);
    return 0;
  }
  if (!pick) {
    if (state == CU_STATE_INACTIVE) qd9GroupInactiveFilter(list);
  } else {
    if (pkQd9PickHandler(list, withdraw) == 0) {
      nlprintf(kMsgPickCancelled);
      return RQC_QD9_CANCELLED;
    }
    qd9GroupPickFilter(list);
  }
  each<qd9DatabaseGroupQuery_t>(list, [](qd9DatabaseGroupQuery_t* r) {
    char date[DATE_TEXT_SIZE], time[TIME_TEXT_SIZE];
    dateFmt(&r->backupDate, date, time);
    TRACE(TR_QD9, "%s(): chosen backup %s %s %s of %s\n", "RqcRestoreQd9", date, time,
          orEmpty(r->locationText), orEmpty(r->databaseName));
  });
  if (testBit(kTestStopBeforeRestore)) return 0;

  // The database plug-in restores the database: without one nothing starts.
  if ((rc = qd9LoadContext()) == RC_PI_NO_ENTRY) {
    nlprintf(kMsgNoDatabasePlugin);
    if (gRC != nullptr) gRC->set(kMsgNoDatabasePlugin);
    return rc;
  }
  if (rc != 0) {
    report(rc, sess);
    return rc;
  }
  setsessionThreshold(1);
  if (!empty(gContext.restoreText)) nlprintf(kMsgRestoreText, gContext.restoreText);
  // The engine's database restore is the database plug-in's. The restore's
  // threads read the table: it is set before they start and put back after
  // they have ended (run is destroyed first).
  rcRequestOps_t ops = rcSetRequestOps(nullptr);
  // Copied before qd9Restore is replaced, so it holds the operations to go back to. opsBack refers
  // to it from its destructor, so it must be declared first.
  const rcRequestOps_t before = ops;
  ops.qd9Restore = qd9PluginRestore;
  rcSetRequestOps(&ops);
  struct OpsBack {
    const rcRequestOps_t& ops;
    ~OpsBack() { rcSetRequestOps(&ops); }
  } opsBack{before};
  RqcRestRun run;
  if ((rc = run.init(sess, kFuncStateDatabase, 0)) != 0) {
    report(rc, sess);
    return -1;
  }
  // Borrowed from run. contextOutput is declared after run and is therefore destroyed before it,
  // clearing this pointer while the output still exists.
  gContext.statusOutput = run.out;
  struct ContextOutput {
    ~ContextOutput() { gContext.statusOutput = nullptr; }
  } contextOutput;
  if (DccRestoreGlobalData* g = run.ctl->getRestGlobalDataObject()) g->setReplace(RR_REPLACE_ALL);
  (void)kPresetAll;  // the replace value above answers every object at once
  const int pool = -1;
  // The option bit comes from the plug-in's init output, so qd9LoadContext must have run by now. A
  // failure among the configuration files returns before the database request is queued.
  if (!withdraw && (gContext.optionBits & QD9_CTX_RESTORE_CONFIG) != 0 &&
      (rc = restoreConfigFiles(sess, run, list, pool)) != 0)
    return rc;
  run.ctl->setQuietMode(IsQuietModeSet());
  RestoreSpec_t* spec = new_RestoreSpec(pool);
  if (spec == nullptr) {
    report(RC_NO_MEMORY, sess);
    return RC_NO_MEMORY;
  }
  // Source and destination are null because the database restore goes to qd9PluginRestore, which
  // reads the chosen backups from gContext.
  spec->initDefaultSpec(spec, sess, nullptr, nullptr, FUNC_DATABASE, 1);
  spec->fsTableP = run.table;
  run.ctl->addRequest(spec, 1);
  // Sent once the database request, the last of the run, has been added; the wait for the end
  // follows.
  run.ctl->boolRequest(RC_SET_ALL_QUEUED);
  rc = run.ctl->waitTillComplete();
  if (rc != 0) HandleRequestErrors(rc, nullptr, nullptr);
  TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", fn, rc);
  return rc;
}

int RqcBackupQd9(Sess_o* sess) {
  if (const int rc = CheckSession(sess, SESS_CHECK_ONLY)) {
    report(rc, sess);
    return rc;
  }
  // The plug-in runs the backup; the command only gives it the console
  // output it reports through.
  static DclBStatusOutput* output = nullptr;
  delete output;
  output = new (std::nothrow) DclBStatusOutput();
  if (output == nullptr) return RC_NO_MEMORY;
  // The context only borrows the object. Being static, it remains after this function returns and
  // is replaced at the next call.
  gContext.statusOutput = output;
  return 0;
}

int RqcTestQd9Groups(Sess_o* sess) {
  return qd9GroupTest(sess, cb()->database, cb()->backupDestination);
}
