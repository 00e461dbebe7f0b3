// DccVirtualServerSessionManager: serves one object-set session of the
// in-process virtual server at a time per call, answering a client's sign-on,
// queries and no-query restores from the backup-set volumes. One manager per
// virtual server, shared by its session threads; it holds no mutable state,
// so it takes no lock (a session's reader and filters live in the session).
#pragma once

#include "common/vs/dccvirtualservercu.h"

class DccPvrSession;
class DccVirtualServer;
class DccVirtualServerSession;
class DFccBuffer;
struct filterItem_t;

// Codes of this unit's requests.
constexpr int VS_RC_NO_OBJECT_SET = 42;      // no set of the requested node on the volumes
constexpr int VS_RC_NOT_A_BACKUP_SET = 253;  // the volumes do not begin with a set header
constexpr int VS_RC_UPLEVEL_SET = 4218;      // a set written by a newer protocol level
// A set of this protocol level or above (also 255) cannot be restored.
constexpr unsigned VS_SET_PROTOCOL_UPLEVEL = 6;
// Name work area of the file-space query and the restore, terminator included.
constexpr unsigned VS_NAME_AREA = 2302;
// The longest request texts the restore takes.
constexpr unsigned VS_OBJSET_NAME_MAX = 54;
constexpr unsigned VS_NODE_NAME_MAX = 64;
constexpr unsigned VS_FS_NAME_MAX = 1022;
constexpr unsigned VS_HL_NAME_MAX = 1022;
constexpr unsigned VS_LL_NAME_MAX = 255;
// Filter item modes.
constexpr int VS_FILTER_INCLUDE = 1;
constexpr int VS_FILTER_EXCLUDE = 2;

class DccVirtualServerSessionManager {
 public:
  DccVirtualServerSessionManager() = default;
  DccVirtualServerSessionManager(const DccVirtualServerSessionManager&) = delete;
  DccVirtualServerSessionManager& operator=(const DccVirtualServerSessionManager&) = delete;

  // Runs the session until it ends: 102 without a buffer holder, else the
  // code that ended the verb loop (0 after SignOff).
  int smExecuteSession(DccVirtualServerSession* sess);

  // Request handlers; each owns the verb in the session's buffer holder.
  int DoIdentify(DccVirtualServerSession* sess);
  int DoSignOn(DccVirtualServerSession* sess);
  int DoBeginTxn(DccVirtualServerSession* sess);
  int DoEndTxn(DccVirtualServerSession* sess);
  int DoPing(DccVirtualServerSession* sess);
  int DoObjectDescQry(DccVirtualServerSession* sess);
  int DoObjectSetQuery(DccVirtualServerSession* sess);
  int DoObjectSetFsQuery(DccVirtualServerSession* sess);
  int DoObjectSetContentsQuery(DccVirtualServerSession* sess);
  int DoObjectNoQueryRestore(DccVirtualServerSession* sess);

  // Makes volume 1 the mounted volume of the session's reader (made when the
  // session has none): the mount's code, 102 when no reader can be made.
  int CheckInitPvrSession(DccVirtualServerSession* sess, DccPvrSession** pvr);
  // The abort reason EndTxn and EndObjectNoQueryRestore carry for rc.
  static unsigned RcToAbortCode(int rc);

  // Reads from the start of volume 1 up to the header of the node's set: 0
  // with that header in holder and the reader right behind it; 42 no such
  // set, 253 not a backup set, 101 a volume declined, else the read's code.
  // Sets of version 0 or 1 match any node; dataType 255 matches any type.
  int LocateObjectSet(DFccBuffer* holder, DccPvrSession* pvr, const char* node,
                      unsigned dataType);
  // Compiles pattern (UNIX wildcards) as a new first item of *head unless an
  // item of the same mode and text is there: 0, 102, or 411, 412, 148, 149.
  static int AddFilterItem(filterItem_t** head, const char* pattern, int mode);
  // 1 when the first item matching name includes it, else 0.
  static int WantObject(filterItem_t* list, const char* name);

 private:
  DccVirtualServerCU cu;
};

// Makes and frees the manager a virtual server holds.
DccVirtualServerSessionManager* vsNewSessionManager();
void vsDeleteSessionManager(DccVirtualServerSessionManager* sm);
