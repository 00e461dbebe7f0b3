// The database commands: QUERY and SHOW QD9UDB list the database backups
// the server keeps as group trees, QUERY QD9CONFIG and SHOW QD9INSTANCE show
// what the database plug-in knows, RESTORE and WITHDRAW QD9UDB choose
// backups (with the database pick list) and hand them to the restore engine,
// BACKUP QD9UDB prepares the console output of a plug-in backup, and TEST
// QD9GROUPS runs the tree test driver. Main thread only; no lock.
#pragma once

#include <cstdint>
#include <string>

#include "common/ut/nfdate.h"

struct Sess_o;
struct LinkedList_t;
struct pickTextEntry;
struct pickHeader;
class DclBStatusOutput;

// The database plug-in's context: what the commands hand it and read of it.
struct qd9PluginContext_t {
  LinkedList_t* dbList;           // the restore's backups (owned)
  DclBStatusOutput* statusOutput;  // the command's console output (not owned)
  char* restoreText;              // shown before a restore; the plug-in's
  uint8_t optionBits;             // QD9_CTX_*
};
constexpr uint8_t QD9_CTX_RESTORE_CONFIG = 0x01;  // configuration files first
// The process's context; a list left from an earlier command is freed by the
// next that sets one.
qd9PluginContext_t* qd9GetContext();
void qd9ContextSetList(LinkedList_t* list);

// The database plug-in's blocks (plug-in type 12). Its init entry gives the
// context's option bits and the text shown before a restore; its action
// entry restores the chosen backups.
constexpr unsigned QD9_PI_TEXT_LEN = 1024;
constexpr unsigned QD9_PI_SLOT_ACTION = 7;  // piQd9PerformAction
constexpr uint16_t QD9_PI_ACTION_RESTORE = 1;
struct piQd9InitIn_t {
  uint16_t stVersion;  // 1
  uint16_t version, release, level;  // the host's: 5.5.4
  char instDir[1280];
};
struct piQd9InitOut_t {
  uint16_t stVersion;
  uint8_t optionBits;  // QD9_CTX_*
  uint8_t reserved;
  char restoreText[QD9_PI_TEXT_LEN];  // empty: none
};
struct piQd9ActionIn_t {
  uint16_t stVersion;  // 1
  uint16_t action;     // QD9_PI_ACTION_*
  const char* database;
  LinkedList_t* dbList;  // the chosen backups (qd9DatabaseGroupQuery_t)
  char* text;            // QD9_PI_TEXT_LEN bytes for a failure text
};
struct piQd9ActionOut_t {
  uint16_t stVersion;
  uint16_t reserved;
};
extern "C" typedef int16_t (*piQd9Action_t)(piQd9ActionIn_t* in, piQd9ActionOut_t* out);
// Fills the context's option bits and text from the database plug-in's init:
// 0, RC_PI_NO_ENTRY without a database plug-in (the context is left as it
// is), or the loader's or init entry's code.
int qd9LoadContext();
// The restore engine's database restore (function 16): the database plug-in
// restores the context's backups; RC_PI_NO_ENTRY without one, else its code.
int qd9PluginRestore(void* rObj, struct RestoreSpec_t* spec);

// Results besides the session's codes.
constexpr int RQC_QD9_CANCELLED = 101;

enum qd9PickType_t : int { QD9_PICK_DATABASE = 0, QD9_PICK_HOST = 1, QD9_PICK_PARTITION = 2 };

// The directory of their own that a database restore brings configuration
// files back into, below the installation directory: made (mode 0700) when
// missing and never reached through a link, so a restored file cannot land
// on another file of the installation. 0 with its name, ending in '/', in
// *dir; else RC_SYMLINK (a link in its way) or RC_ACCESS_DENIED, *dir then
// the installation directory.
constexpr char QD9_CONFIG_DIR[] = "dbconfig";
int qd9ConfigDir(std::string* dir);
int QueryQd9(Sess_o* sess, char* database, char* hostFilter, char* partFilter, int show);
int QueryQd9Config(Sess_o* sess, char* database);
int ShowQd9Instance(Sess_o* sess, char* traceFile, char* traceFlags);
int RqcRestoreQd9(Sess_o* sess, char* database, char* hostFilter, char* partFilter, int withdraw);
int RqcBackupQd9(Sess_o* sess);
int RqcTestQd9Groups(Sess_o* sess);

// The database pick: 0 cancelled or nothing to show, else the last pick code.
int pkQd9PickHandler(LinkedList_t* list, int withdraw);
// The pick lines and header of list's items of type; the count made (0 on
// failure).
uint32_t MakeQd9Array(LinkedList_t* list, uint32_t count, pickTextEntry** lines,
                      pickHeader* header, qd9PickType_t type, nfDate backupDate,
                      const char* locationText, uint8_t state, int withdraw);

// The destination name of a configuration file of the full name the server
// gives: its last component. false (refused) when a component is "." or
// "..", or the last one is empty.
bool qd9ConfigFileName(const char* fullName, char* out, unsigned size);
