// The stand-in server's schedules: a table in the inventory seeded from the
// profile's schedule lines, answering the pending-schedule query, the
// schedule list, and the client's start and result reports (kept in a table
// of their own). Used by a connection's thread; the tables are reached under
// the store's lock.
//
//   CSQryPending    CSQryPendResp naming the first schedule by name whose
//                   result the node has not reported, or none,
//                   with the profile's window and settings; an address the
//                   query carries (prompted mode) is kept as the node's
//                   acceptor address, where "rvqserver --prompt" pings it
//   CSQrySchedules  one CSQrySchedResp per schedule, then EndTxn (commit);
//                   the transaction the client opened ends with it
//   CSStartOp       a "start" row, ConfirmResp 1; ConfirmResp 2 and no row
//                   for a schedule the node does not have or has reported
//   CSResults       a "result" row with successful and returnCode, ConfirmResp 1
#pragma once

#include <string>

#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvverb.h"

class SrvStore;

constexpr unsigned SRV_SCHED_NAME_MAX = 30;
// The pending answer's settings when the profile sets none.
constexpr unsigned SRV_SCHED_MAX_RETRIES = 2;
constexpr unsigned SRV_SCHED_RETRY_WAIT = 20;
constexpr unsigned SRV_SCHED_REFRESH = 12;
constexpr unsigned SRV_SCHED_WINDOW = 60;  // minutes from start to stop attempt
// The scheduling settings every pending answer carries.

// Parses a profile's schedule value into *out: null, or the reason.
const char* srvParseSchedule(const std::string& value, SrvSchedDef* out);
// Parses a schedparms value ("R W Q") into *out: null, or the reason.
const char* srvParseSchedParms(const std::string& value, SrvSchedSettings* out);

class SrvSched {
 public:
  // A null store has no schedules and keeps no reports.
  SrvSched(SrvStore* store, const SrvProfile& profile) : store_(store), profile_(profile) {}
  SrvSched(const SrvSched&) = delete;
  SrvSched& operator=(const SrvSched&) = delete;

  static bool handles(unsigned code);
  // Answers one of the verbs above for node: 0, or the first failure
  // (RC_SESSION_FAILURE with *why for a verb the server cannot take).
  int handle(const SrvVerb& verb, const std::string& node, const SrvAnswer& out, std::string* why);
  // The schedule list ended the client's transaction.
  static bool endsTxn(unsigned code);

 private:
  int seed();
  int answerPending(const SrvVerb& verb, const std::string& node, const SrvAnswer& out);
  int answerList(const std::string& node, const SrvAnswer& out);
  int report(const SrvVerb& verb, const std::string& node, const SrvAnswer& out, std::string* why);

  SrvStore* store_;
  const SrvProfile& profile_;
  bool seeded_ = false;
};
