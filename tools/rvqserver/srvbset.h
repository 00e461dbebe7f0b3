// The stand-in server's backup sets: the object-set query answered from the
// profile's backupset lines; the sets hold no data here (a backup set a
// client restores from is a local volume). Used by a connection's thread;
// keeps no state.
//
//   ObjectSetQuery  one ObjectSetInsNorm per backup set whose name matches the
//                   query's name pattern and whose description matches its
//                   description pattern, in the profile's order, then EndTxn
//                   (commit); none matching: EndTxn abort, reason 42. The
//                   transaction the client opened ends with it.
//   ObjectSetforFSQuery  the same with every backup set: a set holds every
//                   file space here.
//   ObjectDescQry   one ObjectDescQryResp per distinct description of the
//                   backup sets that match the query's description pattern,
//                   in the profile's order (owner and date of the first set
//                   that carries it), then EndTxn (commit); none matching, or
//                   an object-set type other than a backup set's: EndTxn
//                   abort, reason 2 (no match).
// The owner a query names is not matched: every set of the node is listed,
// each with its own owner.
// Profile lines (srvprofile.h):
//   backupset  NAME|DESCRIPTION|RETENTION|DATE[|OBJID|TOCEXISTS[|OWNER|PROTOCOL]]
//              NAME 1 to 30 characters; RETENTION days (10000: no limit);
//              DATE "YYYY-MM-DD HH:MM:SS"; OBJID the set's object id (default:
//              its place among the lines, from 1); TOCEXISTS 0 or 1 (default
//              0); OWNER 0 to 64 characters (default empty); PROTOCOL the
//              set's format level, 1 to 255 (default 1)
#pragma once

#include <string>

#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvverb.h"

constexpr unsigned SRV_BSET_NAME_MAX = 30;
constexpr unsigned SRV_BSET_TYPE = 7;             // the object-set type of a backup set
constexpr unsigned char SRV_BSET_NO_MATCH = 42;   // abort reason: no backup set matches
constexpr unsigned char SRV_BSET_NO_DESCR = 2;    // abort reason: no description matches
constexpr unsigned SRV_BSET_OWNER_MAX = 64;

// Parses a profile's backupset value into *out: null, or the reason.
const char* srvParseBackupSet(const std::string& value, SrvBackupSetDef* out);

class SrvBackupSets {
 public:
  explicit SrvBackupSets(const SrvProfile& profile) : profile_(profile) {}
  SrvBackupSets(const SrvBackupSets&) = delete;
  SrvBackupSets& operator=(const SrvBackupSets&) = delete;

  static bool handles(unsigned code);
  // node: the signed-on node, whose sets these are. 0, or the first failure.
  int handle(const SrvVerb& verb, const std::string& node, const SrvAnswer& out);

 private:
  int describe(const SrvVerb& verb, const SrvAnswer& out);

  const SrvProfile& profile_;
};
