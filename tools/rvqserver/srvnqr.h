// The stand-in server's restores over any source of versions: the no-query
// restore stream with its restart and end signal, RestoreQry and
// CancelRestore. Called on a connection's thread (through srvrestore.cpp,
// which puts the inventory behind it); the restart book is shared by all
// connections: in the inventory under the store's lock, or in memory under
// its own.
//
// The stream of one no-query restore, per selected version in name order:
//   BackInsNormEnhanced  hl, ll, owner, class, objInfo as backed up, objType,
//                        objBackState (1 active, 2 inactive), backupDate,
//                        sizeEstimate
//   Confirm              only when the request asks for confirms; the client's
//                        ConfirmRespNum answers 1 send the data, 3 skip it
//                        (EndObjData reason 40), 2 stop: the stream ends here
//   Data or ExtData      the object's bytes, each verb within the client's limit
//                        (ExtData only when that limit is above 32,768)
//   EndObjData           versId, reason 0; 5 for an object without data
// A sub-file delta (objType 9) goes as two objects under its one name: first
// its base, the newest whole version stored before it, as objType 10, then
// the delta itself; both headers carry the base's id as groupObjId, which
// pairs them. A delta whose base is gone goes alone, without a group id.
//   RestoreObjectInfo    only where the profile asks for one (srvprofile.h)
// then EndNoQueryRestore: reason 0, or 37 for a restart with nothing to resume.
//
// Over several sessions (the profile's restoresessions N above 1), a new
// restore's stream begins with RestoreObjectInfo (no path, time stamp T: the
// restore's identity), then the objects at and above the deepest directory
// holding every selected name, then RestoreObjectInfo offering N-1 LAN paths
// with the same T. The client reads verbs in order, so those directories
// exist with their attributes before any further session can join. The rest
// goes out in units, one per name directly below that directory with all
// below it, each unit whole on one session: every session that sends the
// request with T (same node and file space) takes the next unit from the
// restore's shared list until none is left, then ends as above. A request
// with a T that names no running restore gets EndNoQueryRestore alone. The
// restart point moves only while the opening session streams alone; a
// resumed restore goes on one session.
//
// Selection: the versions of the request's file space that the owner it asks
// for may have (the owner rule of every query) and whose names match the
// qualifier under the source's matching rule, the high-level name standing
// for its directory and every level below ("/" 0x18 "/" appended) unless
// byte 2 of the options block is 2 (no subdirectories); per name the active
// version, or with a point-in-time date the newest one stored at or before
// that date.
//
// Restart: restart byte 0 begins a restore and records it in the book under
// the node and file space; each header whose Confirm the client answers
// moves its restart point to that object (a header only sent proves nothing
// of what the client wrote). Restart byte 1 resumes the recorded restore with its restart point,
// sent again whole (the client skips up to the name it handled last and
// restores that one again). Restart byte 2, the end signal, drops the record
// and is answered by EndNoQueryRestore alone. RestoreQry lists the node's
// records whose owner the owner it names admits; CancelRestore drops the one
// its session number and start time name.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ut/nfdate.h"

class SrvConnIo;
class SrvStore;
class SrvVerbReader;
struct SrvFaults;
struct SrvFaultCounts;
struct SrvAnswer;
struct SrvVerb;

// Abort reasons of the restore verbs.
constexpr unsigned char SRV_REASON_NO_DATA = 5;      // EndObjData: the object has no bytes
constexpr unsigned char SRV_REASON_NO_RESTART = 37;  // nothing recorded to resume
constexpr unsigned char SRV_REASON_DATA_SKIPPED = 40;
// ConfirmRespNum's answer that skips the object's data.
constexpr unsigned char SRV_CONFIRM_SKIP = 3;

// One stored version as the restore sends it. Names, owner and class are the
// wire texts the backup sent.
struct SrvRestoreVersion {
  uint64_t id = 0;
  std::string hl, ll, owner, mgmtClass, objInfo;
  unsigned objType = 0;
  unsigned state = 1;  // 1 active, 2 inactive
  nfDate insDate{};
  uint64_t size = 0;
  uint64_t groupObjId = 0;  // a sub-file component's pairing id; 0: none
  std::string encrKey;      // the insert's clientEncrKey field; empty: none
};

// A listing of versions: it grows in blocks, never copying what it holds,
// and a whole file system's listing is never held twice while it grows.
using SrvRestoreList = std::deque<SrvRestoreVersion>;

// Where the restore finds versions and their bytes: the inventory.
class SrvRestoreSource {
 public:
  virtual ~SrvRestoreSource() = default;
  // Every version, active or not, of node's file space fsID whose names
  // match the wire patterns hl and ll and whose owner the owner asked for
  // admits (srvOwnerAdmits, as every query's). 0 or a failure.
  virtual int versions(const std::string& node, unsigned fsID, const std::string& owner,
                       const std::string& hl, const std::string& ll, SrvRestoreList* out) = 0;
  // Up to len bytes of version id's data from offset into buf; *got 0 at the
  // end. 0 or a failure.
  virtual int read(uint64_t id, uint64_t offset, unsigned char* buf, unsigned len,
                   unsigned* got) = 0;
};

// A no-query restore request as recorded for its restart and RestoreQry.
struct SrvNqrRequest {
  std::string node, owner;
  unsigned fsID = 0;
  unsigned objType = 0, confirmsRequested = 0, aclInfoRequested = 0, mountWait = 0,
           includeTopDir = 0, requestMigrInfo = 0, restart = 0;
  uint32_t maxTxnByteLimit = 0, minFileSize = 0;
  nfDate pitDate{};
  std::string hl, ll;  // the qualifier's wire patterns
  std::string options;
  nfDate timeStamp{};  // the RestoreObjectInfo's date a joining session sends; minus infinity else
};

// The no-query restores of the server run that several sessions may share,
// each under its own lock. Shared by every connection.
class SrvNqrShares {
 public:
  struct Run {
    std::string node;
    unsigned fsID = 0;
    nfDate stamp{};
    SrvNqrRequest request;  // the opening request: a joining session lists the same versions
    std::mutex lock;
    std::condition_variable joinedCv;  // signalled under lock when a session joins
    std::vector<std::vector<SrvRestoreVersion>> units;  // units[next, size) not yet taken
    size_t next = 0;
    unsigned streaming = 0;  // sessions in the restore now
    unsigned joined = 0;     // sessions that joined the opening one
  };
  // Registers a restore of request.node and request.fsID with its units and
  // a stamp no running restore of that file space has; the opening session
  // streams in it.
  std::shared_ptr<Run> open(const SrvNqrRequest& request,
                            std::vector<std::vector<SrvRestoreVersion>> units);
  // The running restore of node and fsID stamped stamp, with the caller
  // counted in it; null when none.
  std::shared_ptr<Run> join(const std::string& node, unsigned fsID, const nfDate& stamp);
  // The next unit into *out; false when none is left.
  static bool take(Run& run, std::vector<SrvRestoreVersion>* out);
  // The caller's stream ended; the restore goes with its last session.
  void leave(const std::shared_ptr<Run>& run);

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<Run>> runs_;
};

// Reads NoQueryRestore or NoQueryRestoreEnh. false when its qualifier does
// not lie inside the verb.
bool srvParseNqrRequest(const SrvVerb& verb, SrvNqrRequest* out);

// The restartable restores of all connections: in the inventory (table
// restarts, one row per node and file space, each change its own commit)
// when made over a store, so that a restore cut with the server or the
// client is still listed; else in memory.
class SrvRestartBook {
 public:
  explicit SrvRestartBook(SrvStore* store = nullptr) : store_(store) {}
  struct Entry {
    SrvNqrRequest request;
    unsigned sessionNum = 0;
    nfDate start{};
    std::string restartName;  // hl + ll of the last header sent; empty: from the start
  };
  // Records a new restore of request.node and request.fsID, replacing any.
  void begin(const SrvNqrRequest& request, unsigned sessionNum, const nfDate& start);
  // The record of node and fsID into *out; false when there is none.
  bool find(const std::string& node, unsigned fsID, Entry* out) const;
  void setRestartName(const std::string& node, unsigned fsID, const std::string& name);
  void drop(const std::string& node, unsigned fsID);
  // Drops the node's record with that session number and start time; false
  // when none matches.
  bool cancel(const std::string& node, unsigned sessionNum, const nfDate& start);
  std::vector<Entry> ofNode(const std::string& node) const;

 private:
  SrvStore* store_;
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
};

// What one restore request needs from its connection.
struct SrvRestoreCtx {
  const std::string& node;  // the signed-on node
  unsigned sessionNum;
  SrvRestoreSource& source;
  SrvRestartBook& book;
  // Where the client's confirm answers arrive; null: no Confirm is sent.
  SrvConnIo* io;
  SrvVerbReader* reader;
  const SrvAnswer& out;
  // The profile's faults and the run's counts; null: none.
  const SrvFaults* faults = nullptr;
  SrvFaultCounts* counts = nullptr;
  // The server's shared restores and the sessions a new one is served
  // over; null or 1: one session, as the request's own stream.
  SrvNqrShares* shares = nullptr;
  unsigned sessions = 1;
  // Seconds the opening session waits for a further one to join before it
  // takes a unit; 0: none.
  unsigned joinWait = 0;
  // The client ends each restore with the end signal, which drops its
  // record: the server grants capability 21. Without it a restore's record
  // goes when its stream has been sent to its end.
  bool endSignal = true;
  // Set when this session's stream sent every object it had to its end (not
  // stopped by the client).
  bool sentToEnd = false;
  // Set by a stream of a shared restore: the units this session sent, and
  // whether it joined one another session opened.
  bool shared = false, joined = false;
  unsigned units = 0;
};

// What a connection lends the restore verbs beyond the inventory context.
struct SrvRestoreLink {
  SrvConnIo* io = nullptr;
  SrvVerbReader* reader = nullptr;
  unsigned sessionNum = 0;
};

// Whether code is one of the restore verbs answered below.
bool srvNqrHandles(unsigned code);

// Answers NoQueryRestore or NoQueryRestoreEnh with the whole stream. 0, a
// send or receive failure, or RC_SESSION_FAILURE with *why for a request or
// an answer that breaks its layout.
int srvNoQueryRestore(const SrvVerb& verb, SrvRestoreCtx& ctx, std::string* why);
// RestoreQry: one RestoreQryResp per restartable restore of the node that
// the owner asked for admits, then EndTxn vote 1.
int srvRestoreQry(const SrvVerb& verb, SrvRestoreCtx& ctx, std::string* why);
// CancelRestore inside the client's transaction: answered by EndTxn, vote 1,
// or vote 2 with reason 37 when no such restore is recorded.
int srvCancelRestore(const SrvVerb& verb, SrvRestoreCtx& ctx, std::string* why);
