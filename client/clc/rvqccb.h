// The command-line client's global control block rvqcCB: where the parser
// leaves each command (codes, operands, command-line-only option fields), the
// input state of the interactive loop and the macros, and the process fields
// the commands share. Used on the main thread only; no lock.
#pragma once

#include <cstdio>

#include "common/ut/nfdate.h"

class clientOptions;
struct Sess_o;
struct corrSTable_t;
class DccBackupController;

constexpr int CLC_MAX_MACRO_DEPTH = 10;
constexpr unsigned CLC_TEXT_1024 = 1025;      // 1024 characters and the terminator
constexpr unsigned CLC_VFS_NAME_LEN = 1024;   // 1023 characters
constexpr unsigned CLC_NAME_LEN = 65;         // node and owner names: 64 characters
constexpr unsigned CLC_DB_NAME_LEN = 257;     // database texts: 256 characters
constexpr unsigned CLC_DESCRIPTION_LEN = 256;  // 254 characters are kept
constexpr unsigned CLC_DESCRIPTION_MAX = 254;
constexpr unsigned CLC_LONG_TEXT_LEN = 1280;  // a whole command-line token

// Values of the command fields.
constexpr unsigned short CLC_PP_FLATTEN = 0;  // NONE, FLATTEN
constexpr unsigned short CLC_PP_PARTIAL = 1;  // PARTIAL, SUBTREE
constexpr unsigned short CLC_PP_COMPLETE = 2;  // COMPLETE, ALL
constexpr unsigned short CLC_PP_NOBASE = 3;
constexpr int CLC_MODE_INCREMENTAL = 1, CLC_MODE_SELECTIVE = 2, CLC_MODE_FULL = 3,
              CLC_MODE_DIFFERENTIAL = 4;
constexpr int CLC_LOCATION_SERVER = 1, CLC_LOCATION_FILE = 2, CLC_LOCATION_TAPE = 3;
constexpr unsigned char CLC_TOC_NO = 0, CLC_TOC_YES = 1, CLC_TOC_PREFERRED = 2;
constexpr unsigned char CLC_FILTER_ALL = 0, CLC_FILTER_INCLUDE = 1, CLC_FILTER_EXCLUDE = 2;
constexpr int CLC_DELTYPE_ACTIVE = 0, CLC_DELTYPE_INACTIVE = 1, CLC_DELTYPE_ALL = 2;
constexpr int CLC_BACKUPTYPE_FULL = 38;
constexpr unsigned char CLC_BACKUPDEST_LOCAL = 1;
constexpr unsigned char CLC_COPYTYPE_ANY = 1;
constexpr unsigned char CLC_DYNAMICIMAGE_NO = 2;
constexpr char CLC_TRACESTATUS_ALL = 'g';
constexpr int CLC_ZELTYPE_ANY = 3;
constexpr const char* CLC_PREVIEW_FILE = "rvqprev.txt";
constexpr const char* CLC_INFO_FILE = "rvqinfo.txt";
constexpr const char* CLC_CONSOLE_OUTPUT = "<console>";

struct RvqcGlobalCB_t {
  // Process fields: kept from command to command.
  clientOptions* shadowOptions;  // the options as they were before the command; owned
  corrSTable_t* fsTable;         // the node's file-space table
  Sess_o* session;
  int loopMode;           // nonzero while the interactive LOOP runs
  int commandDispatched;  // the dispatcher has run a command in this process
  int stdoutRedirected;   // standard output is no terminal
  int echoMacroLines;     // print each macro line as it is read
  int macroDepth;         // open macro files, 0 to CLC_MAX_MACRO_DEPTH
  FILE* macroFiles[CLC_MAX_MACRO_DEPTH];  // entry n-1: the file opened at depth n
  FILE* inputFile;                        // standard input, or the newest macro file
  void* editor;                           // the line editor (clcedit.h)
  int adminPrompted;  // the administrator's user id and password are in the session

  // The parsed command.
  int cmdCode;     // 0 before a command is found
  int subCmdCode;  // SUB_NONE without a sub-command; 0 until the command is found
  char* cmdLine;   // the text parsed, owned; operands point into it
  char** operands;
  int operandCount;
  int operandCapacity;
  char** operandCursor;  // operands, once a parse stored at least one
  int asNodeInSchedule;  // a scheduled command carried ASNODENAME
  int zelType;           // CLC_ZELTYPE_ANY for QUERY

  // Command-line-only options; InitRvqcCB gives the starting values.
  int removeOperandLimit;
  int fileListGiven;
  char fileListName[CLC_LONG_TEXT_LEN];
  char outputFile[CLC_TEXT_1024];   // CONSOLE, or FILENAME outside PREVIEW
  char previewFile[CLC_TEXT_1024];  // FILENAME of PREVIEW
  int traverse;
  unsigned char previewFilter;
  char traceStatusKind;  // 'g' ALL, 'f' OFF, 'e' ON, 'h' BASIC
  int deleteFiles, detail, dirsOnly, filesOnly, ifNewer, inactive, incrByDate, latest,
      noPrompt, pick, volInformation, noJournal, v2Archive, imageToFile, verifyImage,
      showMembers, forceUnlock, previewOnly, trustedInterface, restartGiven, incrementalGiven;
  char description[CLC_DESCRIPTION_LEN];
  int descriptionGiven;
  // The date parts are read only while their given-flags are set.
  nfDate fromDate, toDate, pitDate;
  int fromDateGiven, fromTimeGiven, toDateGiven, toTimeGiven, pitDateGiven, pitTimeGiven;
  char fromNode[CLC_NAME_LEN];
  int fromNodeGiven;
  char fromOwner[CLC_NAME_LEN];
  unsigned short ppMode;
  int modeValue;
  int tocGiven;
  unsigned char tocChoice;
  int tocChoiceSet;
  int location;
  int monitorValue;
  int fsClass;    // 0 CLIENT, 1 NAS
  int nodeType;   // QUERY NODE TYPE: 0 ANY, 1 NAS, 2 CLIENT, 3 SERVER
  int eventType;  // SET EVENT TYPE: 1 ACTIVATERETENTION, 2 HOLD, 3 RELEASE; 0 none
  char groupName[CLC_LONG_TEXT_LEN];
  int groupNameGiven;
  char virtualFsName[CLC_VFS_NAME_LEN];  // VIRTUALFSNAME, or the SNAPSHOTROOT path
  int virtualFsNameGiven;
  int snapshotRootGiven;
  int groupOperation, groupState, delType, objType, backupType;
  unsigned char backupDestination;
  unsigned char copyType;
  char database[CLC_DB_NAME_LEN];
  int databaseGiven;
  char dbHostName[CLC_DB_NAME_LEN], dbPartitionName[CLC_DB_NAME_LEN],
      writerName[CLC_DB_NAME_LEN], componentName[CLC_DB_NAME_LEN], rmsList[CLC_DB_NAME_LEN];
  char backupSetName[CLC_LONG_TEXT_LEN];
  unsigned char dynamicImage;
  int dynamicImageGiven;
  int imageRestoreMode;  // RESTORE IMAGE: 0 restore, 3 a CD image, other values recover

  // Kept by the start-up, the loop and the dispatcher.
  int started;            // start-up has parsed the first command line
  int commandRunning;     // the dispatcher is inside a handler
  int mayPrintInCleanUp;  // the console utilities let the clean-up print
  int scrollPromptsOff;   // the user switched the listing's scroll prompt off for this command
  int schedLogging;       // the dispatcher writes the schedule-log lines of this command
  int consoleRows, consoleColumns;
  Sess_o* secondSession;  // a further session some restores open; owned
  // The backup or archive run in progress and its console output
  // (rqcSetRunning); the interrupt thread stops it before the process ends.
  DccBackupController* runningController;
  void* runningStatus;
};

extern RvqcGlobalCB_t rvqcCB;

// Resets the block. again 0 (once, at start-up) also clears the process
// fields and makes standard input the input; again 1 (after each command)
// keeps them. Both give every command field its starting value and read
// whether standard output is redirected.
void InitRvqcCB(RvqcGlobalCB_t* cb, int again);

// Between commands: frees the operands and the command text, resets the
// command fields and puts back the options saved before the command.
void LoopCleanup();
