// Messages about one object outside the console: a server event through the
// worker's session (DccRCLog::ccLog, sent under the session lock because
// workers share a session) and an audit-log line (LogMessageToAuditLog; the
// audit log takes its own lock). Called by the status handlers and the
// command-line client's error reporter.
#pragma once

#include <cstdint>

#include "common/com/session.h"

// The longest file-space text the long form of an event carries; longer
// texts are cut.
constexpr unsigned RCLOG_FS_TEXT_MAX = 2303;
// Set in the event class when the caller's extraFlag is non-zero.
constexpr uint8_t RCLOG_CLASS_EXTRA = 0x10;

// Audit-log messages of the backup side; each takes the file space, path and
// name as its three inserts.
constexpr int RCLOG_AUDIT_BACKED_UP = 1651;
constexpr int RCLOG_AUDIT_ARCHIVED = 1652;
constexpr int RCLOG_AUDIT_UPDATED = 1653;
constexpr int RCLOG_AUDIT_FAILED = 1654;
constexpr int RCLOG_AUDIT_EXPIRED = 1657;
constexpr int RCLOG_AUDIT_DELETED = 1658;
constexpr int RCLOG_AUDIT_SKIPPED = 1659;
// The minimum audit level the status handlers pass.
constexpr int RCLOG_AUDIT_MIN_LEVEL = 1;

class DccRCLog {
 public:
  DccRCLog() = delete;

  // Sends message msgNo about the object fsName hlName llName to the server as
  // an event of eventClass (cuLogEvent's flags). sess may be null; msgNo 0
  // logs nothing. For return codes naming a file-space condition only the
  // file space is an insert; otherwise the three names, the file space cut to
  // RCLOG_FS_TEXT_MAX. Messages 14014 and 14015 get rc's low byte as a
  // further insert. A failed send is not reported. line is the caller's
  // source line, for its trace only.
  static void ccLog(Sess_o* sess, uint8_t eventClass, uint32_t msgNo, int rc, char* fsName,
                    char* hlName, char* llName, int extraFlag, uint16_t line);
};

// Appends message msgNo with the three names as inserts to the audit log when
// level >= minLevel; nothing when the message cannot be formatted.
void LogMessageToAuditLog(int level, int minLevel, int msgNo, char* fsName, char* hlName,
                          char* llName);
