/*
 * Answers a client's access-rule, proxy-node and address-registration verbs from three SQLite
 * tables, together with the small transaction protocol around them. A verb enters through handle,
 * which checks it against the open-transaction flag and then queues a change, applies the queue,
 * answers a query or switches the node acted for. Definitions and deletions wait in pending_ until
 * the client's EndTxn, and then take effect together or not at all. Queries stream one reply per
 * row and close the transaction with an EndTxn of their own. Replies of one request are built in
 * turn in the caller's single buffer, so send must be done with the bytes when it returns.
 */
#include "tools/rvqserver/srvrules.h"

#include <sqlite3.h>

#include <cstring>

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvstmt.h"
#include "tools/rvqserver/srvstore.h"

namespace {

// The keys carry rules the statements below rely on: the pair key of proxies lets a repeated grant
// be ignored, and the node key of cad_addresses lets a new registration replace the old one.
// access_rules has no such key, so defining the same rule twice gives two rules with two numbers.
// SQLite picks the id, and may give the highest one out again after its rule is deleted.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS access_rules(id INTEGER PRIMARY KEY, granter TEXT NOT NULL,"
    " repository INTEGER NOT NULL, node BLOB NOT NULL, owner BLOB NOT NULL,"
    " codepage INTEGER NOT NULL, fsid INTEGER NOT NULL, hl BLOB NOT NULL, ll BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS proxies(agent TEXT NOT NULL, target TEXT NOT NULL,"
    " PRIMARY KEY(agent, target));"
    "CREATE TABLE IF NOT EXISTS cad_addresses(node TEXT PRIMARY KEY, hl BLOB NOT NULL,"
    " ll BLOB NOT NULL);";

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr unsigned kVerbVersion = 1;
// Looked up in the profile's capabilities; it decides whether an AuthQry is answered with the
// enhanced verb, which adds a version and the code page.
constexpr unsigned kCapAuthDefEnhanced = 19;
constexpr unsigned kProxyTxnGroupLimit = 256;
// QryAuthNodes: the node types asked for and what each answer carries.
constexpr unsigned kNodeTypeAny = 0, kNodeTypeClient = 2;
constexpr char kDomain[] = "STANDARD";
constexpr unsigned kNotLocked = 2;
constexpr unsigned kProxyMaxMountPoints = 1;
constexpr unsigned kEventVectorLen = 125;
constexpr unsigned kCadOk = 0;

// Cheap to repeat, since IF NOT EXISTS leaves present tables alone; the users of the tables call
// it first instead of relying on the constructor's attempt.
bool ensureTables(sqlite3* db) { return sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Ends a request with the server's vote. Each step runs only if the one before it succeeded, so a
// reply that does not fit limit is not sent and its code goes back to the caller.
int sendEndTxn(unsigned char* buf, unsigned capacity, unsigned limit, const SrvRules::Send& send,
               unsigned vote, unsigned reason) {
  SrvReply r(buf, capacity);
  int rc = r.begin(VB_EndTxn);
  if (rc == RC_OK) rc = r.setNumber("vote", vote);
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", reason);
  if (rc == RC_OK) rc = r.finish(limit);
  return rc == RC_OK ? send(r) : rc;
}

}  // namespace

// Lets agent act for target, outside any client transaction. Granting an existing pair again
// changes no row and still returns RC_OK.
int srvGrantProxy(SrvStore* store, const std::string& agent, const std::string& target) {
  return store->withInventory([&](sqlite3* db) {
    if (!ensureTables(db)) return RC_UNKNOWN_ERROR;
    Stmt st(db, "INSERT OR IGNORE INTO proxies(agent, target) VALUES(?1, ?2)");
    if (!st.ok()) return RC_UNKNOWN_ERROR;
    st.text(1, agent);
    st.text(2, target);
    return st.step() == SQLITE_DONE ? RC_OK : RC_UNKNOWN_ERROR;
  });
}

SrvRules::SrvRules(SrvStore* store, const SrvProfile& profile) : store_(store), profile_(profile) {
  // Failing here is found again, and answered, by the first verb that needs them.
  if (store_ != nullptr) store_->withInventory([](sqlite3* db) { return ensureTables(db) ? 0 : 1; });
}

// This list also guards the dispatch: handle sends a code it has no case for to answerQuery, whose
// last branch treats whatever remains as ProxyNodeQry. A code added here therefore needs its own
// case there.
bool SrvRules::handles(unsigned code) {
  switch (code) {
    case VB_BeginTxn:
    case VB_EndTxn:
    case VB_AuthDef:
    case VB_AuthDefEnhanced:
    case VB_AuthDel:
    case VB_AuthQry:
    case VB_ProxyNodeBegin:
    case VB_ProxyNodeEnd:
    case VB_ProxyNodeQry:
    case VB_QryAuthNodes:
    case VB_RegisterCad: return true;
    default: return false;
  }
}

// Drops queued changes unwritten and returns to the connection's own node, so neither can carry
// over to what follows.
void SrvRules::reset() {
  txnOpen_ = false;
  pending_.clear();
  actingFor_.clear();
}

// Returns a reference to own or to the member, not a copy: it is good only while own lives and
// until a proxy verb or reset changes actingFor_.
const std::string& SrvRules::effectiveNode(const std::string& own) const {
  return actingFor_.empty() ? own : actingFor_;
}

// Returns RC_SESSION_FAILURE with *why set when a verb comes in the wrong transaction state. Other
// failures come from building or sending the answer, or from the store, and leave *why untouched.
int SrvRules::handle(const SrvVerb& verb, const std::string& node, unsigned char* buf,
                     unsigned capacity, unsigned limit, const Send& send, std::string* why) {
  // Three verbs are excluded: BeginTxn opens the transaction, and the two proxy verbs must come
  // outside one. With a transaction open, ProxyNodeBegin makes this false and is refused by the
  // third check below; with none open, AuthQry makes it true and is refused by the second.
  const bool inTxnVerb = verb.code != VB_BeginTxn && verb.code != VB_ProxyNodeBegin &&
                         verb.code != VB_ProxyNodeEnd;
  if (verb.code == VB_BeginTxn && txnOpen_) {
    *why = "a transaction is open already";
    return RC_SESSION_FAILURE;
  }
  if (inTxnVerb && !txnOpen_) {
    *why = "not inside a transaction";
    return RC_SESSION_FAILURE;
  }
  if (!inTxnVerb && verb.code != VB_BeginTxn && txnOpen_) {
    *why = "not accepted inside a transaction";
    return RC_SESSION_FAILURE;
  }
  // Rules and queries run under the node acted for, if there is one. The proxy verbs below are
  // given the connection's own node instead, so a grant is looked up for the real agent and not
  // for a target taken on earlier.
  const std::string& who = effectiveNode(node);
  switch (verb.code) {
    case VB_BeginTxn:
      txnOpen_ = true;
      pending_.clear();
      return RC_OK;
    case VB_AuthDef:
    case VB_AuthDefEnhanced: {
      // Only queued: the client gets no answer to a definition or deletion, and learns of a
      // failure from the vote on its EndTxn.
      Change c;
      c.repository = srvU8Of(verb, "repository");
      // The plain verb is stored with code page 0; only the enhanced one supplies a value.
      c.codePage = verb.code == VB_AuthDefEnhanced ? srvU16Of(verb, "codePage") : 0;
      c.fsId = srvU32Of(verb, "fsId");
      c.node = srvBytesOf(verb, "node");
      c.owner = srvBytesOf(verb, "owner");
      c.hl = srvBytesOf(verb, "hl");
      c.ll = srvBytesOf(verb, "ll");
      pending_.push_back(c);
      return RC_OK;
    }
    case VB_AuthDel: {
      Change c;
      // A deletion fills in the rule number alone; endTxn tells the two kinds of change apart by
      // ruleNum being non-zero.
      c.ruleNum = srvU32Of(verb, "ruleNum");
      pending_.push_back(c);
      return RC_OK;
    }
    case VB_EndTxn: return endTxn(verb, who, buf, capacity, limit, send);
    case VB_ProxyNodeBegin:
    case VB_ProxyNodeEnd: return answerProxyOp(verb, node, buf, capacity, limit, send);
    default: {
      // The queries and the registration close the transaction with their answer.
      if (!pending_.empty()) {
        *why = "a query after changes in one transaction";
        return RC_SESSION_FAILURE;
      }
      // Cleared before the answer is built, so the transaction is over even if the store or the
      // send fails, and the next query needs a new BeginTxn.
      txnOpen_ = false;
      return answerQuery(verb, who, buf, capacity, limit, send);
    }
  }
}

int SrvRules::endTxn(const SrvVerb& verb, const std::string& granter, unsigned char* buf,
                     unsigned capacity, unsigned limit, const Send& send) {
  // The state is cleared first, whatever the vote or outcome: after a failed commit the client
  // must open a new transaction and send its changes again.
  txnOpen_ = false;
  std::vector<Change> changes;
  changes.swap(pending_);
  // Any vote but commit drops the changes without touching the store, and the client's own reason
  // is sent back with the abort.
  if (srvU8Of(verb, "vote") != kVoteCommit)
    return sendEndTxn(buf, capacity, limit, send, kVoteAbort, srvU8Of(verb, "abortReasonCode"));
  unsigned reason = 0;
  if (store_ == nullptr) {
    // Without a store an empty transaction still commits, but changes that could not be kept must
    // not be reported as done.
    reason = changes.empty() ? 0 : SRV_REASON_FAILED;
  } else if (!changes.empty()) {
    // The lambda returns an abort reason rather than an RC_ code, 0 meaning success, and that
    // number goes into the EndTxn as it is.
    reason = static_cast<unsigned>(store_->withInventory([&](sqlite3* db) -> int {
      if (!ensureTables(db) ||
          sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return static_cast<int>(SRV_REASON_FAILED);
      unsigned r = 0;
      for (const Change& c : changes) {
        if (c.ruleNum != 0) {
          // Matching the granter as well as the id keeps a node from deleting another node's rule.
          // Such a number changes no row and is answered like one that does not exist, with
          // SRV_REASON_NO_MATCH.
          Stmt st(db, "DELETE FROM access_rules WHERE id = ?1 AND granter = ?2");
          st.number(1, c.ruleNum);
          st.text(2, granter);
          if (!st.ok() || st.step() != SQLITE_DONE) r = SRV_REASON_FAILED;
          else if (sqlite3_changes(db) == 0) r = SRV_REASON_NO_MATCH;
        } else {
          Stmt st(db,
                  "INSERT INTO access_rules(granter, repository, node, owner, codepage, fsid, hl, ll)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
          st.text(1, granter);
          st.number(2, c.repository);
          st.blob(3, c.node);
          st.blob(4, c.owner);
          st.number(5, c.codePage);
          st.number(6, c.fsId);
          st.blob(7, c.hl);
          st.blob(8, c.ll);
          if (!st.ok() || st.step() != SQLITE_DONE) r = SRV_REASON_FAILED;
        }
        // The first failure stops the batch and the rollback undoes what came before it. With an
        // insert followed by a deletion of an unknown rule, the insert is lost too.
        if (r != 0) break;
      }
      const char* end = r == 0 ? "COMMIT;" : "ROLLBACK;";
      if (sqlite3_exec(db, end, nullptr, nullptr, nullptr) != SQLITE_OK && r == 0) {
        // A commit that fails can leave the SQLite transaction open, which would make the next
        // BEGIN on this handle fail.
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        r = SRV_REASON_FAILED;
      }
      return static_cast<int>(r);
    }));
  }
  return reason == 0 ? sendEndTxn(buf, capacity, limit, send, kVoteCommit, 0)
                     : sendEndTxn(buf, capacity, limit, send, kVoteAbort, reason);
}

int SrvRules::answerQuery(const SrvVerb& verb, const std::string& who, unsigned char* buf,
                          unsigned capacity, unsigned limit, const Send& send) {
  const unsigned code = verb.code;
  unsigned answers = 0;
  int rc = RC_OK;
  // Without a store this reports success and runs nothing, so a query finds no rows and ends in
  // the no-match abort below rather than in a session failure.
  auto each = [&](const std::function<int(sqlite3*)>& fn) {
    if (store_ == nullptr) return RC_OK;
    return store_->withInventory([&](sqlite3* db) { return ensureTables(db) ? fn(db) : RC_UNKNOWN_ERROR; });
  };
  if (code == VB_RegisterCad) {
    const std::string hl = srvBytesOf(verb, "hlAddress"), ll = srvBytesOf(verb, "llAddress");
    unsigned opRc = profile_.registerCadOpRc;
    // A non-zero code scripted in the profile is answered as it stands, and no address is stored.
    if (opRc == kCadOk) rc = each([&](sqlite3* db) {
      Stmt st(db, "INSERT OR REPLACE INTO cad_addresses(node, hl, ll) VALUES(?1, ?2, ?3)");
      st.text(1, who);
      st.blob(2, hl);
      st.blob(3, ll);
      return st.ok() && st.step() == SQLITE_DONE ? RC_OK : RC_UNKNOWN_ERROR;
    });
    // A store failure is reported in opRC, not in the vote: the response still goes out and the
    // EndTxn after it still commits.
    if (rc != RC_OK) opRc = static_cast<unsigned>(rc);
    SrvReply r(buf, capacity);
    rc = r.begin(VB_RegisterCadResp);
    if (rc == RC_OK) rc = r.setNumber("regCadRespVer", kVerbVersion);
    if (rc == RC_OK) rc = r.setNumber("opRC", opRc);
    if (rc == RC_OK) rc = r.finish(limit);
    if (rc == RC_OK) rc = send(r);
    return rc == RC_OK ? sendEndTxn(buf, capacity, limit, send, kVoteCommit, 0) : rc;
  }
  if (code == VB_AuthQry) {
    const bool enhanced = srvHasCap(profile_, kCapAuthDefEnhanced);
    rc = each([&](sqlite3* db) {
      Stmt st(db,
              "SELECT id, repository, node, owner, codepage, fsid, hl, ll FROM access_rules"
              " WHERE granter = ?1 ORDER BY id");
      if (!st.ok()) return RC_UNKNOWN_ERROR;
      // Parameters count from 1 and result columns from 0, so the code page, fifth in the SELECT,
      // is read as column 4.
      st.text(1, who);
      while (st.step() == SQLITE_ROW) {
        SrvReply r(buf, capacity);
        int e = r.begin(enhanced ? VB_AuthQryRespEnhanced : VB_AuthQryResp);
        if (e == RC_OK && enhanced) e = r.setNumber("version", kVerbVersion);
        // This is the row id, the number a later AuthDel must name to delete the rule.
        if (e == RC_OK) e = r.setNumber("ruleNum", static_cast<unsigned>(st.number(0)));
        if (e == RC_OK) e = r.setNumber("repository", static_cast<unsigned>(st.number(1)));
        if (e == RC_OK && enhanced) e = r.setNumber("codePage", static_cast<unsigned>(st.number(4)));
        if (e == RC_OK) e = r.setNumber("fsId", static_cast<unsigned>(st.number(5)));
        const std::string node = st.bytes(2), owner = st.bytes(3), hl = st.bytes(6), ll = st.bytes(7);
        if (e == RC_OK) e = r.addContent("node", node.data(), static_cast<unsigned>(node.size()));
        if (e == RC_OK) e = r.addContent("owner", owner.data(), static_cast<unsigned>(owner.size()));
        if (e == RC_OK) e = r.addContent("hl", hl.data(), static_cast<unsigned>(hl.size()));
        if (e == RC_OK) e = r.addContent("ll", ll.data(), static_cast<unsigned>(ll.size()));
        if (e == RC_OK) e = r.finish(limit);
        if (e == RC_OK) e = send(r);
        if (e != RC_OK) return e;
        ++answers;
      }
      return RC_OK;
    });
  } else if (code == VB_QryAuthNodes) {
    // The nodes that let this node act for them, each a client node of the
    // built-in policy domain; no NAS or server node is kept.
    const unsigned type = srvU8Of(verb, "nodeType");
    if (type == kNodeTypeAny || type == kNodeTypeClient) rc = each([&](sqlite3* db) {
      Stmt st(db, "SELECT target FROM proxies WHERE agent = ?1 ORDER BY target");
      if (!st.ok()) return RC_UNKNOWN_ERROR;
      st.text(1, who);
      while (st.step() == SQLITE_ROW) {
        SrvReply r(buf, capacity);
        const std::string t = st.bytes(0);
        int e = r.begin(VB_QryAuthNodesResp);
        if (e == RC_OK) e = r.setNumber("verbVersion", kVerbVersion);
        if (e == RC_OK) e = r.addContent("nodeName", t.data(), static_cast<unsigned>(t.size()));
        if (e == RC_OK) e = r.addContent("platform", profile_.type.data(),
                                         static_cast<unsigned>(profile_.type.size()));
        // The size without the terminating NUL: 9 bytes of array, 8 sent.
        if (e == RC_OK) e = r.addContent("policyDomain", kDomain, sizeof kDomain - 1);
        if (e == RC_OK) e = r.setNumber("daysSinceLastAccess", 0);
        if (e == RC_OK) e = r.setNumber("daysSincePasswordSet", 0);
        if (e == RC_OK) e = r.setNumber("locked", kNotLocked);
        if (e == RC_OK) e = r.finish(limit);
        if (e == RC_OK) e = send(r);
        if (e != RC_OK) return e;
        ++answers;
      }
      return RC_OK;
    });
    // Then the nodes the profile's authnode lines name (NAS and other
    // managed nodes), whatever type was asked for.
    for (const SrvAuthNodeDef& n : profile_.authNodes) {
      // Also skips the whole loop when the proxy rows above failed, so nothing more is sent after
      // a broken answer.
      if (rc != RC_OK) break;
      SrvReply r(buf, capacity);
      rc = r.begin(VB_QryAuthNodesResp);
      if (rc == RC_OK) rc = r.setNumber("verbVersion", kVerbVersion);
      if (rc == RC_OK)
        rc = r.addContent("nodeName", n.name.data(), static_cast<unsigned>(n.name.size()));
      if (rc == RC_OK)
        rc = r.addContent("platform", n.platform.data(), static_cast<unsigned>(n.platform.size()));
      if (rc == RC_OK)
        rc = r.addContent("policyDomain", n.domain.data(), static_cast<unsigned>(n.domain.size()));
      if (rc == RC_OK) rc = r.setNumber("daysSinceLastAccess", 1);
      if (rc == RC_OK) rc = r.setNumber("daysSincePasswordSet", 2);
      if (rc == RC_OK) rc = r.setNumber("locked", kNotLocked);
      if (rc == RC_OK) rc = r.finish(limit);
      if (rc == RC_OK) rc = send(r);
      if (rc == RC_OK) ++answers;
    }
  } else {  // ProxyNodeQry
    const unsigned type = srvU8Of(verb, "qryType");
    const std::string target = srvBytesOf(verb, "targetNode");
    rc = each([&](sqlite3* db) {
      // Type 0: the targets this node may act for; type 1: the other agents
      // of the named target, with the acceptor address each registered.
      Stmt st(db, type == 0
                      ? "SELECT target, '', '', '' FROM proxies WHERE agent = ?1 ORDER BY target"
                      : "SELECT p.target, p.agent, coalesce(c.hl, ''), coalesce(c.ll, '')"
                        " FROM proxies p LEFT JOIN cad_addresses c ON c.node = p.agent"
                        " WHERE p.target = ?2 AND p.agent <> ?1 ORDER BY p.agent");
      // Both SELECTs yield four columns so that one loop serves them. The empty strings of type 0
      // leave their descriptors at offset and length 0, as does a peer without a registered
      // address, which the LEFT JOIN keeps in the list.
      if (!st.ok()) return RC_UNKNOWN_ERROR;
      st.text(1, who);
      // The type 0 statement has no second parameter to bind.
      if (type != 0) st.text(2, target);
      while (st.step() == SQLITE_ROW) {
        SrvReply r(buf, capacity);
        const std::string t = st.bytes(0), p = st.bytes(1), hl = st.bytes(2), ll = st.bytes(3);
        int e = r.begin(VB_ProxyNodeQryResp);
        if (e == RC_OK) e = r.setNumber("proxQryRVer", kVerbVersion);
        if (e == RC_OK) e = r.addContent("authTargetNode", t.data(), static_cast<unsigned>(t.size()));
        if (e == RC_OK) e = r.addContent("peerTargetNode", p.data(), static_cast<unsigned>(p.size()));
        if (e == RC_OK) e = r.addContent("hlAddress", hl.data(), static_cast<unsigned>(hl.size()));
        if (e == RC_OK) e = r.addContent("llAddress", ll.data(), static_cast<unsigned>(ll.size()));
        if (e == RC_OK) e = r.finish(limit);
        if (e == RC_OK) e = send(r);
        if (e != RC_OK) return e;
        ++answers;
      }
      return RC_OK;
    });
  }
  // After a failure no EndTxn follows the rows already sent; the caller gets the code instead.
  if (rc != RC_OK) return rc;
  // An empty result is told by an abort with the no-match reason, not by a commit without rows.
  // Nodes from the profile count as answers too.
  return answers == 0 ? sendEndTxn(buf, capacity, limit, send, kVoteAbort, SRV_REASON_NO_MATCH)
                      : sendEndTxn(buf, capacity, limit, send, kVoteCommit, 0);
}

int SrvRules::answerProxyOp(const SrvVerb& verb, const std::string& node, unsigned char* buf,
                            unsigned capacity, unsigned limit, const Send& send) {
  unsigned opRc = 0;
  std::string now = node;
  if (verb.code == VB_ProxyNodeBegin) {
    const std::string target = srvBytesOf(verb, "targetNode");
    bool granted = false;
    if (store_ != nullptr && !target.empty()) {
      store_->withInventory([&](sqlite3* db) {
        if (!ensureTables(db)) return RC_UNKNOWN_ERROR;
        Stmt st(db, "SELECT 1 FROM proxies WHERE agent = ?1 AND target = ?2");
        if (!st.ok()) return RC_UNKNOWN_ERROR;
        st.text(1, node);
        st.text(2, target);
        // Stays false when the target is empty, the store is absent or the lookup fails, so each
        // of these is answered as not authorized.
        granted = st.step() == SQLITE_ROW;
        return RC_OK;
      });
    }
    if (granted) {
      // Set only on a grant; from here effectiveNode gives the target until ProxyNodeEnd, reset or
      // another granted begin.
      actingFor_ = target;
      now = target;
    } else {
      opRc = SRV_PROXY_NOT_AUTHORIZED;
    }
  } else {
    actingFor_.clear();
  }
  SrvReply r(buf, capacity);
  int rc = r.begin(VB_ProxyNodeOpResp);
  if (rc == RC_OK) rc = r.setNumber("verbVer", kVerbVersion);
  if (rc == RC_OK) rc = r.setNumber("opType", verb.code == VB_ProxyNodeBegin ? 1 : 2);
  if (rc == RC_OK) rc = r.setNumber("opRc", opRc);
  // A refusal carries only the version, the operation and its code; the remaining fields stay zero
  // from begin. On success the node name is the target after a begin and the connection's own node
  // after an end.
  if (rc == RC_OK && opRc == 0) {
    const unsigned char events[kEventVectorLen] = {};
    rc = r.addContent("nodeName", now.data(), static_cast<unsigned>(now.size()));
    if (rc == RC_OK)
      rc = r.addContent("platform", profile_.type.data(), static_cast<unsigned>(profile_.type.size()));
    if (rc == RC_OK) rc = r.setNumber("compression", profile_.compression);
    if (rc == RC_OK) rc = r.setNumber("encryption", 0);
    if (rc == RC_OK) rc = r.setNumber("archDel", 1);
    if (rc == RC_OK) rc = r.setNumber("backDel", 1);
    if (rc == RC_OK) rc = r.setNumber("disasterBackDel", 2);
    if (rc == RC_OK) rc = r.setNumber("txnGroupLimit", kProxyTxnGroupLimit);
    if (rc == RC_OK) rc = r.setNumber("subfileBackup", 2);
    if (rc == RC_OK) rc = r.setNumber("autofsrename", 2);
    if (rc == RC_OK) rc = r.setNumber("maxNumMP", kProxyMaxMountPoints);
    if (rc == RC_OK) rc = r.setNumber("protocol", 0);
    if (rc == RC_OK) rc = r.addContent("eventVector", events, kEventVectorLen);
    // The affinity the client sent comes back: this server has one instance.
    if (rc == RC_OK && verb.code == VB_ProxyNodeBegin)
      rc = r.setNumber("serverAffinityID", srvU16Of(verb, "serverAffinityID"));
  }
  if (rc == RC_OK) rc = r.finish(limit);
  return rc == RC_OK ? send(r) : rc;
}
