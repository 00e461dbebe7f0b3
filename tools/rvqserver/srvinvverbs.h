// The inventory verbs of one connection of the stand-in server: backup
// inserts with their data inside a server transaction, the backup queries,
// ObjRtrv, and, through the functions declared below and defined in their
// own units, the archive, file-space, object-update and restore verbs. One
// object per connection, used by its thread only; the inventory locks itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/srvverb.h"

class SrvInventory;
class SrvLog;

// What the open server transaction carries for the inventory verbs: its
// store part (data and rows, one commit) and steps that run when the client
// votes to commit, inside the one commit, with the client's EndTxn or
// EndTxnEnhanced (a group's leader id travels there). A step's failure
// aborts the transaction with its code as the reason.
//
// The Data and ExtData verbs after an insert carry its object's bytes: after
// a backup insert they go to that version; after an insert of another unit
// to onData (set by that unit's handler, cleared at the next insert of any
// unit); a unit's verb first completes a pending backup insert.
struct SrvInvTxn {
  std::unique_ptr<SrvTxn> store;
  std::vector<std::function<int(const SrvVerb& endTxn)>> beforeCommit;
  std::function<int(const unsigned char* data, size_t len)> onData;
  // The archive copy (srvarch.cpp) whose data is arriving: the data verbs
  // extend its data reference; it is added at the next insert or the EndTxn.
  std::unique_ptr<SrvVersion> archive;
  // GroupHandler BEGIN arrived: the next backup version inserted is a new
  // group's leader. groupLeader is the leader id EndTxnEnhanced carries back.
  bool groupBegun = false;
  uint64_t groupLeader = 0;
  // GroupHandler OPEN or ADD arrived: the next backup version inserted is a
  // member of memberOf (0: of the leader this transaction inserts). members
  // collects {leader or 0, member id} for the commit.
  bool memberNext = false;
  uint64_t memberOf = 0;
  std::vector<std::pair<uint64_t, uint64_t>> members;
  bool membersQueued = false;  // the step that records members is queued
  // An ArchDel, BackDel or ObjectDel arrived: the transaction deletes
  // objects (the profile's deleteabort counts these).
  bool deletes = false;
  // The verb the profile's verbabort names arrived in the transaction.
  bool carriesFaultVerb = false;
};

// Everything a handler of the inventory verbs needs, so that none of them
// reaches into the connection.
struct SrvInvCtx {
  SrvInventory* inv;        // null: the server keeps no inventory
  const std::string& node;  // the signed-on node, or the node it acts for
  unsigned connection;
  SrvInvTxn* txn;        // the open transaction, null outside one
  const SrvAnswer& out;  // reply buffer, the client's limit, send
  const SrvProfile& profile;
  SrvLog& log;
  // Set by a handler whose answer ended the open transaction (a query's
  // closing EndTxn): the connection closes its side too.
  bool txnClosed = false;
  // Nonzero: the profile votes this EndTxn down with the reason, storing
  // nothing of the transaction.
  unsigned char abortReason = 0;
  // Restores (srvrestore.cpp): the connection's stream, reader and session
  // number; null: a restore stream asks no Confirm.
  struct SrvRestoreLink* restore = nullptr;
};

class SrvInvVerbs {
 public:
  explicit SrvInvVerbs(SrvInventory* inv);
  ~SrvInvVerbs();
  SrvInvVerbs(const SrvInvVerbs&) = delete;
  SrvInvVerbs& operator=(const SrvInvVerbs&) = delete;

  // Whether code is an inventory verb (EndTxn and EndTxnEnhanced are not:
  // the connection hands them here once a transaction holds inventory verbs).
  static bool handles(unsigned code);
  // Whether code is a query: its answer is verbs only, with nothing read from
  // the client before the closing EndTxn is sent.
  static bool answersQuery(unsigned code);
  // Whether code asks for a stream of objects and their data (a retrieve or
  // a restore).
  static bool streamsObjects(unsigned code);
  // Answers one verb; inTxn says whether the connection has a server
  // transaction open (BeginTxn answered). 0 when answered; RC_SESSION_FAILURE
  // with the reason in *why for a verb that breaks the exchange; another
  // code when a reply could not be built or sent.
  int answer(const SrvVerb& verb, bool inTxn, SrvInvCtx& ctx, std::string* why);
  // Whether the open transaction holds inventory verbs: its EndTxn is ours.
  bool inTxn() const { return txn_ != nullptr; }
  // Answers the EndTxn or EndTxnEnhanced of a transaction inTxn() holds:
  // commits on the client's vote 1 when everything succeeded, else stores
  // nothing of it.
  int endTxn(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why);
  // Forgets the open transaction, storing nothing of it.
  void end();

 private:
  int answerOwn(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why);
  int startInsert(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why);
  // Notes the pending insert's version in the transaction.
  int finishInsert();
  int takeData(const SrvVerb& verb);
  int answerQuery(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why);
  int answerRetrieve(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why);
  // The answers of a query each of whose rows makes its answer alone.
  int answerRowByRow(const SrvVersionQuery& q, unsigned respCode, unsigned char action,
                     SrvInvCtx& ctx, std::string* why);

  SrvInventory* inv_;
  std::unique_ptr<SrvInvTxn> txn_;  // made at the first inventory verb inside a transaction
  struct Insert;
  std::unique_ptr<Insert> insert_;  // the backup object whose data is arriving
  int failed_ = 0;                  // the first store failure of the open transaction: it aborts
  // The versions of the last query answered: one directory's query after
  // another fills the same versions, their buffers kept.
  std::vector<SrvVersion> found_;
  // The encoded answers of the last row-by-row query and their verbs' codes
  // and lengths, their buffers kept in the same way.
  std::vector<std::string> heldAnswers_;
  std::vector<std::pair<unsigned, unsigned>> heldVerbs_;
  // The insert date of the second dateSecond_, as the inserts of that
  // second all take it.
  long dateSecond_ = -1;
  nfDate date_{};
};

// The verbs of the other handler units. Each xxxHandles(code) says whether
// the unit answers code; xxxVerb answers as SrvInvVerbs::answer does.
// srvarch.cpp: archive inserts, queries and updates.
bool srvArchHandles(unsigned code);
int srvArchVerb(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why);
// srvfs.cpp: file-space add, update, delete and queries.
bool srvFsHandles(unsigned code);
int srvFsVerb(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why);
// srvobjupd.cpp: backup updates, rebinds, renames, deletes, groups.
bool srvObjUpdHandles(unsigned code);
int srvObjUpdVerb(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why);
// srvrestore.cpp: no-query restores, RestoreQry, CancelRestore.
bool srvRestoreHandles(unsigned code);
int srvRestoreVerb(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why);
