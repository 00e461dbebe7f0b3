#include "common/ba/objects/vsstest.h"

#include <cstring>
#include <string>

#include "common/ba/objects/bagroup.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/lbattrib.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr uint64_t kTreeSize = 22225555;
constexpr uint64_t kFirstLevelSize = 752353777;
constexpr uint64_t kSecondLevelSize = 75235377;
constexpr uint8_t kStateActive = 1;
constexpr uint8_t kPeerGroup = 2;  // baAssignMembersToGroup: the base a differential depends on

// Releases a file specification at scope end.
struct SpecGuard {
  fileSpec_t* spec;
  ~SpecGuard() {
    if (spec != nullptr) fmDeleteFileSpec(spec);
  }
};

// One answer without its newline; the default for an empty one. 
void readAnswer(const char* prompt, const char* dflt, char* out, size_t size) {
  fputs(prompt, stdout);
  fflush(stdout);
  std::string line;
  for (int ch; (ch = fgetc(stdin)) != EOF && ch != '\n';) line.push_back(static_cast<char>(ch));
  if (line.empty()) line = dflt;
  snprintf(out, size, "%s", line.c_str());
}

void freeMember(void* data);

memberFormat_t* newMember(const char* parentHl, const char* parentLl, int level, int index,
                          uint8_t objType, uint64_t size) {
  auto* m = static_cast<memberFormat_t*>(rvqCalloc(1, sizeof(memberFormat_t), trSrcFile, __LINE__));
  if (m == nullptr) return nullptr;
  snprintf(m->hl, sizeof m->hl, "%s%s", parentHl, parentLl);
  snprintf(m->ll, sizeof m->ll, "%s%s%d_%d", "/", "LEVEL", level, index);
  m->objType = objType;
  m->size = size;
  dateLocal(&m->backupDate);
  m->members = new_LinkedList(freeMember, 0);
  if (m->members == nullptr) {
    rvqFree(m, trSrcFile, __LINE__);
    return nullptr;
  }
  return m;
}

void freeMember(void* data) {
  auto* m = static_cast<memberFormat_t*>(data);
  if (m == nullptr) return;
  if (m->members != nullptr) delete_LinkedList(m->members);
  rvqFree(m, trSrcFile, __LINE__);
}

int createLeader(Sess_o* sess, fileSpec_t* spec, groupFormat_t* g, const char* hl, const char* ll,
                 uint64_t parent, uint64_t* id, memberFormat_t* m) {
  fmSetPathName(spec, hl);
  fmSetFileName(spec, ll);
  Attrib attr;
  handleGrpArttribs(&attr, g, m);
  attr.mcNum = g->mgmtClass;
  attr.cgNum = g->copyGroup;
  const int rc = baCreateGroupLeader(sess, spec, &attr, parent, id, g->objType);
  TRACE(TR_VSS, "createGroupStructure(): leader '%s%s' under %llu: rc %d id %llu\n", hl, ll,
        static_cast<unsigned long long>(parent), rc, static_cast<unsigned long long>(*id));
  return rc;
}

}  // namespace

fileSpec_t* handleFileSpec(char* fsName, corrCTable_t* ctable, corrSTable_t* stable, Sess_o* sess,
                           int prepare, int* rcOut) {
  int dummy = 0;
  if (rcOut == nullptr) rcOut = &dummy;
  if (fsName == nullptr || sess == nullptr || stable == nullptr || (prepare && ctable == nullptr)) {
    *rcOut = RC_INVALID_PARM;
    return nullptr;
  }
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  if (spec == nullptr) {
    *rcOut = RC_NO_MEMORY;
    return nullptr;
  }
  const std::string fs = std::string("/") + fsName;
  if (fmSetFileSpace(spec, fs.c_str()) != RC_OK || fmSetVirtualFSName(spec, fs.c_str()) != RC_OK) {
    fmDeleteFileSpec(spec);
    *rcOut = RC_NO_MEMORY;
    return nullptr;
  }
  if (!prepare) {
    if (stable->ctGetTable(sess, stable) != RC_OK) {
      fmDeleteFileSpec(spec);
      *rcOut = RC_NO_MEMORY;
      return nullptr;
    }
    _CorrSInfo* e = stable->ctFindItem(stable, 0, spec->fs);
    spec->fsID = e != nullptr ? stable->ctGetfsID(stable, e) : 0;
  } else {
    char serverName[FS_NAME_MAX + 1];
    if (fsPrepareFilespace(sess, ctable, stable, spec, serverName, "vss test") != RC_OK) {
      fmDeleteFileSpec(spec);
      *rcOut = RC_NO_MEMORY;
      return nullptr;
    }
  }
  *rcOut = 0;
  return spec;
}

int handleGrpArttribs(Attrib* attr, groupFormat_t*, memberFormat_t*) {
  if (attr == nullptr) return RC_INVALID_PARM;
  memset(attr, 0, sizeof *attr);
  attr->os = 12;
  attr->fs = 48;
  attr->client = 1;
  return 0;
}

int vssGroupInitializeAttribs(Attrib* attr, localBkupDepAttrib_t* dep) {
  if (attr == nullptr) return RC_INVALID_PARM;
  if (dep != nullptr) memcpy(&attr->dep, dep, sizeof *dep);
  return 0;
}

int vssQueryGroups(Sess_o* sess, groupFormat_t* g, unsigned char objType,
                   unsigned long long* idOut, corrCTable_t* ctable, corrSTable_t* stable) {
  if (idOut != nullptr) *idOut = 0;
  if (g == nullptr || idOut == nullptr) return RC_INVALID_PARM;
  int rc = 0;
  SpecGuard spec{handleFileSpec(g->fsName, ctable, stable, sess, 1, &rc)};
  if (spec.spec == nullptr) return rc;
  if (spec.spec->fsID == 0) return VSS_RC_NO_BASE;
  fmSetPathName(spec.spec, g->hl);
  fmSetFileName(spec.spec, g->ll);
  cuBeginTxn(sess);
  const char* node = sess->sessGetString(sess, SESS_FROM_NODE);
  const char* owner = sess->sessGetString(sess, SESS_FROM_OWNER);
  const nfDate noPit{};
  rc = cuBackQry(sess, node != nullptr ? node : "", spec.spec, objType, 0, 0,
                 owner != nullptr ? owner : "", kStateActive, 0, &noPit, 0);
  if (rc != 0) return rc;
  std::string hl(CU_QRY_HL_SIZE, '\0'), ll(CU_QRY_LL_SIZE, '\0');
  for (;;) {
    uint32_t fsID = 0;
    Attrib attr{}, base{};
    ServerAttrib srv{};
    int caseSensitive = 0;
    uint8_t leader = 0;
    rc = cuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &attr, &base, &srv, 0, &caseSensitive,
                          &leader, 0, 0, nullptr, 0, nullptr);
    if (rc != 0) break;
    *idOut = srv.objId;  // the last one found wins
  }
  TRACE(TR_VSS, "vssQueryGroups(): type %u found %llu, rc %d\n", objType, *idOut, rc);
  return rc == RC_FINISHED ? 0 : rc;
}

unsigned createGroupStructure(Sess_o* sess, groupFormat_t* g, corrCTable_t* ctable,
                              corrSTable_t* stable) {
  if (g == nullptr) return RC_INVALID_PARM;
  int rc = 0;
  SpecGuard spec{handleFileSpec(g->fsName, ctable, stable, sess, 1, &rc)};
  if (spec.spec == nullptr) return static_cast<unsigned>(rc);
  if (spec.spec->fsID == 0) return VSS_RC_NO_BASE;

  unsigned long long baseId = 0;
  if (g->objType == GROUP_OBJ_DIFF) {
    const uint8_t first = g->groupType == VSS_GROUP_DIFF ? GROUP_OBJ_BASE : GROUP_OBJ_DIFF;
    rc = vssQueryGroups(sess, g, first, &baseId, ctable, stable);
    if (rc != 0 && rc != VSS_RC_NO_BASE)
      TRACE(TR_VSS, "createGroupStructure(): lookup of type %u: %d\n", first, rc);
    if (g->groupType == VSS_GROUP_INCR && baseId == 0) {
      rc = vssQueryGroups(sess, g, GROUP_OBJ_BASE, &baseId, ctable, stable);
      if (rc != 0 && rc != VSS_RC_NO_BASE) return static_cast<unsigned>(rc);
      if (baseId == 0) {
        TRACE(TR_VSS, "No base dependent object found, invalid operation..\n");
        return VSS_RC_NO_BASE;
      }
    }
  }

  uint64_t leaderId = 0;
  if ((rc = createLeader(sess, spec.spec, g, g->hl, g->ll, 0, &leaderId, nullptr)) != 0)
    return static_cast<unsigned>(rc);
  g->leaderId = leaderId;
  if (leaderId == 0) return 0;
  fmSetPathName(spec.spec, g->hl);
  fmSetFileName(spec.spec, g->ll);
  rc = baCloseGroupLeader(sess, spec.spec, g->objType, leaderId, g->mgmtClass, g->copyGroup);
  if (rc != 0) return static_cast<unsigned>(rc);

  for (llNode_t* n = g->members != nullptr ? g->members->head : nullptr; n != nullptr; n = n->next) {
    auto* m = static_cast<memberFormat_t*>(n->data);
    if ((rc = createLeader(sess, spec.spec, g, m->hl, m->ll, leaderId, &m->objId, m)) != 0)
      return static_cast<unsigned>(rc);
    if (m->objId == 0) return 0;
    for (llNode_t* s = m->members != nullptr ? m->members->head : nullptr; s != nullptr; s = s->next) {
      auto* sub = static_cast<memberFormat_t*>(s->data);
      if ((rc = createLeader(sess, spec.spec, g, sub->hl, sub->ll, m->objId, &sub->objId, sub)) != 0)
        return static_cast<unsigned>(rc);
      if (sub->objId == 0) return 0;
    }
  }

  if (g->objType == GROUP_OBJ_DIFF) {
    LinkedList_t* peers = new_LinkedList(StandardFreeDestructor, 0);
    auto* id = static_cast<uint64_t*>(rvqMalloc(sizeof(uint64_t), trSrcFile, __LINE__));
    if (peers == nullptr || id == nullptr || peers->llInsertAtBottom(peers, id) == nullptr) {
      if (id != nullptr) rvqFree(id, trSrcFile, __LINE__);
      if (peers != nullptr) delete_LinkedList(peers);
      return RC_NO_MEMORY;
    }
    *id = baseId;
    rc = baAssignMembersToGroup(sess, kPeerGroup, &leaderId, peers);
    delete_LinkedList(peers);
    if (rc != 0) return static_cast<unsigned>(rc);
  }
  return 0;
}

void printGroupFormat(groupFormat_t* g, FILE* out) {
  if (g == nullptr) return;
  char date[DATE_TEXT_SIZE + 1] = "", time[TIME_TEXT_SIZE + 1] = "";
  dateFmt(&g->backupDate, date, time);
  const unsigned count = g->members != nullptr ? g->members->count : 0;
  fprintf(out, "**** Top level Group: '%s%s%s'****\n", g->fsName, g->hl, g->ll);
  fprintf(out, "\t Backup Date: '%s%s' \n", date, time);
  fprintf(out, "\t HL:'%s'\n", g->hl);
  fprintf(out, "\t LL:'%s'\n", g->ll);
  fprintf(out, "\t objType:'%d'\n", g->objType);
  fprintf(out, "\t objId:'%lld'\n", static_cast<long long>(g->leaderId));
  fprintf(out, "\t size:'%lld'\n", static_cast<long long>(g->size));
  fprintf(out, "\t--Level:'%d',  Members:'%d'--\n", 1, count);
  int i = 0;
  for (llNode_t* n = g->members != nullptr ? g->members->head : nullptr; n != nullptr; n = n->next) {
    auto* m = static_cast<memberFormat_t*>(n->data);
    const unsigned subCount = m->members != nullptr ? m->members->count : 0;
    fprintf(out, "\tMember '%d': \n", ++i);
    fprintf(out, "\t\t HL:'%s'\n", m->hl);
    fprintf(out, "\t\t LL:'%s'\n", m->ll);
    fprintf(out, "\t\t objType:'%d'\n", m->objType);
    fprintf(out, "\t\t objId:'%lld'\n", static_cast<long long>(m->objId));
    fprintf(out, "\t\t size:'%lld'\n", static_cast<long long>(m->size));
    fprintf(out, "\t\t--Level '%d' members: total '%d'--\n", 2, subCount);
    int j = 0;
    for (llNode_t* s = m->members != nullptr ? m->members->head : nullptr; s != nullptr; s = s->next) {
      auto* sub = static_cast<memberFormat_t*>(s->data);
      fprintf(out, "\t\tMember '%d': \n", ++j);
      fprintf(out, "\t\t\t HL:'%s'\n", sub->hl);
      fprintf(out, "\t\t\t LL:'%s'\n", sub->ll);
      fprintf(out, "\t\t\t objType:'%d'\n", sub->objType);
      fprintf(out, "\t\t\t objId:'%lld'\n", static_cast<long long>(sub->objId));
      fprintf(out, "\t\t\t size:'%lld'\n", static_cast<long long>(sub->size));
    }
  }
}

void vssFreeGroupFormat(groupFormat_t* g) {
  if (g == nullptr) return;
  if (g->members != nullptr) delete_LinkedList(g->members);
  g->members = nullptr;
}

int vssMakeTree(groupFormat_t* g, int x, int y) {
  g->objType = g->groupType == VSS_GROUP_FULL ? GROUP_OBJ_BASE : GROUP_OBJ_DIFF;
  g->size = kTreeSize;
  dateLocal(&g->backupDate);
  vssFreeGroupFormat(g);
  g->members = new_LinkedList(freeMember, 0);
  if (g->members == nullptr) return RC_NO_MEMORY;
  for (int i = 0; i < x; ++i) {
    memberFormat_t* m = newMember(g->hl, g->ll, 1, i, g->objType, kFirstLevelSize);
    if (m == nullptr || g->members->llInsertAtBottom(g->members, m) == nullptr) {
      freeMember(m);
      return RC_NO_MEMORY;
    }
    for (int j = 0; j < y; ++j) {
      memberFormat_t* sub = newMember(m->hl, m->ll, 2, j, g->objType, kSecondLevelSize);
      if (sub == nullptr || m->members->llInsertAtBottom(m->members, sub) == nullptr) {
        freeMember(sub);
        return RC_NO_MEMORY;
      }
    }
  }
  return 0;
}

void vssGroupTestDriver(Sess_o* sess) {
  auto* g = static_cast<groupFormat_t*>(rvqCalloc(1, sizeof(groupFormat_t), trSrcFile, __LINE__));
  if (g == nullptr) {
    printf("Exit line %d rc %d\n", __LINE__, RC_NO_MEMORY);
    return;
  }
  struct TreeGuard {
    groupFormat_t* g;
    ~TreeGuard() {
      vssFreeGroupFormat(g);
      rvqFree(g, trSrcFile, __LINE__);
    }
  } treeGuard{g};
  char answer[VSS_GROUP_HL_LEN + 1];
  readAnswer("\tFS Name [vsstest]: ", "vsstest", g->fsName, sizeof g->fsName);
  readAnswer("\tGroup HL Name [NG]: ", "NG", answer, VSS_GROUP_HL_LEN);
  snprintf(g->hl, sizeof g->hl, "/%s", answer);
  readAnswer("\tGroup LL Name [LOCAL]: ", "LOCAL", answer, VSS_GROUP_LL_LEN);
  snprintf(g->ll, sizeof g->ll, "/%s", answer);
  // An answer that does not hold two numbers makes an empty tree.
  int x = 0, y = 0;
  readAnswer("\tGroup dimension [2:2] ", "2:2", answer, 10);
  if (sscanf(answer, "%d:%d", &x, &y) != 2) x = y = 0;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  int groupType = 1;
  readAnswer("\tGroup type [1-full, 2-incr, 3-diff]: ", "1", answer, 10);
  if (sscanf(answer, "%d", &groupType) != 1) groupType = 1;
  int mgmtClass = 1;
  readAnswer("\tmgmmt class [1-default]: ", "1", answer, 10);
  if (sscanf(answer, "%d", &mgmtClass) != 1) mgmtClass = 1;
  g->groupType = static_cast<uint16_t>(groupType);
  g->mgmtClass = static_cast<uint32_t>(mgmtClass);
  g->copyGroup = 1;
  printf("\nCreating group using \n");
  printf("\tFS=<%s>, Grp HL=<%s>, LL=<%s>\n", g->fsName, g->hl, g->ll);
  printf("\tGroup dimen X:%d Y:%d, GroupType=%d\n\n", x, y, groupType);

  if (const int rc = vssMakeTree(g, x, y)) {
    printf("Exit line %d rc %d\n", __LINE__, rc);
    return;
  }

  const char* node = sess != nullptr ? sess->sessGetString(sess, SESS_FROM_NODE) : nullptr;
  corrCTable_t* ctable = new_CorrCTable();
  corrSTable_t* stable =
      new_CorrSTable(const_cast<char*>(node != nullptr ? node : ""), nullptr, 0, 0, nullptr, 0);
  struct TableGuard {
    corrCTable_t* c;
    corrSTable_t* s;
    ~TableGuard() {
      if (c != nullptr) delete_CorrCTable(c);
      if (s != nullptr) delete_CorrSTable(s);
    }
  } tables{ctable, stable};
  if (ctable == nullptr || stable == nullptr) {
    printf("Exit line %d rc %d\n", __LINE__, RC_NO_MEMORY);
    return;
  }
  int rc = ctable->ctGetTable(ctable, 0xFFFF, nullptr, nullptr, nullptr);
  if (rc != 0) {
    TRACE(TR_VSS, "vssGroupTestDriver(): can't obtain client corrtab\n");
    printf("Exit line %d rc %d\n", __LINE__, rc);
    return;
  }
  const unsigned crc = createGroupStructure(sess, g, ctable, stable);
  if (crc == 0)
    printGroupFormat(g);
  else
    printf("Exit line %d rc %d\n", __LINE__, static_cast<int>(crc));
}
