/*
 * Turns backupset profile lines into set definitions and answers three object-set queries from
 * them. srvParseBackupSet validates one line and fills a definition; SrvBackupSets then walks the
 * definitions it reaches through the profile reference, so the profile must outlive the object.
 * Each match is built as a reply in the caller's buffer and sent before the next is begun. An
 * EndTxn follows the last one, its vote telling whether anything matched. A failed build or send
 * ends the walk at once, and its code is returned without an EndTxn.
 */
#include "tools/rvqserver/srvbset.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvreply.h"

namespace {

constexpr unsigned char kVoteCommit = 1, kVoteAbort = 2;
constexpr unsigned kInsNormVersion = 1;
constexpr unsigned kDescRespVersion = 1;
constexpr unsigned kDescrVersion = 1;
constexpr unsigned kProtocolMax = 255;
constexpr unsigned kRetentionMax = 10000;

// Empty fields are kept, so the result has at least one part and positions stay fixed: "A||30"
// gives "A", "" and "30". There is no escape for a bar, so no field can contain one.
std::vector<std::string> splitBars(const std::string& value) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t bar = value.find('|', start);
    parts.push_back(value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return parts;
    start = bar + 1;
  }
}

// Writes *out only after the ranges pass, so a refused date leaves it as it was.
bool parseDate(const std::string& s, nfDate* out) {
  // The time parts start at 0 because a date alone is accepted and then means midnight.
  unsigned y, mo, d, h = 0, mi = 0, se = 0;
  char tail = 0;
  // The count tells the forms apart: 3 is a date alone, 6 a date with a full time. The trailing %c
  // makes it 7 when a character follows the seconds, and that is refused.
  const int n = sscanf(s.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &se, &tail);
  if ((n != 3 && n != 6) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59)
    return false;
  *out = nfDate{};
  // The year is stored high byte first: 2024 is 0x07E8, so 0x07 then 0xE8.
  out->year[0] = static_cast<uint8_t>(y >> 8);
  out->year[1] = static_cast<uint8_t>(y);
  out->mon = static_cast<uint8_t>(mo);
  out->day = static_cast<uint8_t>(d);
  out->hour = static_cast<uint8_t>(h);
  out->min = static_cast<uint8_t>(mi);
  out->sec = static_cast<uint8_t>(se);
  return true;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// An empty pattern matches everything, as the any-match pattern does.
bool matches(const std::string& pattern, const std::string& text) {
  return pattern.empty() || srvMatchName(pattern, text, false);
}

// Once a step fails, rc skips the remaining ones and the reply is not sent.
int answerSet(const SrvBackupSetDef& set, unsigned index, const std::string& node,
              const SrvAnswer& out) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_ObjectSetInsNorm);
  if (rc == RC_OK) rc = r.setNumber("version", kInsNormVersion);
  if (rc == RC_OK) rc = srvAddText(r, "nodeName", node);
  if (rc == RC_OK) rc = srvAddText(r, "platform", "Linux");
  if (rc == RC_OK) rc = srvAddText(r, "domainName", "STANDARD");
  if (rc == RC_OK) rc = srvAddText(r, "objectSetName", set.name);
  if (rc == RC_OK) rc = r.setNumber("objectSetType", SRV_BSET_TYPE);
  if (rc == RC_OK) rc = r.setNumber("tocExists", set.tocExists);
  if (rc == RC_OK) rc = srvAddText(r, "fsNameList", "");
  if (rc == RC_OK) rc = srvAddText(r, "descr", set.description);
  if (rc == RC_OK) rc = r.setNumber("retention", set.retention);
  if (rc == RC_OK) rc = r.setDate("generationDate", set.date);
  // An objId of 0 can mean "not given" because the parser refuses 0 as an explicit id. The
  // fallback is the line's place, counted from 1.
  const unsigned long long id = set.objId != 0 ? set.objId : index + 1ULL;
  // The 64-bit id travels as two 32-bit halves: 4294967298 gives 1 in objIdHi and 2 in objIdLo.
  if (rc == RC_OK) rc = r.setNumber("objIdHi", static_cast<unsigned>(id >> 32));
  if (rc == RC_OK) rc = r.setNumber("objIdLo", static_cast<unsigned>(id));
  if (rc == RC_OK) rc = srvAddText(r, "owner", set.owner);
  if (rc == RC_OK) rc = srvAddText(r, "serverName", "RVQSERVER");
  if (rc == RC_OK) rc = r.setNumber("protocol", set.protocol);
  if (rc != RC_OK) return rc;
  return srvSendReply(r, VB_ObjectSetInsNorm, out);
}

int answerDescr(const SrvBackupSetDef& set, const SrvAnswer& out) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_ObjectDescQryResp);
  if (rc == RC_OK) rc = r.setNumber("version", kDescRespVersion);
  if (rc == RC_OK) rc = srvAddText(r, "descr", set.description);
  if (rc == RC_OK) rc = srvAddText(r, "owner", set.owner);
  if (rc == RC_OK) rc = r.setDate("insDate", set.date);
  if (rc == RC_OK) rc = r.setNumber("descrVer", kDescrVersion);
  if (rc == RC_OK) rc = r.setNumber("objectSetType", SRV_BSET_TYPE);
  if (rc != RC_OK) return rc;
  return srvSendReply(r, VB_ObjectDescQryResp, out);
}

// An unsigned decimal of 1 to digits digits.
bool decimal(const std::string& s, size_t digits) {
  return !s.empty() && s.size() <= digits && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// The returned reason is a string literal, so the caller frees nothing. Work goes into a local
// definition, and *out changes only when the whole line is good.
const char* srvParseBackupSet(const std::string& value, SrvBackupSetDef* out) {
  const std::vector<std::string> parts = splitBars(value);
  // Optional fields come in pairs, so a line that gives OWNER and PROTOCOL must also give a valid
  // OBJID and TOCEXISTS.
  if (parts.size() != 4 && parts.size() != 6 && parts.size() != 8)
    return "backupset takes NAME|DESCRIPTION|RETENTION|DATE[|OBJID|TOCEXISTS[|OWNER|PROTOCOL]]";
  if (parts[0].empty() || parts[0].size() > SRV_BSET_NAME_MAX) return "backupset name of 1 to 30";
  const std::string& days = parts[2];
  // The digit test comes before strtoul, which would otherwise take leading blanks or a sign. Five
  // digits allow up to 99999, so the limit is still compared.
  if (days.empty() || days.size() > 5 || days.find_first_not_of("0123456789") != std::string::npos ||
      strtoul(days.c_str(), nullptr, 10) > kRetentionMax)
    return "backupset retention of 0 to 10000 days";
  SrvBackupSetDef def;
  if (!parseDate(parts[3], &def.date)) return "backupset date as YYYY-MM-DD HH:MM:SS";
  def.name = upper(parts[0]);
  def.description = parts[1];
  def.retention = static_cast<unsigned>(strtoul(days.c_str(), nullptr, 10));
  if (parts.size() >= 6) {
    const std::string& id = parts[4];
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so strtoull cannot
    // overflow here. The assignment inside the condition runs only once the text has passed the
    // digit test.
    if (id.empty() || id.size() > 19 || id.find_first_not_of("0123456789") != std::string::npos ||
        (def.objId = strtoull(id.c_str(), nullptr, 10)) == 0)
      return "backupset object id of 1 or more";
    if (parts[5] != "0" && parts[5] != "1") return "backupset table of contents 0 or 1";
    def.tocExists = parts[5] == "1" ? 1 : 0;
  }
  if (parts.size() == 8) {
    if (parts[6].size() > SRV_BSET_OWNER_MAX) return "backupset owner of at most 64 characters";
    def.owner = parts[6];
    // Three digits allow up to 999, so the value is also checked against 0 and kProtocolMax.
    if (!decimal(parts[7], 3) ||
        (def.protocol = static_cast<unsigned>(strtoul(parts[7].c_str(), nullptr, 10))) == 0 ||
        def.protocol > kProtocolMax)
      return "backupset protocol of 1 to 255";
  }
  *out = def;
  return nullptr;
}

// Ask this before handle, which treats a code other than the two it tests for as the file-space
// query.
bool SrvBackupSets::handles(unsigned code) {
  return code == VB_ObjectSetQuery || code == VB_ObjectSetforFSQuery || code == VB_ObjectDescQry;
}

int SrvBackupSets::describe(const SrvVerb& verb, const SrvAnswer& out) {
  const std::string descr = srvBytesOf(verb, "descr");
  if (srvU8Of(verb, "objectSetType") != SRV_BSET_TYPE)
    return srvSendEndTxn(out, kVoteAbort, SRV_BSET_NO_DESCR);
  // Holds the descriptions already sent, compared exactly, so sets described A, B, A give two
  // replies. Being empty at the end also means that nothing matched.
  std::vector<std::string> listed;
  for (const SrvBackupSetDef& set : profile_.backupSets) {
    if (!matches(descr, set.description)) continue;
    bool seen = false;
    for (const std::string& d : listed) seen = seen || d == set.description;
    if (seen) continue;
    if (const int rc = answerDescr(set, out)) return rc;
    listed.push_back(set.description);
  }
  return !listed.empty() ? srvSendEndTxn(out, kVoteCommit, 0)
                         : srvSendEndTxn(out, kVoteAbort, SRV_BSET_NO_DESCR);
}

int SrvBackupSets::handle(const SrvVerb& verb, const std::string& node, const SrvAnswer& out) {
  if (verb.code == VB_ObjectDescQry) return describe(verb, out);
  // The sets keep no file-space list: every set holds every file space.
  const bool byName = verb.code == VB_ObjectSetQuery;
  // The file-space query leaves both patterns empty, and matches() takes an empty pattern as
  // matching everything.
  const std::string name = byName ? srvBytesOf(verb, "objectSetName") : std::string();
  const std::string descr = byName ? srvBytesOf(verb, "descr") : std::string();
  unsigned answers = 0;
  for (unsigned i = 0; i < profile_.backupSets.size(); ++i) {
    const SrvBackupSetDef& set = profile_.backupSets[i];
    if (!matches(name, set.name) || !matches(descr, set.description)) continue;
    // i is the place among all the profile's sets, not among the answers, so a set's default id is
    // the same whatever the query: the third line is 3 even when it alone matches.
    if (const int rc = answerSet(set, i, node, out)) return rc;
    ++answers;
  }
  return answers != 0 ? srvSendEndTxn(out, kVoteCommit, 0)
                      : srvSendEndTxn(out, kVoteAbort, SRV_BSET_NO_MATCH);
}
