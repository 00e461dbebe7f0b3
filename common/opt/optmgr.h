// The options manager Optmgr_t and the option error record optError: the
// common start-up builds the manager with the program's two hooks, and drives
// through it the early pass, the message start-up and the reads of the user and
// the system options file. Used on the start-up thread only; no lock.
#pragma once

#include "common/opt/clientopt.h"

constexpr unsigned OPT_ERR_KEYWORD_LEN = 2560;  // keyword, or the server name after 409
constexpr unsigned OPT_LINE_BUF_LEN = 3584;     // one options-file line and its terminator
constexpr unsigned OPT_ERR_FILE_LEN = 1280;

// One record per processing run; the reads leave in it where they stopped.
// Fields in order; the four slots are the record's own operations.
struct optError {
  char keyword[OPT_ERR_KEYWORD_LEN];
  char line[OPT_LINE_BUF_LEN];  // text of the line being processed
  char fileName[OPT_ERR_FILE_LEN];
  int lineNumber;
  int rc;
  optError* (*new_optError)();
  void (*delete_optError)(optError* err);
  void (*optErrorReset)(optError* err);
  void (*optErrorLog)(optError* err);
};

// A cleared record with its slots set; null when memory runs out.
optError* new_optError();
void delete_optError(optError* err);
// Clears the record and sets its four slots.
void optErrorReset(optError* err);
// Does nothing: the program's error hook reports a record.
void optErrorLog(optError* err);
// The value the record's line gives its option: the text after the line's
// first word and the blanks that follow it; the whole line when nothing
// follows. A pointer into err->line.
const char* optErrorValue(const optError* err);

typedef void (*optAfterReadFunc_t)(clientOptions* opts);
typedef void (*optErrorFunc_t)(optError* err);

struct Optmgr_t {
  optAfterReadFunc_t afterRead;  // called after each options file is read
  optErrorFunc_t onError;        // reports a failed read
  cliType_t clientType;
  clientOptions* options;  // not freed by the manager
  char* optFileName;       // user options file name (owned) or null
  char* sysOptFileName;    // system options file name (owned) or null

  // Builds the options object for the client type and runs its environment set-up.
  clientOptions* optmgrInit_opts();
  clientOptions* optmgrReturnOptBlock() { return options; }
  char* optmgrGetOptFileName() { return optFileName; }
  char* optmgrGetSysOptFileName() { return sysOptFileName; }
  // A set stores a copy; an empty or null name clears it. 0, or 102.
  int optmgrSetOptFileName(const char* name);
  int optmgrSetSysOptFileName(const char* name);

  // Reads one store (1 the user, 2 the system options file) into opts; every
  // code but 0 and 406 goes to the error hook. Returns the code.
  int optmgrReadoptions(clientOptions* opts, optionStore_e store, int reRead);
  // The user (system) options file, then the after-read hook on success.
  int optmgrRead_opt(clientOptions* opts, int reRead);
  int optmgrRead_opt(clientOptions* opts) { return optmgrRead_opt(opts, 0); }
  int optmgrRead_sys(clientOptions* opts, int reRead);
  int optmgrRead_sys(clientOptions* opts) { return optmgrRead_sys(opts, 0); }
  // The early pass over the user options file as start-up runs it: a missing
  // file the user did not name (namedByUser 0 and no RVQ_CONFIG) is reported as
  // 401 and gives 0; a missing named file is reported and gives 406; client
  // type 2 reports nothing and completes the options at once; 426 is returned
  // unreported; any other code is reported and returned.
  int optmgrPrescan(optError* err, int namedByUser);
  // Starts the message system with the option values; nlinit's code. A text
  // the message system hands back for the error log is copied to out
  // (room for NLS_PATH_SIZE bytes) when out is not null.
  int optmgrNlinit(char* out);
};

// Null when the options object cannot be built; optionsP then keeps its value.
Optmgr_t* new_OptionMgrObject(cliType_t type, optAfterReadFunc_t afterRead, optErrorFunc_t onError);
void delete_OptionMgrObject(Optmgr_t* mgr);
// Destroys and frees an options object (a thread's copy or the process's).
void optmgrCleanUpOpt(void* options);
