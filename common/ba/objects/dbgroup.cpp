/*
 * Keeps a backup as a tree of groups on the server (database, host, partition, object) and mirrors
 * it in nested linked lists. Reading goes top down: qd9GroupBuildQueryList fetches the database
 * records, and each further level queries the members of the group ids found one level above.
 * Creating runs in the same order, because a leader needs its parent's id, and writes the new ids
 * into the records; closing the database group is a separate call that uses the id stored there.
 * The date and state filters mark records first and delete them afterwards. Destroying a record
 * also destroys the lists below it.
 */
#include "common/ba/objects/dbgroup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/ba/objects/bagroup.h"
#include "common/com/session.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

namespace {

const char trSrcFile[] = __FILE__;

// Answer of qd9GroupBuildQueryList when the file space has no id or when no database, host or
// partition is left that matches. A caller that asked for no hosts gets 0 with an empty list
// instead.
constexpr int kNotFound = 2;
constexpr int kAnyFsType = 0xFFFF;
constexpr uint8_t kGroupTypePeer = 2;
// The leader Attrib's three leading bytes: platform, file system, client kind.
constexpr uint8_t kLeaderOs = 12, kLeaderFs = 54, kLeaderClient = 1;
// What the test driver writes.
constexpr uint64_t kTestSize = 752353777;
constexpr const char kTestInstance[] = "myInstance";
constexpr const char kTestDatabase[] = "myDBName";
constexpr const char kTestHost[] = "HOSTNAME_";
constexpr const char kTestFilePrefix[] = "/home/qd9test/qd9file.";

using SpecPtr = std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)>;

// Stands in for null where a std::string is built or strcmp is called, since neither takes a null
// pointer.
const char* text(const char* s) { return s != nullptr ? s : ""; }
bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// A copy in tagged memory; null only when src is given and memory is short.
bool dup(const char* src, char** out) {
  *out = nullptr;
  // A null source is a success with a null copy, so optional fields can be passed straight through
  // and the caller tests only the result.
  if (src == nullptr) return true;
  *out = StrDup(src);
  return *out != nullptr;
}
// Sets the pointer to null after freeing, so a field can be dropped again or filled anew by dup,
// which overwrites its target without freeing it.
void drop(char** p) {
  if (*p != nullptr) dsFree(*p);
  *p = nullptr;
}

// Has no error case: every value but QD9_LOC_LOCAL gives the server text.
const char* locationText(uint8_t location) {
  return location == QD9_LOC_LOCAL ? QD9_LOCTEXT_LOCAL : QD9_LOCTEXT_SERVER;
}

// The list stores untyped pointers, so T is not checked: it must be the record type whose
// destructor the list was made with.
template <typename T>
T* dataOf(LinkedList_t* list, llNode_t* node) {
  return static_cast<T*>(list->llGetData(list, node));
}

// The local-backup attributes an Attrib from the server carries; zero when
// its dependent part is of another kind.
localBkupDepAttrib_t lbOf(const Attrib& attr) {
  localBkupDepAttrib_t lb{};
  // The dependent part is one storage area shared by several kinds, so its type is tested before
  // the bytes are copied out. Callers need no test of their own: for another kind they read size 0
  // and flags 0.
  if (attr.dep.depType == ATTRIBDEP_VERSION_LOCALBKUP) memcpy(&lb, &attr.dep, sizeof lb);
  return lb;
}

// One answer of a backup or group query.
struct Reply {
  uint32_t fsID = 0;
  char hl[CU_QRY_HL_SIZE] = "";
  char ll[CU_QRY_LL_SIZE] = "";
  Attrib attr{};
  ServerAttrib srv{};
  uint8_t leader = 0;
  unsigned char objInfo[QD9_OBJINFO_MAX] = {};
  uint16_t objInfoLen = 0;
};

// Reads one reply into r. One Reply is reused for a whole stream, so the server attributes and the
// info length are cleared first and cannot carry over from the reply before. With withObjInfo
// false the info buffer is not offered at all and objInfoLen stays 0. The code is handed on as it
// comes: 0 means a reply was read, anything else ends the stream.
int nextReply(Sess_o* sess, Reply* r, bool withObjInfo = false) {
  memset(&r->srv, 0, sizeof r->srv);
  r->objInfoLen = 0;
  return cuGetBackQryResp(sess, &r->fsID, r->hl, r->ll, &r->attr, nullptr, &r->srv, 0, nullptr,
                          &r->leader, 0, 0, withObjInfo ? r->objInfo : nullptr,
                          withObjInfo ? sizeof r->objInfo : 0, withObjInfo ? &r->objInfoLen : nullptr);
}

// A name without its leading "/".
const char* bare(const char* ll) { return ll[0] == '/' ? ll + 1 : ll; }

bool startsWith(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The members of group id (one transaction): each reply goes to take, which
// answers 0 to go on or a code to stop with. The reply stream's own end code
// is returned when take never stopped it: 0 for its regular end.
template <typename Take>
int listMembers(Sess_o* sess, uint32_t fsID, uint64_t id, uint8_t state, bool withObjInfo,
                Take take) {
  const char* node = sess->sessGetString(sess, SESS_FROM_NODE);
  const char* owner = sess->sessGetString(sess, SESS_FROM_OWNER);
  // Each member query opens its own transaction, and its replies are read to the end before
  // control returns. That is why the callers finish one level completely and only then ask for the
  // next, instead of querying inside take.
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    TRACE(TR_QD9, "%s(): cuBeginTxn() failed with rc=%d\n", "qd9GroupBuildQueryList", rc);
    return rc;
  }
  rc = cuBackQryGroups(sess, node, owner, fsID, kGroupTypePeer, id, QD9_OBJ_ALL, nullptr, state, 0);
  if (rc != 0) {
    TRACE(TR_QD9, "%s(): cuBackQryGroups() failed with rc=%d\n", "qd9GroupBuildQueryList", rc);
    return rc;
  }
  auto r = std::make_unique<Reply>();
  while ((rc = nextReply(sess, r.get(), withObjInfo)) == 0) {
    // r is overwritten by the next reply, so take must copy whatever it wants to keep.
    const int stop = take(*r);
    if (stop != 0) {
      // Read the rest so the session is ready for the next request.
      while (nextReply(sess, r.get(), withObjInfo) == 0) {
      }
      // The code from take wins over whatever ended the draining loop, so the caller sees the
      // first cause.
      return stop;
    }
  }
  // A group without members ends with the server's "no match".
  if (rc == RC_FINISHED || rc == RC_SRV_NO_MATCH) return 0;
  TRACE(TR_QD9, "%s(): unexpected rc=%d from cuGetBackQryResp().\n", "qd9GroupBuildQueryList", rc);
  return rc;
}

// Creates the child list on first use and otherwise returns the one already there, in which case
// the destructor argument has no effect. Null means memory was short. The list belongs to the
// record that holds the pointer and goes with it.
LinkedList_t* attachList(LinkedList_t** where, dsItemDestructor_t destructor) {
  if (*where == nullptr) *where = new_LinkedList(destructor, 0);
  return *where;
}

// The database level from the server: one record per database group leader.
int queryDatabases(Sess_o* sess, fileSpec_t* spec, uint8_t state, LinkedList_t* list) {
  const char* node = sess->sessGetString(sess, SESS_FROM_NODE);
  const char* owner = sess->sessGetString(sess, SESS_FROM_OWNER);
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    TRACE(TR_QD9, "%s(): cuBeginTxn() failed with rc=%d\n", "qd9GroupBuildQueryList", rc);
    return rc;
  }
  // The lowest date goes in as the query's date argument; the choice by point in time is made
  // later, on the client, by FilterPitDate.
  nfDate lowest;
  dateSetMinusInfinite(&lowest);
  rc = cuBackQry(sess, node, spec, QD9_OBJ_GROUP_BASE, 0, 0, owner, state, 2, &lowest, 0);
  if (rc != 0) {
    TRACE(TR_QD9, "%s(): cuBackQry() failed with rc=%d\n", "qd9GroupBuildQueryList", rc);
    return rc;
  }
  auto r = std::make_unique<Reply>();
  while ((rc = nextReply(sess, r.get())) == 0) {
    // An object named "/" plus QD9_CONFIG can come back from the same query. It is not a backup,
    // so it gets no record.
    if (strcmp(bare(r->ll), QD9_CONFIG) == 0 && r->ll[0] == '/') continue;
    const localBkupDepAttrib_t lb = lbOf(r->attr);
    int made = 0;
    qd9DatabaseGroupQuery_t* rec = qd9GroupCreateDatabaseQueryEntry(
        text(spec->fs), r->hl, r->srv.objId, r->srv.objState, r->ll, &lb, &made);
    if (rec == nullptr) continue;
    if (list->llInsertAtTop(list, rec) == nullptr) qd9DbListDestructor(rec);
  }
  if (rc == RC_FINISHED || rc == RC_SRV_NO_MATCH) return 0;
  TRACE(TR_QD9, "%s(): unexpected rc=%d from cuGetBackQryResp().\n", "qd9GroupBuildQueryList", rc);
  return rc;
}

// The host level of every record; *anyHost tells whether a host record was
// made anywhere.
int queryHosts(Sess_o* sess, uint32_t fsID, LinkedList_t* list, const char* hostFilter,
               uint8_t state, int withHosts, bool* anyHost) {
  // Works on the finished database list and makes one member query per record. The members of a
  // database group are of mixed kinds: host leaders, the backup-state object and a configuration
  // object. They are told apart by name alone.
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n; n = list->llGetNextItem(list, n)) {
    auto* db = dataOf<qd9DatabaseGroupQuery_t>(list, n);
    LinkedList_t* hosts = attachList(&db->hosts, qd9HostListDestructor);
    if (hosts == nullptr) return RC_NO_MEMORY;
    const int rc = listMembers(sess, fsID, db->groupId, state, false, [&](Reply& r) {
      // Matches the path qd9GroupCreateGroupLeader gives a backup state: "/", QD9_BACKUP_STATE,
      // "/" and the location. The empty-path test keeps hl + 1 inside the string.
      const bool stateObj = r.hl[0] != '\0' && startsWith(r.hl + 1, QD9_BACKUP_STATE);
      const bool config = r.ll[0] == '/' && strcmp(r.ll + 1, QD9_CONFIG) == 0;
      // A host that the filter turns down falls through to the end of the lambda and returns 0, so
      // the stream goes on. The filter is compared without the leading slash: a reply "/nodeA"
      // matches the filter "nodeA".
      if (!stateObj && !config && (empty(hostFilter) || strcmp(hostFilter, bare(r.ll)) == 0)) {
        // Without hosts the query is still needed, because the backup state of each database is
        // collected from the same replies.
        if (!withHosts) return 0;
        int made = 0;
        qd9HostGroupQuery_t* h =
            qd9GroupCreateHostQueryEntry(r.ll, r.srv.objId, lbOf(r.attr).size, &made);
        // Returns the factory's code, which makes listMembers drain the stream and hand that code
        // up.
        if (h == nullptr) return made;
        // Until the insert succeeds the record belongs to this code and must be freed here;
        // afterwards the list owns it.
        if (hosts->llInsertAtBottom(hosts, h) == nullptr) {
          qd9HostListDestructor(h);
          return RC_NO_MEMORY;
        }
        *anyHost = true;
        return 0;
      }
      if (stateObj) {
        // The old texts go first because dup would overwrite the pointers. If a group has several
        // state objects, the last one read stays in the record.
        drop(&db->backupStatePath);
        drop(&db->backupStateName);
        if (!dup(r.hl, &db->backupStatePath) || !dup(r.ll, &db->backupStateName))
          return RC_NO_MEMORY;
        db->backupStateObjId = r.srv.objId;
        // Replaces the flags the record got from its database leader, so the filters that test
        // backupStateFlags judge by the state object once this level has been read.
        db->backupStateFlags = lbOf(r.attr).stateFlags;
      }
      return 0;
    });
    if (rc != 0) return rc;
  }
  return 0;
}

// Runs one member query for each host of each database and hangs the partitions on the host
// record. It uses the group ids queryHosts stored, so it has to come after it. A database without
// a host list is passed over.
int queryPartitions(Sess_o* sess, uint32_t fsID, LinkedList_t* list, const char* partFilter,
                    uint8_t state, bool* anyPartition) {
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n; n = list->llGetNextItem(list, n)) {
    auto* db = dataOf<qd9DatabaseGroupQuery_t>(list, n);
    LinkedList_t* hosts = db->hosts;
    for (llNode_t* hn = hosts ? hosts->llGetNextItem(hosts, nullptr) : nullptr; hn;
         hn = hosts->llGetNextItem(hosts, hn)) {
      auto* h = dataOf<qd9HostGroupQuery_t>(hosts, hn);
      LinkedList_t* parts = attachList(&h->partitions, qd9PartitionListDestructor);
      if (parts == nullptr) return RC_NO_MEMORY;
      const int rc = listMembers(sess, fsID, h->groupId, state, false, [&](Reply& r) {
        // An empty or null filter takes every partition. Otherwise the names must be equal in
        // full, without the leading slash; there are no wildcards.
        if (!empty(partFilter) && strcmp(partFilter, bare(r.ll)) != 0) return 0;
        int made = 0;
        qd9PartitionGroupQuery_t* p =
            qd9GroupCreatePartitionQueryEntry(r.ll, r.srv.objId, lbOf(r.attr).size, &made);
        if (p == nullptr) return made;
        if (parts->llInsertAtBottom(parts, p) == nullptr) {
          qd9PartitionListDestructor(p);
          return RC_NO_MEMORY;
        }
        *anyPartition = true;
        return 0;
      });
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// The lowest level: one member query per partition, this time with the object info. No filter
// applies here, since the levels above have already narrowed the tree. A partition without objects
// ends up with an empty list, not a null one.
int queryObjects(Sess_o* sess, uint32_t fsID, LinkedList_t* list, uint8_t state) {
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n; n = list->llGetNextItem(list, n)) {
    auto* db = dataOf<qd9DatabaseGroupQuery_t>(list, n);
    LinkedList_t* hosts = db->hosts;
    for (llNode_t* hn = hosts ? hosts->llGetNextItem(hosts, nullptr) : nullptr; hn;
         hn = hosts->llGetNextItem(hosts, hn)) {
      LinkedList_t* parts = dataOf<qd9HostGroupQuery_t>(hosts, hn)->partitions;
      for (llNode_t* pn = parts ? parts->llGetNextItem(parts, nullptr) : nullptr; pn;
           pn = parts->llGetNextItem(parts, pn)) {
        auto* p = dataOf<qd9PartitionGroupQuery_t>(parts, pn);
        LinkedList_t* objs = attachList(&p->objects, qd9ObjectListDestructor);
        if (objs == nullptr) return RC_NO_MEMORY;
        const int rc = listMembers(sess, fsID, p->groupId, state, true, [&](Reply& r) {
          // The database name was stored without its leading slash, so it is put back here. A
          // database "DB1" with the path "/data" and the name "/file1" gives "/DB1/data/file1".
          const std::string full = std::string("/") + text(db->databaseName) + r.hl + r.ll;
          int made = 0;
          qd9ObjectGroupQuery_t* o = qd9GroupCreateObjectQueryEntry(
              full.c_str(), r.srv.objId, r.srv.objType, &r.attr, &r.srv, r.fsID, r.objInfo,
              static_cast<int16_t>(r.objInfoLen), &made);
          if (o == nullptr) return made;
          if (objs->llInsertAtBottom(objs, o) == nullptr) {
            qd9ObjectListDestructor(o);
            return RC_NO_MEMORY;
          }
          return 0;
        });
        if (rc != 0) return rc;
      }
    }
  }
  return 0;
}

// The query pattern of the database level: every database group of the
// locations the backup destination names.
int setQueryPattern(fileSpec_t* spec, uint8_t backupDest) {
  // Instance and database make two path components; a leader still under
  // its temporary path has more and is not matched.
  int rc = fmSetPathName(spec, "/*/*");
  if (rc != 0) return rc;
  // The location becomes the last name component, so the server itself leaves out the other
  // location. Any value other than the two known ones asks for both.
  const char* ll = backupDest == QD9_LOC_LOCAL    ? "/LOCAL"
                   : backupDest == QD9_LOC_SERVER ? "/KVR"
                                                  : "/*";
  return fmSetFileName(spec, ll);
}

}  // namespace

// ---- Records ----

qd9DatabaseGroupQuery_t* qd9GroupCreateDatabaseQueryEntry(const char* fsName, const char* hl,
                                                          uint64_t objId, int state,
                                                          const char* ll,
                                                          const localBkupDepAttrib_t* lb, int* rc) {
  // Builds a record from a leader as the server names it. With the file space "/DB1", the path
  // "/inst/base" and the name "/LOCAL", the record holds "DB1", "inst", "base" and "LOCAL". A null
  // argument or another name is refused with RC_INVALID_PARM. A null rc is allowed, and the code
  // is then dropped.
  int ignored = 0;
  if (rc == nullptr) rc = &ignored;
  if (fsName == nullptr || hl == nullptr || ll == nullptr || lb == nullptr ||
      (strcmp(ll, "/KVR") != 0 && strcmp(ll, "/LOCAL") != 0)) {
    *rc = RC_INVALID_PARM;
    return nullptr;
  }
  const char* last = strrchr(hl, '/');
  if (last == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  auto* r = static_cast<qd9DatabaseGroupQuery_t*>(dsMalloc(sizeof(qd9DatabaseGroupQuery_t)));
  if (r == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  // Zeroing comes before the first dup, because the destructor called on failure frees every
  // pointer that is not null.
  memset(r, 0, sizeof *r);
  // The instance is the text between the first character and the last slash. For "/inst/base" that
  // is "inst"; when the only slash is the first character the instance is empty, and the range hl
  // + 1 to last, which would run backwards, is never formed.
  const std::string instance = last == hl ? std::string() : std::string(hl + 1, last);
  if (!dup(fsName[0] != '\0' ? fsName + 1 : fsName, &r->databaseName) ||
      !dup(instance.c_str(), &r->instance) || !dup(last + 1, &r->database) ||
      !dup(ll + 1, &r->locationText)) {
    qd9DbListDestructor(r);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  r->groupId = objId;
  r->state = state;
  // The date travels as raw bytes in the carried field. qd9GroupCreateGroups writes it with the
  // same memcpy, so both sides must agree on the layout of nfDate.
  memcpy(&r->backupDate, lb->carried, sizeof r->backupDate);
  r->size = lb->size;
  r->attribByte = lb->attribByte;
  r->backupStateFlags = lb->stateFlags;
  r->backupType = lb->backupType;
  // The record ends up with one of the two known locations, whatever the attribute held.
  // qd9GroupCloseGroupLeader and FilterPitDate rely on this two-way split.
  r->location = lb->location == QD9_LOC_LOCAL ? QD9_LOC_LOCAL : QD9_LOC_SERVER;
  *rc = 0;
  return r;
}

// Builds a record for a backup that is yet to be created. The group id, size, type and flags stay
// 0 for the caller to fill, and qd9GroupCreateGroups later sets the group id. Null texts stay
// null, and the location is stored as given.
qd9DatabaseGroupQuery_t* qd9GroupCreateDatabaseQueryEntry(const char* dbName, const char* instance,
                                                          const char* database, uint8_t location,
                                                          const nfDate* backupDate, int* rc) {
  int ignored = 0;
  if (rc == nullptr) rc = &ignored;
  auto* r = static_cast<qd9DatabaseGroupQuery_t*>(dsMalloc(sizeof(qd9DatabaseGroupQuery_t)));
  if (r == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  memset(r, 0, sizeof *r);
  if (!dup(dbName, &r->databaseName) || !dup(instance, &r->instance) ||
      !dup(database, &r->database)) {
    qd9DbListDestructor(r);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  r->location = location;
  if (backupDate != nullptr) r->backupDate = *backupDate;
  *rc = 0;
  return r;
}

// Takes the leader's name as the server gives it, cuts the leading slash and leaves the allocation
// to the overload below. A null or empty name is passed on unchanged, so that no pointer beyond
// the text is formed.
qd9HostGroupQuery_t* qd9GroupCreateHostQueryEntry(const char* ll, uint64_t groupId, uint64_t size,
                                                  int* rc) {
  auto* h = qd9GroupCreateHostQueryEntry(ll != nullptr && ll[0] != '\0' ? ll + 1 : ll, rc);
  if (h != nullptr) {
    h->groupId = groupId;
    h->size = size;
  }
  return h;
}

// Makes a host record with group id and size 0 and no partition list yet. A null name becomes an
// empty string, so hostName is never null in a finished record.
qd9HostGroupQuery_t* qd9GroupCreateHostQueryEntry(const char* hostName, int* rc) {
  int ignored = 0;
  if (rc == nullptr) rc = &ignored;
  auto* h = static_cast<qd9HostGroupQuery_t*>(dsMalloc(sizeof(qd9HostGroupQuery_t)));
  if (h == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  memset(h, 0, sizeof *h);
  if (!dup(text(hostName), &h->hostName)) {
    qd9HostListDestructor(h);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  *rc = 0;
  return h;
}

// The counterpart for partitions read from the server. The container name stays null here, because
// the partition leader's reply does not supply one.
qd9PartitionGroupQuery_t* qd9GroupCreatePartitionQueryEntry(const char* ll, uint64_t groupId,
                                                            uint64_t size, int* rc) {
  auto* p = qd9GroupCreatePartitionQueryEntry(ll != nullptr && ll[0] != '\0' ? ll + 1 : ll,
                                              nullptr, rc);
  if (p != nullptr) {
    p->groupId = groupId;
    p->size = size;
  }
  return p;
}

// The partition name is never null in a finished record, while the container name may be.
// qd9GroupCreateGroups makes a container leader only for a record whose container name is neither
// null nor empty.
qd9PartitionGroupQuery_t* qd9GroupCreatePartitionQueryEntry(const char* partitionName,
                                                            const char* containerName, int* rc) {
  int ignored = 0;
  if (rc == nullptr) rc = &ignored;
  auto* p = static_cast<qd9PartitionGroupQuery_t*>(dsMalloc(sizeof(qd9PartitionGroupQuery_t)));
  if (p == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  memset(p, 0, sizeof *p);
  if (!dup(text(partitionName), &p->partitionName) || !dup(containerName, &p->containerName)) {
    qd9PartitionListDestructor(p);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  *rc = 0;
  return p;
}

// Copies everything it is given, so the caller can reuse its reply buffers at once. The
// attributes, server attributes and object info are optional: a null source leaves the field null.
// The ok flag chains the steps, so after the first failed allocation the rest is skipped and a
// single exit frees what was made.
qd9ObjectGroupQuery_t* qd9GroupCreateObjectQueryEntry(const char* fullName, uint64_t objId,
                                                      uint8_t objType, const Attrib* attr,
                                                      const ServerAttrib* srvAttr, uint32_t fsID,
                                                      const uint8_t* objInfo, int16_t objInfoLen,
                                                      int* rc) {
  int ignored = 0;
  if (rc == nullptr) rc = &ignored;
  auto* o = static_cast<qd9ObjectGroupQuery_t*>(dsMalloc(sizeof(qd9ObjectGroupQuery_t)));
  if (o == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  memset(o, 0, sizeof *o);
  bool ok = dup(text(fullName), &o->fullName);
  if (ok && attr != nullptr) {
    o->attr = static_cast<Attrib*>(dsMalloc(sizeof(Attrib)));
    ok = o->attr != nullptr;
    if (ok) *o->attr = *attr;
  }
  if (ok && srvAttr != nullptr) {
    o->srvAttr = static_cast<ServerAttrib*>(dsMalloc(sizeof(ServerAttrib)));
    ok = o->srvAttr != nullptr;
    if (ok) {
      *o->srvAttr = *srvAttr;
      // The group entries stay the reader's.
      o->srvAttr->groupEntries = nullptr;
      o->srvAttr->groupEntryCount = 0;
    }
  }
  if (ok && objInfo != nullptr && objInfoLen > 0) {
    // The length is cut to QD9_OBJINFO_MAX, and objInfoLen records the cut length, so it always
    // matches the bytes allocated. A length of 0 or below leaves objInfo null.
    const size_t len = objInfoLen > QD9_OBJINFO_MAX ? QD9_OBJINFO_MAX : static_cast<size_t>(objInfoLen);
    o->objInfo = static_cast<uint8_t*>(dsMalloc(len));
    ok = o->objInfo != nullptr;
    if (ok) {
      memcpy(o->objInfo, objInfo, len);
      o->objInfoLen = static_cast<int16_t>(len);
    }
  }
  if (!ok) {
    qd9ObjectListDestructor(o);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  o->objId = objId;
  o->objType = objType;
  o->fsID = fsID;
  *rc = 0;
  return o;
}

// Frees a record and everything below it: deleting the host list runs the host destructor on its
// items, which does the same for partitions, and so on down to the objects. It also accepts null
// and half-built records, which the factories use on their error paths.
void qd9DbListDestructor(void* item) {
  auto* r = static_cast<qd9DatabaseGroupQuery_t*>(item);
  if (r == nullptr) return;
  if (r->hosts != nullptr) delete_LinkedList(r->hosts);
  drop(&r->databaseName);
  drop(&r->instance);
  drop(&r->database);
  drop(&r->locationText);
  drop(&r->backupStatePath);
  drop(&r->backupStateName);
  dsFree(r);
}

void qd9HostListDestructor(void* item) {
  auto* h = static_cast<qd9HostGroupQuery_t*>(item);
  if (h == nullptr) return;
  if (h->partitions != nullptr) delete_LinkedList(h->partitions);
  drop(&h->hostName);
  dsFree(h);
}

// Frees the objects too. Names handed out by qd9GroupGetNextFileEntry point into those objects and
// end with them.
void qd9PartitionListDestructor(void* item) {
  auto* p = static_cast<qd9PartitionGroupQuery_t*>(item);
  if (p == nullptr) return;
  if (p->objects != nullptr) delete_LinkedList(p->objects);
  drop(&p->partitionName);
  drop(&p->containerName);
  dsFree(p);
}

// The lowest level has no list below it. The attribute copies were allocated separately from the
// record, so each is freed by itself.
void qd9ObjectListDestructor(void* item) {
  auto* o = static_cast<qd9ObjectGroupQuery_t*>(item);
  if (o == nullptr) return;
  drop(&o->fullName);
  if (o->attr != nullptr) dsFree(o->attr);
  if (o->srvAttr != nullptr) dsFree(o->srvAttr);
  if (o->objInfo != nullptr) dsFree(o->objInfo);
  dsFree(o);
}

// ---- Reading a tree ----

int qd9GroupBuildQueryList(char* dbName, char* hostFilter, char* partFilter, Sess_o* sess,
                           uint8_t state, int withHosts, nfDate* pitDate, uint8_t backupDest,
                           corrSTable_t* stable, LinkedList_t** result, uint64_t groupId,
                           localBkupDepAttrib_t* groupAttr) {
  static const char fn[] = "qd9GroupBuildQueryList";
  // A query by name needs *result to be null on entry, so that an earlier tree is not overwritten.
  // With a group id that test does not apply and *result is simply replaced.
  if (groupId == 0 && (dbName == nullptr || sess == nullptr || stable == nullptr ||
                       result == nullptr || *result != nullptr)) {
    TRACE(TR_QD9, "%s(): invalid parameter.\n", fn);
    return RC_INVALID_PARM;
  }
  if (result == nullptr || sess == nullptr) return RC_INVALID_PARM;
  nfDate lowest;
  dateSetMinusInfinite(&lowest);
  // The backup valid at an earlier point in time may since have become inactive. With a real date
  // the query therefore takes objects of any state, on every level, and FilterPitDate picks the
  // right one.
  if (pitDate != nullptr && dateCmp(pitDate, &lowest) != 0) state = CU_STATE_ANY;

  int rc = 0;
  SpecPtr spec(qd9GroupCreateFileSpec(dbName, nullptr, stable, sess, 0, &rc), fmDeleteFileSpec);
  if (!spec) return rc;
  // qd9GroupCreateFileSpec succeeds even when the server's table has no such file space, so the id
  // has to be tested here. *result is still untouched at this point.
  if (spec->fsID == 0) {
    TRACE(TR_QD9, "%s(): fsID = 0\n", fn);
    return kNotFound;
  }
  if ((rc = setQueryPattern(spec.get(), backupDest)) != 0) return rc;
  // The list goes to the caller before the first query. From here on an error leaves a partly
  // filled tree in *result, which the caller has to delete.
  LinkedList_t* list = new_LinkedList(qd9DbListDestructor, 0);
  if (list == nullptr) return RC_NO_MEMORY;
  *result = list;

  if (groupId == 0) {
    if ((rc = queryDatabases(sess, spec.get(), state, list)) != 0) return rc;
  } else {
    // With a group id the database query is skipped and a single record is built from the
    // arguments. hostFilter then carries the leader's path, such as "/inst/base", and partFilter
    // its name, "/LOCAL" or "/KVR". Any other name makes the factory refuse the record. Without
    // groupAttr the date, size and flags are zero.
    localBkupDepAttrib_t none{};
    int made = 0;
    qd9DatabaseGroupQuery_t* rec = qd9GroupCreateDatabaseQueryEntry(
        text(spec->fs), text(hostFilter), groupId, state, text(partFilter),
        groupAttr != nullptr ? groupAttr : &none, &made);
    if (rec == nullptr) return made;
    if (list->llInsertAtTop(list, rec) == nullptr) {
      qd9DbListDestructor(rec);
      return RC_NO_MEMORY;
    }
    // The record stands for the whole database: no host or partition filter.
    hostFilter = nullptr;
    partFilter = nullptr;
  }
  // Called even without a date, because it also sorts the list. A null pitDate is replaced by the
  // lowest date, which the filter takes as "no limit".
  FilterPitDate(list, backupDest, pitDate != nullptr ? pitDate : &lowest);
  if (list->llIsEmpty(list)) return withHosts ? kNotFound : 0;

  bool anyHost = false;
  if ((rc = queryHosts(sess, spec->fsID, list, hostFilter, state, withHosts, &anyHost)) != 0)
    return rc;
  // The backup state is already in the records by now, which is all a caller without hosts gets
  // beyond the database level.
  if (!withHosts) return 0;
  // An empty level ends the search with "not found" rather than with an empty branch. One match
  // under any database is enough to go on.
  if (!anyHost) {
    TRACE(TR_QD9, "%s(): Didn't find matching database host entries.\n", fn);
    return kNotFound;
  }
  bool anyPartition = false;
  if ((rc = queryPartitions(sess, spec->fsID, list, partFilter, state, &anyPartition)) != 0)
    return rc;
  if (!anyPartition) {
    TRACE(TR_QD9, "%s(): Didn't find matching database partition entries.\n", fn);
    return kNotFound;
  }
  return queryObjects(sess, spec->fsID, list, state);
}

// ---- Filters ----

int qd9GroupSortCompare(const void* nodeA, const void* nodeB, const void*) {
  // The sort hands over list nodes, not records, so the data pointer is followed first. The
  // arguments of dateCmp are swapped on purpose: this puts the newest backup at the head.
  const auto* a = static_cast<const qd9DatabaseGroupQuery_t*>(static_cast<const llNode_t*>(nodeA)->data);
  const auto* b = static_cast<const qd9DatabaseGroupQuery_t*>(static_cast<const llNode_t*>(nodeB)->data);
  return dateCmp(&b->backupDate, &a->backupDate);
}

// Second half of the mark-and-delete pattern. The filters only set removeMark while they walk, so
// their loops never step from a deleted node. Here the successor is fetched before the node is
// deleted, for the same reason. The list must hold database records.
void RemoveListEntries(LinkedList_t* list) {
  if (list == nullptr) return;
  llNode_t* n = list->llGetNextItem(list, nullptr);
  while (n != nullptr) {
    llNode_t* next = list->llGetNextItem(list, n);
    if (dataOf<qd9DatabaseGroupQuery_t>(list, n)->removeMark == 1) list->llDeleteItem(list, n);
    n = next;
  }
}

// Sorts the list newest first and then keeps, for each location, the newest backup that is not
// later than pitDate. With no date, or the lowest one, it stops after sorting and keeps
// everything. The second argument is not used.
void FilterPitDate(LinkedList_t* list, uint8_t, nfDate* pitDate) {
  if (list == nullptr) return;
  list->llSortList(list, qd9GroupSortCompare, nullptr);
  nfDate lowest;
  dateSetMinusInfinite(&lowest);
  if (pitDate == nullptr || dateCmp(pitDate, &lowest) == 0) {
    TRACE(TR_QD9, "%s(): pitDate is minus infinite; return.\n", "FilterPitDate");
    return;
  }
  if (list->llIsEmpty(list)) return;
  // One flag per location, so a local and a server backup can both survive. With local backups of
  // days 1, 3 and 5 and a point at day 4, the walk meets day 5 (too late, marked), day 3 (kept)
  // and day 1 (marked, as the place is taken). This depends on the order made by the sort above.
  bool chosen[2] = {false, false};
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n; n = list->llGetNextItem(list, n)) {
    auto* r = dataOf<qd9DatabaseGroupQuery_t>(list, n);
    bool& taken = chosen[r->location == QD9_LOC_LOCAL ? 0 : 1];
    if (taken || dateCmp(&r->backupDate, pitDate) > 0)
      r->removeMark = 1;
    else
      taken = true;
  }
  RemoveListEntries(list);
}

// Keeps only the head of the list, whatever its location. The head is the newest backup only if
// the list is still in the order FilterPitDate gave it. Lists of zero or one item are left alone.
void qd9GroupInactiveFilter(LinkedList_t* list) {
  if (list == nullptr || list->llGetNumItems(list) <= 1) return;
  llNode_t* first = list->llGetNextItem(list, nullptr);
  for (llNode_t* n = list->llGetNextItem(list, first); n; n = list->llGetNextItem(list, n))
    dataOf<qd9DatabaseGroupQuery_t>(list, n)->removeMark = 1;
  RemoveListEntries(list);
}

// For a restore it drops records with QD9_STATE_BIT0 set. For every other function it drops those
// with QD9_STATE_BIT1 set, unless the backup is incremental. An incremental record with both bits
// set therefore goes for a restore and stays otherwise. The count, if asked for, is taken after
// the deletion; with a null list it is not written.
void qd9GroupFuncBasedFilter(LinkedList_t* list, int function, uint32_t* count) {
  if (list == nullptr) return;
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n; n = list->llGetNextItem(list, n)) {
    auto* r = dataOf<qd9DatabaseGroupQuery_t>(list, n);
    if (function == QD9_FUNC_RESTORE ? (r->backupStateFlags & QD9_STATE_BIT0) != 0
                                     : r->backupType != QD9_BACKUP_INCR &&
                                           (r->backupStateFlags & QD9_STATE_BIT1) != 0)
      r->removeMark = 1;
  }
  RemoveListEntries(list);
  if (count != nullptr) *count = list->llGetNumItems(list);
}

// Applies the restore rule of qd9GroupFuncBasedFilter without regard to the function.
void qd9GroupBackupStateFilter(LinkedList_t* list, uint32_t* count) {
  if (list == nullptr) return;
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n; n = list->llGetNextItem(list, n)) {
    auto* r = dataOf<qd9DatabaseGroupQuery_t>(list, n);
    if ((r->backupStateFlags & QD9_STATE_BIT0) != 0) r->removeMark = 1;
  }
  RemoveListEntries(list);
  if (count != nullptr) *count = list->llGetNumItems(list);
}

namespace {
// Deletes the items of list whose picked field is 0.
template <typename T>
void keepPicked(LinkedList_t* list) {
  // Needs no mark pass: the next node is read before the current one is deleted, so the walk stays
  // valid.
  llNode_t* n = list->llGetNextItem(list, nullptr);
  while (n != nullptr) {
    llNode_t* next = list->llGetNextItem(list, n);
    if (dataOf<T>(list, n)->picked == 0) list->llDeleteItem(list, n);
    n = next;
  }
}
}  // namespace

void qd9GroupPickFilter(LinkedList_t* list) {
  if (list == nullptr) return;
  keepPicked<qd9DatabaseGroupQuery_t>(list);
  for (llNode_t* n = list->llGetNextItem(list, nullptr); n; n = list->llGetNextItem(list, n)) {
    auto* r = dataOf<qd9DatabaseGroupQuery_t>(list, n);
    // pickLevel tells how deep the selection goes in this database. Level 1 leaves its hosts as
    // they are, level 2 filters the hosts, and level 3 or more filters the partitions of the
    // remaining hosts as well. The picked fields below the level are not looked at.
    if (r->pickLevel <= 1 || r->hosts == nullptr || r->hosts->llIsEmpty(r->hosts)) continue;
    keepPicked<qd9HostGroupQuery_t>(r->hosts);
    if (r->pickLevel <= 2) continue;
    for (llNode_t* h = r->hosts->llGetNextItem(r->hosts, nullptr); h;
         h = r->hosts->llGetNextItem(r->hosts, h)) {
      auto* host = dataOf<qd9HostGroupQuery_t>(r->hosts, h);
      if (host->partitions != nullptr) keepPicked<qd9PartitionGroupQuery_t>(host->partitions);
    }
  }
}

// Hands out the objects of one database one at a time. There is no cursor: the place is kept in
// the taken flags, and each call walks from the start to the first object not yet taken. The flags
// are never reset here, so a tree can be walked once. RC_FINISHED means none is left.
int qd9GroupGetNextFileEntry(llNode_t* node, char** name, uint64_t* groupId) {
  if (node == nullptr || name == nullptr || groupId == nullptr) return RC_INVALID_PARM;
  auto* r = static_cast<qd9DatabaseGroupQuery_t*>(node->data);
  LinkedList_t* hosts = r != nullptr ? r->hosts : nullptr;
  for (llNode_t* h = hosts ? hosts->llGetNextItem(hosts, nullptr) : nullptr; h;
       h = hosts->llGetNextItem(hosts, h)) {
    LinkedList_t* parts = dataOf<qd9HostGroupQuery_t>(hosts, h)->partitions;
    for (llNode_t* p = parts ? parts->llGetNextItem(parts, nullptr) : nullptr; p;
         p = parts->llGetNextItem(parts, p)) {
      auto* part = dataOf<qd9PartitionGroupQuery_t>(parts, p);
      LinkedList_t* objs = part->objects;
      for (llNode_t* o = objs ? objs->llGetNextItem(objs, nullptr) : nullptr; o;
           o = objs->llGetNextItem(objs, o)) {
        auto* obj = dataOf<qd9ObjectGroupQuery_t>(objs, o);
        if (obj->taken) continue;
        // The name is lent, not copied: it stays owned by the object and must not be freed by the
        // caller. The id given with it is that of the partition group the object belongs to.
        obj->taken = 1;
        *name = obj->fullName;
        *groupId = part->groupId;
        return 0;
      }
    }
  }
  return RC_FINISHED;
}

// Reads the number behind the prefix, so a name made of QD9_PARTITION_PREFIX and 12 gives 12.
// Null, a shorter name, and a name with no number there give 0, which is also the answer for
// partition 0.
int qd9GetPartitionId(const char* name) {
  if (name == nullptr || strlen(name) < strlen(QD9_PARTITION_PREFIX)) return 0;
  return atoi(name + strlen(QD9_PARTITION_PREFIX));
}

// ---- Creating and closing ----

fileSpec_t* qd9GroupCreateFileSpec(const char* dbName, corrCTable_t* ctable, corrSTable_t* stable,
                                   Sess_o* sess, int prepare, int* rc) {
  int ignored = 0;
  if (rc == nullptr) rc = &ignored;
  // The two modes need different tables: a plain lookup uses only the server table, while
  // preparing the file space also needs the client table.
  if (dbName == nullptr || sess == nullptr || stable == nullptr || (prepare && ctable == nullptr)) {
    TRACE(TR_QD9, "%s(): invalid parameter.\n", "qd9GroupCreateFileSpec");
    *rc = RC_INVALID_PARM;
    return nullptr;
  }
  SpecPtr spec(fmNewFileSpec("", "", ""), fmDeleteFileSpec);
  if (!spec) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  // The file space exists only on the server: its name is also the virtual
  // file-space name, as a group leader's is.
  const std::string fs = std::string("/") + dbName;
  baSetGroupFileSpecName(spec.get(), fs.c_str(), "", "");
  fmSetFileName(spec.get(), "");
  spec->bIsFSCaseSensitive = 1;
  if (!prepare) {
    // The table is loaded before the search. If the name is not in it, the call still succeeds and
    // no id is set, so callers that need an existing file space must test fsID.
    if (stable->ctGetTable(sess, stable) != 0) {
      *rc = RC_NO_MEMORY;
      return nullptr;
    }
    if (_CorrSInfo* e = stable->ctFindItem(stable, 0, const_cast<char*>(fs.c_str())))
      spec->fsID = stable->ctGetfsID(stable, e);
  } else {
    char serverName[FS_NAME_MAX + 1];
    // In prepare mode this call does the work on the file space, and the spec is passed in for it.
    // The server name it is given room for is not used afterwards.
    if (fsPrepareFilespace(sess, ctable, stable, spec.get(), serverName, "qd9") != 0) {
      *rc = RC_NO_MEMORY;
      return nullptr;
    }
  }
  *rc = 0;
  // Ownership passes to the caller, who frees the spec with fmDeleteFileSpec. On the error returns
  // above, the smart pointer frees it.
  return spec.release();
}

// Starts a block for a new backup: all zero apart from the version. The location is still unset
// then, until qd9GroupCreateGroupLeader fills it in for the database leader.
int qd9GroupInitializeLbAttribs(localBkupDepAttrib_t* lb) {
  if (lb == nullptr) return RC_INVALID_PARM;
  memset(lb, 0, sizeof *lb);
  lb->version = LB_DEPATTR_VERSION;
  return 0;
}

// Clears the whole Attrib, so management class and copy group have to be set after this call, not
// before. Without a local-backup block the dependent part stays zero.
int qd9GroupInitializeAttribs(Attrib* attr, localBkupDepAttrib_t* lb) {
  if (attr == nullptr) return RC_INVALID_PARM;
  memset(attr, 0, sizeof *attr);
  attr->os = kLeaderOs;
  attr->fs = kLeaderFs;
  attr->client = kLeaderClient;
  if (lb != nullptr) memcpy(&attr->dep, lb, sizeof *lb);
  return 0;
}

int qd9GroupCreateGroupLeader(uint8_t createType, uint8_t location, const char* instance,
                              const char* database, const char* host, const char* partition,
                              const char* container, localBkupDepAttrib_t* lb, fileSpec_t* spec,
                              uint64_t parentId, uint64_t* newId, uint32_t mgmtClass,
                              uint32_t copyGroup, const nfDate* backupDate,
                              qd9BackupStateInfo_t* stateInfo, Sess_o* sess) {
  // Only the backup-state type has names worth reporting back, so stateInfo with any other type is
  // refused before anything is changed.
  if (stateInfo != nullptr && createType != QD9_CREATE_BACKUP_STATE) {
    TRACE(TR_QD9, "invalid parm for create type %d\n", createType);
    return RC_INVALID_PARM;
  }
  if (spec == nullptr || newId == nullptr) return RC_INVALID_PARM;
  // The location the database leader records is what every later leader of
  // the backup carries: the caller passes one block for all of them.
  if (createType == QD9_CREATE_DATABASE && lb != nullptr &&
      (location == QD9_LOC_LOCAL || location == QD9_LOC_SERVER))
    lb->location = location;
  // The database leader takes its location from the argument; later leaders take it from the
  // block, if there is one. A caller that reuses the block must therefore create the database
  // leader first, or the names below it are built from a location not yet set.
  const char* loc = locationText(createType == QD9_CREATE_DATABASE || lb == nullptr ? location
                                                                                 : lb->location);
  std::string hl, ll;
  uint8_t objType = QD9_OBJ_FILE;
  bool ok = true;
  // Each type has its own path and name. For the instance "inst", database "base", host "h1" and
  // partition "p1", a database leader is "/inst/base" plus the location, a host is the location
  // plus "/h1", and a partition is the location and "/h1" plus "/p1". A container has its
  // partition as path and carries no location. The names are built even when ok is false; the test
  // after the switch stops them from being used.
  switch (createType) {
    case QD9_CREATE_DATABASE:
      ok = !empty(instance) && !empty(database) && lb != nullptr;
      hl = std::string("/") + text(instance) + "/" + text(database);
      ll = std::string("/") + loc;
      objType = QD9_OBJ_GROUP_BASE;
      break;
    case QD9_CREATE_HOST:
      ok = !empty(host);
      hl = std::string("/") + loc;
      ll = std::string("/") + text(host);
      break;
    case QD9_CREATE_PARTITION:
      ok = !empty(host) && !empty(partition);
      hl = std::string("/") + loc + "/" + text(host);
      ll = std::string("/") + text(partition);
      break;
    case QD9_CREATE_CONTAINER:
      ok = !empty(partition) && !empty(container);
      hl = std::string("/") + text(partition);
      ll = std::string("/") + text(container);
      objType = QD9_OBJ_LOCAL_CONTAINER;
      break;
    case QD9_CREATE_BACKUP_STATE: {
      ok = backupDate != nullptr;
      if (!ok) break;
      // The name is the backup date as 14 digits behind a slash. tm counts years from 1900 and
      // months from 0, so tm_year 124 and tm_mon 2 become "202403" at the front.
      const std::tm tm = dateNFDate2Tm(backupDate);
      char stamp[32];
      snprintf(stamp, sizeof stamp, "/%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", tm.tm_year + 1900,
               tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      hl = std::string("/") + QD9_BACKUP_STATE + "/" + loc;
      ll = stamp;
      break;
    }
    default:
      TRACE(TR_QD9, "qd9GroupCreateGroupLeader(): invalid create type %d.\n", createType);
      return RC_INVALID_PARM;
  }
  if (!ok) {
    TRACE(TR_QD9, "invalid parm for create type %d\n", createType);
    return RC_INVALID_PARM;
  }
  // Overwrites the names in the caller's spec. One spec can thus serve a whole series of leaders,
  // but it holds the last leader's names afterwards.
  int rc = fmSetPathName(spec, hl.c_str());
  if (rc == 0) rc = fmSetFileName(spec, ll.c_str());
  if (rc != 0) return rc;
  Attrib attr;
  qd9GroupInitializeAttribs(&attr, lb);
  // Set after the initialisation, which would otherwise zero them.
  attr.mcNum = mgmtClass;
  attr.cgNum = copyGroup;
  rc = baCreateGroupLeader(sess, spec, &attr, parentId, newId, objType);
  // Filled only after the leader exists, so on an error stateInfo keeps its old content.
  if (rc == 0 && stateInfo != nullptr) {
    snprintf(stateInfo->hl, sizeof stateInfo->hl, "%s", hl.c_str());
    snprintf(stateInfo->ll, sizeof stateInfo->ll, "%s", ll.c_str());
    stateInfo->objId = *newId;
    stateInfo->mgmtClass = mgmtClass;
    stateInfo->copyGroup = copyGroup;
  }
  return rc;
}

// Creates the leaders for a whole record tree, from the database down to the containers, and
// stores each database, host and partition id in its record. The first error ends the walk, with
// the ids given so far left in the tree. The group is not closed here; qd9GroupCloseGroups does
// that with the id in record->groupId. fsNameOut needs room for FS_NAME_MAX + 1 characters.
int qd9GroupCreateGroups(qd9DatabaseGroupQuery_t* record, char* fsNameOut, corrCTable_t* ctable,
                         corrSTable_t* stable, uint32_t* fsIdOut, uint32_t mgmtClass,
                         uint32_t copyGroup, uint16_t stateFlags, qd9BackupStateInfo_t* stateInfo,
                         Sess_o* sess) {
  static const char fn[] = "qd9GroupCreateGroups";
  if (record == nullptr || fsNameOut == nullptr || fsIdOut == nullptr || ctable == nullptr ||
      stable == nullptr) {
    TRACE(TR_QD9, "%s(): invalid parameter.\n", fn);
    return RC_INVALID_PARM;
  }
  // One attribute block serves all leaders. Date, flags and type stay the same throughout, and
  // only the size is changed before each call.
  localBkupDepAttrib_t lb;
  qd9GroupInitializeLbAttribs(&lb);
  lb.size = record->size;
  lb.stateFlags = stateFlags;
  memcpy(lb.carried, &record->backupDate, sizeof record->backupDate);
  lb.attribByte = record->attribByte;
  lb.backupType = record->backupType;
  int rc = 0;
  SpecPtr spec(qd9GroupCreateFileSpec(record->databaseName, ctable, stable, sess, 1, &rc),
               fmDeleteFileSpec);
  if (!spec) {
    TRACE(TR_QD9, "%s(): cannot create filespec; rc=%d\n", fn, rc);
    return rc;
  }
  // Binds the values that are the same for every leader and traces failures in one place. The
  // block is captured by reference, so each call sees the size set just before it.
  auto create = [&](uint8_t type, const char* host, const char* part, const char* container,
                    uint64_t parent, uint64_t* id, qd9BackupStateInfo_t* info) {
    const int r = qd9GroupCreateGroupLeader(type, record->location, record->instance,
                                            record->database, host, part, container, &lb,
                                            spec.get(), parent, id, mgmtClass, copyGroup,
                                            &record->backupDate, info, sess);
    if (r != 0) TRACE(TR_QD9, "%s(): qd9GroupCreateGroupLeader failed rc = %d\n", fn, r);
    return r;
  };
  // Has to be first: it sets the location in the shared block and yields the id that the state
  // object and the hosts use as parent.
  if ((rc = create(QD9_CREATE_DATABASE, nullptr, nullptr, nullptr, 0, &record->groupId, nullptr)))
    return rc;
  // The backup state has no size of its own; without this it would carry that of the database.
  lb.size = 0;
  uint64_t stateId = 0;
  if ((rc = create(QD9_CREATE_BACKUP_STATE, nullptr, nullptr, nullptr, record->groupId, &stateId,
                   stateInfo)))
    return rc;
  LinkedList_t* hosts = record->hosts;
  for (llNode_t* h = hosts ? hosts->llGetNextItem(hosts, nullptr) : nullptr; h;
       h = hosts->llGetNextItem(hosts, h)) {
    auto* host = dataOf<qd9HostGroupQuery_t>(hosts, h);
    lb.size = host->size;
    if ((rc = create(QD9_CREATE_HOST, host->hostName, nullptr, nullptr, record->groupId,
                     &host->groupId, nullptr)))
      return rc;
    LinkedList_t* parts = host->partitions;
    for (llNode_t* p = parts ? parts->llGetNextItem(parts, nullptr) : nullptr; p;
         p = parts->llGetNextItem(parts, p)) {
      auto* part = dataOf<qd9PartitionGroupQuery_t>(parts, p);
      lb.size = part->size;
      if ((rc = create(QD9_CREATE_PARTITION, host->hostName, part->partitionName, nullptr,
                       host->groupId, &part->groupId, nullptr)))
        return rc;
      if (empty(part->containerName)) continue;
      lb.size = 0;
      // The container's id is not kept, since nothing in the tree refers to it.
      uint64_t containerId = 0;
      if ((rc = create(QD9_CREATE_CONTAINER, nullptr, part->partitionName, part->containerName,
                       part->groupId, &containerId, nullptr)))
        return rc;
    }
  }
  snprintf(fsNameOut, FS_NAME_MAX + 1, "%s", text(spec->fs));
  *fsIdOut = spec->fsID;
  return 0;
}

// Sets the same path and name the database leader was created with, then closes the group by its
// id. The first argument is not used: it is always the database leader that is closed.
int qd9GroupCloseGroupLeader(uint8_t, uint8_t location, const char* instance, const char* database,
                             fileSpec_t* spec, uint64_t groupId, uint32_t mgmtClass,
                             uint32_t copyGroup, Sess_o* sess) {
  if (spec == nullptr) return RC_INVALID_PARM;
  const std::string hl = std::string("/") + text(instance) + "/" + text(database);
  const std::string ll = std::string("/") + locationText(location);
  int rc = fmSetPathName(spec, hl.c_str());
  if (rc == 0) rc = fmSetFileName(spec, ll.c_str());
  if (rc != 0) return rc;
  return baCloseGroupLeader(sess, spec, QD9_OBJ_GROUP_BASE, groupId, mgmtClass, copyGroup);
}

// Needs a record whose groupId was set by qd9GroupCreateGroups. The file space is only looked up,
// not prepared, so no client table is needed. A null table is refused by qd9GroupCreateFileSpec,
// and its code is returned here.
int qd9GroupCloseGroups(qd9DatabaseGroupQuery_t* record, corrSTable_t* stable, uint32_t mgmtClass,
                        uint32_t copyGroup, Sess_o* sess) {
  static const char fn[] = "qd9GroupCloseGroups";
  if (record == nullptr) return RC_INVALID_PARM;
  int rc = 0;
  SpecPtr spec(qd9GroupCreateFileSpec(record->databaseName, nullptr, stable, sess, 0, &rc),
               fmDeleteFileSpec);
  if (!spec) return rc;
  rc = qd9GroupCloseGroupLeader(QD9_CREATE_DATABASE, record->location, record->instance,
                                record->database, spec.get(), record->groupId, mgmtClass,
                                copyGroup, sess);
  if (rc != 0) TRACE(TR_QD9, "%s(): qd9GroupCloseGroupLeader failed rc = %d\n", fn, rc);
  return rc;
}

// ---- Test driver ----

int qd9GroupTest(Sess_o* sess, const char* dbName, uint8_t mask) {
  if (empty(dbName)) {
    fputs("-DATABASE option not specified.\n", stdout);
    return -1;
  }
  fputs("qd9 group test driver.\n", stdout);
  std::unique_ptr<corrCTable_t, void (*)(corrCTable_t*)> ctable(new_CorrCTable(),
                                                                delete_CorrCTable);
  std::unique_ptr<corrSTable_t, void (*)(corrSTable_t*)> stable(
      new_CorrSTable(sess->sessGetString(sess, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0),
      delete_CorrSTable);
  if (!ctable || !stable) return RC_NO_MEMORY;
  int rc = ctable->ctGetTable(ctable.get(), kAnyFsType, nullptr, nullptr, nullptr);
  if (rc != 0) return rc;
  // Prints the number of the failed step and passes the code through, so that each error can leave
  // with one return. The numbers 1 to 5 stand for file space, database, host, partition and close.
  auto fail = [](int step, int code) {
    printf("Exit line %d rc %d\n", step, code);
    fflush(stdout);
    return code;
  };
  printf("+ creating filespace '%s'\n", dbName);
  SpecPtr spec(qd9GroupCreateFileSpec(dbName, ctable.get(), stable.get(), sess, 1, &rc),
               fmDeleteFileSpec);
  if (!spec) return fail(1, rc);
  localBkupDepAttrib_t lb;
  qd9GroupInitializeLbAttribs(&lb);
  nfDate now;
  GetTimeOfDay(&now, nullptr);
  memcpy(lb.carried, &now, sizeof now);
  lb.size = kTestSize;
  // mask is a set of location bits, and each location whose bit is set gets a tree of its own. The
  // block is shared by both passes; creating the database leader sets its location anew, so the
  // hosts and partitions of the second pass follow it.
  for (uint8_t location : {QD9_LOC_LOCAL, QD9_LOC_SERVER}) {
    if ((mask & location) == 0) continue;
    printf("  + creating group leader '%s': '%s' '%s'\n", locationText(location), kTestInstance,
           kTestDatabase);
    uint64_t dbId = 0;
    rc = qd9GroupCreateGroupLeader(QD9_CREATE_DATABASE, location, kTestInstance, kTestDatabase,
                                   nullptr, nullptr, nullptr, &lb, spec.get(), 0, &dbId, 1, 1,
                                   nullptr, nullptr, sess);
    if (rc != 0) return fail(2, rc);
    for (int hostNo = 0; hostNo < 3; ++hostNo) {
      char host[64];
      snprintf(host, sizeof host, "%s%d", kTestHost, hostNo);
      printf("    + creating group leader '%s'\n", host);
      uint64_t hostId = 0;
      rc = qd9GroupCreateGroupLeader(QD9_CREATE_HOST, location, nullptr, nullptr, host, nullptr,
                                     nullptr, &lb, spec.get(), dbId, &hostId, 1, 1, nullptr,
                                     nullptr, sess);
      if (rc != 0) return fail(3, rc);
      // Two partitions per host, numbered on across the hosts: host 0 has 0 and 1, host 1 has 2
      // and 3, host 2 has 4 and 5. A location thus gets 3 host and 6 partition leaders.
      for (int partNo = hostNo * 2; partNo <= hostNo * 2 + 1; ++partNo) {
        char part[64];
        snprintf(part, sizeof part, "%s%d", QD9_PARTITION_PREFIX, partNo);
        printf("      + creating group leader '%s'\n", part);
        uint64_t partId = 0;
        rc = qd9GroupCreateGroupLeader(QD9_CREATE_PARTITION, location, nullptr, nullptr, host,
                                       part, nullptr, &lb, spec.get(), hostId, &partId, 1, 1,
                                       nullptr, nullptr, sess);
        if (rc != 0) return fail(4, rc);
      }
    }
    // Closed only after every member has been created. On an earlier error the driver returns
    // without this step.
    rc = qd9GroupCloseGroupLeader(QD9_CREATE_DATABASE, location, kTestInstance, kTestDatabase,
                                  spec.get(), dbId, 1, 1, sess);
    if (rc != 0) return fail(5, rc);
  }
  fputs("Exiting qd9 group test driver.\n", stdout);
  return 0;
}

// Hangs one made-up object on every partition of a tree, so that qd9GroupGetNextFileEntry has
// something to hand out without any server query. The objects have id 0 and no attributes. Objects
// added before an error stay in the tree and are freed with it.
int qd9GroupTestFiles(LinkedList_t* list) {
  if (list == nullptr || list->llIsEmpty(list)) return RC_INVALID_PARM;
  unsigned number = 0;
  for (llNode_t* d = list->llGetNextItem(list, nullptr); d; d = list->llGetNextItem(list, d)) {
    LinkedList_t* hosts = dataOf<qd9DatabaseGroupQuery_t>(list, d)->hosts;
    for (llNode_t* h = hosts ? hosts->llGetNextItem(hosts, nullptr) : nullptr; h;
         h = hosts->llGetNextItem(hosts, h)) {
      LinkedList_t* parts = dataOf<qd9HostGroupQuery_t>(hosts, h)->partitions;
      for (llNode_t* p = parts ? parts->llGetNextItem(parts, nullptr) : nullptr; p;
           p = parts->llGetNextItem(parts, p)) {
        auto* part = dataOf<qd9PartitionGroupQuery_t>(parts, p);
        // Made here with the object destructor, so the test objects go with
        // the tree.
        if (attachList(&part->objects, qd9ObjectListDestructor) == nullptr) return RC_NO_MEMORY;
        // The counter runs over the whole tree and is not reset per host or database, so each name
        // occurs once per call: two hosts with two partitions each get the endings 0 to 3.
        const std::string name = kTestFilePrefix + std::to_string(number++);
        int rc = 0;
        qd9ObjectGroupQuery_t* o =
            qd9GroupCreateObjectQueryEntry(name.c_str(), 0, 0, nullptr, nullptr, 0, nullptr, 0, &rc);
        if (o == nullptr) return rc;
        if (part->objects->llInsertAtBottom(part->objects, o) == nullptr) {
          qd9ObjectListDestructor(o);
          return RC_NO_MEMORY;
        }
      }
    }
  }
  return 0;
}
