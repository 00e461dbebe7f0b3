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
// Profile lines (srvprofile.h):
//   backupset  NAME|DESCRIPTION|RETENTION|DATE[|OBJID|TOCEXISTS]   NAME 1 to 30
//              characters; RETENTION days (10000: no limit); DATE
//              "YYYY-MM-DD HH:MM:SS"; OBJID the set's object id (default: its
//              place among the lines, from 1); TOCEXISTS 0 or 1 (default 0)
#pragma once

#include <string>

#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvverb.h"

constexpr unsigned SRV_BSET_NAME_MAX = 30;
constexpr unsigned SRV_BSET_TYPE = 7;             // the object-set type of a backup set
constexpr unsigned char SRV_BSET_NO_MATCH = 42;   // abort reason: no backup set matches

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
  const SrvProfile& profile_;
};
