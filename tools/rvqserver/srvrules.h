// The stand-in server's access rules, proxy relations and acceptor addresses:
// answers a signed-on node's verbs that define, query and delete access rules
// (inside a server transaction), start and end acting for another node, list
// proxy relations and register the acceptor's address. Kept in the inventory
// (tables access_rules, proxies, cad_addresses). One object per connection,
// used by the connection's thread; the store locks itself.
//
// Exchanges answered:
//   BeginTxn, AuthDef | AuthDefEnhanced | AuthDel ..., EndTxn  ->  EndTxn
//       (vote 1 when every change was made, else vote 2 with the reason)
//   BeginTxn, AuthQry       ->  AuthQryResp* (AuthQryRespEnhanced* with bit 19), EndTxn
//   BeginTxn, ProxyNodeQry  ->  ProxyNodeQryResp*, EndTxn
//   BeginTxn, QryAuthNodes  ->  QryAuthNodesResp* (one per node this node may
//                               act for, then one per profile authnode
//                               line), EndTxn
//   BeginTxn, RegisterCad   ->  RegisterCadResp, EndTxn
//   ProxyNodeBegin | ProxyNodeEnd  ->  ProxyNodeOpResp
// A query that matches nothing ends with EndTxn vote 2 reason 2.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvverb.h"

class SrvReply;
class SrvStore;

// opRc of a ProxyNodeOpResp that refuses: the node holds no proxy authority
// for the target.
constexpr unsigned SRV_PROXY_NOT_AUTHORIZED = 3;
// Abort reason when the client voted abort or a change failed.
constexpr unsigned SRV_REASON_NO_MATCH = 2;
constexpr unsigned SRV_REASON_FAILED = 1;

// Grants agent the right to act for target (the administrator's grant).
// 0 or RC_UNKNOWN_ERROR.
int srvGrantProxy(SrvStore* store, const std::string& agent, const std::string& target);

class SrvRules {
 public:
  // Sends the reply built in the connection's buffer: 0 or -1.
  using Send = std::function<int(const SrvReply& reply)>;

  // store may be null: then nothing is kept and every query matches nothing.
  SrvRules(SrvStore* store, const SrvProfile& profile);

  // The verbs this object answers.
  static bool handles(unsigned code);

  // Answers verb for the signed-on node, replies built in buf (capacity
  // bytes) and no larger than limit. 0 to go on; RC_SESSION_FAILURE for a verb
  // out of order, with the reason in *why; another code when a reply failed.
  int handle(const SrvVerb& verb, const std::string& node, unsigned char* buf, unsigned capacity,
             unsigned limit, const Send& send, std::string* why);

  // Forgets the open transaction and the node acted for (a new connection).
  void reset();
  // The node the session works for: the one it acts for, else its own.
  const std::string& effectiveNode(const std::string& own) const;
  // Whether a transaction is open on this side.
  bool inTxn() const { return txnOpen_; }
  // Drops the open transaction unanswered: another part of the server
  // answered its end.
  void abandonTxn() {
    txnOpen_ = false;
    pending_.clear();
  }

 private:
  // One change of the open transaction: a rule to define (ruleNum 0) or the
  // number of a rule to delete. Texts are kept as the verb carried them.
  struct Change {
    unsigned ruleNum = 0;
    unsigned repository = 0;
    unsigned codePage = 0;
    unsigned fsId = 0;
    std::string node, owner, hl, ll;
  };
  // who: the node whose rules, relations and address the verb concerns.
  int endTxn(const SrvVerb& verb, const std::string& who, unsigned char* buf, unsigned capacity,
             unsigned limit, const Send& send);
  int answerQuery(const SrvVerb& verb, const std::string& who, unsigned char* buf,
                  unsigned capacity, unsigned limit, const Send& send);
  int answerProxyOp(const SrvVerb& verb, const std::string& node, unsigned char* buf,
                    unsigned capacity, unsigned limit, const Send& send);

  SrvStore* store_;
  const SrvProfile& profile_;
  bool txnOpen_ = false;
  std::vector<Change> pending_;  // changes of the open transaction
  std::string actingFor_;
};
