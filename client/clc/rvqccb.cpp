// The command-line client's global control block and its resets.
#include "client/clc/rvqccb.h"

#include <cstring>

#include "client/clc/clcutil.h"
#include "client/clc/clhooks.h"
#include "client/clc/cmdtables.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"

RvqcGlobalCB_t rvqcCB;

namespace {

template <size_t N>
void setText(char (&field)[N], const char* text) {
  snprintf(field, N, "%s", text);
}

// "<installation directory>/rvqinfo.txt", or the name alone without one.
void setDefaultInfoFile(RvqcGlobalCB_t* cb) {
  const char* dir = optionsP != nullptr ? optionsP->ctl.dsDir : "";
  size_t n = strlen(dir);
  if (n == 0)
    setText(cb->outputFile, CLC_INFO_FILE);
  else
    snprintf(cb->outputFile, sizeof cb->outputFile, "%s%s%s", dir, dir[n - 1] == '/' ? "" : "/",
             CLC_INFO_FILE);
}

void setTime(nfDate* date, unsigned char hour, unsigned char min, unsigned char sec) {
  date->hour = hour;
  date->min = min;
  date->sec = sec;
}

// Every field a command line may set, with its starting value.
void resetCommandFields(RvqcGlobalCB_t* cb) {
  cb->asNodeInSchedule = 0;
  cb->zelType = 0;
  cb->removeOperandLimit = 0;
  cb->fileListGiven = 0;
  cb->fileListName[0] = '\0';
  setText(cb->previewFile, CLC_PREVIEW_FILE);
  cb->traverse = 1;
  cb->previewFilter = CLC_FILTER_ALL;
  cb->traceStatusKind = CLC_TRACESTATUS_ALL;
  cb->deleteFiles = cb->detail = cb->dirsOnly = cb->filesOnly = cb->ifNewer = cb->inactive = 0;
  cb->incrByDate = cb->latest = cb->noPrompt = cb->pick = cb->volInformation = 0;
  cb->noJournal = cb->v2Archive = cb->imageToFile = cb->verifyImage = cb->showMembers = 0;
  cb->forceUnlock = cb->previewOnly = cb->trustedInterface = cb->restartGiven = 0;
  cb->incrementalGiven = 0;
  cb->description[0] = '\0';
  cb->descriptionGiven = 0;
  memset(&cb->fromDate, 0, sizeof cb->fromDate);
  memset(&cb->toDate, 0, sizeof cb->toDate);
  memset(&cb->pitDate, 0, sizeof cb->pitDate);
  // A date given without its time means the start of that day for FROMDATE
  // and its end for TODATE and PITDATE.
  setTime(&cb->fromDate, 0, 0, 0);
  setTime(&cb->toDate, 23, 59, 59);
  setTime(&cb->pitDate, 23, 59, 59);
  cb->fromDateGiven = cb->fromTimeGiven = cb->toDateGiven = cb->toTimeGiven = 0;
  cb->pitDateGiven = cb->pitTimeGiven = 0;
  cb->fromNode[0] = '\0';
  cb->fromNodeGiven = 0;
  cb->fromOwner[0] = '\0';
  cb->ppMode = CLC_PP_PARTIAL;
  cb->modeValue = 0;
  cb->tocGiven = 0;
  cb->tocChoice = CLC_TOC_PREFERRED;
  cb->tocChoiceSet = 0;
  cb->location = CLC_LOCATION_SERVER;
  cb->monitorValue = 1;
  cb->fsClass = 0;
  cb->nodeType = 0;
  cb->eventType = 0;
  cb->groupName[0] = '\0';
  cb->groupNameGiven = 0;
  cb->virtualFsName[0] = '\0';
  cb->virtualFsNameGiven = 0;
  cb->snapshotRootGiven = 0;
  cb->groupOperation = cb->groupState = cb->delType = cb->objType = 0;
  cb->backupType = CLC_BACKUPTYPE_FULL;
  cb->backupDestination = CLC_BACKUPDEST_LOCAL;
  cb->copyType = CLC_COPYTYPE_ANY;
  cb->database[0] = '\0';
  cb->databaseGiven = 0;
  cb->dbHostName[0] = cb->dbPartitionName[0] = cb->writerName[0] = '\0';
  cb->componentName[0] = cb->rmsList[0] = '\0';
  cb->backupSetName[0] = '\0';
  cb->dynamicImage = CLC_DYNAMICIMAGE_NO;
  cb->dynamicImageGiven = 0;
  cb->imageRestoreMode = 0;
  cb->scrollPromptsOff = 0;
  clUtGetScreenSize(&cb->consoleRows, &cb->consoleColumns);
}

}  // namespace

void InitRvqcCB(RvqcGlobalCB_t* cb, int again) {
  if (!again) {
    memset(cb, 0, sizeof *cb);
    cb->inputFile = stdin;
    cb->echoMacroLines = 1;
    cb->mayPrintInCleanUp = clUtCanPrintInCleanUp();
  }
  resetCommandFields(cb);
  if (optionsP != nullptr || !again) setDefaultInfoFile(cb);
  cb->stdoutRedirected = clUtIsStdoutRedirected();
}

void LoopCleanup() {
  RvqcGlobalCB_t* cb = &rvqcCB;
  // FROMNODE and FROMOWNER last for one command.
  if (cb->session != nullptr) {
    if (char* node = sessGetString(cb->session, SESS_NODE_NAME))
      sessSetString(cb->session, SESS_FROM_NODE, node);
    if (char* owner = sessGetString(cb->session, SESS_OWNER))
      sessSetString(cb->session, SESS_FROM_OWNER, owner);
  }
  // The next command loads the file-space table again.
  if (cb->fsTable != nullptr) {
    cb->fsTable->ctRemTable(cb->fsTable);
    cb->fsTable->ctSetTocSetToken(cb->fsTable, 0);
    char none[] = "";
    cb->fsTable->ctSetBackupSetNames(cb->fsTable, none);
  }
  // The operands point into the command text.
  if (cb->operands != nullptr) dsFree(cb->operands);
  cb->operands = nullptr;
  cb->operandCursor = nullptr;
  cb->operandCount = cb->operandCapacity = 0;
  if (cb->cmdLine != nullptr) dsFree(cb->cmdLine);
  cb->cmdLine = nullptr;
  InitRvqcCB(cb, 1);
  if (cb->shadowOptions != nullptr && optionsP != nullptr)
    ouResetOptions(optionsP, cb->shadowOptions);
}

