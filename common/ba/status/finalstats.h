// The end of an operation: DccTaskStatus::ccFinalStats writes the summary
// lines (console, server activity log, trace, schedule log) and, for backups
// under the reduced-edition view, ccLastBackupReport writes the last-backup
// report page. Both run on the message-loop thread after the loop returned.
#pragma once

// The report page, written beside the error log.
constexpr const char FS_REPORT_PAGE_NAME[] = "rvqreport.html";
// The link of the report page's failure table; always this name, whatever the
// error log is called.
constexpr const char FS_REPORT_ERROR_LOG_LINK[] = "rvqerror.log";
// Set to "1", no report page is written even in the reduced-edition view.
constexpr const char FS_REPORT_SUPPRESS_ENV[] = "RVQ_QXV";
// CLIENTVIEW value of the reduced-edition view.
constexpr unsigned FS_CLIENTVIEW_REDUCED = 1;

// Event class bits of the summary lines.
constexpr unsigned char FS_EVENT_SERVER = 8;
constexpr unsigned char FS_EVENT_SERVER_CONSOLE = 10;

// Summary and report page messages.
constexpr int FS_MSG_OP_OK = 2029;
constexpr int FS_MSG_OP_FAILED = 2030;
constexpr int FS_MSG_SCHED_BEGIN = 11434;
constexpr int FS_MSG_SCHED_END = 11435;
constexpr int FS_MSG_ASSIGNED = 14951;
constexpr int FS_MSG_EXAMINED = 14952;
constexpr int FS_MSG_ARCHIVED = 14953;
constexpr int FS_MSG_BACKED_UP = 14954;
constexpr int FS_MSG_RESTORED = 14955;
constexpr int FS_MSG_RETRIEVED = 14956;
constexpr int FS_MSG_DELETED = 14957;
constexpr int FS_MSG_UPDATED = 14958;
constexpr int FS_MSG_FAILED = 14959;
constexpr int FS_MSG_REBOUND = 14960;
constexpr int FS_MSG_BYTES = 14961;
constexpr int FS_MSG_AVG_SIZE = 14962;
constexpr int FS_MSG_XFER_TIME = 14963;
constexpr int FS_MSG_ELAPSED = 14964;
constexpr int FS_MSG_SUBFILE = 14965;
constexpr int FS_MSG_NET_RATE = 14966;
constexpr int FS_MSG_AGGR_RATE = 14967;
constexpr int FS_MSG_COMPRESS = 14968;
constexpr int FS_MSG_SUBFILE_RATIO = 14969;
constexpr int FS_MSG_EXPIRED = 14970;
constexpr int FS_MSG_LANFREE_BYTES = 14971;
constexpr int FS_MSG_SRVFREE_BYTES = 14972;

constexpr int FS_MSG_PAGE_HEADING = 11615;
constexpr int FS_MSG_PAGE_INTRO = 11616;
constexpr int FS_MSG_PAGE_RUN_SCHED = 11617;
constexpr int FS_MSG_PAGE_RUN = 11618;
constexpr int FS_MSG_PAGE_BYTES = 11619;
constexpr int FS_MSG_PAGE_COL_OBJECT = 11622;
constexpr int FS_MSG_PAGE_COL_MESSAGE = 11624;
constexpr int FS_MSG_PAGE_RATE = 11625;
constexpr int FS_MSG_PAGE_LINK = 11626;
constexpr int FS_MSG_PAGE_TITLE = 11627;
constexpr int FS_MSG_PAGE_RUN_HEADING = 11628;
constexpr int FS_MSG_PAGE_XFER_HEADING = 11629;
constexpr int FS_MSG_PAGE_FAILED_HEADING = 11661;
