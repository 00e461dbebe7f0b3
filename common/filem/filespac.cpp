/*
 * Looks up, registers, renames and updates file spaces on the server through a table of session
 * calls installed at run time; while none is installed, queries and updates answer
 * RC_SESSION_FAILURE. The common path is a lookup by name through queryFs, which also tells which
 * form of the name matched; the ID, delimiter and form it yields then go into the update.
 * Registration adds an unknown name and queries again to learn its ID. The Unicode rename goes
 * from the session's setting and the table entry's state to fsUpdFilespace. Preparation for
 * backup, restore and the availability check work on local and server correlation tables.
 */
#include "common/filem/filespac.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/errlog.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "filespac.cpp";

namespace {

// gCalls is a plain struct guarded by gInstalled: calls() hands it out after an acquire load has
// seen true, so the copy made before the matching release store is visible in full.
filespacSessionCalls gCalls{};
std::atomic<bool> gInstalled{false};

// Null until a table is installed. Single members may be null too, which is why the wrappers below
// test both the table and the member they call.
const filespacSessionCalls* calls() {
  return gInstalled.load(std::memory_order_acquire) ? &gCalls : nullptr;
}

// With no table or no such member the session counts as not Unicode, so lookups stay with the
// multibyte form and the rename functions return without contacting the server.
int isUnicode(Sess_o* s) {
  const filespacSessionCalls* c = calls();
  return c && c->sessIsUnicodeEnabled ? c->sessIsUnicodeEnabled(s) : 0;
}
// Gives an empty text rather than null, so the result can be passed on untested. That text is one
// static buffer shared by the callers and must not be written to.
char* nodeName(Sess_o* s) {
  const filespacSessionCalls* c = calls();
  char* n = c && c->sessGetString ? c->sessGetString(s, FS_SESS_NODE_NAME) : nullptr;
  static char empty[] = "";
  return n ? n : empty;
}
// 0 stands both for a session value of 0 and for a call that is not installed; a caller cannot
// tell the two apart.
uint8_t sessByte(Sess_o* s, uint8_t id) {
  const filespacSessionCalls* c = calls();
  return c && c->sessGetUint8 ? c->sessGetUint8(s, id) : 0;
}
int fsQry(Sess_o* s, char* name, uint8_t unicode) {
  const filespacSessionCalls* c = calls();
  return c && c->cuFSQry ? c->cuFSQry(s, nodeName(s), name, unicode) : RC_SESSION_FAILURE;
}

// The fields of one file-space reply.
struct Reply {
  char name[FS_NAME_MAX + 1];
  uint32_t fsID;
  char type[FS_TYPE_MAX + 1];
  uint8_t info[256];
  // The length the server reports for info. fsCheckAdd and fsNameMigrate compare it with
  // FS_INFO_BLOCK_LEN before they read info, because a record may carry a block of another layout.
  uint16_t infoLength;
  char delimiter;
  uint8_t codeSetType;
  // By index: 0 is the backup start, 1 the backup completion, 2 the date that fsCheckAdd stores as
  // incrImageDate and fsIncrDateUpdate returns for FS_UPD_DATE3.
  nfDate dates[3];
};

// Reads the next part of a reply: RC_OK with an entry, RC_FINISHED at its end. The last four
// outputs are null because Reply has no fields for them.
int readReply(Sess_o* s, Reply* r) {
  const filespacSessionCalls* c = calls();
  if (!c || !c->cuGetFSQryResp) return RC_SESSION_FAILURE;
  return c->cuGetFSQryResp(s, r->name, &r->fsID, r->type, r->info, &r->infoLength, &r->delimiter,
                           &r->codeSetType, &r->dates[0], &r->dates[1], &r->dates[2], nullptr,
                           nullptr, nullptr, nullptr);
}

// The one gateway for updates here. The action tells the server what to change; callers pass null
// or 0 for values that have no part in it, as the date update does for everything but the ID.
int fsUpd(Sess_o* s, uint32_t fsID, uint32_t action, char* name, char* type, uint8_t* info,
          uint16_t infoLength, uint64_t capacity, uint64_t occupancy, char delimiter,
          uint8_t unicode) {
  const filespacSessionCalls* c = calls();
  if (!c || !c->cuFSUpd) return RC_SESSION_FAILURE;
  return c->cuFSUpd(s, fsID, action, name, type, info, infoLength, capacity, occupancy, delimiter,
                    unicode);
}

constexpr int kNoSuchFs = 2;  // the server's answer for a name it does not know

// One query of name in one form: 0 with r filled and the reply ended, the
// answer (2 none, an error) otherwise; a reply that does not end gives 136.
int queryOnce(Sess_o* s, char* name, uint8_t unicode, Reply* r) {
  int rc = fsQry(s, name, unicode);
  if (rc != RC_OK) {
    TRACE(TR_FS, "file-space query failed (%d), rc = %d\n", FS_MSG_QUERY_FAILED, rc);
    return rc;
  }
  rc = readReply(s, r);
  // An end where the first entry should be means an empty reply. It is turned into kNoSuchFs, so
  // callers meet one "not found" code whether the query or the reply said so.
  if (rc != RC_OK) return rc == RC_FINISHED ? kNoSuchFs : rc;
  Reply tail{};  // the end of the reply must not overwrite the entry
  int end = readReply(s, &tail);
  // A second entry for the same name also ends up here, as its read gives RC_OK and not
  // RC_FINISHED. A name thus has to match exactly one file space, and fsNameMigrate words its
  // trace accordingly.
  if (end != RC_FINISHED) {
    TRACE(TR_FS, "file-space reply did not end (%d), rc = %d\n", FS_MSG_REPLY_NOT_ENDED, end);
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

// The lookup rule: the multibyte form, then in a Unicode session the Unicode
// form when the server knows no such name. *unicode: the form that found it.
int queryFs(Sess_o* s, char* name, Reply* r, uint8_t* unicode) {
  *unicode = 0;
  // Only "no such name" leads to the second query; another error is returned at once. Example: a
  // name stored in Unicode form gives 2 and then 0, so *unicode becomes 1, and a later update must
  // carry that flag to address the same form.
  int rc = queryOnce(s, name, 0, r);
  if (rc == kNoSuchFs && isUnicode(s)) {
    rc = queryOnce(s, name, 1, r);
    if (rc == RC_OK) *unicode = 1;
  }
  return rc;
}

bool startsWith(const char* s, const char* prefix) {
  return s != nullptr && strncmp(s, prefix, strlen(prefix)) == 0;
}

// Cuts in to size - 1 characters and terminates it; null gives an empty text. The "%s" keeps
// percent signs in a name from being read as a format. size must be at least 1.
void copyText(char* out, const char* in, size_t size) {
  snprintf(out, size, "%s", in != nullptr ? in : "");
}

}  // namespace

// The flag is lowered before the copy and raised after it, so calls() does not hand out a table
// that is being filled. The struct is copied, so the caller's need not outlive the call; null
// uninstalls.
void filespacSetSessionCalls(const filespacSessionCalls* c) {
  gInstalled.store(false, std::memory_order_release);
  if (c == nullptr) return;
  gCalls = *c;
  gInstalled.store(true, std::memory_order_release);
}

// ---- Registration ----

void virtualStatFS(fileSpec_t* spec, fioStatFSInfo* info) {
  // Fields not set below stay 0, among them the capacity and occupancy that registration later
  // sends to the server.
  memset(info, 0, sizeof *info);
  info->delimiter = '/';
  info->blockSize = 1024;
  copyText(info->fsName, spec->virtualFSName, sizeof info->fsName);
  // 0 here makes fsNameMigrate return at once, so a virtual file system is not looked up by a
  // volume label.
  info->isNamed = 0;
  info->isAccessible = 1;
  struct Kind {
    const char* type;
    uint32_t basic;
  } k{"KVRVFS", 48};
  // The first match wins, so the order counts: "/ZEL_ND_" has to be tested before "/ZEL_", which
  // is its own beginning. The other way round "/ZEL_ND_a" would become ZEL with 49 instead of
  // ZELND with 50. With no match the type stays KVRVFS.
  if (spec->isSystemObject)
    k = {"SYSTEM", 48};
  else if (spec->systemObjectType & 0x4000000u)
    k = {"VSS", 56};
  else if (startsWith(spec->virtualFSName, "/ZEL_ND_"))
    k = {"ZELND", 50};
  else if (startsWith(spec->virtualFSName, "/ZEL_"))
    k = {"ZEL", 49};
  copyText(info->fsTypeName, k.type, sizeof info->fsTypeName);
  info->basicType = k.basic;
  info->isCaseSensitive = 1;
}

// Makes sure the server knows the file space and fills fsInfo and spec from its record. Both are
// written only after the server calls have succeeded, so a failure leaves them as the caller had
// them.
int fsCheckAdd(Sess_o* sess, fsRegInfo_t* fsInfo, fileSpec_t* spec) {
  if (fsInfo == nullptr || spec == nullptr) return RC_INVALID_PARM;
  if (TEST_DISABLEUNICODEFLAG.set) return RC_UNICODE_DISABLED;
  fioStatFSInfo st{};
  // A virtual file space has no mounted file system to ask, so its values are made up from spec
  // alone.
  if (spec->virtualFSName != nullptr && spec->virtualFSName[0] != '\0') {
    virtualStatFS(spec, &st);
  } else if (int rc = fioStatFS(spec, &st); rc != RC_OK) {
    TRACE(TR_FS, "fsCheckAdd: file-system information (%d) failed, rc = %d\n", FS_MSG_STATFS_FAILED,
          rc);
    return rc;
  }
  // Has to come before the query: a record that migration renames to the mount name is then found
  // below, where it would otherwise be added a second time.
  if (spec->fsIsUncName) {
    if (int rc = fsNameMigrate(sess, spec, &st); rc != RC_OK) return rc;
  }
  Reply r{};
  uint8_t unicode = 0;
  int rc = queryFs(sess, fsInfo->name, &r, &unicode);
  bool added = false;
  if (rc == kNoSuchFs) {
    uint8_t block[FS_INFO_BLOCK_LEN] = {};
    block[FS_INFO_DRIVE_OFFSET] = fsInfo->driveOrdinal;
    uint16_t codePage = 0;
    // codePage picks the form twice: it goes to the server with the add and selects the name form
    // of the query that follows.
    if (isUnicode(sess)) {
      codePage = FS_CODEPAGE_UNICODE;
      TRACE(TR_UNICODE, "fsCheckAdd: Adding new unicode enabled fs name = %s\n", fsInfo->name);
    }
    const filespacSessionCalls* c = calls();
    rc = c && c->cuFSAdd ? c->cuFSAdd(sess, fsInfo->name, st.fsTypeName, block, FS_INFO_BLOCK_LEN,
                                      st.delimiter, codePage, st.fsCapacity, st.fsOccupancy)
                         : RC_SESSION_FAILURE;
    // RC_FS_EXISTS is no failure: the name can have been added by someone else since the query
    // above. The record is then fetched like a new one.
    if (rc != RC_OK && rc != RC_FS_EXISTS) {
      TRACE(TR_FS, "fsCheckAdd: add failed (%d), rc = %d\n", FS_MSG_ADD_FAILED, rc);
      return rc;
    }
    // The add has no output for the ID, so the record is read back. The form is known at this
    // point, hence queryOnce and not the two-step lookup.
    rc = queryOnce(sess, fsInfo->name, codePage == FS_CODEPAGE_UNICODE ? 1 : 0, &r);
    if (rc != RC_OK) {
      TRACE(TR_FS, "fsCheckAdd: query after add failed (%d), rc = %d\n", FS_MSG_REQUERY_FAILED, rc);
      return rc;
    }
    unicode = codePage == FS_CODEPAGE_UNICODE ? 1 : 0;
    fsInfo->fsID = r.fsID;
    fsInfo->delimiter = r.delimiter;
    fsInfo->codePage = codePage;
    copyText(fsInfo->type, r.type, sizeof fsInfo->type);
    memcpy(fsInfo->info, block, sizeof block);
    // A new file space has no backups behind it, so the three dates are zeroed and not taken from
    // the reply.
    memset(&fsInfo->backupStart, 0, sizeof(nfDate));
    memset(&fsInfo->backupComplete, 0, sizeof(nfDate));
    memset(&fsInfo->incrImageDate, 0, sizeof(nfDate));
    fsInfo->added = 1;
    added = true;
  } else if (rc != RC_OK) {
    return rc;
  }
  if (!added) {
    // Tested before the update, so that a block of another size is not overwritten, and before the
    // memcpy below, which relies on this length. A type starting with "API:" gets its own code.
    if (r.infoLength != FS_INFO_BLOCK_LEN)
      return startsWith(r.type, "API:") ? RC_FS_API_INFO_SIZE : RC_FS_INFO_SIZE;
    uint8_t block[FS_INFO_BLOCK_LEN] = {};
    block[FS_INFO_DRIVE_OFFSET] = fsInfo->driveOrdinal;
    // The type is put into the update in one case: the server holds "UNKNOWN" and the local file
    // system is "NSS". Otherwise the action covers the info block without the type.
    uint32_t action = strcmp(r.type, "UNKNOWN") == 0 && strcmp(st.fsTypeName, "NSS") == 0
                          ? FS_UPD_INFO_TYPE
                          : FS_UPD_INFO;
    rc = fsUpd(sess, r.fsID, action, nullptr, st.fsTypeName, block, FS_INFO_BLOCK_LEN,
               st.fsCapacity, st.fsOccupancy, st.delimiter, unicode);
    if (rc != RC_OK) {
      TRACE(TR_FS, "fsCheckAdd: update failed (%d), rc = %d\n", FS_MSG_UPDATE_FAILED, rc);
      return rc;
    }
    fsInfo->fsID = r.fsID;
    fsInfo->delimiter = r.delimiter;
    // Either sign is enough: the code set the server reports, or the fact that the name was found
    // in its Unicode form.
    fsInfo->codePage = r.codeSetType == FS_CS_UCS2 || unicode ? FS_CODEPAGE_UNICODE : 0;
    // type and info come from the reply read earlier, so they show the record as it was before the
    // update above.
    copyText(fsInfo->type, r.type, sizeof fsInfo->type);
    memcpy(fsInfo->info, r.info, FS_INFO_BLOCK_LEN);
    fsInfo->backupStart = r.dates[0];
    fsInfo->backupComplete = r.dates[1];
    fsInfo->incrImageDate = r.dates[2];
    fsInfo->added = 0;
  }
  spec->fsID = fsInfo->fsID;
  spec->fsCsType = fsInfo->codePage == FS_CODEPAGE_UNICODE ? FS_CS_UCS2 : FS_CS_MB;
  // The copy comes from spec's own pool. If it cannot be made, fsServerCorr keeps its former value
  // and the call still succeeds.
  if (char* c = mpStrDup(spec->memPool, fsInfo->name)) spec->fsServerCorr = c;
  return RC_OK;
}

// Sends no date of its own: kind names the date to set, and the value is read back from the
// server, so outDate gets what is stored there. With a null outDate the work ends after the
// update.
int fsIncrDateUpdate(Sess_o* sess, uint32_t fsID, char* fsName, uint32_t kind, nfDate* outDate) {
  int rc = fsUpd(sess, fsID, kind, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  if (rc != RC_OK) {
    TRACE(TR_FS, "fsIncrDateUpdate: update failed (%d), rc = %d\n", FS_MSG_DATE_UPDATE_FAILED, rc);
    return rc;
  }
  if (outDate == nullptr) return RC_OK;
  switch (kind) {
    case FS_UPD_BACKUP_START:
    case FS_UPD_BACKUP_COMPLETE:
    case FS_UPD_DATE3: break;
    case FS_UPD_DATE_NONE: dateSetMinusInfinite(outDate); return RC_OK;
    default: return RC_FS_BAD_DATE_KIND;
  }
  // kind picks the date of the reply: start is index 0, completion 1, FS_UPD_DATE3 index 2.
  // FS_UPD_DATE_NONE has returned above without a query.
  Reply r{};
  uint8_t unicode;
  rc = queryFs(sess, fsName, &r, &unicode);
  // No such file space: the date is left as the caller had it.
  if (rc == kNoSuchFs) return RC_OK;
  if (rc != RC_OK) return rc;
  *outDate = r.dates[kind == FS_UPD_BACKUP_START ? 0 : kind == FS_UPD_BACKUP_COMPLETE ? 1 : 2];
  return RC_OK;
}

// The update goes by ID, so it does not matter which of the two names found the record; the
// delimiter and the name form are passed on from the reply that matched.
int fsTypeUpdate(Sess_o* sess, char* fsName, char* newType, char* macHfsFsName) {
  Reply r{};
  uint8_t unicode;
  int rc = queryFs(sess, fsName, &r, &unicode);
  if (rc == kNoSuchFs && macHfsFsName != nullptr && macHfsFsName[0] != '\0') {
    TRACE(TR_FS,
          "fsTypeUpdate(): Making queries with macHfsFsName (%s) but this is not a Mac system!\n",
          macHfsFsName);
    rc = queryFs(sess, macHfsFsName, &r, &unicode);
  }
  // The internal 2 is not handed out: the caller gets a code that says the server does not know
  // the file space.
  if (rc == kNoSuchFs) return RC_FS_UNKNOWN_TO_SERVER;
  if (rc != RC_OK) return rc;
  char empty[] = "";
  return fsUpd(sess, r.fsID, FS_UPD_TYPE, empty, newType, nullptr, 0, 0, 0, r.delimiter, unicode);
}

// ---- Unicode rename ----

namespace {

// Used for the trace line of fsGetFsRenameState. States that function does not produce give an
// empty text.
const char* stateText(fsRenameState_t s) {
  switch (s) {
    case FSRS_NO_RENAME: return "NO RENAMING";
    case FSRS_NO_RENAME_NOW: return "NO RENAMING AT THIS POINT";
    case FSRS_RENAME_ALL:
    case FSRS_RENAME_ALL_SRV: return "RENAME ALL";
    case FSRS_PROMPT: return "PROMPT";
    case FSRS_NO_DECISION: return "NON-INTERACTIVE SKIP PROMPT";
    default: return "";
  }
}

// The file space's name on the server.
std::string serverFsName(fileSpec_t* spec) {
  // For a server file space the name is built from server, delimiter and volume: "S1", "/" and
  // "VOL" give "S1/VOL". On a cluster node the cluster's name replaces the server's, so the result
  // does not depend on the node that runs.
  if (spec->tsaType != FM_TSA_SERVER_FS) return spec->fs ? spec->fs : "";
  std::string server =
      IsClusterNode() ? fsubGetClusterName() : (spec->serverName ? spec->serverName : "");
  return server + spec->srvDelimiterStr + (spec->fs ? spec->fs : "");
}

// An ID of 0 with a name makes this a search by name; elsewhere the same call gets an ID and a
// null name. The name is copied because ctFindItem takes a writable text.
_CorrSInfo* findByName(corrSTable_t* stable, const char* name) {
  if (stable == nullptr || name == nullptr) return nullptr;
  std::string n = name;
  return stable->ctFindItem(stable, 0, n.data());
}

bool inServerTable(corrSTable_t* stable, const char* name) {
  return findByName(stable, name) != nullptr;
}

}  // namespace

// Decides what may happen to old multibyte file spaces. The server's setting comes first; the
// client's option counts when the server leaves the choice to it. Sessions without Unicode, API
// sessions and unknown settings end with FSRS_NO_DECISION.
int fsGetFsRenameState(Sess_o* sess, fsRenameState_t* state) {
  if (sess == nullptr || state == nullptr) return RC_NO_MEMORY;
  *state = FSRS_NO_DECISION;
  const filespacSessionCalls* c = calls();
  // isUnicode answers 0 when no table is installed, so the uses of c after this line need no null
  // test.
  if (!isUnicode(sess)) return RC_OK;
  if (c->sessGetClientType && c->sessGetClientType(sess) == FS_CLIENT_TYPE_API) {
    TRACE(TR_UNICODE, "fsGetRenameState:  Api session does not support AUTOFSRENAME.\n");
    return RC_OK;
  }
  uint8_t server = sessByte(sess, FS_SESS_RENAME_SETTING);
  if (server == FS_SRV_RENAME_ALL) {
    *state = FSRS_RENAME_ALL_SRV;
  } else if (server == FS_SRV_NO_RENAME) {
    *state = FSRS_NO_RENAME_NOW;
  } else if (server == FS_SRV_CLIENT_DECIDES) {
    clientOptions* opts = c->sessGetOptions ? c->sessGetOptions(sess) : nullptr;
    if (opts == nullptr) return RC_NO_MEMORY;
    switch (opts->opt.AUTOFSRENAME) {
      case FS_AUTOREN_YES: *state = FSRS_RENAME_ALL; break;
      case FS_AUTOREN_PROMPT:
        // A prompt needs someone to answer it. In a run without a user the option is dropped and
        // the state stays undecided, so nothing is renamed unasked.
        if (sessByte(sess, FS_SESS_RUN_MODE) == FS_RUN_MODE_NO_USER) {
          TRACE(TR_UNICODE,
                "fsGetFsRenameState: Non-interactive - ignoring autofsrename option.\n");
          *state = FSRS_NO_DECISION;
        } else {
          *state = FSRS_PROMPT;
        }
        break;
      // FSRS_NO_RENAME is lasting: fsUpdFilespace records it on the server as "never prompt". The
      // FSRS_NO_RENAME_NOW set above for the server's refusal makes fsUpdFilespace change nothing.
      default: *state = FSRS_NO_RENAME; break;
    }
  }
  TRACE(TR_UNICODE, "fsGetFsRenameState: %s\n", stateText(*state));
  return RC_OK;
}

// Reports the ID of spec's file space and whether it still needs a rename. The outputs are reset
// before the work starts, so a name that is not in the table gives RC_OK with found 0, ID 0 and
// FSRS_UNKNOWN.
int fsGetFsRenameId(Sess_o* sess, fileSpec_t* spec, uint32_t* fsID, corrSTable_t* stable,
                    int* found, fsRenameState_t* state) {
  if (sess == nullptr || spec == nullptr || fsID == nullptr || found == nullptr || state == nullptr)
    return RC_NO_MEMORY;
  *fsID = 0;
  *found = 0;
  *state = FSRS_UNKNOWN;
  if (!isUnicode(sess)) return RC_OK;
  if (stable == nullptr) return RC_NO_MEMORY;
  // The table is loaded through the session first, as the lookup below sees nothing but the
  // table's entries.
  if (int rc = stable->ctGetTable(sess, stable); rc != RC_OK) return rc;
  std::string name = serverFsName(spec);
  _CorrSInfo* e = findByName(stable, name.c_str());
  if (e == nullptr) {
    *fsID = 0;
    return RC_OK;
  }
  *fsID = stable->ctGetfsID(stable, e);
  // renameState matters for a multibyte entry alone: 1 gives FSRS_MB_CHECK, another value
  // FSRS_MB_NO_RENAME. A code set that is neither kind leaves FSRS_UNKNOWN although found is 1.
  const uint8_t csType = stable->ctGetFsCsType(stable, e);
  const uint8_t renameState = stable->ctGetFsRenameState(stable, e);
  *found = 1;
  if (csType == FS_CS_UCS2) {
    *state = FSRS_UCS2;
    TRACE(TR_UNICODE, "fsGetFsRenameId: Filespace RState : UCS2, No Rename Needed\n");
  } else if (csType == FS_CS_MB) {
    *state = renameState == 1 ? FSRS_MB_CHECK : FSRS_MB_NO_RENAME;
    TRACE(TR_UNICODE, *state == FSRS_MB_CHECK
                          ? "fsGetFsRenameId: Filespace RState : MB, Check Before Rename\n"
                          : "fsGetFsRenameId: Filespace RState : MB, Set to NO RENAME by client\n");
  } else {
    TRACE(TR_UNICODE, "fsGetFsRenameId: Filespace RState : Unknown!\n");
  }
  return RC_OK;
}

// The two answers for all file spaces map to states that fsGetFsRenameState also produces, so a
// caller can treat them like the option's setting. The answers for this one have states of their
// own.
fsRenameState_t fsSwitchRcToFsrs(int rc) {
  switch (rc) {
    case FS_PROMPT_RENAME_THIS: return FSRS_RENAME_THIS;
    case FS_PROMPT_RENAME_ALL: return FSRS_RENAME_ALL;
    case FS_PROMPT_KEEP_THIS: return FSRS_NO_RENAME_THIS;
    case FS_PROMPT_KEEP_ALL: return FSRS_NO_RENAME;
    default: return FSRS_STOP;  // the user's abort, or an answer the prompt does not give
  }
}

int fsUpdFsRenameState(Sess_o* sess, uint32_t action, uint32_t fsID, char* name) {
  if (sess == nullptr) return RC_NO_MEMORY;
  // An ID of 0 is what fsGetFsRenameId leaves for a file space the server lacks: there is no
  // record to change, which counts as success.
  if (!isUnicode(sess) || fsID == 0) return RC_OK;
  int rc = fsUpd(sess, fsID, action, name, nullptr, nullptr, 0, 0, 0, 0, 1);
  if (rc == RC_OK)
    TRLOG(TR_UNICODE, "fsUpdFsRenameState:  Filespace updated successfully: fsID = %lu\n",
          static_cast<unsigned long>(fsID));
  else
    TRLOG(TR_UNICODE, "fsUpdFsRenameState:  Unable to update filespace: fsID = %lu, rc = %d\n",
          static_cast<unsigned long>(fsID), rc);
  return rc;
}

// Carries out the decision for one file space. A refusal is recorded on the server; a rename moves
// the old record to a free name, after which the original name can be registered again in Unicode
// form. The other states change nothing and give RC_OK.
int fsUpdFilespace(Sess_o* sess, fileSpec_t* spec, uint32_t fsID, corrSTable_t* stable,
                   fsRenameState_t state) {
  if (sess == nullptr || spec == nullptr || stable == nullptr) return RC_NO_MEMORY;
  std::string name = serverFsName(spec);
  const unsigned long id = fsID;
  switch (state) {
    case FSRS_NO_RENAME_THIS:
    case FSRS_NO_RENAME:
      TRLOG(TR_UNICODE, "fsUpdFilespace: Updating filespace '%s', fsID = %lu\n", name.c_str(), id);
      TRLOG(TR_UNICODE, "fsUpdFilespace: Updating fsRenameState to never prompt.\n");
      TRLOG(TR_UNICODE,
            "fsUpdFilespace: To convert this filespace to unicode: rename on server - or -\n");
      TRLOG(TR_UNICODE, "fsUpdFilespace:  force a server rename on client.\n");
      return fsUpdFsRenameState(sess, FS_UPD_NEVER_PROMPT, fsID, name.data());
    case FSRS_RENAME_THIS:
    case FSRS_RENAME_ALL:
    case FSRS_RENAME_ALL_SRV: {
      char newName[FS_NAME_MAX + 1];
      // The name is chosen against stable's entries, so the table has to be loaded before this
      // call for names in use to be noticed.
      if (int rc = fsPrepareNewFsName(newName, name.c_str(), stable); rc != RC_OK) return rc;
      TRLOG(TR_UNICODE, "fsUpdFilespace: Updating filespace %lu\n", id);
      TRLOG(TR_UNICODE, "fsUpdFilespace: Rename From '%s'.\n", name.c_str());
      TRLOG(TR_UNICODE, "fsUpdFilespace: Rename To   '%s'.\n", newName);
      TRLOG(TR_UNICODE, "fsUpdFilespace: '%s' will be added as a unicode enabled fs.\n",
            name.c_str());
      return fsUpdFsRenameState(sess, FS_UPD_RENAME_RECORD, fsID, newName);
    }
    default: return RC_OK;
  }
}

// Finds a free name for the old record: "/home/" becomes "/home_OLD/", and if that is taken
// "/home_OLD0/", then "/home_OLD1/". newName must have room for FS_NAME_MAX + 1 characters.
int fsPrepareNewFsName(char* newName, const char* oldName, corrSTable_t* stable) {
  if (newName == nullptr || oldName == nullptr || stable == nullptr) return RC_NO_MEMORY;
  static constexpr char kSuffix[] = "_OLD";
  constexpr size_t kSuffixLen = sizeof kSuffix - 1;
  std::string base = oldName;
  // Makes room for the four characters of the suffix. A name of FS_NAME_MAX - 3 characters would
  // grow to FS_NAME_MAX + 1; shortened by 4 first, it is back at FS_NAME_MAX - 3 with the suffix.
  if (base.size() >= FS_NAME_MAX - 3) base.resize(base.size() - 4);
  // A trailing delimiter stays last: name_OLD/.
  bool slash = !base.empty() && base.back() == '/';
  if (slash) base.pop_back();
  auto build = [&](const std::string& counter) {
    std::string b = base;
    // Suffix, counter and slash are taken off the limit first, so a counter that gains digits
    // shortens the base and not the part that makes the name unique.
    size_t room = FS_NAME_MAX - kSuffixLen - counter.size() - (slash ? 1 : 0);
    if (b.size() > room) b.resize(room);
    return b + kSuffix + counter + (slash ? "/" : "");
  };
  std::string candidate = build("");
  // Bounded: at most one name per table entry can be taken.
  for (unsigned n = 0; inServerTable(stable, candidate.c_str()) && n < 0xFFFFFFFFu; ++n)
    candidate = build(std::to_string(n));
  copyText(newName, candidate.c_str(), FS_NAME_MAX + 1);
  TRACE(TR_UNICODE, "fsPrepareNewFsName: new fs name = %s\n", newName);
  return RC_OK;
}

// ---- Preparing a file space ----

namespace {

// A catalogue message to the error log (and the global return code).
void logMessage(int msgNum, ...) {
  // The formatter takes its inserts as a va_list; the log copy is its work.
  va_list args;
  // The inserts are unchecked: their number, order and types must fit the message. The text the
  // formatter hands back is released below.
  va_start(args, msgNum);
  char* text = nullptr;
  nlLogvsprintf(text, msgNum, args);
  va_end(args);
  if (text != nullptr) dsFree(text);
}

// The drive as it is kept in the info block: 'C' gives 3, and anything but 'A' to 'Z' gives 0 for
// no drive. driveLetterOf is the way back.
uint8_t driveOrdinal(const fileSpec_t* spec) {
  char d = spec->driveLetter;
  return d >= 'A' && d <= 'Z' ? static_cast<uint8_t>(d - 'A' + 1) : 0;
}

// The local rules a file system must pass to be backed up.
int checkLocalItem(const _CorrCInfo* item, const fileSpec_t* spec) {
  // Chooses between two codes for the same refusal, with and without a drive letter. The tests run
  // in order and the first that fails decides the answer.
  const bool drive = spec->driveLetter != 0;
  // Outside a cluster a cluster disk is refused. On a cluster node the reverse holds, but only
  // while fsubClusterDisksOnly is in force; otherwise both kinds of disk pass.
  if (!IsClusterNode() && item->isClusterDisk)
    return drive ? RC_FS_CLUSTER_DISK_DRIVE : RC_FS_CLUSTER_DISK;
  if (IsClusterNode() && fsubClusterDisksOnly() && !item->isClusterDisk)
    return drive ? RC_FS_NOT_CLUSTER_DISK_DRIVE : RC_FS_NOT_CLUSTER_DISK;
  if (item->hasDriveLetter && !item->remote) return RC_FS_DRIVE_ONLY;
  if (item->removable && !item->isNamed) return RC_FS_REMOVABLE_NO_NAME;
  if (item->dupName) return RC_FS_DUPLICATE_NAME;
  return RC_OK;
}

// The server-side name of spec's file space; false when it has none.
bool preparedServerName(const fileSpec_t* spec, const _CorrCInfo* item, std::string* out) {
  auto str = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  // The first source that applies wins: the virtual name, the local name when this is no snapshot
  // root, the bare volume name when there is no target service, and last the volume name behind
  // the server's or cluster's name.
  if (spec->virtualFSName != nullptr && spec->virtualFSName[0] != '\0') {
    *out = spec->virtualFSName;
  } else if (spec->isSnapshotRoot == 0) {
    *out = str(item->fsName);
  } else if (spec->targetService == nullptr || spec->targetService[0] == '\0') {
    *out = str(spec->actualVolName);
  } else if (spec->tsaType == FM_TSA_NDS || spec->tsaType == FM_TSA_SERVER_INFO) {
    // The user has been told here, so fsPrepareFilespace can answer a plain -1 without a message.
    nlprintf(FS_MSG_NO_SERVER_NAME);
    return false;
  } else {
    std::string server = IsClusterNode() ? str(fsubGetClusterName()) : str(spec->serverName);
    *out = server + spec->srvDelimiterStr + str(spec->actualVolName);
  }
  return true;
}

// A low-level name holding more than one delimiter is split again: all but
// its last component moves to the path.
int resplitLowLevel(fileSpec_t* spec) {
  // Example with '/': hl "/a" and ll "/b/c" become hl "/a/b" and ll "/c". With one delimiter or
  // none there is nothing to move.
  if (spec->tsaType != FM_TSA_SERVER_FS || spec->ll == nullptr) return RC_OK;
  std::string ll = spec->ll;
  size_t count = 0;
  for (char ch : ll) count += ch == spec->dirDelimiter;
  if (count <= 1) return RC_OK;
  size_t last = ll.rfind(spec->dirDelimiter);
  // Both parts are built as copies before the first setter runs, since the setters replace the
  // texts of spec they are made from.
  std::string hl = std::string(spec->hl != nullptr ? spec->hl : "") + ll.substr(0, last);
  std::string rest = ll.substr(last);
  int rc = fmSetPathName(spec, hl.c_str());
  return rc != RC_OK ? rc : fmSetFileName(spec, rest.c_str());
}

}  // namespace

// Ties a local file system to its server file space: the local table gives the item, the local
// rules are applied, the name is built, and the server table gives or creates the ID. Without
// stable it cannot succeed: the answer is RC_INVALID_PARM for an item with no ID yet, else
// RC_NO_MOUNT_POINT.
int fsPrepareFilespace(Sess_o* sess, corrCTable_t* ctable, corrSTable_t* stable, fileSpec_t* spec,
                       char* outServerName, const char* label) {
  if (ctable == nullptr || spec == nullptr || outServerName == nullptr) return RC_INVALID_PARM;
  TRACE(TR_FS, "fsPrepareFilespace: '%s' (%s)\n", spec->fs ? spec->fs : "", label ? label : "");
  const filespacSessionCalls* c = calls();
  // Applies too when no call is installed to ask the session.
  if (!(c && c->sessTestFuncMap && c->sessTestFuncMap(sess, FS_FUNC_BACKUP_RENAME)))
    spec->longNameInfo = 5;
  _CorrCInfo* item = nullptr;
  int rc = ctable->ctCheckAddFileSpace(ctable, spec, &item);
  if (rc == RC_NO_MOUNT_POINT) return RC_FS_NO_INFO;
  if (rc != RC_OK) return rc;
  // The local rules and the length test below run before the server table is asked, so a refused
  // file system does not get registered.
  if ((rc = checkLocalItem(item, spec)) != RC_OK) return rc;
  std::string name;
  if (!preparedServerName(spec, item, &name)) return -1;
  if (name.size() > FS_NAME_MAX) return RC_FILE_NAME_TOO_LONG;

  uint32_t fsID = ctable->ctGetAssociatedFsID(ctable, item);
  uint8_t csType = ctable->ctGetAssociatedFsCsType(ctable, item);
  // The item remembers its ID and code set, so registration takes place once per item; later calls
  // with the same item skip this block.
  if (fsID == 0) {
    if (stable == nullptr) return RC_INVALID_PARM;
    rc = stable->ctCheckAddFileSpace(sess, stable, name.data(),
                                     static_cast<char>(driveOrdinal(spec)), &fsID, spec);
    if (rc != RC_OK) return rc;
    // Read from spec after the call, so the registration has to leave the code set there, as
    // fsCheckAdd does.
    csType = spec->fsCsType;
    ctable->ctSetAssociatedFsID(ctable, item, fsID);
    ctable->ctSetAssociatedFsCsType(ctable, item, csType);
  }
  spec->fsID = fsID;
  spec->corrEntry = item;
  spec->fsCsType = csType;

  _CorrSInfo* entry = stable != nullptr ? stable->ctFindItem(stable, fsID, nullptr) : nullptr;
  if (entry == nullptr) return RC_NO_MOUNT_POINT;
  // fsServerCorr takes the name as the server's table holds it, while outServerName gets the name
  // built locally above.
  if (char* copy = mpStrDup(spec->memPool, stable->ctGetFilespaceName(stable, entry)))
    spec->fsServerCorr = copy;
  // The server's entries carry no Macintosh names here: the item takes the
  // specification's.
  ctable->ctSetBIsMacHfsFS(ctable, item, spec->bIsMacHfsFS);
  if ((rc = resplitLowLevel(spec)) != RC_OK) return rc;
  copyText(outServerName, name.c_str(), FS_NAME_MAX + 1);
  return RC_OK;
}

// Finds the server entry for a restore and copies its code set, ID and name. The entry comes from
// item when given, else from spec's ID, else from its name; outName must hold FS_NAME_MAX + 1
// characters.
int fsPrepareFilespaceForRestore(Sess_o* sess, corrSTable_t* stable, const void* item,
                                 fileSpec_t* spec, char* outName) {
  (void)sess;
  if (spec == nullptr || outName == nullptr) return RC_INVALID_PARM;
  // With no table there is nothing to look up: success, with spec and outName left as they were.
  if (stable == nullptr) return RC_OK;
  // The cast is unchecked: item has to be an entry of stable.
  _CorrSInfo* e = static_cast<_CorrSInfo*>(const_cast<void*>(item));
  if (e == nullptr && spec->fsID != 0)
    e = stable->ctFindItem(stable, spec->fsID, nullptr);
  else if (e == nullptr)
    e = findByName(stable, spec->fs);
  if (e == nullptr) return kNoSuchFs;
  spec->fsCsType = stable->ctGetFsCsType(stable, e);
  spec->fsID = stable->ctGetfsID(stable, e);
  copyText(outName, stable->ctGetFilespaceName(stable, e), FS_NAME_MAX + 1);
  return RC_OK;
}

namespace {

// Replaces *path by the file space of the backup operand it names; the
// parser's code (logged) when it names none.
int snapshotRootFileSpace(std::string* path) {
  int rc = RC_OK;
  // The parser takes a writable text, so it works on a copy and *path keeps the value for the
  // message.
  std::string operand = *path;
  fileSpec_t* parsed = parseBackOperand(operand.data(), &rc, 1);
  if (parsed == nullptr) {
    // The parser can return null without setting a code; without this line the failure would go
    // back to the caller as success.
    if (rc == RC_OK) rc = RC_NO_MEMORY;
    char text[FS_NAME_MAX + 64];
    snprintf(text, sizeof text, "Invalid Snapshotroot value, failed to parse '%s'\n",
             path->c_str());
    logMessage(FS_MSG_BAD_SNAPSHOT_ROOT, "fsCheckAvailability", text, rc);
    return rc;
  }
  *path = parsed->fs != nullptr ? parsed->fs : "";
  // Released only now, because the line above still copies the name out of it.
  fmDeleteFileSpec(parsed);
  return RC_OK;
}

}  // namespace

// Passes when the local table lists the file space and fioStatFS can then read it. A failure is
// logged with a message that fits the cause, and its code goes back to the caller.
int fsCheckAvailability(fileSpec_t* spec, corrCTable_t* ctable, unsigned short typeMask,
                        int followLinks) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Frees only a table made here, on each way out. A table passed in stays the caller's, and
  // typeMask has no effect on it.
  struct TableOwner {
    corrCTable_t* t = nullptr;
    ~TableOwner() { delete_CorrCTable(t); }
  } temp;
  if (ctable == nullptr) {
    temp.t = new_CorrCTable();
    if (temp.t == nullptr) return RC_NO_MEMORY;
    int rc = temp.t->ctGetTable(temp.t, typeMask, nullptr, nullptr, nullptr);
    if (rc != RC_OK) return rc;
    ctable = temp.t;
  }
  // The work is done on a duplicate, so following a link replaces the file space there and not in
  // the caller's spec.
  struct SpecOwner {
    fileSpec_t* s;
    ~SpecOwner() { fmDeleteFileSpec(s); }
  } dup{fmFileSpecDup(spec)};
  if (dup.s == nullptr) return RC_NO_MEMORY;
  char target[PS_MNT_TEXT_LEN + 1] = {};
  if (followLinks && psIsFSSymLink(dup.s->fs, target) == 1) fmSetFileSpace(dup.s, target);

  std::string searched = dup.s->fs != nullptr ? dup.s->fs : "";
  if (dup.s->useVolAlias && dup.s->isSnapshotRoot) {
    // A snapshot root names a directory: its file space is the one to find.
    if (int rc = snapshotRootFileSpace(&searched); rc != RC_OK) return rc;
  } else if (dup.s->useVolAlias && !dup.s->fsIsVMP && dup.s->actualVolName != nullptr) {
    searched = dup.s->actualVolName;
  }
  // Points into searched, which must not change from here on, as the messages below still use it.
  const char* name = searched.c_str();
  if (ctable->ctFindItem(ctable, nullptr, name, nullptr) == nullptr) {
    logMessage(FS_MSG_NOT_AVAILABLE, name);
    return RC_NO_MOUNT_POINT;
  }
  fioStatFSInfo info{};
  int rc = fioStatFS(dup.s, &info);
  if (rc == RC_OK) return RC_OK;
  switch (rc) {
    case RC_FS_GONE: logMessage(FS_MSG_NOT_MOUNTED); break;
    case RC_READ_ONLY_FS: logMessage(FS_MSG_NO_ACCESS); break;
    case RC_FS_NOT_AVAILABLE: logMessage(FS_MSG_PATH_NOT_FOUND); break;
    case RC_REMOTE_OBJECT:
      logMessage(FS_MSG_NAME_GONE, dup.s->fs ? dup.s->fs : "", dup.s->hl ? dup.s->hl : "",
                 dup.s->ll ? dup.s->ll : "");
      break;
    default: logMessage(FS_MSG_NOT_AVAILABLE, name); break;
  }
  return rc;
}

// ---- Renames and updates of a file space's record ----

namespace {

// Changes the name alone. delimiter and unicode have to come from the record being renamed, as
// they are sent along with its ID.
int renameFs(Sess_o* sess, uint32_t fsID, const char* newName, char delimiter, uint8_t unicode) {
  std::string n = newName;
  return fsUpd(sess, fsID, FS_UPD_RENAME, n.data(), nullptr, nullptr, 0, 0, 0, delimiter, unicode);
}

// Undoes driveOrdinal for the messages: 3 gives 'C', and 0 gives a blank.
char driveLetterOf(uint8_t ordinal) { return ordinal ? static_cast<char>('A' + ordinal - 1) : ' '; }

// Only capitals count against a name; digits and slashes pass. The cast is needed because isupper
// is undefined for negative char values.
bool isLowerCase(const char* s) {
  for (; *s; ++s)
    if (isupper(static_cast<unsigned char>(*s))) return false;
  return true;
}

// Later backup first: completion, then start.
bool backedUpLater(corrSTable_t* t, _CorrSInfo* a, _CorrSInfo* b) {
  // The start dates decide when the completions are equal. If both pairs are equal the answer is
  // false, so the scan in fsNameMigrateVMP keeps the entry it met first.
  nfDate ac = t->ctGetBackCompleteDate(t, a), bc = t->ctGetBackCompleteDate(t, b);
  if (int c = dateCmp(&ac, &bc); c != 0) return c > 0;
  nfDate as = t->ctGetBackStartDate(t, a), bs = t->ctGetBackStartDate(t, b);
  return dateCmp(&as, &bs) > 0;
}

struct TableOwner {
  corrSTable_t* t;
  ~TableOwner() { delete_CorrSTable(t); }
};

// The first "<name>_save_NN" the table does not hold; empty when all are taken.
std::string freeSaveName(corrSTable_t* t, const char* name) {
  // For "/vm1" the names tried are "/vm1_save_00", "/vm1_save_01" and so on, up to FS_SAVE_NAMES
  // of them.
  for (int n = 0; n < FS_SAVE_NAMES; ++n) {
    char cand[FS_NAME_MAX + 1];
    snprintf(cand, sizeof cand, "%s_save_%02d", name, n);
    if (!inServerTable(t, cand)) return cand;
  }
  return "";
}

}  // namespace

// The label is empty on this platform, so fsNameMigrate stops at its label test with RC_OK and
// sends nothing to the server.
int fsGetLabel(const char*, char* out) {
  if (out != nullptr) out[0] = '\0';
  return RC_OK;
}

int fsDriveUpdate(Sess_o*, char*, char) { return RC_UNEXPECTED; }

// Moves a record kept under the volume label to the mount name. A different drive or a taken mount
// name is logged but returns RC_OK, so registration goes on; server errors and a failed rename are
// returned.
int fsNameMigrate(Sess_o* sess, fileSpec_t* spec, fioStatFSInfo* info) {
  if (spec == nullptr || info == nullptr) return RC_INVALID_PARM;
  if (!info->isNamed || info->isRemote) return RC_OK;
  char label[FS_NAME_MAX + 1];
  fsGetLabel(info->fsName, label);
  if (label[0] == '\0') return RC_OK;
  const char* mount = spec->fs != nullptr ? spec->fs : "";
  Reply labelled{};
  uint8_t unicode = 0;
  int rc = queryFs(sess, label, &labelled, &unicode);
  if (rc == kNoSuchFs) return RC_OK;
  if (rc != RC_OK) {
    if (rc == RC_SESSION_FAILURE)
      TRACE(TR_FS, "fsMigrateName(): received more than one response\n");
    return rc;
  }
  // A block of another length is not interpreted; its drive counts as 0, that is, none.
  const uint8_t serverOrd =
      labelled.infoLength == FS_INFO_BLOCK_LEN ? labelled.info[FS_INFO_DRIVE_OFFSET] : 0;
  const uint8_t localOrd = driveOrdinal(spec);
  // The same label with another drive points to another volume, whose record must not be taken
  // over. Server drive 3 and local drive 4 are logged as 'C' and 'D'.
  if (serverOrd != localOrd) {
    logMessage(FS_MSG_DRIVE_DIFFERS, label, mount, driveLetterOf(serverOrd),
               driveLetterOf(localOrd));
    return RC_OK;
  }
  // The mount name has to be free before the rename. The form found here is ignored because the
  // rename concerns the labelled record and its form.
  Reply existing{};
  uint8_t ignored = 0;
  std::string m = mount;
  rc = queryFs(sess, m.data(), &existing, &ignored);
  if (rc == RC_OK) {
    logMessage(FS_MSG_NAME_TAKEN, label, mount);
    return RC_OK;
  }
  if (rc != kNoSuchFs) return rc;
  rc = renameFs(sess, labelled.fsID, mount, labelled.delimiter, unicode);
  if (rc == RC_OK)
    logMessage(FS_MSG_RENAMED, label, mount);
  else
    logMessage(FS_MSG_RENAME_FAILED, label, mount, rc);
  return rc;
}

// Like fsCheckAdd, but with file-system values from the caller. A record that exists is read and
// not updated, and no dates are reported; the ID goes to info and not to spec.
int virtualFSCheckAdd(Sess_o* sess, fsRegInfo_t* info, fileSpec_t* spec, fioStatFSInfo* statInfo) {
  if (info == nullptr || spec == nullptr || statInfo == nullptr) return RC_INVALID_PARM;
  if (spec->fsIsUncName) {
    if (int rc = fsNameMigrate(sess, spec, statInfo); rc != RC_OK) return rc;
  }
  Reply r{};
  uint8_t unicode = 0;
  int rc = queryFs(sess, info->name, &r, &unicode);
  info->added = 0;
  if (rc == kNoSuchFs) {
    uint8_t block[FS_INFO_BLOCK_LEN] = {};
    block[FS_INFO_DRIVE_OFFSET] = info->driveOrdinal;
    // From here unicode is the form to create, used for the add and for the query after it, and no
    // longer the result of the lookup.
    unicode = isUnicode(sess) ? 1 : 0;
    if (unicode)
      TRACE(TR_UNICODE, "virtualFSCheckAdd: Adding new unicode enabled fs name = %s\n", info->name);
    const filespacSessionCalls* c = calls();
    rc = c && c->cuFSAdd
             ? c->cuFSAdd(sess, info->name, statInfo->fsTypeName, block, FS_INFO_BLOCK_LEN,
                          statInfo->delimiter, unicode ? FS_CODEPAGE_UNICODE : 0,
                          statInfo->fsCapacity, statInfo->fsOccupancy)
             : RC_SESSION_FAILURE;
    if (rc != RC_OK && rc != RC_FS_EXISTS) {
      TRACE(TR_FS, "virtualFSCheckAdd: add failed (%d), rc = %d\n", FS_MSG_ADD_FAILED, rc);
      return rc;
    }
    rc = queryOnce(sess, info->name, unicode, &r);
    if (rc != RC_OK) {
      TRACE(TR_FS, "virtualFSCheckAdd: query after add failed (%d), rc = %d\n",
            FS_MSG_REQUERY_FAILED, rc);
      return rc;
    }
    info->added = 1;
  } else if (rc != RC_OK) {
    return rc;
  }
  info->fsID = r.fsID;
  info->delimiter = r.delimiter;
  copyText(info->type, r.type, sizeof info->type);
  return RC_OK;
}

int fsNameUpdate(Sess_o* sess, uint32_t fsID, char* newName) {
  if (newName == nullptr) return RC_INVALID_PARM;
  Reply r{};
  uint8_t unicode = 0;
  int rc = queryFs(sess, newName, &r, &unicode);
  if (rc != RC_OK) return rc;
  if (r.fsID != fsID) return RC_NO_MOUNT_POINT;
  return renameFs(sess, fsID, newName, r.delimiter, unicode);
}

// The lookup supplies the ID and the name form. The delimiter sent is the caller's new one, not
// the one in the reply.
int fsDirDelimiterUpdate(Sess_o* sess, char* fsName, char delimiter) {
  if (fsName == nullptr) return RC_INVALID_PARM;
  Reply r{};
  uint8_t unicode = 0;
  int rc = queryFs(sess, fsName, &r, &unicode);
  if (rc == kNoSuchFs) return RC_FS_UNKNOWN_TO_SERVER;
  if (rc != RC_OK) return rc;
  return fsUpd(sess, r.fsID, FS_UPD_DELIMITER, nullptr, nullptr, nullptr, 0, 0, 0, delimiter,
               unicode);
}

// Gives the lower-case name to the most recently backed up record among those that differ only in
// case. Example: "/VM1" is newer than "/vm1", so "/vm1" becomes "/vm1_save_00" and "/VM1" becomes
// "/vm1".
int fsNameMigrateVMP(Sess_o* sess, fileSpec_t* spec, fioStatFSInfo*) {
  if (spec == nullptr || spec->fs == nullptr) return RC_INVALID_PARM;
  const char* name = spec->fs;
  if (!isLowerCase(name)) {
    TRACE(TR_FS, "Exiting fsNameMigrateVMP(): filespace name '%s' is not lower case.\n", name);
    return RC_OK;
  }
  TableOwner table{new_CorrSTable(nodeName(sess), nullptr, 0, 0, nullptr, 0)};
  corrSTable_t* t = table.t;
  if (t == nullptr) return RC_NO_MEMORY;
  if (int rc = t->ctGetTable(sess, t); rc != RC_OK) return rc;
  _CorrSInfo* lower = nullptr;
  _CorrSInfo* newest = nullptr;
  // One pass collects two entries: the one spelled exactly like name, and the latest backup among
  // the matches that ignore case. They can be the same entry.
  for (_CorrSInfo* e = t->ctGetNextItem(t, nullptr); e != nullptr; e = t->ctGetNextItem(t, e)) {
    const char* n = t->ctGetFilespaceName(t, e);
    if (StriCmp(n, name) != 0) continue;
    if (strcmp(n, name) == 0) lower = e;
    if (newest == nullptr || backedUpLater(t, e, newest)) newest = e;
  }
  if (newest == nullptr || newest == lower) return RC_OK;
  auto rename = [&](_CorrSInfo* e, const std::string& to) {
    const std::string from = t->ctGetFilespaceName(t, e);
    // The delimiter and the form are the entry's own, since spellings of one name may be stored in
    // different forms.
    int rc = renameFs(sess, t->ctGetfsID(t, e), to.c_str(), e->delimiter,
                      t->ctGetFsCsType(t, e) == FS_CS_UCS2 ? 1 : 0);
    if (rc != RC_OK) logMessage(FS_MSG_RENAME_FAILED, from.c_str(), to.c_str(), rc);
    return rc;
  };
  // The old holder of the name has to move first, or the second rename would meet a name in use.
  // If this step fails, the newest record is left untouched.
  if (lower != nullptr) {
    const std::string save = freeSaveName(t, name);
    if (save.empty()) {
      logMessage(FS_MSG_RENAME_FAILED, name, name, RC_FS_EXISTS);
      return RC_FS_EXISTS;
    }
    if (int rc = rename(lower, save); rc != RC_OK) return rc;
  }
  return rename(newest, name);
}
