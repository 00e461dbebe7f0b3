// The stand-in server's remote operations: answers the remote-operation
// verbs and the table-of-contents load from operations scripted in the
// profile; no data of a network-attached file server moves. Used by a
// connection's thread; keeps no state beyond the connection.
//
//   RemoteOpInit          RemoteOpInitResp, result 0, one disk handle per
//                         disk of the definition (or as the profile says)
//   RemoteRefNDMPBck/Rst, RemoteDataRef   taken without an answer
//   RemoteOpEndDef        RemoteOpEndDefResp of the first scripted operation
//   RemoteOpProgress      RemoteOpProgressResp of the operation of the token,
//                         its scripted progress answers in turn when the
//                         profile has them, status 3 (not found) for an
//                         unknown token
//   RemoteOpQry           one RemoteOpQryResp per scripted operation, EndTxn
//                         (which also ends a transaction the client opened)
//   RemoteOpCancel        EndTxn: commit for a known token, else abort 2;
//                         the transaction the client opened ends with it
//   LoadToc               LoadTocResp: action 5 starts a load (status 1),
//                         any other action finds it loaded (status 2, 100%);
//                         or the scripted answers in turn
//   QryRemoteFS           one QryRemoteFSResp per scripted file space of the
//                         node asked about, EndTxn
//   ObjRtrv (and its kin) between RemoteOpInit and RemoteOpEndDef: taken
//                         without a stream, as the server's data mover
//                         carries it; the client's EndTxn gets the vote
// Profile lines (srvprofile.h):
//   remoteop  TOKEN|PROCESSID|STATUS|PERCENT|NODE   TOKEN 1 to 31 bytes
//             [|MOVER|OPERATION[|SOURCEFS|IGNORE]]   the query answer's mover
//                                                    and operation types, source
//                                                    file space, valuesToIgnore
//   remotehandles  N                                 handles per answer
//   authnode  NAME|PLATFORM|DOMAIN                   one managed node
//   remotefs  NODE|FSNAME|FSTYPE|CAPACITY|OCCUPANCY   one remote file space
//   tocload   TOKEN:STATUS:DELAY:ABORT ...           the load's answers
//   remoteprogress TOKEN|TOTAL,STATUS,REASON,DELAY;... one answer per poll
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvverb.h"

constexpr unsigned SRV_REMOTE_TOKEN_MAX = 31;
constexpr unsigned SRV_REMOTE_STATUS_DELAY = 1;  // seconds, in every progress answer
constexpr unsigned SRV_TOC_TOKEN = 1;            // the one load a connection runs

// Parse a profile's authnode, remotefs and tocload values: null,
// or the reason.
const char* srvParseAuthNode(const std::string& value, SrvAuthNodeDef* out);
const char* srvParseRemoteFs(const std::string& value, SrvRemoteFsDef* out);
const char* srvParseTocLoad(const std::string& value, std::vector<SrvTocStep>* out);
// Parses a profile's remoteop value into *out: null, or the reason.
const char* srvParseRemoteOp(const std::string& value, SrvRemoteOpDef* out);
// Parses a profile's remoteprogress value: null, or the reason.
const char* srvParseRemoteProgress(const std::string& value, SrvProgressScript* out);

class SrvRemote {
 public:
  explicit SrvRemote(const SrvProfile& profile) : profile_(profile) {}
  SrvRemote(const SrvRemote&) = delete;
  SrvRemote& operator=(const SrvRemote&) = delete;

  static bool handles(unsigned code);
  // The answer ended the client's transaction.
  static bool endsTxn(unsigned code);
  // 0, or the first failure (RC_SESSION_FAILURE with *why for a request
  // that breaks its layout).
  int handle(const SrvVerb& verb, const SrvAnswer& out, std::string* why);
  // An operation is defined (RemoteOpInit answered) and not yet begun
  // (RemoteOpEndDef): a retrieve then moves at the server.
  bool defined() const { return defined_; }

 private:
  int answerLoadToc(const SrvVerb& v, const SrvAnswer& out);
  int answerProgress(const SrvVerb& v, const SrvAnswer& out, std::string* why);

  const SrvProfile& profile_;
  size_t tocStep_ = 0;  // the scripted load's next answer
  std::map<std::string, size_t> progressStep_;  // per token: the next scripted answer
  bool defined_ = false;
};
