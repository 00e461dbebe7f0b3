// The options object clientOptions: the value of every client option, the
// source of each, the DOMAIN lists and groups, the state option processing
// needs, the environment-derived locations, the per-thread object and the
// shadow copies of LOOP and MACRO mode. Built by the options manager, published
// in optionsP; no operation here takes a lock (filled before threads start).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cwchar>

#include "common/opt/optiontable.h"

struct optError;
struct osListElement_t;

// The store optProcessOptions reads.
enum optionStore_e : int {
  optStoreSingleFile = 0,  // one options file read by name
  optStoreUserFile = 1,    // the user options file
  optStoreSysFile = 2,     // the system options file
  optStoreUpdate = 3,      // an update pass over a user options file
};

// The value record: one field per option row that keeps a value, laid out
// from optiontable.def; a row reaches its field through optionEntry::field.
#define OPT_DECL_NONE(n, s)
#define OPT_DECL_I16(n, s) short n;
#define OPT_DECL_U16(n, s) unsigned short n;
#define OPT_DECL_I32(n, s) int n;
#define OPT_DECL_U32(n, s) unsigned n;
#define OPT_DECL_U64(n, s) unsigned long long n;
#define OPT_DECL_BOOL(n, s) int n;
#define OPT_DECL_FIX(n, s) char n[s];
#define OPT_DECL_PTR(n, s) char* n;
#define OPT_DECL_LIST(n, s) void* n;
#define OPT_DECL_BLK(n, s) unsigned char n[s];
struct optValues_t {
#define OPT_ROW(name, id, kw, mn, ad, nfs, type, size, ...) OPT_DECL_##type(name, size)
#define OPT_ROW_NOKW(name, id, kw, mn, ad, nfs, type, size, ...) OPT_DECL_##type(name, size)
#define OPT_NOVAL_NOKW(...)
#define OPT_SHARE(...)
#define OPT_NOVAL(...)
#define OPT_ALIAS(...)
#define OPT_EXPIRED(...)
#include "common/opt/optiontable.def"
#undef OPT_ROW
#undef OPT_ROW_NOKW
#undef OPT_NOVAL_NOKW
#undef OPT_SHARE
#undef OPT_NOVAL
#undef OPT_ALIAS
#undef OPT_EXPIRED
};

// A DOMAIN list entry (owned by its object).
struct DomainEntryList {
  DomainEntryList* next;
  char* name;
};

// An entry of the object's other text lists: mount points, VIRTUALMOUNTPOINT
// names, AUTOMOUNT file systems, MVXNODE texts (1024-byte copies) and
// SCHEDCMDEXCEPTION texts.
struct optTextList_t {
  optTextList_t* next;
  char* text;
};
constexpr unsigned OPT_MVXNODE_LEN = 1024;

// Domain keyword bits.
constexpr unsigned OPT_DOM_ALL_LOCAL = 0x01;
constexpr unsigned OPT_DOM_ALL_NFS = 0x02;
constexpr unsigned OPT_DOM_ALL_AUTO_NFS = 0x04;
constexpr unsigned OPT_DOM_ALL_LOFS = 0x08;
constexpr unsigned OPT_DOM_ALL_AUTO_LOFS = 0x10;
constexpr unsigned OPT_DOM_ALL_NAS = 0x20;

// File-system groups asked of the platform's mount table.
constexpr unsigned OPT_FSGRP_LOFS = 0x08;
constexpr unsigned OPT_FSGRP_AUTO_NFS = 0x10;
constexpr unsigned OPT_FSGRP_AUTO_LOFS = 0x20;
constexpr unsigned OPT_FSGRP_LOCAL = 0x40;
constexpr unsigned OPT_FSGRP_NFS = 0x80;

// Units of IMAGEGAPSIZE and SNAPSHOTFSIDLEWAIT.
constexpr unsigned char OPT_UNIT_K = 1, OPT_UNIT_M = 2, OPT_UNIT_G = 3;
constexpr unsigned char OPT_UNIT_SEC = 4, OPT_UNIT_MSEC = 5;

constexpr int OPT_SOURCE_FLAGS = 1000;  // per-option source bytes, indexed by id
constexpr int OPT_DIR_LEN = 1024;       // installation and log directories (1023 characters)
constexpr int OPT_PATH_LEN = 1280;
constexpr int OPT_ADMIN_FIELD_LEN = 65;  // administrator name or password, terminated

// Plain control and state words: copied whole by the shadow copies.
struct optControl_t {
  cliType_t clientType;
  unsigned initWord;        // 128 at initialisation
  unsigned char curSource;  // source byte recorded for stored values
  int preLanguage, preNodeName, preClusterNode, preServerName;
  int preErrLogName, preSchLogName, preAudLogName;
  char optFileName[OPT_PATH_LEN];  // user options file last opened
  char dsDir[OPT_DIR_LEN];         // installation directory
  char logDir[OPT_DIR_LEN];
  char logDirCopy[OPT_PATH_LEN];  // the log directory, or that of the last ERRORLOGNAME
  char msgRepository[OPT_PATH_LEN];
  char langAbbrev[OPT_LANG_ABBREV_LEN];
  unsigned domainKeywords;  // OPT_DOM_* bits
  int grpImplicitLocal, grpAllLocal, grpAllLofs, grpAllNfs, grpAllAutoNfs, grpAllAutoLofs;
  int addAfterExplicit;  // the next optAddDomainEntry goes after the explicit entries
  int expansionPending;
  int nodeNameSet, virtualNodeInEffect;
  int preCmdWhich, postCmdWhich;  // 1 the *SCHEDULECMD, 0 the *NSCHEDULECMD form was last
  int emptyPreCmd, emptyPostCmd;
  int emptyPreSnapFromServer, emptyPostSnapFromServer;
  int preCmdLock, postCmdLock;  // set by the scheduler; cleared by every reset
  unsigned char imageGapUnit;
  int imageGapSet;
  unsigned idleWaitMinMs;
  unsigned char idleWaitUnit, idleWaitMinUnit;
  int idleWaitMinGiven;
  int memEffDiskCache;
  char errLogDisposition, schedLogDisposition;  // 'D' drop or 'S' save pruned entries
  // FROMNODE and FROMOWNER as the interface library's option string gives them.
  char fromNode[65], fromOwner[65];
  // The administrative client's administrator name and password (each at most
  // 64 characters, terminated); empty in every other program.
  char adminId[OPT_ADMIN_FIELD_LEN];
  char adminPassword[OPT_ADMIN_FIELD_LEN];
};

// The include/exclude object is the include/exclude unit's; it plugs its
// constructor, destructor, copy and file-system exclusion test in here (none: the object keeps no
// such object). A read of the options files that fails puts the copy back.
struct optInclExclHooks_t {
  void* (*create)(clientOptions* opts);
  void (*destroy)(void* obj);
  void* (*clone)(void* obj);  // null when memory is short
  // 0 when an EXCLUDE.FS statement of obj matches the file-space name, else 3.
  int (*checkFsExclude)(void* obj, const char* fileSpaceName);
};
extern optInclExclHooks_t optIEHooks;

// The mounted file systems of the groups (OPT_FSGRP_* bits): a heap array of
// heap names, each freed with rvqFree; 0 or a code. Replaceable for tests.
typedef int (*optFSListFunc_t)(unsigned groups, char*** names, int* count);
void optSetFSListFunc(optFSListFunc_t func);  // null restores the mount-table reader

class clientOptions : public optionObject {
 public:
  clientOptions(cliType_t type, const optionEntry* table, int highestId,
                const optSharedOptionTableEntry_t* keywords);
  ~clientOptions();

  int initializeControlInfo(cliType_t type);
  int optReset();
  int optSetClientType(cliType_t type);
  int optGetClientType(cliType_t* type);
  int optSetClientTypeAny();
  int optSetOptionDefaults(int initial);
  void optFreeOptions();
  int optEnvVarInit();
  int optEnvVarInitialize(char** argv);
  int optGetSourceEntry(unsigned short id, unsigned char* flags);
  int optIsOptServerForced(unsigned short id, int* forced);
  int optRefreshLocal() { return ctl.expansionPending; }
  int optGetLocalFS(long unused);
  int optFSNotAllLocal(char* name);
  void optSetPreparsedClusterNode() { ctl.preClusterNode = 1; }
  void optSetPreparsedNodename() { ctl.preNodeName = 1; }
  void optSetPreparsedServerName() { ctl.preServerName = 1; }
  void optSetPreparsedErrLogName() { ctl.preErrLogName = 1; }
  void optSetPreparsedSchLogName() { ctl.preSchLogName = 1; }
  void optSetPreparsedAudLogName() { ctl.preAudLogName = 1; }
  void optSetPreparsedLanguage() { ctl.preLanguage = 1; }
  int optIsAuditLoggingEnabled() { return opt.AUDITLOGGING != 0; }
  int optIsAuditLoggingBasic() { return opt.AUDITLOGGING != 0; }
  int optIsAuditLoggingFull() { return opt.AUDITLOGGING == 4; }
  int optResetServerStanza();
  // Adds one name to a list as optAddDomainEntry does, with this object's
  // add-after-explicit-entries switch and explicit tail.
  int optAddDomainEntry(char* name, DomainEntryList** list);
  int optDomainRemoveEntries(DomainEntryList* excluded, DomainEntryList** list);
  char* optAddNWServerName(char* text, char* out) {
    (void)text;
    return out;
  }
  wchar_t* optAddNWServerName(wchar_t* text, wchar_t* out) {
    (void)text;
    return out;
  }

  // Display (the configuration trace class must be on for the first two).
  void optDisplay();
  void optPrintToScreen(unsigned short id, const char* value, int detailed);
  void optDomainTrace();
  void optDomainDisplay();

  // Options files and option processing (optfile.cpp).
  int optProcessOptions(optionStore_e store, char* file, unsigned char source, optError* error,
                        int reRead);
  int optProcessOptions(optionStore_e store, char* file, unsigned char source, optError* error) {
    return optProcessOptions(store, file, source, error, 0);
  }
  FILE* optOpenUserOptionFile(char* name, char* mode);
  FILE* optOpenSystemOptionFile(char* name, char* mode);
  int optProcOptions(optError* error, char* file, int reRead);
  int optProcUserOptions(optError* error, char* file, int reRead);
  int optProcSysOptions(optError* error, char* file, int reRead);
  int optProcUpdateOptions(optError* error, char* file);
  int optPrescanTrOpt(const char* file, optError* error);
  int optPrescanTrOpt(const char* file);
  int optPrescanOptFile(char* file, optError* error);
  int optPrescanSysOptFile(optError* error);
  int optPostProcessOptions(optError* error);
  int optPostProcessAdminOptions();
  int optCheckUser();
  int optValidateOption(char* value, char* keyword, int line, int apply, unsigned char source);
  int optValidateOptionCL(char* value, char* keyword, int line, int apply, unsigned char source);
  int optValidateOptionStr(char* text, int apply, unsigned char source);
  int optValidateAnyOptionStr(char* text, int apply, unsigned char source);
  int optValidateAnyOptionStr(wchar_t* text, int apply, unsigned char source);
  int optGetNextErrorString(osListElement_t** head, osListElement_t** tail,
                            osListElement_t** cursor, int* lineNumber, int keepMode,
                            int systemFile);

  // Applies one item of the server's client option set (optset.cpp): 0, 400,
  // 417 (the server may not set it), 418 (the client's own value stays), or
  // the validation's code.
  int optApplyServerOption(unsigned short id, char* value, int force);

  // Replaces this object's values and state with deep copies of src's
  // (indexes, include/exclude object and the error record stay this object's).
  int optCopyState(const clientOptions& src);

  optValues_t opt;
  optControl_t ctl;
  unsigned char* sourceFlags;  // OPT_SOURCE_FLAGS bytes, owned
  // 1: the object holds one include statement's settings, which are checked
  // against their ranges whether or not this platform can honour them here.
  int statementValues = 0;
  optError* errRec;            // record of the processing in progress, not owned
  void* inclExcl;              // include/exclude object, owned (optIEHooks)
  DomainEntryList* domainList;
  DomainEntryList* domainExplicitTail;  // last explicitly listed DOMAIN entry
  DomainEntryList* excludedDomains;
  DomainEntryList* imgDomains;
  DomainEntryList* nasDomains;
  optTextList_t* mountPoints;
  optTextList_t* vmpNames;
  optTextList_t* automounts;
  optTextList_t* mvxNodes;
  optTextList_t* schedCmdExceptions;

 private:
  void freeOwnedLists();
};

// The process-wide options object.
extern clientOptions* optionsP;

// The calling thread's own options object (the thread manager's key 1),
// else optionsP.
clientOptions* optGetThreadOptionP();

// 1 for the ids whose values the server may always set.
int optAlwaysForceOpt(unsigned short id);

// Lists outside an object (no add-after switch): 1 when the name is in the
// list afterwards, 0 when memory ran out.
int optAddDomainEntry(char* name, DomainEntryList** list);
int optAddDomainEntry(wchar_t* name, DomainEntryList** list);
void optFreeDomainList(DomainEntryList** list);

// Shadow copies of LOOP and MACRO mode: 0, or 102 when memory runs out.
int ouCloneOptions(clientOptions* from, clientOptions*& to);
int ouDeleteShadowOpts(clientOptions*& shadow);
int ouResetOptions(clientOptions* target, clientOptions* shadow);

void optBuildFullName(const char* dir, const char* name, const char* separator, char* out);
int optCreateDirPath(char* path, int isFile);
int optGetLanguage(char* abbrev, char* optFile);
int optLangToken2Abbrev(char* word, char* abbrev, int useDefault);
int optLangAbbrev2Radio(char* abbrev, int fill);
