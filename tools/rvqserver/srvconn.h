// One connection of the stand-in server: reads verbs, answers those the
// connection's state accepts, and ends on SignOff, on the peer's end, or on
// the first bad or refused verb (logged with the connection, the verb and the
// reason). Run by the connection's own thread; shares only the store, the
// log and the transcript, which lock themselves.
//
// States and the verbs each accepts:
//   awaiting Identify   Identify (answered by IdentifyResp), SignOff
//   identified          Ping (echoed), TimeQry, QryNodes (srvnodes.h), SignOff,
//                       QueryConfig (a storage agent only: QueryConfigResp),
//                       the sign-on verbs (srvauth.h), which lead to signed on
//   signed on           Ping, TimeQry, QryNodes, SignOff, the transaction verbs
//                       of srvtxn.h, the access-rule, proxy-node and
//                       registration exchanges (srvrules.h), password changes
//                       and open registration (srvpswd.h), the inventory
//                       verbs (srvinvverbs.h), the schedule verbs
//                       (srvsched.h) and the remote operations scripted in
//                       the profile (srvremote.h)
// SignOffEnhanced, once identified, is answered with SignOffEnhanced and ends
// the connection as SignOff does. On the main session of a client the server
// contacted (setConnectBack), OpenClientSession makes the server connect
// back to the client for a new session, and CSEndSchedPing ends the main
// session's part: no more connect-backs; neither is answered on the main
// session.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvverb.h"

class SrvAdmin;
class SrvAdminSignOn;
class SrvLog;
class SrvRules;
class SrvRemote;
class SrvSched;
class SrvPswd;
class SrvSignOn;
class SrvStore;
class SrvTranscript;
class SrvTxn;
class SrvTxnVerbs;
class SrvInventory;
class SrvInvVerbs;
struct SrvPolicySet;
struct SrvAgentConfig;

// The connection's byte stream: reads as SrvByteSource, writeAll sends all
// len bytes (0, or -1 on failure).
class SrvConnIo : public SrvByteSource {
 public:
  virtual int writeAll(const unsigned char* data, size_t len) = 0;
};

enum class SrvConnEnd {
  signedOff,  // the client sent SignOff
  peerEnded,  // the peer closed between verbs
  badVerb,    // a verb was bad or refused; logged
  failed,     // a receive or send failed; logged
};

class SrvConn {
 public:
  // store and transcript may be null (no records, no transcript).
  SrvConn(unsigned id, const SrvProfile& profile, SrvStore* store, SrvLog& log,
          SrvTranscript* transcript);
  ~SrvConn();
  SrvConn(const SrvConn&) = delete;
  SrvConn& operator=(const SrvConn&) = delete;

  // Serves the connection until it ends; an open server transaction is
  // rolled back then.
  SrvConnEnd run(SrvConnIo& io);
  // Makes the object serve a new connection (its buffers are kept).
  void reset(unsigned id);
  // The policy and option sets the node gets (null: the built-in policy set,
  // no option set); set outlives the object.
  void setPolicySet(const SrvPolicySet* set) { policySet_ = set; }
  // Serve as the storage agent that config describes (null: a server);
  // config outlives the object.
  void setAgent(const SrvAgentConfig* config) { agent_ = config; }
  // Makes this the main session of a contact: connectBack opens the session
  // OpenClientSession asks for, 0 or the reason's code.
  void setConnectBack(std::function<int()> connectBack) { connectBack_ = std::move(connectBack); }
  // Tests only: serve as if the client had signed on.
  void enterSignedOnForTest() { state_ = State::signedOn; }
  // Test entry: the connection continues as one on which node has signed on.
  void assumeSignedOn(const std::string& node);

 private:
  enum class State { awaitIdentify, identified, signedOn };
  // 0 to go on; otherwise the end.
  int dispatch(const SrvVerb& verb, SrvConnIo& io, SrvConnEnd* end);
  int answerIdentify(SrvConnIo& io);
  int answerQueryConfig(SrvConnIo& io);
  int answerSignOffEnhanced(SrvConnIo& io);
  int sendReply(SrvConnIo& io, unsigned code, unsigned length);
  void record(const char* event);
  void refuse(const SrvVerb& verb, const char* reason);

  unsigned id_;
  const SrvProfile& profile_;
  SrvStore* store_;
  SrvLog& log_;
  SrvTranscript* transcript_;
  SrvVerbReader reader_;
  std::unique_ptr<unsigned char[]> out_;   // the reply being built
  // A query's answer verbs not yet written: one write carries them all, as
  // one per verb costs the server more than the query itself.
  std::vector<unsigned char> heldOut_;
  unsigned clientLimit_ = SRV_VERB_LIMIT;  // the largest verb the client takes
  State state_ = State::awaitIdentify;
  std::unique_ptr<SrvTxn> txn_;  // the open server transaction, if any
  const SrvPolicySet* policySet_ = nullptr;
  const SrvAgentConfig* agent_ = nullptr;
  std::unique_ptr<SrvTxnVerbs> txnVerbs_;  // made at the first transaction verb
  std::unique_ptr<SrvRules> rules_;
  std::unique_ptr<SrvSignOn> signOn_;
  std::unique_ptr<SrvAdminSignOn> adminSignOn_;  // a web agent's browser user
  std::unique_ptr<SrvPswd> pswd_;  // a password change or registration awaiting its EndTxn
  std::string node_;  // the signed-on node
  // The open transaction carries access-rule or registration verbs: its
  // EndTxn is the rules' to answer.
  bool rulesTxn_ = false;
  unsigned imageRtrvs_ = 0;             // image retrieves of remote operations taken
  unsigned char imageRtrvRefused_ = 0;  // the reason the open transaction's EndTxn aborts with
  bool txnData_ = false;  // the open transaction carried an object's data
  std::unique_ptr<SrvInventory> inv_;       // null without a store
  std::unique_ptr<SrvInvVerbs> invVerbs_;  // made at the first transaction verb
  int answerTxnVerb(const SrvVerb& verb, SrvConnIo& io, std::string* why);
  std::unique_ptr<SrvSched> sched_;    // made at the first schedule verb
  std::unique_ptr<SrvRemote> remote_;  // made with it
  std::unique_ptr<SrvAdmin> admin_;    // made at an administrator's sign-on
  std::function<int()> connectBack_;   // empty unless the main session of a contact
};
