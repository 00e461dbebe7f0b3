/*
 * Lists the backup groups of a node, lets the user pick one for restore, and deletes one. The
 * listing and the pick both parse the leader's operand into a file specification, send a backup
 * query inside a new transaction and read its replies in a loop until the reader returns a
 * non-zero code. The listing pages each reply to the console, while the pick turns the replies
 * into member records, sorts them and shows them as selectable lines. Deletion sends no query here
 * but hands a single request to a restore controller and waits for it. The operand, the node's
 * file-space table and the command's flags come from the global control block, so these must be
 * filled in before a call.
 */
#include "client/clc/rqcgroup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client/clc/clcparse.h"
#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/pklist.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcquery.h"
#include "client/clc/rqcrestore.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/objects/grouptable.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/rpgroup.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/string/dstringutils.h"
#include "common/string/strutils.h"
#include "common/unx/rcodes.h"
#include "common/ut/clntmisc.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcgroup.cpp";

namespace {

constexpr int kMsgNoOperand = 1079;
constexpr int kMsgMembersWithInactive = 1957;
constexpr int kMsgServerLacks = 1943;
constexpr int kMsgPitNeedsServer = 1093;
constexpr int kMsgBadSpec = 1081;
constexpr int kMsgNoFs = 1084;
constexpr int kMsgQueryFailed = 1091;
constexpr int kMsgMembersHeading = 11017, kMsgMembersRule = 11018;
constexpr int kMsgListStopped = 11323, kMsgListDrained = 11324;
constexpr int kMsgNoMemory = 1098;
constexpr int kMsgPickTitle = 1298, kMsgPickColumns = 1893;
constexpr int kMsgZelPickTitle = 1299, kMsgZelPickColumns = 1894;

// Server functions.
constexpr unsigned kFuncGroups = 29;
constexpr unsigned kFuncPointInTime = 6;

// Object types and selectors of the group queries.
constexpr uint8_t kObjAnyLeader = 251;
constexpr uint8_t kObjGroupBase = 20, kObjGroupDiff = 21;
constexpr uint8_t kSelSubgroupLeaders = 2;  // DIRECTORY: the subgroup leaders
constexpr uint8_t kSelAnyType = 255;
constexpr uint8_t kOrderByName = 2;
constexpr uint8_t kOwnerKindApi = 2;
constexpr int kNothingMatched = 2;  // the server's abort reason of a query that found nothing

// Filters of the grouped listing.
constexpr int kShowTopLevel = 1;   // lines whose group id is 0
constexpr int kShowLeaders = 2;    // lines the reply marks as group leaders
constexpr int kShowEverything = 3;

constexpr int kLineKindGroup = 7, kLineKindZel = 8;

RvqcGlobalCB_t* cb() { return &rvqcCB; }

char* queryNode(Sess_o* sess) { return sessGetString(sess, SESS_FROM_NODE); }
char* queryOwner(Sess_o* sess) { return sessGetString(sess, SESS_FROM_OWNER); }

// The caller passes its own __LINE__, so the report names the place that failed and not this
// helper.
void report(int rc, Sess_o* sess, char* what, int line) {
  ProcessError2(rc, sess, what, nullptr, nullptr, 0, const_cast<char*>(trSrcFile),
                static_cast<unsigned short>(line));
}

// The text of a message without its trailing newlines, so that it fits into a title or column
// heading. nlsprintf hands back a buffer that is freed here; a null buffer gives an empty string.
std::string message(int msgNum) {
  char* t = nullptr;
  nlsprintf(t, msgNum);
  std::string s = t != nullptr ? t : "";
  if (t != nullptr) rvqFree(t, trSrcFile, __LINE__);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A size as the listings show it: the count with thousands separators in
// the largest unit that keeps it below the column's limit, and the unit's
// word; *width is the column's width.
std::string sizeText(uint64_t size, uint8_t ownerKind, int* width) {
  char text[RQC_SIZE_TEXT];
  uint16_t w = 0;
  FormatNumberBuffer(size, ownerKind, text, sizeof text, &w);
  *width = w;
  return text;
}

// The management class column: the class name centred in 30 columns.
std::string classColumn(Sess_o* sess, uint32_t mcNum) {
  // With a backup set named, a dash stands in the column and the policy is not asked for a class
  // name.
  if (cb()->backupSetName[0] != '\0') return "              -              ";
  policyObject_t* pol = sessGetPolicy(sess);
  const char* name = pol != nullptr ? pol->psqGetMCName(pol, mcNum, psqOtherSet) : nullptr;
  std::string n = name != nullptr ? name : "";
  if (n.size() > 30) n.resize(30);
  // The halved padding rounds down: a name of 7 characters gets 11 blanks on both sides, 29 in
  // all, and the %-30.30s of the listing adds the last one. A missing name gives 30 blanks.
  const size_t pad = (30 - n.size()) / 2;
  return std::string(pad, ' ') + n + std::string(pad, ' ');
}

// The replies of the group query just sent, one line each through the
// console pager. lastTop receives the id of the last top-level line shown;
// leaders collects the ids of the group leaders among the lines shown. 0
// when the replies ended (with noneIsEnd also when the server found
// nothing), 121 when the user quit (the rest drained), or the reader's code.
int listGroupReplies(Sess_o* sess, fileSpec_t* spec, int filter, int* shown, uint64_t* lastTop,
                     std::vector<uint64_t>* leaders, bool noneIsEnd = false) {
  std::vector<char> hl(CU_QRY_HL_SIZE), ll(CU_QRY_LL_SIZE);
  for (;;) {
    uint32_t fsID = 0;
    Attrib attr{};
    ServerAttrib srv{};
    int caseSensitive = 0;
    uint8_t isLeader = 0;
    // The name buffers serve all replies of the loop, so they are emptied first; a reply that
    // leaves one unset must not show the previous name.
    hl[0] = ll[0] = '\0';
    const int rc = cuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &attr, nullptr, &srv, 0,
                                    &caseSensitive, &isLeader, 0, 0, nullptr, 0, nullptr);
    // The entry list is not used in the listing. It is freed before the return code is looked at,
    // so the exits below need no cleanup of their own.
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, trSrcFile, __LINE__);
    // The normal end becomes 0 here, which leaves RC_FINISHED free to mean that the user quit.
    // Without noneIsEnd a query that found nothing goes back to the caller as code 2.
    if (rc == RC_FINISHED || (noneIsEnd && rc == kNothingMatched)) return 0;
    if (rc != 0) return rc;
    const bool topLevel = srv.groupObjId == 0;
    // A line filtered out is still read from the session, but it changes neither lastTop nor
    // leaders: both describe what was shown.
    if ((filter == kShowTopLevel && !topLevel) || (filter == kShowLeaders && !isLeader)) continue;
    int width = 0;
    const std::string size = sizeText(attr.size, attr.client, &width);
    char d[DATE_TEXT_SIZE] = "", t[TIME_TEXT_SIZE] = "";
    dateFmt(&srv.insDate, d, t);
    const char* prefix = attr.client == kOwnerKindApi ? "API " : "";
    const char state = srv.objState == 1 ? 'A' : 'I';
    const std::string mc = classColumn(sess, attr.mcNum);
    // Room for 2046 characters and the terminator; snprintf cuts a longer line instead of
    // overrunning the buffer.
    char line[2047];
    if (srv.objType == kObjGroupBase || srv.objType == kObjGroupDiff) {
      snprintf(line, sizeof line, "%s%*s  %10s %-9s %-30.30s  %c  %s %s%s%s", prefix, width,
               size.c_str(), d, t, mc.c_str(), state,
               srv.objType == kObjGroupDiff ? "DIFF" : "FULL", strCheckRoot(spec->fs, hl.data()),
               hl.data(), ll.data());
    } else {
      const char* fs = fmGetActualFileSpace(spec);
      // When file space and path are both the root, the path is left out so that the slash is not
      // written twice.
      const bool bothRoot = fs != nullptr && strcmp(fs, "/") == 0 && strcmp(hl.data(), "/") == 0;
      snprintf(line, sizeof line, "%s%*s  %10s %-9s %-30.30s  %c  %s%s%s", prefix, width,
               size.c_str(), d, t, mc.c_str(), state, fs != nullptr ? fs : "",
               bothRoot ? "" : hl.data(), ll.data());
      if (TR_GROUPS) {
        // The id is appended in the space left over, as its upper and lower 32 bits: object id
        // 4294967301 is shown as id:1-5.
        const size_t n = strlen(line);
        snprintf(line + n, sizeof line - n, " id:%u-%u", static_cast<unsigned>(srv.objId >> 32),
                 static_cast<unsigned>(srv.objId));
      }
    }
    const int drc = RqcDisplayResp(pkShownText(line).c_str(), shown);
    // Any code but these two means that the user stopped the listing. The unread replies have to
    // be flushed from the session first, or the next query on it would read them as its own.
    if (drc != 0 && drc != RQC_PAGER_EMPTY) {
      nlprintf(kMsgListStopped);
      cuFlushServerStream(sess);
      nlprintf(kMsgListDrained);
      return RC_FINISHED;
    }
    // Each top-level line overwrites the id, so the last one shown remains. Without such a line
    // the caller's starting value stays.
    if (lastTop != nullptr && topLevel) *lastTop = srv.objId;
    if (leaders != nullptr && isLeader) leaders->push_back(srv.objId);
  }
}

// A copy with its terminator from rvqMalloc; null is copied as an empty string, so a null result
// can only mean that memory ran out.
char* heapText(const char* s) {
  const size_t n = strlen(s != nullptr ? s : "") + 1;
  char* d = static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
  if (d != nullptr) memcpy(d, s != nullptr ? s : "", n);
  return d;
}

// A member record of its own, as the group lists free them
// (gtDeleteGroupItem); null when memory runs out.
groupMember_t* copyMember(const char* name, const char* path, const ServerAttrib& srv,
                          const Attrib& attr) {
  // The braces zero the record, so parts not yet allocated are null if it has to be given up
  // halfway. Object id, group id, file-space id and leader mark stay 0 here; the caller sets those
  // it needs.
  auto* m = new (std::nothrow) groupMember_t{};
  if (m == nullptr) return nullptr;
  m->name = heapText(name);
  m->path = heapText(path);
  m->srvAttr = new (std::nothrow) ServerAttrib(srv);
  m->attr = new (std::nothrow) Attrib(attr);
  // The copied attributes still point to the source's entry list. The pointer is cleared so that
  // two records do not lay claim to one list.
  if (m->srvAttr != nullptr) {
    m->srvAttr->groupEntries = nullptr;
    m->srvAttr->groupEntryCount = 0;
  }
  if (m->name == nullptr || m->path == nullptr || m->srvAttr == nullptr || m->attr == nullptr) {
    gtDeleteGroupItem(m);
    return nullptr;
  }
  return m;
}

// Prints the message on stderr and gives RQC_REFUSED, so a caller can refuse with a single return
// statement.
int raiseAs(int msgNum, const char* insert = nullptr) {
  if (insert != nullptr)
    nlfprintf(stderr, msgNum, insert);
  else
    nlfprintf(stderr, msgNum);
  return RQC_REFUSED;
}

// The leader's specification parsed against the node's file-space table;
// null after its message.
fileSpec_t* parseLeader(Sess_o* sess, char* operand) {
  std::vector<char> fsName(strlen(operand) + DSP_REST_FS_NAME_SIZE);
  fileSpec_t* spec = parseRestOperand(operand, queryNode(sess), fsName.data(), cb()->fsTable, sess);
  if (spec == nullptr) {
    raiseAs(kMsgBadSpec, operand);
    return nullptr;
  }
  // The operand parsed, but its file space has no id in the node's table. The specification is
  // freed here because the caller gets null and has nothing to free.
  if (spec->fsID == 0) {
    raiseAs(kMsgNoFs, operand);
    fmDeleteFileSpec(spec);
    return nullptr;
  }
  // A leader given without a path is searched for with the path '*'. On success the specification
  // belongs to the caller, who frees it with fmDeleteFileSpec.
  if (spec->hl == nullptr || spec->hl[0] == '\0') fmSetPathName(spec, "*");
  return spec;
}

// The earliest date there is. It stands for "no date given" in the queries and is the starting
// value when looking for the newest version, since a real insert date compares greater.
nfDate minusInfinity() {
  nfDate d;
  dateSetMinusInfinite(&d);
  return d;
}

// The insert date and object type of the newest leader version; false
// after a failed send.
bool newestLeader(Sess_o* sess, fileSpec_t* spec, uint8_t state, nfDate* date, uint8_t* objType) {
  // A point in time given by the user limits the search, so "newest" then means newest as of that
  // date.
  const nfDate when = cb()->pitDateGiven ? cb()->pitDate : minusInfinity();
  if (cuBeginTxn(sess) != 0 ||
      cuBackQry(sess, queryNode(sess), spec, kObjAnyLeader, 0, 0, queryOwner(sess), state,
                kOrderByName, &when, 0) != 0)
    return false;
  std::vector<char> hl(CU_QRY_HL_SIZE), ll(CU_QRY_LL_SIZE);
  for (;;) {
    uint32_t fsID = 0;
    Attrib attr{};
    ServerAttrib srv{};
    int cs = 0;
    uint8_t leader = 0;
    const int rc = cuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &attr, nullptr, &srv, 0, &cs,
                                    &leader, 0, 0, nullptr, 0, nullptr);
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, trSrcFile, __LINE__);
    if (rc != 0) break;
    // The caller's date is the value to beat, so it must be set before the call. An equal date
    // does not replace the one found earlier, and without replies both date and type keep what the
    // caller put in.
    if (dateCmp(&srv.insDate, date) > 0) {
      *date = srv.insDate;
      *objType = srv.objType;
    }
  }
  return true;
}

// SHOWMEMBERS: the members of the group, its subgroup leaders, and the
// members of each subgroup.
int listMembers(Sess_o* sess, fileSpec_t* spec, uint64_t leaderId, int* shown) {
  fputs("\n", stdout);
  nlprintf(kMsgMembersHeading);
  nlprintf(kMsgMembersRule);
  // The ids are collected while the first reply stream is read to its end, and the subgroups are
  // queried afterwards. The session carries one stream at a time, so a query sent from inside the
  // listing would mix the replies.
  std::vector<uint64_t> subgroups;
  if (cuBeginTxn(sess) != 0 ||
      cuBackQryGroups(sess, queryNode(sess), queryOwner(sess), spec->fsID, CU_GROUP_PEER, leaderId,
                      kSelSubgroupLeaders, nullptr, kSelAnyType, 0) != 0)
    return RQC_REFUSED;
  // A group without members or subgroups lists none.
  int rc = listGroupReplies(sess, spec, kShowLeaders, shown, nullptr, &subgroups, true);
  if (rc != 0) {
    report(rc, sess, spec->fs, __LINE__);
    return RQC_REFUSED;
  }
  // Each subgroup gets a transaction and query of its own, with its leader's id in place of the
  // group's. The count in shown runs on, so the pager treats all the lists as one output.
  for (uint64_t id : subgroups) {
    if (cuBeginTxn(sess) != 0 ||
        cuBackQryGroups(sess, queryNode(sess), queryOwner(sess), spec->fsID, CU_GROUP_PEER, id,
                        kSelAnyType, nullptr, kSelAnyType, 0) != 0)
      return RQC_REFUSED;
    rc = listGroupReplies(sess, spec, kShowEverything, shown, nullptr, nullptr, true);
    if (rc != 0) {
      report(rc, sess, spec->fs, __LINE__);
      return RQC_REFUSED;
    }
  }
  return 0;
}

}  // namespace

// Refuses what the options or the server rule out, finds the newest version of an exactly named
// leader, then queries and lists the top-level versions. With SHOWMEMBERS the id of the last one
// listed leads on to its members. Returns 0, 1 when the session check fails, or a refusal code
// after its message.
int QueryGroups() {
  RvqcGlobalCB_t* c = cb();
  Sess_o* sess = c->session;
  if (c->operandCount == 0) return raiseAs(kMsgNoOperand);
  // Members are those of one version: with inactive versions there is no
  // one group to list.
  if (c->showMembers && c->inactive) return raiseAs(kMsgMembersWithInactive);
  // The policy is loaded along with the session check because the listing looks up management
  // class names in it.
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
    report(rc, sess, nullptr, __LINE__);
    return 1;
  }
  if (!sess->sessTestFuncMap(sess, kFuncGroups)) {
    nlfprintf(stderr, kMsgServerLacks);
    return RQC_SERVER_LACKS;
  }
  if (c->pitDateGiven && !sess->sessTestFuncMap(sess, kFuncPointInTime)) {
    nlprintf(kMsgPitNeedsServer);
    return RQC_REFUSED;
  }
  char* operand = c->operands[0];
  fileSpec_t* spec = parseLeader(sess, operand);
  if (spec == nullptr) return RQC_REFUSED;
  // Frees the specification on every return from here on; the helpers called below borrow it and
  // must not free it.
  struct Free {
    fileSpec_t* s;
    ~Free() { fmDeleteFileSpec(s); }
  } freeSpec{spec};
  const uint8_t state = c->inactive ? CU_STATE_ANY : CU_STATE_ACTIVE;
  const bool wildName = clmAnyWildCards(spec->ll != nullptr ? spec->ll : "") != 0;
  // Members are listed for one leader, and a pattern could match several.
  if (c->showMembers && wildName) return raiseAs(kMsgBadSpec, operand);

  nfDate newest = minusInfinity();
  uint8_t objType = kObjAnyLeader;
  // The extra query is skipped when inactive versions are wanted without a date, since all
  // versions are to be shown, and for a pattern, where one date and type would not fit the
  // different leaders. Example: an active query for one name with a differential version of 3 May
  // as the newest gives that date and type 21, and the query below asks for just those.
  if (!(c->inactive && !c->pitDateGiven) && !wildName) {
    if (!newestLeader(sess, spec, state, &newest, &objType)) return raiseAs(kMsgQueryFailed);
  }
  TRACE(TR_GROUPS, "QueryGroups: '%s' leader type %u\n", operand, objType);
  // With inactive versions the user's date counts, or the earliest date when there is none.
  // Otherwise it is the date found above, which is still the earliest one if that step was
  // skipped.
  nfDate when = c->inactive ? (c->pitDateGiven ? c->pitDate : minusInfinity()) : newest;
  if (cuBeginTxn(sess) != 0 ||
      cuBackQry(sess, queryNode(sess), spec, objType, 0, 0, queryOwner(sess), state, kOrderByName,
                &when, 0) != 0)
    return raiseAs(kMsgQueryFailed);
  // One counter for the whole command: listMembers goes on with it after the leader's line.
  int shown = 0;
  uint64_t lastTop = 0;
  // With SHOWMEMBERS a leader without a top-level version is told below.
  const int rc = listGroupReplies(sess, spec, kShowTopLevel, &shown,
                                  c->showMembers ? &lastTop : nullptr, nullptr, c->showMembers);
  if (rc != 0) {
    report(rc, sess, operand, __LINE__);
    return RQC_REFUSED;
  }
  if (!c->showMembers) return 0;
  // 0 is the starting value, so no top-level line was shown and there is no leader whose members
  // could be asked for.
  if (lastTop == 0) return raiseAs(kMsgNoFs, operand);
  return listMembers(sess, spec, lastTop, &shown);
}

// ---- The group pick ----

int CmpMember(const void* a, const void* b) {
  // qsort passes the addresses of array elements, and the elements are themselves pointers, hence
  // the double indirection. The order is path, then name, then date.
  const groupMember_t* x = *static_cast<groupMember_t* const*>(a);
  const groupMember_t* y = *static_cast<groupMember_t* const*>(b);
  if (const int r = StrColl(x->path != nullptr ? x->path : "", y->path != nullptr ? y->path : ""))
    return r;
  if (const int r = StrColl(x->name != nullptr ? x->name : "", y->name != nullptr ? y->name : ""))
    return r;
  // Newest first: the seven date bytes compare as the dates do.
  const nfDate* dx = x->srvAttr != nullptr ? &x->srvAttr->insDate : nullptr;
  const nfDate* dy = y->srvAttr != nullptr ? &y->srvAttr->insDate : nullptr;
  // Without both dates the two records count as equal, and their order is left to qsort.
  if (dx == nullptr || dy == nullptr) return 0;
  // The operands are swapped to put later dates first: with x of 5 May and y of 6 May of the same
  // year the result is positive, so y comes before x.
  return memcmp(dy, dx, sizeof(nfDate));
}

// Builds the heading and one line per member. Line i belongs to members[i], which the picker
// relies on to get from a marked line back to its group. Returns count; when memory runs out it
// returns 0 with *lines null, so the caller has nothing to free.
int pkInitGrpEnt(groupMember_t** members, int count, pickTextEntry** lines, const char* fsName,
                 pickHeader* header) {
  // The file-space name alone decides between the two headings and line layouts.
  const bool zel = fsName != nullptr && strstr(fsName, "ZEL_") != nullptr;
  snprintf(header->title, sizeof header->title, "%s", message(zel ? kMsgZelPickTitle : kMsgPickTitle).c_str());
  snprintf(header->columns, sizeof header->columns, "%s",
           message(zel ? kMsgZelPickColumns : kMsgPickColumns).c_str());
  const int kind = zel ? kLineKindZel : kLineKindGroup;
  // DeletePickArray frees the array and its texts with free().
  *lines = static_cast<pickTextEntry*>(calloc(static_cast<size_t>(count) + 1, sizeof(pickTextEntry)));
  if (*lines == nullptr) {
    nlprintf(kMsgNoMemory);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const groupMember_t* m = members[i];
    char text[2048] = "";
    const Attrib empty{};
    // A leader's attributes are those of the directory the group was read
    // from; the version's own date is when the server took it.
    pkFormatEntry(kind, m->srvAttr != nullptr && m->srvAttr->objState == 1 ? 1 : 0,
                  m->attr != nullptr ? m->attr : &empty, "", fsName, m->path != nullptr ? m->path : "",
                  m->name != nullptr ? m->name : "", text,
                  m->srvAttr != nullptr ? m->srvAttr->objType : 0,
                  m->srvAttr != nullptr ? &m->srvAttr->insDate : nullptr);
    // The entry keeps a copy cut to the text's length, since the 2048-byte buffer is reused for
    // the next line.
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy == nullptr) {
      nlprintf(kMsgNoMemory);
      // Entries 0 to i-1 have their texts by now, so i is the number to free.
      DeletePickArray(*lines, i);
      *lines = nullptr;
      return 0;
    }
    memcpy(copy, text, n);
    (*lines)[i].text = copy;
  }
  return count;
}

// Returns the object id of the one group marked, or 0 for an empty list, a cancelled pick, no mark
// or no memory. leaderName needs room for CU_QRY_FSNAME_SIZE characters and counts only together
// with a non-zero id, as it is also written on a round that marks several groups.
uint64_t pkPickTopGroup(LinkedList_t* members, const char* fsName, char* leaderName) {
  const unsigned n = members != nullptr ? members->llGetNumItems(members) : 0;
  if (n == 0) return 0;
  // Only the pointers are sorted. The records stay in the list, which goes on owning them, so the
  // result must not outlive it.
  std::vector<groupMember_t*> order;
  for (llNode_t* node = members->llGetNextItem(members, nullptr); node != nullptr;
       node = members->llGetNextItem(members, node))
    order.push_back(static_cast<groupMember_t*>(members->llGetData(members, node)));
  qsort(order.data(), order.size(), sizeof order[0], CmpMember);
  // The lines are built anew on each round because DeletePickArray has freed the last ones; marks
  // from the earlier round are gone with them.
  for (;;) {
    pickTextEntry* lines = nullptr;
    pickHeader header{};
    const int count = pkInitGrpEnt(order.data(), static_cast<int>(order.size()), &lines, fsName, &header);
    if (count == 0) return 0;
    const int picked = ProcessPick(lines, count, &header, PK_SCROLL_PICK, 1);
    if (picked != 1) {
      DeletePickArray(lines, count);
      return 0;
    }
    int marked = 0;
    uint64_t id = 0;
    for (int i = 0; i < count; ++i) {
      if (!lines[i].selected) continue;
      ++marked;
      // Lines and order run in parallel, so the same index finds the record behind the mark.
      id = order[i]->objId;
      if (leaderName != nullptr) snprintf(leaderName, CU_QRY_FSNAME_SIZE, "%s", order[i]->name);
    }
    DeletePickArray(lines, count);
    // One mark ends the pick with its id, none ends it with 0, and two or more fall through to
    // another round.
    if (marked == 1) return id;
    if (marked == 0) return 0;
    // Several marked: one group at a time; show the list again.
  }
}

// Queries the leaders that match the operand and lets the user choose one. Returns 0 with the
// results filled in, RQC_GROUP_NO_PICK when nothing was chosen, or the code of the step that
// failed. groupId, leaderName and member may each be null if not wanted.
int RqcRestoreGroupPick(Sess_o* sess, const char* operand, uint64_t* groupId, char* leaderName,
                        groupMember_t* member) {
  // The parser takes a writable string while the operand is const, so it works on a copy.
  std::string copy = operand != nullptr ? operand : "";
  fileSpec_t* spec = parseLeader(sess, copy.data());
  if (spec == nullptr) return RQC_REFUSED;
  struct Free {
    fileSpec_t* s;
    ~Free() { fmDeleteFileSpec(s); }
  } freeSpec{spec};
  const uint8_t state = cb()->inactive ? CU_STATE_ANY : CU_STATE_ACTIVE;
  const nfDate when = minusInfinity();
  // Only the enhanced answer carries the group-leader mark the list is
  // made of; the enhanced query falls back to the plain one by itself.
  if (cuBeginTxn(sess) != 0 ||
      cuBackQryEnh(sess, queryNode(sess), spec, kObjAnyLeader, 0, 0, queryOwner(sess), state,
                   kOrderByName, &when, 0, 0) != 0) {
    nlfprintf(stderr, kMsgQueryFailed);
    return RQC_REFUSED;
  }
  // Pool 0: the list and its nodes live on the heap.
  LinkedList_t* list =
      new_LinkedList([](void* m) { gtDeleteGroupItem(static_cast<groupMember_t*>(m)); }, 0);
  if (list == nullptr) return RQC_GROUP_NO_MEMORY;
  // Deletes the list on every return below, and its members with it through the callback given at
  // creation. Nothing handed to the caller may therefore point into the list.
  struct FreeList {
    LinkedList_t* l;
    ~FreeList() { delete_LinkedList(l); }
  } freeList{list};
  std::vector<char> hl(CU_QRY_HL_SIZE), ll(CU_QRY_LL_SIZE);
  int rc;
  for (;;) {
    uint32_t fsID = 0;
    Attrib attr{};
    ServerAttrib srv{};
    int cs = 0;
    uint8_t leader = 0;
    hl[0] = ll[0] = '\0';
    rc = cuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &attr, nullptr, &srv, 0, &cs, &leader,
                          0, 0, nullptr, 0, nullptr);
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, trSrcFile, __LINE__);
    // The list was just freed; clearing pointer and count keeps the stale address out of the
    // record made from srv.
    srv.groupEntries = nullptr;
    srv.groupEntryCount = 0;
    if (rc != 0) break;
    TRACE(TR_GROUPS, "The group is '%s' %c Id:%lu-%lu GId:%lu-%lu\n", ll.data(),
          srv.objState == 1 ? 'A' : 'I', static_cast<unsigned long>(srv.objId >> 32),
          static_cast<unsigned long>(srv.objId & 0xFFFFFFFFu),
          static_cast<unsigned long>(srv.groupObjId >> 32),
          static_cast<unsigned long>(srv.groupObjId & 0xFFFFFFFFu));
    if (!leader) {
      TRACE(TR_GROUPS, "Unexpected entry returned from cuGetBackQryResp\n");
      continue;
    }
    // A leader without a name could not be told apart in the pick, so it gets no line.
    if (ll[0] == '\0') continue;
    groupMember_t* m = copyMember(ll.data(), hl.data(), srv, attr);
    if (m == nullptr) return RQC_GROUP_NO_MEMORY;
    // copyMember does not set these. The object id matters most: the pick returns it, and the
    // chosen record is found again by it.
    m->objId = srv.objId;
    m->isGroupLeader = leader;
    m->fsID = fsID;
    list->llInsertAtBottom(list, m);
  }
  // RC_FINISHED is the regular end of the replies. Any other code goes to the caller before a pick
  // is shown, so the user does not choose from a partial list.
  if (rc != RC_FINISHED) return rc;
  char name[CU_QRY_FSNAME_SIZE] = "";
  const uint64_t id = pkPickTopGroup(list, spec->fs, name);
  // Written even without a pick: the caller then finds 0 in it.
  if (groupId != nullptr) *groupId = id;
  if (id == 0) return RQC_GROUP_NO_PICK;
  if (leaderName != nullptr) snprintf(leaderName, CU_QRY_FSNAME_SIZE, "%s", name);
  if (member != nullptr) {
    for (llNode_t* node = list->llGetNextItem(list, nullptr); node != nullptr;
         node = list->llGetNextItem(list, node)) {
      auto* m = static_cast<groupMember_t*>(list->llGetData(list, node));
      if (m->objId != id) continue;
      // The record in the list dies with the list on return, so member gets a copy of its own. The
      // caller owns the name, path and attributes in it afterwards.
      groupMember_t* c = copyMember(m->name, m->path, *m->srvAttr, *m->attr);
      if (c == nullptr) return RQC_GROUP_NO_MEMORY;
      *member = *c;
      member->objId = m->objId;
      member->isGroupLeader = m->isGroupLeader;
      member->fsID = m->fsID;
      member->groupId = m->groupId;
      delete c;  // its parts now belong to member
      break;
    }
  }
  return 0;
}

// ---- DELETE GROUP ----

namespace {

constexpr int kMsgFuncMapRefused = 1448;
constexpr int kMsgDeleteGroupVerbose = 1290;
constexpr int kMsgDeleteNotAllowed = 1126;
constexpr int kMsgDeleteGroupAsk = 1294;
constexpr int kMsgStopped = 1074;
constexpr int kMsgGroupDeleteFailed = 1292;
constexpr int kMsgGroupDeleted = 1291;
constexpr unsigned kFuncRetentionProtection = 31;
constexpr int kFuncStateDeleteGroup = 29;
constexpr uint8_t kBackDelNotAllowed = 2;
constexpr int kVerbose = 4;

}  // namespace

// Checks session, server and operand, asks the user, then passes one request to the restore
// controller and waits for the outcome. Returns 0 when the group was deleted or the user declined,
// 4 when the request or the deletion failed, and otherwise the code of the check that refused.
int RqcDeleteGroup(Sess_o* sess) {
  RvqcGlobalCB_t* c = cb();
  if (const int rc = SessionOpen(sess, c->fromNode, c->fromOwner)) {
    report(rc, sess, nullptr, __LINE__);
    return RQC_REFUSED;
  }
  // Archive retention protection: the server keeps what it holds.
  if (sess->sessTestFuncMap(sess, kFuncRetentionProtection)) {
    nlprintf(kMsgFuncMapRefused, clcShownLine(c->cmdLine).c_str());
    return RQC_FUNCMAP_REFUSED;
  }
  // Must come before operands[0] is read further down.
  if (c->operandCount == 0) {
    nlprintf(kMsgNoOperand);
    return RQC_REFUSED;
  }
  if (optionsP != nullptr && optionsP->opt.VERBOSE == kVerbose) nlprintf(kMsgDeleteGroupVerbose);
  // Tested before the question, so a node that may not delete backups is not asked to confirm
  // something that would be refused.
  if (sessGetUint8(sess, SESS_SRV_BACKDEL) == kBackDelNotAllowed) {
    nlprintf(kMsgDeleteNotAllowed);
    return RQC_GROUP_DELETE_REFUSED;
  }
  RqcRestRun run;
  if (const int rc = run.init(sess, kFuncStateDeleteGroup, 0)) {
    report(rc, sess, nullptr, __LINE__);
    return rc;
  }
  if (!c->noPrompt) {
    nlprintf(kMsgDeleteGroupAsk);
    // Any answer but 1 counts as no. Declining is not an error, so the command ends with 0 and no
    // request has been made.
    if (PromptYN() != 1) {
      nlprintf(kMsgStopped);
      return 0;
    }
  }
  char* operand = c->operands[0];
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  std::vector<char> fsName(strlen(operand) + DSP_REST_FS_NAME_SIZE);
  fileSpec_t* src = spec != nullptr ? parseRestOperand(operand, queryNode(sess), fsName.data(),
                                                       cb()->fsTable, sess, -1, 1)
                                    : nullptr;
  if (spec == nullptr || src == nullptr) {
    if (spec != nullptr) delete_RestoreSpec(spec);
    return RQC_GROUP_NO_MEMORY;
  }
  if (src->hl == nullptr || src->hl[0] == '\0') fmSetPathName(src, "*");
  // Deletion takes one exactly named leader. A wildcard or a file space without an id is refused
  // here, before the request is set up, and both specifications are freed on the way out.
  if (clmAnyWildCards(fmGetFullName(src)) || src->fsID == 0) {
    nlprintf(kMsgBadSpec, operand);
    fmDeleteFileSpec(src);
    delete_RestoreSpec(spec);
    return RQC_REFUSED;
  }
  // Kept as a string of its own, since the closing messages need the name after the specification
  // has gone to the controller.
  const std::string fullName = fmGetFullName(src) != nullptr ? fmGetFullName(src) : operand;
  int rc = spec->initDefaultSpec(spec, sess, src, nullptr, FUNC_GROUP_DELETE, 1);
  if (rc == 0) {
    InitRestSpec(spec, fullName.c_str());
    rc = run.ctl->addRequest(spec, 0);
  }
  if (rc != 0) {
    HandleRequestErrors(rc, src, nullptr);
    return 4;
  }
  // Nothing follows the single request, so the controller is told that everything is queued before
  // the wait begins.
  run.ctl->addRequest(nullptr, 1);
  run.ctl->boolRequest(RC_SET_ALL_QUEUED);
  const int wrc = run.ctl->waitTillComplete();
  if (wrc != 0) HandleRequestErrors(wrc, nullptr, nullptr);
  unsigned failed = 0;
  // The wait may end with 0 although objects failed, so the task's count is read as well. Task and
  // status block may be null, which leaves the count at 0.
  if (DccTaskStatus* task = run.ctl->getTaskObject())
    if (DccStatusBlock* b = task->ccGetStatusBlock()) failed = b->objectsFailed;
  // Either sign is enough for failure. Three failed objects are reported as 3 even if the wait
  // gave 0; a failed wait without a count is reported as 1, so the message does not speak of 0
  // failures.
  if (failed != 0 || wrc != 0) {
    nlprintf(kMsgGroupDeleteFailed, fullName.c_str(), failed != 0 ? static_cast<int>(failed) : 1);
    return 4;
  }
  nlprintf(kMsgGroupDeleted, fullName.c_str());
  return 0;
}
