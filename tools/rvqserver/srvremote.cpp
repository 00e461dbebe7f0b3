/*
 * Plays the server's side of remote operations, table-of-contents loads and remote file-space
 * queries, with answers taken from the profile; no data is moved. SrvRemote::handle routes a verb
 * to one answer function, which builds its reply in the caller's SrvAnswer buffer and sends it.
 * Progress and load answers can follow a script, for which the object remembers the next step
 * between calls. The srvParse functions turn profile values into the definitions and scripts used
 * here; each returns null on success or the message to report.
 */
#include "tools/rvqserver/srvremote.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvreply.h"

namespace {

// Offsets in these requests' descriptors count from this byte, not from the start of the verb.
constexpr unsigned kShortContentOff = 50;     // where the token and node verbs put their content
constexpr unsigned kEndDefRespReadOff = 105;  // where the client reads RemoteOpEndDefResp's
constexpr unsigned kInitRespReadOff = 48;     // and RemoteOpInitResp's handle list
constexpr unsigned kCapRemoteOpV2 = 23;
constexpr unsigned char kVoteCommit = 1, kVoteAbort = 2, kReasonNoMatch = 2;
constexpr unsigned kStatusNotFound = 3;
constexpr unsigned kTocStart = 5, kTocLoading = 1, kTocLoaded = 2;

// Takes plain decimal digits only, so signs, spaces and an empty string fail. The limit of ten
// digits keeps strtoul in range where long has 64 bits: 4294967295 passes for a max of 0xffffffff,
// 4294967296 does not.
bool parseNumber(const std::string& s, unsigned max, unsigned* out) {
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long n = strtoul(s.c_str(), nullptr, 10);
  if (n > max) return false;
  *out = static_cast<unsigned>(n);
  return true;
}

// The token of a progress or cancel request, its content at byte 50.
bool tokenOf(const SrvVerb& v, std::string* token, std::string* why) {
  // The descriptor is two 16-bit numbers: the content's offset, then its length.
  const int d = srvFieldOffset(v.code, "procToken");
  const unsigned off = GetTwo(v.data + d), n = GetTwo(v.data + d + 2);
  // The content may end exactly at the verb's end: with length 60 and offset 0, 10 bytes fit (50 +
  // 0 + 10 = 60) and 11 do not.
  if (n > SRV_REMOTE_TOKEN_MAX || kShortContentOff + off + n > v.length) {
    *why = "a process token outside the verb or its 31 bytes";
    return false;
  }
  token->assign(reinterpret_cast<const char*>(v.data + kShortContentOff + off), n);
  return true;
}

// The first definition with the token wins; null when there is none. The pointer leads into the
// profile, so it is good only while remoteOps stays unchanged.
const SrvRemoteOpDef* find(const SrvProfile& p, const std::string& token) {
  for (const SrvRemoteOpDef& op : p.remoteOps)
    if (op.token == token) return &op;
  return nullptr;
}

// The client reads this answer's variable area one byte before the
// catalogue's offset: every content's descriptor points one byte further.
void shiftForEndDefReader(unsigned char* verb) {
  const verbEntry_t* e = verbFindEntry(VB_RemoteOpEndDefResp);
  // The distance between where the reply builder puts the variable area and where the client looks
  // for it.
  const unsigned shift = e->varOffset - kEndDefRespReadOff;
  for (const char* f : {"procToken", "nodeName"}) {
    unsigned char* d = verb + srvFieldOffset(VB_RemoteOpEndDefResp, f);
    // With a distance of 1, offset 0 becomes 1, and the client's 105 + 1 lands on the content's
    // real place. A field of length zero has no content to point to and stays untouched.
    if (GetTwo(d + 2) != 0) SetTwo(d, static_cast<unsigned short>(GetTwo(d) + shift));
  }
}

// Describes the first operation of the profile, whatever was defined before; with no operations
// the answer carries only its version. The shift works on the finished descriptors, so it has to
// come after the last srvAddText and before sending.
int answerEndDef(const SrvProfile& p, const SrvAnswer& out) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_RemoteOpEndDefResp);
  if (rc == RC_OK) rc = r.setNumber("verbVersion", 1);
  if (rc == RC_OK && !p.remoteOps.empty()) {
    const SrvRemoteOpDef& op = p.remoteOps.front();
    rc = r.setNumber("processID", op.processId);
    if (rc == RC_OK) rc = srvAddText(r, "procToken", op.token);
    if (rc == RC_OK) rc = srvAddText(r, "nodeName", op.node);
    if (rc == RC_OK) rc = r.setNumber("status", op.status);
    if (rc == RC_OK) rc = r.setNumber("abortReasonCode", op.reason);
  }
  if (rc != RC_OK) return rc;
  shiftForEndDefReader(out.buf);
  return srvSendReply(r, VB_RemoteOpEndDefResp, out);
}

// Sends one answer per operation, then the EndTxn that closes the list. A profile without
// operations gives the EndTxn alone. Each reply is built in the same buffer, so one must be sent
// before the next is begun.
int answerQuery(const SrvProfile& p, const SrvAnswer& out) {
  for (const SrvRemoteOpDef& op : p.remoteOps) {
    SrvReply r(out.buf, out.capacity);
    int rc = r.begin(VB_RemoteOpQryResp);
    if (rc == RC_OK) rc = r.setNumber("verbVersion", 1);
    if (rc == RC_OK) rc = srvAddText(r, "procToken", op.token);
    if (rc == RC_OK) rc = r.setNumber("processID", op.processId);
    if (rc == RC_OK) rc = srvAddText(r, "nodeName", op.node);
    if (rc == RC_OK) rc = r.setNumber("status", op.status);
    if (rc == RC_OK) rc = r.setNumber("percentComplete", op.percent);
    if (rc == RC_OK) rc = r.setNumber("remoteMoverType", op.mover);
    if (rc == RC_OK) rc = r.setNumber("operationType", op.operation);
    if (rc == RC_OK) rc = r.setNumber("valuesToIgnore", op.ignore);
    if (rc == RC_OK && !op.sourceFs.empty()) rc = srvAddText(r, "sourceFsName", op.sourceFs);
    if (rc == RC_OK) rc = srvSendReply(r, VB_RemoteOpQryResp, out);
    if (rc != RC_OK) return rc;
  }
  return srvSendEndTxn(out, kVoteCommit, 0);
}

// Disks in a definition's disk list: per disk a u16 name length, the name,
// a u32 block size, a u16 serial length, the serial and a u32 unit number.
// -1 when the list is broken.
int disksIn(const std::string& list) {
  int disks = 0;
  size_t at = 0;
  while (at < list.size()) {
    // The subtraction cannot wrap, as the loop condition keeps at below the size.
    if (list.size() - at < 2) return -1;
    // A disk with a 4-byte name and a 3-byte serial takes 2 + 4 + 4 and then 2 + 3 + 4, 19 bytes
    // in all. A list of 19 bytes is one disk; one of 18 is broken.
    at += 2 + GetTwo(reinterpret_cast<const unsigned char*>(list.data()) + at) + 4;
    // The serial's length is read next, so its two bytes must lie inside the list; this also
    // catches a name that runs past the end.
    if (at + 2 > list.size()) return -1;
    at += 2 + GetTwo(reinterpret_cast<const unsigned char*>(list.data()) + at) + 4;
    if (at > list.size()) return -1;
    ++disks;
  }
  return disks;
}

// One server disk handle (1000 up) per disk, or as many as the profile says.
int answerInit(const SrvProfile& p, const SrvVerb& v, const SrvAnswer& out, std::string* why) {
  const int disks = disksIn(srvBytesOf(v, "diskList"));
  if (disks < 0) {
    *why = "RemoteOpInit with a broken disk list";
    return RC_SESSION_FAILURE;
  }
  // A negative remoteHandles means one handle per disk. Zero or more overrides the count, so a
  // profile can make the answer disagree with the request.
  const int handles = p.remoteHandles >= 0 ? p.remoteHandles : disks;
  std::string list;
  for (int i = 0; i < handles; ++i) {
    unsigned char h[4];
    // Two disks give 1000 and 1001, four bytes each in the verb's byte order.
    SetFour(h, static_cast<unsigned>(1000 + i));
    list.append(reinterpret_cast<const char*>(h), sizeof h);
  }
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_RemoteOpInitResp);
  if (rc == RC_OK) rc = r.setNumber("verbVersion", srvHasCap(p, kCapRemoteOpV2) ? 2 : 1);
  if (rc == RC_OK && p.remoteInitResult != 0) rc = r.setNumber("resultCode", p.remoteInitResult);
  if (rc == RC_OK) rc = srvAddText(r, "handleList", list);
  if (rc != RC_OK) return rc;
  // The client reads the list one byte before the catalogue's offset.
  const verbEntry_t* e = verbFindEntry(VB_RemoteOpInitResp);
  // The bytes move while the descriptor keeps its offset, unlike in shiftForEndDefReader. Source
  // and target overlap, so this must be memmove and not memcpy.
  if (!list.empty()) memmove(out.buf + kInitRespReadOff, out.buf + e->varOffset, list.size());
  return srvSendReply(r, VB_RemoteOpInitResp, out);
}

// The node a remote file-space query names, its content at byte 50.
bool nodeOf(const SrvVerb& v, std::string* node, std::string* why) {
  const int d = srvFieldOffset(v.code, "nodeName");
  const unsigned off = GetTwo(v.data + d), n = GetTwo(v.data + d + 2);
  // Unlike a token, a name has no length limit of its own here; it only has to end within the
  // verb.
  if (kShortContentOff + off + n > v.length) {
    *why = "a node name outside the verb";
    return false;
  }
  node->assign(reinterpret_cast<const char*>(v.data + kShortContentOff + off), n);
  return true;
}

// Sends one answer per file space of the named node and closes with EndTxn. A node without any
// gets the EndTxn alone, still with a commit vote.
int answerRemoteFs(const SrvProfile& p, const SrvVerb& v, const SrvAnswer& out,
                   std::string* why) {
  std::string node;
  if (!nodeOf(v, &node, why)) return RC_SESSION_FAILURE;
  for (const SrvRemoteFsDef& f : p.remoteFs) {
    if (f.node != node) continue;
    SrvReply r(out.buf, out.capacity);
    int rc = r.begin(VB_QryRemoteFSResp);
    if (rc == RC_OK) rc = r.setNumber("verbVersion", 1);
    if (rc == RC_OK) rc = srvAddText(r, "fsName", f.name);
    if (rc == RC_OK) rc = srvAddText(r, "fsType", f.type);
    if (rc == RC_OK) rc = r.setNumber("capacityLo", f.capacity);
    if (rc == RC_OK) rc = r.setNumber("occupancyLo", f.occupancy);
    if (rc == RC_OK) rc = srvSendReply(r, VB_QryRemoteFSResp, out);
    if (rc != RC_OK) return rc;
  }
  return srvSendEndTxn(out, kVoteCommit, 0);
}

// The node's backup sets as the profile scripts them; the query matches
// nothing without one.
}  // namespace

// Answers one poll of an operation. A script for the token decides the moved bytes, status, reason
// and delay; without one, the operation's fixed status is sent, or kStatusNotFound for an unknown
// token.
int SrvRemote::answerProgress(const SrvVerb& v, const SrvAnswer& out, std::string* why) {
  std::string token;
  if (!tokenOf(v, &token, why)) return RC_SESSION_FAILURE;
  const SrvRemoteOpDef* op = find(profile_, token);
  const SrvProgressScript* script = nullptr;
  // The search does not stop at a match, so the last script for a token is the one used.
  for (const SrvProgressScript& s : profile_.remoteProgress)
    if (s.token == token) script = &s;
  SrvProgressStep step{0, op ? op->status : kStatusNotFound, 0, SRV_REMOTE_STATUS_DELAY};
  if (script != nullptr) {
    size_t& at = progressStep_[token];
    // The last step repeats once the script runs out: with two steps, polls 1, 2 and 3 get steps
    // 0, 1 and 1. This needs at least one step, which srvParseRemoteProgress ensures.
    step = script->steps[at < script->steps.size() ? at : script->steps.size() - 1];
    ++at;
  }
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_RemoteOpProgressResp);
  if (rc == RC_OK) rc = r.setNumber("verbVersion", 1);
  if (rc == RC_OK) rc = r.setNumber("processID", op ? op->processId : 0);
  if (rc == RC_OK) rc = r.setNumber("bytesMovedLo", step.total);
  if (rc == RC_OK) rc = r.setNumber("status", step.status);
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", step.reason);
  // The profile's fixed percentage would not fit a scripted course, so a scripted answer says 0.
  if (rc == RC_OK) rc = r.setNumber("percentComplete", op && !script ? op->percent : 0);
  if (rc == RC_OK) rc = r.setNumber("statusQryDelay", step.delay);
  if (rc != RC_OK) return rc;
  return srvSendReply(r, VB_RemoteOpProgressResp, out);
}

// Serves both the request that starts a load and the polls after it. Without a script, the start
// is answered as loading and any other action as loaded, so the first poll already ends the wait.
int SrvRemote::answerLoadToc(const SrvVerb& v, const SrvAnswer& out) {
  const bool start = srvU8Of(v, "action") == kTocStart;
  SrvTocStep step{SRV_TOC_TOKEN, start ? kTocLoading : kTocLoaded, SRV_REMOTE_STATUS_DELAY, 0};
  const std::vector<SrvTocStep>& script = profile_.tocLoad;
  if (!script.empty()) {
    // A new load replays the script from its first step; polls carry on from where the last answer
    // stopped, and the last step repeats at the end.
    if (start) tocStep_ = 0;
    step = script[tocStep_ < script.size() ? tocStep_ : script.size() - 1];
    ++tocStep_;
  }
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_LoadTocResp);
  if (rc == RC_OK) rc = r.setNumber("verbVersion", 1);
  if (rc == RC_OK) rc = r.setNumber("tocSetToken", step.token);
  if (rc == RC_OK) rc = r.setNumber("status", step.status);
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", step.abortReason);
  // The percentage follows from the status alone: 100 when loaded, 0 for any other status,
  // scripted or not.
  if (rc == RC_OK) rc = r.setNumber("percentComplete", step.status == kTocLoaded ? 100 : 0);
  if (rc == RC_OK) rc = r.setNumber("statusQryDelay", step.delay);
  if (rc != RC_OK) return rc;
  return srvSendReply(r, VB_LoadTocResp, out);
}

namespace {

// Keeps empty parts and returns at least one: "a||b" gives "a", "" and "b", and an empty value
// gives one empty part. The parsers below rely on this to count fields exactly.
std::vector<std::string> splitOn(const std::string& value, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = value.find(sep, start);
    parts.push_back(value.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

const char* srvParseAuthNode(const std::string& value, SrvAuthNodeDef* out) {
  const std::vector<std::string> parts = splitOn(value, '|');
  // Only the name is required, but both bars must be there: "NODE||" is accepted with an empty
  // platform and domain, "NODE" is not.
  if (parts.size() != 3 || parts[0].empty() || parts[0].size() > 64 || parts[1].size() > 16 ||
      parts[2].size() > 30)
    return "authnode must be NAME|PLATFORM|DOMAIN";
  *out = SrvAuthNodeDef{parts[0], parts[1], parts[2]};
  return nullptr;
}

// Fills a local definition first, so *out changes only when the whole value is good. Node and name
// are required; the type may be empty.
const char* srvParseRemoteFs(const std::string& value, SrvRemoteFsDef* out) {
  const std::vector<std::string> parts = splitOn(value, '|');
  SrvRemoteFsDef d;
  if (parts.size() != 5 || parts[0].empty() || parts[1].empty() || parts[1].size() > 1024 ||
      parts[2].size() > 32 || !parseNumber(parts[3], 0xffffffffu, &d.capacity) ||
      !parseNumber(parts[4], 0xffffffffu, &d.occupancy))
    return "remotefs must be NODE|FSNAME|FSTYPE|CAPACITY|OCCUPANCY";
  d.node = parts[0];
  d.name = parts[1];
  d.type = parts[2];
  *out = d;
  return nullptr;
}

// Items are separated by spaces, for example "7:1:2:0 7:2:0:0": token 7 loading with a delay of 2,
// then loaded.
const char* srvParseTocLoad(const std::string& value, std::vector<SrvTocStep>* out) {
  std::vector<SrvTocStep> steps;
  for (const std::string& item : splitOn(value, ' ')) {
    // Doubled, leading or trailing spaces give empty items, which are skipped.
    if (item.empty()) continue;
    const std::vector<std::string> f = splitOn(item, ':');
    SrvTocStep s;
    if (f.size() != 4 || !parseNumber(f[0], 0xffffffffu, &s.token) ||
        !parseNumber(f[1], 255, &s.status) || !parseNumber(f[2], 65535, &s.delay) ||
        !parseNumber(f[3], 65535, &s.abortReason))
      return "tocload must be TOKEN:STATUS:DELAY:ABORT items";
    steps.push_back(s);
  }
  // A value of spaces alone gets this far without a step and is refused, so a parsed script has a
  // step to answer with.
  if (steps.empty()) return "tocload must name one answer at least";
  *out = steps;
  return nullptr;
}

const char* srvParseRemoteProgress(const std::string& value, SrvProgressScript* out) {
  static const char kForm[] = "remoteprogress must be TOKEN|TOTAL,STATUS,REASON,DELAY;...";
  const size_t bar = value.find('|');
  // The bar's position is also the token's length, so this one test refuses an empty token and one
  // over the limit that tokenOf sets for requests.
  if (bar == std::string::npos || bar == 0 || bar > SRV_REMOTE_TOKEN_MAX) return kForm;
  SrvProgressScript script;
  script.token = value.substr(0, bar);
  // An empty item is not skipped here: it splits into one field instead of four, so a trailing
  // semicolon or a missing step list is refused.
  for (const std::string& item : splitOn(value.substr(bar + 1), ';')) {
    const std::vector<std::string> f = splitOn(item, ',');
    SrvProgressStep s;
    if (f.size() != 4 || !parseNumber(f[0], 0xffffffffu, &s.total) ||
        !parseNumber(f[1], 255, &s.status) || !parseNumber(f[2], 255, &s.reason) ||
        !parseNumber(f[3], 65535, &s.delay))
      return kForm;
    script.steps.push_back(s);
  }
  *out = script;
  return nullptr;
}

// Numbers go into *out as they are read, so its content counts only when null is returned. Fields
// the value leaves out keep what *out held before.
const char* srvParseRemoteOp(const std::string& value, SrvRemoteOpDef* out) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = value.find('|', start);
    parts.push_back(
        value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // Optional fields come in groups, so only these counts are possible: 5 is the base, 7 adds mover
  // and operation, 9 adds source file space and ignore, 10 adds the reason. A value with 6 or 8
  // parts has half a group.
  if (parts.size() != 5 && parts.size() != 7 && parts.size() != 9 && parts.size() != 10)
    return "remoteop must be TOKEN|PROCESSID|STATUS|PERCENT|NODE[|MOVER|OPERATION[|SOURCEFS|IGNORE[|REASON]]]";
  if (parts[0].empty() || parts[0].size() > SRV_REMOTE_TOKEN_MAX)
    return "remoteop token must have 1 to 31 bytes";
  if (!parseNumber(parts[1], 0xffffffffu, &out->processId) ||
      !parseNumber(parts[2], 255, &out->status) || !parseNumber(parts[3], 100, &out->percent))
    return "remoteop process id, status (0-255) and percent (0-100) must be numbers";
  if (parts.size() >= 7 && (!parseNumber(parts[5], 255, &out->mover) ||
                            !parseNumber(parts[6], 255, &out->operation)))
    return "remoteop mover and operation type (0-255) must be numbers";
  if (parts.size() >= 9) {
    if (!parseNumber(parts[8], 255, &out->ignore)) return "remoteop ignore (0-255) must be a number";
    out->sourceFs = parts[7];
  }
  if (parts.size() == 10 && !parseNumber(parts[9], 255, &out->reason))
    return "remoteop abort reason (0-255) must be a number";
  out->token = parts[0];
  out->node = parts[4];
  return nullptr;
}

// The codes handle knows, including the references it takes without an answer. A new case in
// handle needs its code here as well.
bool SrvRemote::handles(unsigned code) {
  switch (code) {
    case VB_RemoteOpInit:
    case VB_RemoteRefNDMPBck:
    case VB_RemoteRefNDMPRst:
    case VB_RemoteDataRef:
    case VB_RemoteOpEndDef:
    case VB_RemoteOpProgress:
    case VB_RemoteOpQry:
    case VB_RemoteOpCancel:
    case VB_LoadToc:
    case VB_QryRemoteFS: return true;
    default: return false;
  }
}

// These are the verbs whose normal answer closes with an EndTxn sent from here, so no separate one
// follows.
bool SrvRemote::endsTxn(unsigned code) {
  return code == VB_RemoteOpCancel || code == VB_QryRemoteFS || code == VB_RemoteOpQry;
}

// Returns RC_SESSION_FAILURE with *why set when the request itself is malformed; otherwise the
// result of building or sending the answer.
int SrvRemote::handle(const SrvVerb& verb, const SrvAnswer& out, std::string* why) {
  switch (verb.code) {
    case VB_RemoteOpInit: {
      const int rc = answerInit(profile_, verb, out, why);
      // A definition the server refuses defines nothing.
      defined_ = rc == RC_OK && profile_.remoteInitResult == 0;
      return rc;
    }
    case VB_RemoteOpEndDef:
      // Cleared before the answer is sent, so the definition is over even if sending fails.
      defined_ = false;
      return answerEndDef(profile_, out);
    case VB_RemoteOpProgress: return answerProgress(verb, out, why);
    case VB_RemoteOpQry: return answerQuery(profile_, out);
    case VB_RemoteOpCancel: {
      std::string token;
      if (!tokenOf(verb, &token, why)) return RC_SESSION_FAILURE;
      // A cancel changes nothing in the profile: a known token gets a commit vote, and a later
      // query still lists the operation. An unknown token gets an abort vote with kReasonNoMatch.
      return find(profile_, token) ? srvSendEndTxn(out, kVoteCommit, 0)
                                   : srvSendEndTxn(out, kVoteAbort, kReasonNoMatch);
    }
    case VB_LoadToc: return answerLoadToc(verb, out);
    case VB_QryRemoteFS: return answerRemoteFs(profile_, verb, out, why);
    default: return RC_OK;  // references and extents: nothing moves, nothing answers
  }
}
