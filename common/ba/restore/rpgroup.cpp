/*
 * Turns a group on the server into entries of the restore object's list. A query finds or is given
 * the leader, another lists what hangs under it, and each group found gets a query of its own
 * whose answers the classic list reader takes off the same session. Queries and their answers
 * alternate on that one session, so leaders and subgroups are first collected in heap lists and
 * followed up only when their query has ended. The request's source specification is never
 * renamed: listing works on a copy of it.
 */
#include "common/ba/restore/rpgroup.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr int kNotLeader = 2;      // the named object leads no group
// The same number as kNotLeader, so a 2 can be told apart only by where it came from.
// rpBuildGroupList therefore swallows this one when a member listing returns it, and a 2 does not
// reach its caller from there.
constexpr int kNothingFound = 2;   // a query's abort reason when nothing matched
constexpr uint8_t kLocalCopySnapshot = 1;
// The length of groupId in vssComponent_t; the two must change together, since a mode below this
// value is used as an index into it.
constexpr uint8_t kLocalCopyModes = 3;

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

// The copy comes from rvqMalloc because rpFreeGroupMember gives the names back with rvqFree. Null
// means a null input or no memory, so a caller with a real string may take null as out of memory.
char* dupText(const char* s) {
  if (s == nullptr) return nullptr;
  const size_t n = strlen(s) + 1;
  char* p = static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
  if (p != nullptr) memcpy(p, s, n);
  return p;
}

using SpecPtr = std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)>;
// An empty pointer stands for a null source as well as for a failed copy; callers that must tell
// the two apart test the source first.
SpecPtr copySpec(fileSpec_t* s) {
  return SpecPtr(s != nullptr ? fmFileSpecDup(s) : nullptr, fmDeleteFileSpec);
}

using ListPtr = std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)>;

uint32_t tocToken(RestoreSpec_t* spec) {
  corrSTable_t* t = spec->fsTableP;
  return t != nullptr && t->ctGetTocSetToken != nullptr ? t->ctGetTocSetToken(t) : 0;
}

// Both bounds belong to the range: an equal date compares 0 and is kept. memcmp gives the order of
// time as long as nfDate holds its fields from the most to the least significant byte.
bool outsideDates(const RestoreSpec_t* spec, const nfDate& ins) {
  if (spec->bFromDate && memcmp(&ins, &spec->fromDate, sizeof ins) < 0) return true;
  if (spec->bToDate && memcmp(&ins, &spec->toDate, sizeof ins) > 0) return true;
  return false;
}

// Room for one answer's names.
struct Answer {
  uint32_t fsID = 0;
  // The two name buffers are zeroed once, here; nextAnswer clears the attribute blocks before each
  // answer but not these, so read the names only after it returned 0.
  std::unique_ptr<char[]> hl{new char[CU_QRY_HL_SIZE]()};
  std::unique_ptr<char[]> ll{new char[CU_QRY_LL_SIZE]()};
  Attrib attr{};
  Attrib base{};
  ServerAttrib srv{};
  int caseSensitive = 0;
  uint8_t leader = 0;
};

// The next answer of a backup or group query: 0, 121 at the end, or a code.
int nextAnswer(Sess_o* sess, Answer& a) {
  // Cleared before each call, so that a field the reply leaves out does not keep the value of the
  // answer before.
  memset(&a.attr, 0, sizeof a.attr);
  memset(&a.base, 0, sizeof a.base);
  memset(&a.srv, 0, sizeof a.srv);
  a.leader = 0;
  const int rc = cuGetBackQryResp(sess, &a.fsID, a.hl.get(), a.ll.get(), &a.attr, &a.base, &a.srv,
                                  0, &a.caseSensitive, &a.leader, 0, 0, nullptr, 0, nullptr);
  // None of the callers reads the group entries, and the next memset would lose the pointer, so
  // the block is freed at once.
  if (a.srv.groupEntries != nullptr) {
    rvqFree(a.srv.groupEntries, trSrcFile, __LINE__);
    a.srv.groupEntries = nullptr;
  }
  return rc;
}

// Sends one group query in a transaction of its own.
int sendGroupQuery(Sess_o* sess, RestoreSpec_t* spec, uint32_t fsID, uint64_t groupId,
                   uint8_t objType, fileSpec_t* path, uint32_t token) {
  // A 0 means only that the query went out; its answers still wait on the session and must be
  // read, by nextAnswer or by listMembers, before another query is sent.
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  return cuBackQryGroups(sess, spec->nodeName, spec->ownerName, fsID, RP_GROUP_TYPE_PEER, groupId,
                         objType, path, RP_GROUP_STATE_ANY, token);
}

// The leader the request names: 0 with its id in *leader, kNotLeader, or a code.
int queryLeader(RestorePrivObject_t* ro, RestoreSpec_t* spec, uint64_t* leader) {
  Sess_o* sess = ro->sessP;
  nfDate pit;
  if (spec->bPitDate)
    pit = spec->pitDate;
  else
    dateSetMinusInfinite(&pit);
  // The first word is the high half: objId {1, 5} gives 4294967296 + 5 = 4294967301.
  const uint64_t versId = static_cast<uint64_t>(spec->objId[0]) << 32 | spec->objId[1];
  int rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuBackQryEnh(sess, spec->nodeName, spec->srcFileSpec, RP_GROUP_OBJ_LEADERS, 0, 0,
                      spec->ownerName != nullptr ? spec->ownerName : "", ro->activeState, 1, &pit,
                      versId, 0);
  if (rc != 0) {
    printf("rpBuildGroupList: cuBackQryEnh failed with %d\n", rc);
    return rc;
  }
  Answer a;
  bool taken = false;
  uint8_t takenLeader = 0;
  nfDate latest{};
  while ((rc = nextAnswer(sess, a)) == 0) {
    if (outsideDates(spec, a.srv.insDate)) continue;
    // In the active state the latest insert date wins, and the first answer wins a tie. In other
    // states the last answer within the dates wins, whatever its date. With answers of days 3, 5
    // and 4, the active state takes day 5 and another state day 4.
    if (ro->activeState == RM_STATE_ACTIVE && taken &&
        memcmp(&a.srv.insDate, &latest, sizeof latest) <= 0)
      continue;
    taken = true;
    latest = a.srv.insDate;
    // The flag is kept with the answer that was taken and judged only after the loop; a leader
    // seen earlier does not count once another answer has replaced it.
    takenLeader = a.leader;
    *leader = a.srv.objId;
  }
  if (rc != RC_FINISHED) return rc;
  // No answer within the dates and a taken object that leads nothing both give kNotLeader. *leader
  // may have been written even then, so it counts only with 0.
  return taken && takenLeader == 1 ? 0 : kNotLeader;
}

// The file space a local name lies on; the rest goes to *path.
std::string localFileSpace(const char* name, std::string* path) {
  // The parser gets a writable copy, so the caller's text stays as it was.
  std::string copy = name;
  std::unique_ptr<char[]> fs(new char[FS_NAME_MAX + 1]());
  std::unique_ptr<char[]> rest(new char[strlen(name) + 2]());
  psParseLocalFS(copy.data(), fs.get(), rest.get(), nullptr, 0, nullptr);
  if (path != nullptr) *path = rest.get();
  return fs.get();
}

// Lists the members of one group under the working copy's file space.
int listMembers(RestorePrivObject_t* ro, RestoreSpec_t* spec, fileSpec_t* work) {
  // Takes the answers of the query sent just before on the same session, so a successful group
  // query must directly precede each call.
  return GetFiles2RestoreRetrieve(ro, spec, work, spec->destFileSpec, nullptr, spec->func, nullptr,
                                  nullptr);
}

}  // namespace

// The strings came from rvqMalloc and the two attribute blocks from new, and each goes back the
// way it came. Null fields are passed over, so a record that was only partly filled can be freed
// here too.
void rpFreeGroupMember(void* p) {
  auto* m = static_cast<groupMember_t*>(p);
  if (m == nullptr) return;
  if (m->name != nullptr) rvqFree(m->name, trSrcFile, __LINE__);
  if (m->secondName != nullptr) rvqFree(m->secondName, trSrcFile, __LINE__);
  if (m->path != nullptr) rvqFree(m->path, trSrcFile, __LINE__);
  if (m->srvAttr != nullptr) {
    if (m->srvAttr->groupEntries != nullptr) rvqFree(m->srvAttr->groupEntries, trSrcFile, __LINE__);
    delete m->srvAttr;
  }
  delete m->attr;
  delete m;
}

void rpFreeVssComponent(void* p) {
  auto* c = static_cast<vssComponent_t*>(p);
  if (c == nullptr) return;
  if (c->compName != nullptr) rvqFree(c->compName, trSrcFile, __LINE__);
  if (c->fileList != nullptr) delete_LinkedList(c->fileList);
  delete c;
}

// *members is set before anything else can fail, and it keeps the records read so far when a later
// step fails. It lists all objects of the group, leading or not; the caller sorts them by
// isGroupLeader.
int baQueryGroupLeaders(Sess_o* sess, const char* node, const char* owner, uint32_t fsID,
                        uint64_t leaderId, uint8_t csType, int caseSensitive, uint8_t groupType,
                        LinkedList_t** members) {
  *members = new_LinkedList(rpFreeGroupMember, 0);
  if (*members == nullptr) return RC_NO_MEMORY;
  // The names asked for are the whole group; only their form goes with them.
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> any(fmNewFileSpec("", "", ""),
                                                         fmDeleteFileSpec);
  if (!any) return RC_NO_MEMORY;
  any->fsCsType = csType;
  (void)caseSensitive;
  int rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuBackQryGroups(sess, node, owner, fsID, groupType, leaderId, RP_GROUP_OBJ_ANY, any.get(),
                         RP_GROUP_STATE_ANY, 0);
  if (rc != 0) return rc;
  Answer a;
  while ((rc = nextAnswer(sess, a)) == 0) {
    auto* m = new (std::nothrow) groupMember_t{};
    if (m == nullptr) return RC_NO_MEMORY;
    // A path of /a and a file name of /b become the one name /a/b.
    const std::string name = std::string(a.hl.get()) + a.ll.get();
    m->name = dupText(name.c_str());
    m->fsID = a.fsID;
    m->objId = a.srv.objId;
    m->isGroupLeader = a.leader;
    // The list owns the record only once the insert succeeded; until then it must be freed here.
    if (m->name == nullptr || (*members)->llInsertAtBottom(*members, m) == nullptr) {
      rpFreeGroupMember(m);
      return RC_NO_MEMORY;
    }
  }
  // Only the end marker becomes 0; other codes, kNothingFound among them, go to the caller
  // unchanged.
  return rc == RC_FINISHED ? 0 : rc;
}

int rpBuildGroupList(void* rObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = obj(rObj);
  Sess_o* sess = ro->sessP;
  fileSpec_t* src = spec->srcFileSpec;
  if (src == nullptr) return RC_INVALID_PARM;
  SpecPtr work = copySpec(src);
  if (!work) return RC_NO_MEMORY;

  uint64_t leader = 0;
  int rc = 0;
  // A picked request that carries a leader id needs no leader query; an id of 0 counts as not
  // given.
  if (spec->bPick == 1 && spec->groupLeaderId != 0)
    leader = spec->groupLeaderId;
  else if ((rc = queryLeader(ro, spec, &leader)) != 0)
    return rc;
  TRACE(TR_RESTORE, "rpBuildGroupList: leader %llu\n", static_cast<unsigned long long>(leader));

  LinkedList_t* raw = nullptr;
  rc = baQueryGroupLeaders(sess, spec->nodeName, spec->ownerName, src->fsID, leader, src->fsCsType,
                           fmGetbIsCaseSensitive(src), RP_GROUP_TYPE_LEADERS, &raw);
  // Ownership is taken before rc is looked at, because the query hands back its list on failure
  // too.
  ListPtr members(raw, delete_LinkedList);
  if (rc != 0) return rc;

  const bool filtered = spec->groupPathFilter != nullptr && spec->groupPathFilter[0] != '\0';
  std::string filterFs, filterPath;
  if (filtered) filterFs = localFileSpace(spec->groupPathFilter, &filterPath);
  for (llNode_t* n = members->head; n != nullptr; n = n->next) {
    auto* m = static_cast<groupMember_t*>(n->data);
    if (m->isGroupLeader != 1) continue;  // an object of the leader's own group
    if (filtered && strncasecmp(m->name, filterFs.c_str(), filterFs.size()) != 0) continue;
    // Without a filter this stays empty and the query gets a null path; with one, a new copy of
    // the source carries the filter's file space and path.
    SpecPtr pathSpec(nullptr, fmDeleteFileSpec);
    if (filtered) {
      pathSpec = copySpec(src);
      if (!pathSpec || fmSetFileSpace(pathSpec.get(), filterFs.c_str()) != 0 ||
          fmSetPathName(pathSpec.get(), filterPath.c_str()) != 0)
        return RC_NO_MEMORY;
    }
    rc = cuBeginTxn(sess);
    if (rc != 0) return rc;
    rc = cuBackQryGroups(sess, spec->nodeName, spec->ownerName, src->fsID, RP_GROUP_TYPE_PEER,
                         m->objId, RP_GROUP_OBJ_ANY, pathSpec.get(), RP_GROUP_STATE_ANY, 0);
    if (rc != 0) {
      printf("rpBuildGroupList: QryGroups for FsID %d failed with %d\n",
             static_cast<int>(src->fsID), rc);
      return rc;
    }
    // The group's name becomes the file space its members are listed under. Only the working copy
    // is renamed, anew for each group.
    if (fmSetFileSpace(work.get(), m->name) != 0) return RC_NO_MEMORY;
    rc = listMembers(ro, spec, work.get());
    // A group whose members are all gone is no failure of the list.
    if (rc != 0 && rc != kNothingFound) return rc;
  }
  return 0;
}

int rpBuildVssFileList(void* rObj, RestoreSpec_t* spec, LinkedList_t* components) {
  RestorePrivObject_t* ro = obj(rObj);
  Sess_o* sess = ro->sessP;
  if (components == nullptr || components->head == nullptr) {
    TRACE(TR_RESTORE, "%s(): No groups to restore.\n", "rpBuildVssFileList");
    return kNothingFound;
  }
  // Tested after the empty list, so a request without components answers 2 even in this mode.
  if (spec->localCopyMode == kLocalCopySnapshot) return 0;
  if (spec->srcFileSpec == nullptr) return RC_INVALID_PARM;
  // A mode outside the array falls back to slot 0: 2 stays 2, 5 becomes 0.
  const uint8_t mode = spec->localCopyMode < kLocalCopyModes ? spec->localCopyMode : 0;
  SpecPtr work = copySpec(spec->srcFileSpec);
  if (!work) return RC_NO_MEMORY;
  const uint32_t token = tocToken(spec);
  const uint32_t fsID = spec->srcFileSpec->fsID;
  const int32_t savedFlags = spec->sysObjFlags;
  // The request's flags come back on every way out.
  struct FlagsBack {
    RestoreSpec_t* spec;
    int32_t flags;
    // Each level of the recursion puts back the flags it found, so a component's flags are in
    // force again when the listing of its subgroups returns.
    ~FlagsBack() { spec->sysObjFlags = flags; }
  } back{spec, savedFlags};

  for (llNode_t* n = components->head; n != nullptr; n = n->next) {
    auto* c = static_cast<vssComponent_t*>(n->data);
    const uint64_t group = c->groupId[mode];
    spec->curFileListP = nullptr;
    spec->sysObjFlags = c->flags;
    // One list serves either flag or both: 0x28 makes one list, 0x10 none.
    if (c->flags & (RP_VSS_FLAG_FILELIST_A | RP_VSS_FLAG_FILELIST_B)) {
      if (c->fileList == nullptr) c->fileList = new_LinkedList(StandardFreeDestructor, 0);
      if (c->fileList == nullptr) return RC_NO_MEMORY;
      // The component keeps ownership. Unlike the flags, this pointer is not put back at the end,
      // so the component list must outlive the request's use of it.
      spec->curFileListP = c->fileList;
    }
    int rc = sendGroupQuery(sess, spec, fsID, group, RP_GROUP_OBJ_ANY, nullptr, token);
    if (rc == 0) rc = listMembers(ro, spec, work.get());
    // An empty group is not the end for this component: its subgroups are still asked for below,
    // and only the message depends on bReportEmpty.
    if (rc == kNothingFound) {
      if (c->bReportEmpty == 1) nlprintf(MSG_RP_VSS_NO_MEMBERS, c->compName ? c->compName : "");
    } else if (rc != 0) {
      return rc;
    }
    if (c->bNoSubGroups == 1) continue;

    rc = sendGroupQuery(sess, spec, fsID, group, RP_GROUP_OBJ_LEADERS, nullptr, token);
    if (rc != 0) return rc;
    ListPtr subs(new_LinkedList(rpFreeVssComponent, 0), delete_LinkedList);
    if (!subs) return RC_NO_MEMORY;
    Answer a;
    while ((rc = nextAnswer(sess, a)) == 0) {
      // The metadata group is left out here; rpBuildVssXmlFileList looks for it by the same name.
      if (strcmp(a.hl.get(), RP_VSS_METADATA_GROUP) == 0 || a.leader != 1) continue;
      auto* sub = new (std::nothrow) vssComponent_t{};
      if (sub == nullptr) return RC_NO_MEMORY;
      // Only the slot of the current mode is filled. The nested call works out the same mode from
      // the same request and so reads this slot; the record's zeroed flags and bNoSubGroups let it
      // go on descending.
      sub->groupId[mode] = a.srv.objId;
      if (subs->llInsertAtBottom(subs.get(), sub) == nullptr) {
        rpFreeVssComponent(sub);
        return RC_NO_MEMORY;
      }
    }
    if (rc != RC_FINISHED && rc != kNothingFound) return rc;
    if (subs->head != nullptr) {
      // Runs only after the loop has read the leaders to their end, since the nested call sends
      // queries on the same session. The depth follows the nesting of the groups on the server.
      rc = rpBuildVssFileList(ro, spec, subs.get());
      if (rc != 0 && rc != kNothingFound) return rc;
    }
  }
  return 0;
}

int rpBuildVssXmlFileList(void* rObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = obj(rObj);
  Sess_o* sess = ro->sessP;
  if (spec->srcFileSpec == nullptr) return RC_INVALID_PARM;
  SpecPtr work = copySpec(spec->srcFileSpec);
  if (!work) return RC_NO_MEMORY;
  const uint32_t token = tocToken(spec);
  const uint32_t fsID = spec->srcFileSpec->fsID;

  uint64_t xmlGroup = spec->groupLeaderId;
  if (xmlGroup == 0) {
    LinkedList_t* list = spec->vssListP;
    if (list == nullptr || list->head == nullptr || list->head->data == nullptr) {
      TRACE(TR_RESTORE, "%s(): XML file group not found.\n", "rpBuildVssXmlFileList");
      return kNothingFound;
    }
    uint64_t top = 0;
    // The id is taken from the first eight bytes of the first item, so the record in this list
    // must begin with its group id.
    memcpy(&top, list->head->data, sizeof top);
    int rc = sendGroupQuery(sess, spec, fsID, top, RP_GROUP_OBJ_LEADERS, nullptr, token);
    if (rc != 0) return rc;
    Answer a;
    // Reads on after a match so that the session is free for the next query; if several groups
    // bear the name, the last one counts.
    while ((rc = nextAnswer(sess, a)) == 0)
      if (strcmp(a.hl.get(), RP_VSS_METADATA_GROUP) == 0) xmlGroup = a.srv.objId;
    if (rc != RC_FINISHED && rc != kNothingFound) return rc;
    if (xmlGroup == 0) {
      TRACE(TR_RESTORE, "%s(): XML file group not found.\n", "rpBuildVssXmlFileList");
      return kNothingFound;
    }
  }
  int rc = sendGroupQuery(sess, spec, fsID, xmlGroup, RP_GROUP_OBJ_VSS_XML, nullptr, token);
  if (rc == 0) rc = listMembers(ro, spec, work.get());
  // Only an empty result leads to the second try; success and real failures are final.
  if (rc != kNothingFound) return rc;
  // Older clients stored the documents with another object type.
  SpecPtr fresh = copySpec(spec->srcFileSpec);
  if (!fresh) return RC_NO_MEMORY;
  rc = sendGroupQuery(sess, spec, fsID, xmlGroup, RP_GROUP_OBJ_ANY, nullptr, token);
  return rc == 0 ? listMembers(ro, spec, fresh.get()) : rc;
}

int GetRealLocalFS(RestoreSpec_t*, char*) { return 0; }
