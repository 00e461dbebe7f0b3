// The backup-archive output base: the dispatch from message id to output
// operation and the tracing defaults.
#include "common/ba/status/bstatusoutput.h"

#include <array>

#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "bstatusoutput.cpp";

namespace {

using OutputOp = int (DccBStatusOutput::*)(DccStatusBlock*, DccTaskletMsg*);

// One row of the dispatch list. The pointer names the base class's operation, but a call through
// it is still a virtual call, so a front end's override runs without a row of its own.
struct Route {
  uint16_t id;
  OutputOp op;
};

// Every id with an output operation; the ids missing here have none.
constexpr Route kRoutes[] = {
    {TM_BACKUP_START, &DccBStatusOutput::ccMsgStart},
    {TM_SENT, &DccBStatusOutput::ccMsgSent},
    {TM_STATUS, &DccBStatusOutput::ccMsgStatus},
    {TM_COMMITTED, &DccBStatusOutput::ccMsgCommitted},
    {TM_BACKUP_FAILED, &DccBStatusOutput::ccMsgFailed},
    {TM_BACKUP_WAIT, &DccBStatusOutput::ccMsgWait},
    {TM_BACKUP_REOPEN, &DccBStatusOutput::ccMsgReopen},
    {TM_BACKUP_KEY, &DccBStatusOutput::ccMsgKey},
    {TM_FS_RENAME_PROMPT, &DccBStatusOutput::ccMsgFsRenamePrompt},
    {TM_RESTORE_START, &DccBStatusOutput::ccMsgStart},
    {TM_RESTORE_FINISHED, &DccBStatusOutput::ccMsgFinished},
    {TM_RESTORING, &DccBStatusOutput::ccMsgRestoring},
    {TM_ENC_WRONG_KEY, &DccBStatusOutput::ccMsgEncWrongKey},
    {TM_RESTORED, &DccBStatusOutput::ccMsgRestored},
    {TM_RESTORE_FAILED, &DccBStatusOutput::ccMsgFailed},
    {TM_OBJ_FAILED, &DccBStatusOutput::ccMsgObjFailed},
    {TM_MISSING_COMPONENT, &DccBStatusOutput::ccMsgMissingComponent},
    {TM_FILE_EXISTS, &DccBStatusOutput::ccMsgFileExists},
    {TM_DISK_FULL, &DccBStatusOutput::ccMsgDiskFull},
    {TM_ACCESS_DENIED, &DccBStatusOutput::ccMsgAccessDenied},
    {TM_RESTORE_WAIT, &DccBStatusOutput::ccMsgWait},
    {TM_WAKEUP, &DccBStatusOutput::ccMsgWakeup},
    {TM_DATA_UNAVAILABLE, &DccBStatusOutput::ccMsgDataUnavailable},
    {TM_DATA_SKIPPED, &DccBStatusOutput::ccMsgDataSkipped},
    {TM_FILE_READONLY, &DccBStatusOutput::ccMsgFileReadonly},
    {TM_DIR_RESTORED, &DccBStatusOutput::ccMsgDirRest},
    {TM_SIZE_EXCEEDED, &DccBStatusOutput::ccMsgSizeExceeded},
    {TM_WAITING, &DccBStatusOutput::ccMsgWaitMsg},
    {TM_RESTORE_KEY, &DccBStatusOutput::ccMsgKey},
    {TM_WAIT_FOR_FILES, &DccBStatusOutput::ccMsgWaitForFiles},
    {TM_RESTART_NOT_POSSIBLE, &DccBStatusOutput::ccMsgRestartNotPossible},
    {TM_BACKUPSET_GET_VOLUME, &DccBStatusOutput::ccMsgBackupSetGetVolume},
    {TM_RESTORE_REOPEN, &DccBStatusOutput::ccMsgReopen},
    {TM_RESTART_RSM_COMPLETE, &DccBStatusOutput::ccMsgRestartRsmComplete},
    {TM_RESTART_RSM_FAILED, &DccBStatusOutput::ccMsgRestartRsmFailed},
    {TM_RESTART_RSM_PROMPT, &DccBStatusOutput::ccMsgRestartRsmPrompt},
    {TM_ARCHIVE_DELETE, &DccBStatusOutput::ccMsgArchiveDelete},
    {TM_DEST_LARGER, &DccBStatusOutput::ccMsgDestLarger},
    {TM_FBF_REST_WARNING, &DccBStatusOutput::ccMsgFBFRestWarning},
    {TM_REBOOT_WARNING, &DccBStatusOutput::ccMsgRebootWarning},
    {TM_FILES_PROCESSED, &DccBStatusOutput::ccMsgFilesProcessed},
    {TM_NULL_SYMLINK, &DccBStatusOutput::ccMsgNullSymlink},
    {TM_BACKUP_EXPIRE, &DccBStatusOutput::ccMsgBackupExpire},
    {TM_REMOTE_OPERATION, &DccBStatusOutput::ccMsgRemoteOperation},
    {TM_ARCHIVE_DELETE_CONFIRM, &DccBStatusOutput::ccMsgArchiveDeleteConfirm},
    {TM_ENC_NOT_AUTHORIZED, &DccBStatusOutput::ccMsgEncNotAuthorized},
    {TM_ENC_SKIP_CHECKSUM, &DccBStatusOutput::ccMsgEncSkipChecksum},
    {TM_LANFREE_STATS, &DccBStatusOutput::ccMsgStatus},
    {TM_DELETE_GROUP, &DccBStatusOutput::ccMsgDeleteGroup},
    {TM_RETENTION_EVENT, &DccBStatusOutput::ccMsgRetentionEvent},
    {TM_BACKUP_DELETE_CONFIRM, &DccBStatusOutput::ccMsgBackupDeleteConfirm},
    {TM_BACKUP_DELETE, &DccBStatusOutput::ccMsgBackupDelete},
    {TM_YES_NO_PROMPT, &DccBStatusOutput::ccMsgYesNoPrompt},
    {TM_QUERY_BACKUPSET_VOLUME, &DccBStatusOutput::ccMsgQueryBackupSetGetVolume},
};

using RouteTable = std::array<OutputOp, TM_LAST_ID + 1>;

// Turns the id and operation pairs into an array indexed by message id, so dispatch is one lookup
// instead of a search. The braces set the entries to null first, which is how an id without a row
// is recognised later. If an id were listed twice, the later row would win.
constexpr RouteTable makeRouteTable() {
  RouteTable table{};
  for (const Route& r : kRoutes) table[r.id] = r.op;
  return table;
}

// Built during compilation: a row whose id lies above TM_LAST_ID would index past the array and
// stop the build. The table is constant, so threads can read it without a lock.
constexpr RouteTable kRouteTable = makeRouteTable();

// Result of an id without an output operation.
constexpr int NO_OUTPUT_OP = -1;

}  // namespace

// Starts at 0; ccStatusOutput sets the flag and nothing here clears it, so an output object reused
// for a second operation still reports an earlier abort.
DccBStatusOutput::DccBStatusOutput() : abortFlag(0) {}

DccBStatusOutput::~DccBStatusOutput() = default;

// Both pointers are used unchecked, so neither may be null. The message is not freed here: whoever
// passed it in still owns it and can read a reply from it afterwards.
int DccBStatusOutput::ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg) {
  // Recorded before the dispatch, so the block already shows this id while the operation runs, and
  // shows it even for an id without an operation. Just the low byte is kept: 300 would be stored
  // as 44.
  block->lastMsgID = static_cast<uint8_t>(msg->msgID & 0xFF);
  int rc = NO_OUTPUT_OP;
  // The range test has to come first, because the table ends at TM_LAST_ID and a larger id would
  // read past it. An id that fails either test leaves the result at -1.
  if (msg->msgID <= TM_LAST_ID && kRouteTable[msg->msgID] != nullptr)
    rc = (this->*kRouteTable[msg->msgID])(block, msg);
  // The flag latches: a later operation that returns RC_CONTINUE does not reset it.
  if (rc == RC_ABORT) abortFlag = 1;
  SwitchProcess(0);
  return rc;
}

// Expanded for each row of the .def list, the same list the header expands into declarations, so a
// new row brings both its declaration and this default. It also needs an entry in kRoutes, or no
// message id reaches it. The parameters stay unnamed because the default uses neither, and the
// operation's name goes into the trace text as a string.
#define BSO_OP(name)                                                                         \
  int DccBStatusOutput::name(DccStatusBlock*, DccTaskletMsg*) {                              \
    if (TR_ENTER || TR_DEBUG)                                                                \
      trSeamPrintf(trSrcFile, __LINE__, "Entering --> DccBStatusOutput::" #name "\n");       \
    return RC_CONTINUE;                                                                      \
  }
#include "common/ba/status/bstatusoutput.def"
#undef BSO_OP
