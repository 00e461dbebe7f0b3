// A backup run through the controller as a front end makes it, for the
// end-to-end tests: the process's one thread manager, the local and server
// file-space tables, the controller with a recording output, one request
// from an operand, and what the status block counted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/corrstable.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/recordingoutput.h"
#include "common/thrd/thrdmgr.h"

namespace testsupport {

// The operation kinds of the backup requests runBackup makes.
constexpr cliFuncState_t kFuncStateSelective = 0;
constexpr cliFuncState_t kFuncStateIncremental = 1;
constexpr cliFuncState_t kFuncStateArchive = 3;

// One thread manager for the process, as a front end has.
inline Thread_o* engineThreadManager() {
  static thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
  static Thread_o* mgr = new_ThreadMgrObject(cleanUps, nullptr);
  return mgr;
}

// What one run shows: its code (-2 when the tables could not be loaded) and
// the status block's counts.
struct BackupRun {
  int rc = -1;
  uint32_t examined = 0, completed = 0, failed = 0, expired = 0, updated = 0, rebound = 0;
  std::vector<RecordingOutput::Seen> seen;
  // The code every message about a name carried, by hl + ll.
  std::map<std::string, std::vector<int>> rcByName() const {
    std::map<std::string, std::vector<int>> m;
    for (const auto& s : seen)
      if (!s.llName.empty()) m[s.hlName + s.llName].push_back(s.msgRc);
    return m;
  }
};

// A directory and everything below it, as "-subdir=yes DIR/" asks.
inline void wholeTree(backupSpec& bs) {
  bs.isSubdirsIncluded = 1;
  bs.isWildcarded = 1;
  bs.isFullyWildcarded = 1;
}

// One request of type on operand through the controller of f's session;
// adjust sets what the command's parameters would. The messages go to a
// recording output, or to output when one is given (seen stays empty then).
inline BackupRun runBackup(EngineFixture& f, std::string operand, dsBackType_t type,
                           const std::function<void(backupSpec&)>& adjust = wholeTree,
                           DccBStatusOutput* output = nullptr) {
  BackupRun r;
  Thread_o* mgr = engineThreadManager();
  if (mgr == nullptr) return r;
  corrCTable_t* local = new_CorrCTable();
  corrSTable_t* server =
      new_CorrSTable(const_cast<char*>(EngineFixture::kNode), nullptr, 0, 0, nullptr, 0);
  if (local == nullptr || server == nullptr ||
      local->ctGetTable(local, 0xFFFF, nullptr, nullptr, nullptr) != 0 ||
      server->ctGetTable(f.session(), server) != 0)
    r.rc = -2;
  if (r.rc != -2) {
    RecordingOutput out;
    DccBackupController c;
    int finished = 0;
    Sess_o* sess = f.session();
    // The operation's kind names its summary lines (an archive's label).
    const cliFuncState_t state = type == BACKTYPE_ARCHIVE       ? kFuncStateArchive
                                 : type == BACKTYPE_INCREMENTAL ? kFuncStateIncremental
                                                                : kFuncStateSelective;
    r.rc = c.bacInit(mgr, &finished, sess, sess, 1, 0, state, 0);
    if (r.rc == 0) {
      c.bacSetOutputObject(output != nullptr ? output : &out, 1, 0, 0);
      int prc = 0;
      fileSpec_t* fs = parseBackOperand(operand.data(), &prc, 0);
      if (fs == nullptr) {
        r.rc = prc;
      } else {
        backupSpec bs = baInitDefaultSpec(fs, type);
        adjust(bs);
        bs.corrCTable = local;
        bs.corrSTable = server;
        r.rc = c.bacRequestHandler(sess, &bs);
      }
      c.bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
      const int wrc = c.bacWaitTillComplete(1);
      if (r.rc == 0) r.rc = wrc;
      if (DccTaskStatus* ts = c.bacGetTaskObject()) {
        DccStatusBlock* b = ts->ccGetStatusBlock();
        r.examined = b->objectsExamined;
        r.completed = b->objectsCompleted;
        r.failed = b->objectsFailed;
        r.expired = b->objectsExpired;
        r.updated = b->objectsUpdated;
        r.rebound = b->objectsRebound;
      }
    }
    r.seen = out.seen();
  }
  delete_CorrSTable(server);
  delete_CorrCTable(local);
  return r;
}

}  // namespace testsupport
