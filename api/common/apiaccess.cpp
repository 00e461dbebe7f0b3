// Access rules: which other node, or which owner on it, may restore or
// retrieve this node's backup objects or archive copies. The calls define a
// rule after checking that the server holds matching objects, delete one by
// its number and list the node's rules into the handle's rule buffer. Each
// server exchange is a transaction of its own. No lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apimaint.h"
#include "api/common/apisend.h"
#include "api/common/apistruct.h"
#include "common/ba/walk/accessval.h"
#include "common/com/session.h"
#include "common/cu/cuauth.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

// Each call looks up the anchor, checks the session and raises its event in the call-sequence
// table, then talks to the server and commits the pending state only on success, so a failed call
// leaves the handle's state as it was. Defining turns the caller's names into one file
// specification that serves both the object check and the definition; querying turns each returned
// specification back into names. The rules found stay in a buffer owned by the handle until its
// next successful query. The rvq entry points convert between structure families around the kvr
// ones, and their query hands out a separate copy.
static const char trSrcFile[] = "apiaccess.cpp";

namespace {

// Upper bound for each name part in the entry trace, so that long paths do not flood the line.
constexpr int kTraceName = 100;
constexpr char kAnyMatch[] = "*";
constexpr char kAnyFile[] = "/*";
constexpr char kRootOwner[] = "root";
// The buffer starts at 10 rules and grows by 5 whenever it is full: 10, 15, 20 and so on.
constexpr uint16_t kFirstRules = 10;
constexpr uint16_t kMoreRules = 5;

// The "%.*s" precision must be an int. Clipping before the cast keeps any length in range: 40
// stays 40, 1000 becomes 100.
int shown(size_t n) { return static_cast<int>(n < kTraceName ? n : kTraceName); }

// The rule buffer of a handle: its capacity, then the rules of the last
// query.
struct RuleBuffer {
  uint16_t capacity;
  // Declared with one element but allocated with capacity elements; bufferSize gives the size to
  // allocate.
  kvrQryRespAccessData rules[1];
};

// Counting from the offset of rules, not from sizeof(RuleBuffer), keeps the one declared element
// from being counted twice.
size_t bufferSize(uint16_t capacity) {
  return offsetof(RuleBuffer, rules) + capacity * sizeof(kvrQryRespAccessData);
}

struct SpecFree {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecFree>;

// The specification a rule is defined over and checked against.
int ruleSpec(DSDATA* d, const kvrObjName* n, bool anyFs, SpecPtr* spec, std::string* fullPath) {
  if (anyFs) {
    *fullPath = kAnyMatch;
    spec->reset(fmNewFileSpec("", kAnyMatch, kAnyFile));
    return *spec ? 0 : RC_NO_MEMORY;
  }
  // An empty file space name is looked up as "/", but the path and the specification keep it
  // empty. With fs "", hl "/home" and ll "/a" the lookup uses "/" and fullPath becomes "/home/a".
  char root[] = "/";
  char fs[sizeof n->fs];
  snprintf(fs, sizeof fs, "%s", n->fs[0] != '\0' ? n->fs : root);
  _CorrSInfo* e = d->fsTable == nullptr ? nullptr : d->fsTable->ctFindItem(d->fsTable, 0, fs);
  if (e == nullptr) return RC_API_RULE_FS_UNKNOWN;
  *fullPath = std::string(n->fs) + n->hl + n->ll;
  spec->reset(fmNewFileSpec(n->fs, n->hl, n->ll));
  if (!*spec) return RC_NO_MEMORY;
  // The id and the case type come from the table entry found above, the delimiter from the handle;
  // the caller supplies none of them.
  fmSetfsID(spec->get(), d->fsTable->ctGetfsID(d->fsTable, e));
  fmSetFsCsType(spec->get(), d->fsTable->ctGetFsCsType(d->fsTable, e));
  fmSetDirDelimiter(spec->get(), d->dirDelimiter);
  return 0;
}

// The server's object check of a rule, as the call reports it.
int checkCode(int validated, unsigned char repository) {
  switch (validated) {
    case BA_ACCESS_VALID: return 0;
    case BA_ACCESS_NO_FS: return RC_API_RULE_FS_UNKNOWN;
    case BA_ACCESS_NO_MATCH:
      // The same finding has two codes, so the caller learns whether backup objects or archive
      // copies are lacking.
      return repository == CU_REPOS_BACKUP ? RC_API_ACCESS_NO_BACKUP : RC_API_ACCESS_NO_ARCHIVE;
    case BA_ACCESS_QUERY_FAILED: return RC_API_ACCESS_CHECK_FAILED;
    // Any result without a case of its own counts as a bad rule, so an unexpected value can never
    // pass as 0.
    default: return RC_API_ACCESS_BAD_RULE;
  }
}

int setAccessWork(uint32_t handle, uint32_t accessType, kvrObjName* n, const char* node,
                  const char* owner) {
  {
    // Runs before any check, so a null name must be tolerated here. The result is ignored because
    // these lengths serve only the trace; they are taken again below, where a failure ends the
    // call.
    size_t fs = 0, hl = 0, ll = 0;
    if (n != nullptr) (void)apiNameLengths(n, &fs, &hl, &ll);
    TRACE(TR_API,
          "rvqSetAccess ENTRY: rvqHandle=%d accessType=%d objNameP: '%.*s%.*s%.*s', node: '%s' "
          "owner: '%s'\n",
          static_cast<int>(handle), static_cast<int>(accessType), shown(fs), n ? n->fs : "",
          shown(hl), n ? n->hl : "", shown(ll), n ? n->ll : "", node ? node : "",
          owner ? owner : "");
  }
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  // The table accepts this event only in the two idle states and leads back to the same one.
  // During a query or transaction the call ends here. A later early return leaves just a pending
  // value, which the next accepted event overwrites.
  rc = anRunStateMachine(a, AN_EV_SET_ACCESS);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  rc = CheckSession(d->session, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  if (n == nullptr) return RC_API_NO_OBJ_NAME;
  size_t fsLen = 0, hlLen = 0, llLen = 0;
  rc = apiNameLengths(n, &fsLen, &hlLen, &llLen);
  if (rc != 0) return rc;
  const bool anyFs = strcmp(n->fs, kAnyMatch) == 0;
  if (!anyFs) {
    // This writes into the structure passed in: the handle's delimiter replaces whatever the
    // caller had set, before the names are checked against it.
    n->dirDelimiter = d->dirDelimiter;
    rc = checkDirDel(n);
    if (rc != 0) return rc;
  }
  if (accessType != 0 && accessType != 1) return RC_INVALID_PARM;
  const unsigned char repository = accessType == 0 ? CU_REPOS_BACKUP : CU_REPOS_ARCHIVE;

  // The server keeps the node's own owner as none: "root" goes out empty.
  // The caller's text stays as it is.
  const char* sentOwner = owner != nullptr && strcmp(owner, kRootOwner) != 0 ? owner : "";
  // Scanning stops one character past the limit, which is enough to tell a name that is too long.
  // A null and an empty node both give 0 and are refused, since a rule must name a node.
  const size_t nodeLen = node != nullptr ? strnlen(node, CU_AUTH_NAME_MAX + 1) : 0;
  if (nodeLen == 0) return RC_API_ACCESS_BAD_RULE;
  if (nodeLen > CU_AUTH_NAME_MAX) {
    TRACE(TR_API, "rvqSetAccess: node length %d exceeds the max value(%d)",
          static_cast<int>(strlen(node)), static_cast<int>(CU_AUTH_NAME_MAX));
    return RC_API_ACCESS_BAD_RULE;
  }
  // Unlike the node, an empty owner passes: it is what a null owner and "root" were turned into
  // above.
  if (strnlen(sentOwner, CU_AUTH_NAME_MAX + 1) > CU_AUTH_NAME_MAX) {
    TRACE(TR_API, "rvqSetAccess: owner length %d exceeds the max value(%d)",
          static_cast<int>(strlen(sentOwner)), static_cast<int>(CU_AUTH_NAME_MAX));
    return RC_API_ACCESS_BAD_RULE;
  }

  // Owns the specification on every return path below, so no error branch has to free it.
  SpecPtr spec;
  std::string fullPath;
  rc = ruleSpec(d, n, anyFs, &spec, &fullPath);
  if (rc != 0) return rc;
  // buValidateAccess takes the address of a pointer. It gets that of this plain copy, so spec
  // keeps the pointer it must free.
  fileSpec_t* s = spec.get();
  rc = checkCode(
      buValidateAccess(d->session, static_cast<char>(repository), &s, d->fsTable, fullPath.c_str()),
      repository);
  if (rc != 0) {
    TRACE(TR_API, "rvqSetAccess: buValidateAccess rc = %d\n", rc);
    return rc;
  }
  rc = cuAuthDefEnh(d->session, repository, node, sentOwner, s);
  if (rc != 0) {
    TRACE(TR_API, "rvqSetAccess: cuAuthDef rc = %d\n", rc);
    TRACE(TR_API, "fs ='%s' hl='%s' ll='%s'\n", s->fs ? s->fs : "", s->hl ? s->hl : "",
          s->ll ? s->ll : "");
    TRACE(TR_API, "node='%s' owner='%s'\n", node, sentOwner);
    return rc;
  }
  spec.reset();
  rc = anFinishStateMachine(a);
  if (rc == 0) TRACE(TR_API, "rvqSetAccess: completed. \n");
  return rc;
}

int deleteAccessWork(uint32_t handle, uint32_t ruleNum) {
  TRACE(TR_API, "rvqDeleteAccess ENTRY: rvqHandle=%d ruleNum=%d \n", static_cast<int>(handle),
        static_cast<int>(ruleNum));
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  // The session is checked before the sequence here, the reverse of setAccessWork. When both would
  // fail, the caller gets the session's code.
  rc = CheckSession(a->data->session, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_DELETE_ACCESS);
  if (rc != 0) return rc;
  rc = cuAuthDel(a->data->session, ruleNum);
  if (rc != 0) {
    TRACE(TR_API, "rvqDeleteAccess: cuAuthDel rc = %d\n", rc);
    return rc;
  }
  return anFinishStateMachine(a);
}

// The names of one rule as the caller sees them.
void ruleNames(DSDATA* d, const fileSpec_t* s, kvrObjName* out) {
  const char* hl = s->hl != nullptr ? s->hl : "";
  const char* ll = s->ll != nullptr ? s->ll : "";
  const char delimiter = d->dirDelimiter != '\0' ? d->dirDelimiter : '/';
  // All three names start empty, so each way out of this method leaves terminated strings, even
  // when nothing else is filled in.
  out->fs[0] = out->hl[0] = out->ll[0] = '\0';
  if (s->fsID == 0) {
    // A rule over all file spaces shows as the any-match path alone.
    if (strcmp(hl, kAnyMatch) == 0 && strcmp(ll, kAnyFile) == 0)
      snprintf(out->hl, sizeof out->hl, "%s", kAnyMatch);
    return;
  }
  // Looked up by id with a null name, where ruleSpec looks up by name with id 0. If the table has
  // no such entry, fs stays empty but hl and ll are still filled.
  _CorrSInfo* e = d->fsTable != nullptr ? d->fsTable->ctFindItem(d->fsTable, s->fsID, nullptr)
                                        : nullptr;
  if (e != nullptr) {
    const char* fs = d->fsTable->ctGetFilespaceName(d->fsTable, e);
    snprintf(out->fs, sizeof out->fs, "%s", fs != nullptr ? fs : "");
  }
  // A lone "/" is dropped when ll is empty or brings its own delimiter, so that joining the parts
  // gives no double one: hl "/" with ll "/etc" shows as "" and "/etc". An hl of "*" is left out as
  // well, while "/home" is kept.
  const bool rootPath = strcmp(hl, "/") == 0 && (ll[0] == '\0' || ll[0] == delimiter);
  if (strcmp(hl, kAnyMatch) != 0 && !rootPath) snprintf(out->hl, sizeof out->hl, "%s", hl);
  snprintf(out->ll, sizeof out->ll, "%s", ll);
}

int queryAccessWork(uint32_t handle, kvrQryRespAccessData** rules, uint16_t* count) {
  TRACE(TR_API, "rvqQueryAccess ENTRY: rvqHandle=%d\n", static_cast<int>(handle));
  // Both pointers are checked before the first write through either. From then on a failing call
  // leaves the count at 0.
  if (count == nullptr || rules == nullptr) return RC_INVALID_PARM;
  *count = 0;
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  rc = CheckSession(d->session, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_QUERY_ACCESS);
  if (rc != 0) return rc;
  rc = cuAuthQry(d->session);
  if (rc != 0) {
    TRACE(TR_API, "rvqQueryAccess: cuAuthQry rc = %d\n", rc);
    return rc;
  }
  // The previous rules are released only once the new query has been accepted, so an earlier
  // failure leaves them usable. From here on, pointers from the last query are no longer valid.
  if (d->accessRules != nullptr) dsFree(d->accessRules);
  d->accessRules = dsCalloc(1, bufferSize(kFirstRules));
  if (d->accessRules == nullptr) return RC_NO_MEMORY;
  static_cast<RuleBuffer*>(d->accessRules)->capacity = kFirstRules;
  // One specification is reused for all replies, so ruleNames must copy the names out before the
  // next reply is read.
  SpecPtr spec(fmNewFileSpec("", "", ""));
  if (!spec) return RC_NO_MEMORY;

  uint16_t n = 0;
  unsigned ruleNum = 0;
  unsigned char repository = 0;
  char node[SESS_NAME_FIELD], owner[SESS_NAME_FIELD];
  while ((rc = cuGetAuthQryResp(d->session, &ruleNum, &repository, node, owner, spec.get())) ==
         0) {
    RuleBuffer* buf = static_cast<RuleBuffer*>(d->accessRules);
    if (n == buf->capacity) {
      // The sum can wrap in 16 bits. Capacities run 10, 15, up to 65535; the next step gives
      // 65540, stored as 4, which is not larger and is therefore handled like a failed allocation.
      const uint16_t grown = static_cast<uint16_t>(buf->capacity + kMoreRules);
      void* more = grown > buf->capacity ? dsRealloc(buf, bufferSize(grown)) : nullptr;
      if (more == nullptr) {
        dsFree(d->accessRules);
        d->accessRules = nullptr;
        return RC_NO_MEMORY;
      }
      // The block may have moved, so the handle's pointer and buf are both replaced before either
      // is used again.
      d->accessRules = more;
      buf = static_cast<RuleBuffer*>(more);
      buf->capacity = grown;
    }
    kvrQryRespAccessData& r = buf->rules[n++];
    // Only the first block came zero-filled. Slots gained by growing hold arbitrary bytes, so each
    // rule is cleared before it is filled.
    memset(&r, 0, sizeof r);
    snprintf(r.node, sizeof r.node, "%s", node);
    // The reverse of the definition, which sends "root" as an empty owner: an empty one is shown
    // as "root" again.
    snprintf(r.owner, sizeof r.owner, "%s", owner[0] != '\0' ? owner : kRootOwner);
    ruleNames(d, spec.get(), &r.objName);
    r.accessType = repository == CU_REPOS_BACKUP ? 0 : 1;
    r.ruleNum = ruleNum;
  }
  // The server ends an empty list as a query that matched nothing.
  if (rc != RC_FINISHED && !(rc == RC_SRV_NO_MATCH && n == 0)) {
    // The buffer stays with the handle for a later query or the end of the handle to free; the
    // caller's count is still 0.
    TRACE(TR_API, "rvqQueryAccess: cuAuthQryResp rc = %d\n", rc);
    return rc;
  }
  *rules = static_cast<RuleBuffer*>(d->accessRules)->rules;
  *count = n;
  return anFinishStateMachine(a);
}

}  // namespace

extern "C" {

kvrRC kvrSetAccess(uint32_t handle, uint32_t accessType, kvrObjName* objName, char* node,
                   char* owner) {
  return apiCall("rvqSetAccess",
                 [&] { return setAccessWork(handle, accessType, objName, node, owner); },
                 apicall::Entry::own);
}

kvrRC rvqSetAccess(uint32_t handle, uint32_t accessType, S_rvqObjName* objName, char* node,
                   char* owner) {
  return apiCall("rvqSetAccess", [&]() -> int {
    // Room for one character more than the limit plus the terminator. A null argument becomes an
    // empty text, which setAccessWork refuses for the node and accepts for the owner.
    char n[CU_AUTH_NAME_MAX + 2] = "", o[CU_AUTH_NAME_MAX + 2] = "";
    // Longer texts stay longer than the rule takes, so they are refused.
    if (node != nullptr) snprintf(n, sizeof n, "%s", node);
    if (owner != nullptr) snprintf(o, sizeof o, "%s", owner);
    // Being a local copy, this also keeps the delimiter that setAccessWork stores out of the
    // caller's own structure.
    kvrObjName name;
    int rc = objName2kvrObjName(&name, objName);
    if (rc != 0) return rc;
    return kvrSetAccess(handle, accessType, &name, n, o);
  }, apicall::Entry::own);
}

kvrRC kvrDeleteAccess(uint32_t handle, uint32_t ruleNum) {
  return apiCall("rvqDeleteAccess", [&] { return deleteAccessWork(handle, ruleNum); },
                 apicall::Entry::own);
}

kvrRC rvqDeleteAccess(uint32_t handle, uint32_t ruleNum) { return kvrDeleteAccess(handle, ruleNum); }

kvrRC kvrQueryAccess(uint32_t handle, kvrQryRespAccessData** rules, uint16_t* count) {
  return apiCall("rvqQueryAccess", [&] { return queryAccessWork(handle, rules, count); },
                 apicall::Entry::own);
}

kvrRC rvqQueryAccess(uint32_t handle, rvqQryRespAccessData** rules, uint16_t* count) {
  return apiCall("rvqQueryAccess", [&]() -> int {
    if (rules == nullptr || count == nullptr) return RC_INVALID_PARM;
    *count = 0;
    *rules = nullptr;
    // Points into the handle's rule buffer and must not be freed here; the loop below copies from
    // it.
    kvrQryRespAccessData* got = nullptr;
    uint16_t n = 0;
    int rc = kvrQueryAccess(handle, &got, &n);
    // On an error or an empty list the caller keeps a null array and a count of 0, so there is
    // nothing to release.
    if (rc != 0 || n == 0) return rc;
    // The caller releases the array: with free(), the one release a caller
    // of this library has.
    auto* out = static_cast<rvqQryRespAccessData*>(calloc(n, sizeof(rvqQryRespAccessData)));
    if (out == nullptr) return RC_NO_MEMORY;
    for (uint16_t i = 0; i < n; ++i) {
      out[i].stVersion = got[i].stVersion;
      // The size is that of the destination field, so the source field must be at least as large.
      memcpy(out[i].node, got[i].node, sizeof out[i].node);
      memcpy(out[i].owner, got[i].owner, sizeof out[i].owner);
      (void)kvrObjName2objName(&out[i].objName, &got[i].objName);
      out[i].accessType = got[i].accessType;
      out[i].ruleNum = got[i].ruleNum;
    }
    *rules = out;
    *count = n;
    return 0;
  }, apicall::Entry::own);
}

}  // extern "C"
