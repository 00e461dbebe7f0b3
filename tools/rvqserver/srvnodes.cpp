/*
 * Keeps nodes in an SQLite table and answers a client's time and node queries. For a node query
 * the request's bounds are checked, its pattern is converted from the server's character set, find
 * copies the matching rows under the store's lock, and one reply per row goes out after that lock
 * is released, followed by EndTxn. Every reply is built in the same out.buf, so one must be sent
 * before the next is begun.
 */
#include "tools/rvqserver/srvnodes.h"

#include <sqlite3.h>

#include <ctime>
#include <mutex>

#include "common/string/cvtcharset.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/srvverb.h"

namespace {

constexpr unsigned kNodeNameMax = 64;
constexpr unsigned kQryNodesVersion = 1;
constexpr unsigned char kCharSetEbcdic = 22;
constexpr unsigned char kAnyString = 0x18;
constexpr unsigned char kOneChar = 0x19;
constexpr unsigned kVoteCommit = 1, kVoteAbort = 2;
constexpr unsigned kReasonNoMatch = 2;

// QryNodes as clients send it: verbVersion u16 at 12, nodeName descriptor at
// 14, nodeType u8 at 18; the name's content starts at byte 51, one byte before
// the catalogue's variable area, and the declared length counts from 52.
constexpr unsigned kQnVersionAt = 12;
// The descriptor is two u16 values: the content's offset from kQnNameBase, then its length.
constexpr unsigned kQnNameDescAt = 14;
constexpr unsigned kQnTypeAt = 18;
constexpr unsigned kQnNameBase = 51;

// Pattern bytes 0x18 and 0x19 against a name, iteratively with one
// back-track point: no recursion depth a peer could choose.
bool matches(const std::string& pat, const std::string& name) {
  // star is the last any-string byte met and mark the name position where its run ends. On a
  // mismatch the run grows by one byte and matching resumes behind star. For A, 0x18, C against
  // ABCC: B fails, so the run takes B; the first C matches but leaves a byte over, so the run
  // takes that C too, and the last C ends both. A later any-string byte replaces the earlier one,
  // as the earlier run never needs to grow again.
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == static_cast<char>(kOneChar) || pat[p] == name[n])) {
      ++p, ++n;
    } else if (p < pat.size() && pat[p] == static_cast<char>(kAnyString)) {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == static_cast<char>(kAnyString)) ++p;
  return p == pat.size();
}

// Wildcards go through the table as well, so an EBCDIC pattern works only while ebcdictoascii maps
// 0x18 and 0x19 to themselves.
std::string fromServerSet(const unsigned char* p, unsigned n, unsigned char charSet) {
  std::string s(reinterpret_cast<const char*>(p), n);
  if (charSet == kCharSetEbcdic)
    for (char& c : s) c = static_cast<char>(ebcdictoascii[static_cast<unsigned char>(c)]);
  return s;
}

std::string toServerSet(const std::string& text, unsigned char charSet) {
  std::string s = text;
  if (charSet == kCharSetEbcdic)
    for (char& c : s) c = static_cast<char>(asciitoebcdic[static_cast<unsigned char>(c)]);
  return s;
}

// Once a step fails the rest are skipped and its code is returned, so a reply that could not be
// built whole is not sent.
int sendNode(const SrvAnswer& out, const SrvNode& node, unsigned char charSet) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_QryNodesResp);
  if (rc == RC_OK) rc = r.setNumber("verbVersion", kQryNodesVersion);
  if (rc == RC_OK) rc = srvAddText(r, "nodeName", toServerSet(node.name, charSet));
  if (rc == RC_OK) rc = r.setNumber("nodeType", node.type);
  if (rc == RC_OK) rc = srvAddText(r, "platform", toServerSet(node.platform, charSet));
  if (rc == RC_OK) rc = srvAddText(r, "policyDomain", toServerSet(node.policyDomain, charSet));
  if (rc == RC_OK) rc = r.setNumber("daysSinceLastAccess", node.daysSinceLastAccess);
  if (rc == RC_OK) rc = r.setNumber("daysSincePasswordSet", node.daysSincePasswordSet);
  if (rc == RC_OK) rc = r.setNumber("locked", node.locked ? 1 : 0);
  if (rc == RC_OK) rc = r.finish(out.limit);
  return rc == RC_OK ? out.send(VB_QryNodesResp, r.length()) : rc;
}

}  // namespace

int SrvNodeTable::put(SrvStore& store, const SrvNode& node) {
  if (node.name.empty() || node.name.size() > kNodeNameMax) return RC_INVALID_PARM;
  std::lock_guard<std::mutex> g(store.lock_);
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "INSERT OR REPLACE INTO nodes(name, type, platform, domain, lastaccess, pswdset, locked)"
      " VALUES(?, ?, ?, ?, ?, ?, ?)";
  // The chain stops at the first call that fails. Length -1 takes a text up to its first NUL byte,
  // and SQLITE_TRANSIENT makes SQLite keep its own copy.
  bool ok = sqlite3_prepare_v2(store.db_, sql, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(st, 1, node.name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_bind_int(st, 2, node.type) == SQLITE_OK &&
            sqlite3_bind_text(st, 3, node.platform.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_bind_text(st, 4, node.policyDomain.c_str(), -1, SQLITE_TRANSIENT) ==
                SQLITE_OK &&
            sqlite3_bind_int64(st, 5, node.daysSinceLastAccess) == SQLITE_OK &&
            sqlite3_bind_int64(st, 6, node.daysSincePasswordSet) == SQLITE_OK &&
            sqlite3_bind_int(st, 7, node.locked ? 1 : 0) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_DONE;
  // Finalizing a null statement does nothing, so this also serves a failed prepare.
  sqlite3_finalize(st);
  return ok ? RC_OK : RC_UNKNOWN_ERROR;
}

int SrvNodeTable::find(SrvStore& store, const std::string& pattern, unsigned char type,
                       std::vector<SrvNode>* out) {
  out->clear();
  std::lock_guard<std::mutex> g(store.lock_);
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "SELECT name, type, platform, domain, lastaccess, pswdset, locked FROM nodes"
      " ORDER BY name";
  if (sqlite3_prepare_v2(store.db_, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return RC_UNKNOWN_ERROR;
  }
  int step;
  // The statement reads the whole table; type and pattern are applied here, row by row.
  while ((step = sqlite3_step(st)) == SQLITE_ROW) {
    auto text = [st](int col) {
      // SQLite gives a null pointer for a NULL column, which becomes an empty string.
      const unsigned char* t = sqlite3_column_text(st, col);
      return std::string(t ? reinterpret_cast<const char*>(t) : "");
    };
    SrvNode n;
    n.name = text(0);
    n.type = static_cast<unsigned char>(sqlite3_column_int(st, 1));
    n.platform = text(2);
    n.policyDomain = text(3);
    n.daysSinceLastAccess = static_cast<unsigned>(sqlite3_column_int64(st, 4));
    n.daysSincePasswordSet = static_cast<unsigned>(sqlite3_column_int64(st, 5));
    n.locked = sqlite3_column_int(st, 6) != 0;
    if (type != 0 && n.type != type) continue;
    if (!pattern.empty() && !matches(pattern, n.name)) continue;
    out->push_back(n);
  }
  sqlite3_finalize(st);
  // The loop also ends on an error, with out holding the rows read before it, so only SQLITE_DONE
  // counts as success.
  return step == SQLITE_DONE ? RC_OK : RC_UNKNOWN_ERROR;
}

int srvAnswerTimeQry(const SrvAnswer& out) {
  nfDate local;
  dateLocal(&local);
  time_t now = time(nullptr);
  std::tm utc;
  // gmtime_r fills the caller's struct, where gmtime would use a static one that threads share.
  gmtime_r(&now, &utc);
  nfDate gmt;
  dateConvert(&utc, &gmt);
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_TimeQryResp);
  if (rc == RC_OK) rc = r.setDate("serverDate", local);
  if (rc == RC_OK) rc = r.setDate("gmtDate", gmt);
  if (rc == RC_OK) rc = r.finish(out.limit);
  return rc == RC_OK ? out.send(VB_TimeQryResp, r.length()) : rc;
}

int srvAnswerQryNodes(const SrvVerb& verb, const SrvProfile& profile, SrvStore* store,
                      const SrvAnswer& out) {
  // At least 52 bytes puts the fixed fields read below, the last at byte 18, inside the verb.
  if (verb.length < kQnNameBase + 1) return RC_SESSION_FAILURE;
  if (GetTwo(verb.data + kQnVersionAt) != kQryNodesVersion) return RC_SESSION_FAILURE;
  // Offset and length are 16-bit, so the sum checked below cannot wrap. With offset 0 and length 5
  // the name is bytes 51 to 55, and the verb must be at least 56 long.
  unsigned off = GetTwo(verb.data + kQnNameDescAt);
  unsigned len = GetTwo(verb.data + kQnNameDescAt + 2);
  // The name must lie inside the verb and fit a node name.
  if (len > kNodeNameMax || kQnNameBase + off + len > verb.length) return RC_SESSION_FAILURE;
  std::string pattern = fromServerSet(verb.data + kQnNameBase + off, len, profile.charSet);
  std::vector<SrvNode> nodes;
  if (store != nullptr) {
    int rc = SrvNodeTable::find(*store, pattern, verb.data[kQnTypeAt], &nodes);
    if (rc != RC_OK) return rc;
  }
  for (const SrvNode& n : nodes) {
    // A failure ends the answer without an EndTxn, even when earlier nodes have already gone out.
    int rc = sendNode(out, n, profile.charSet);
    if (rc != RC_OK) return rc;
  }
  // No match, which includes a null store, is answered with an abort vote and its reason, not with
  // an empty commit.
  return nodes.empty() ? srvSendEndTxn(out, kVoteAbort, kReasonNoMatch)
                       : srvSendEndTxn(out, kVoteCommit, 0);
}

int srvAddText(SrvReply& r, const char* field, const std::string& text) {
  return r.addContent(field, text.data(), static_cast<unsigned>(text.size()));
}

// A nonzero result of send becomes RC_SESSION_FAILURE here, while sendNode and srvAnswerTimeQry
// hand send's own value up.
int srvSendReply(SrvReply& r, unsigned code, const SrvAnswer& out) {
  int rc = r.finish(out.limit);
  if (rc != RC_OK) return rc;
  return out.send(code, r.length()) == 0 ? RC_OK : RC_SESSION_FAILURE;
}

int srvSendEndTxn(const SrvAnswer& out, unsigned vote, unsigned reason) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_EndTxn);
  if (rc == RC_OK) rc = r.setNumber("vote", vote);
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", reason);
  return rc == RC_OK ? srvSendReply(r, VB_EndTxn, out) : rc;
}
