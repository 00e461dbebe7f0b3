// The policy object of a session: the server's active policy set for the node
// (and, when asked for, another node's), the classes the options name, and the
// heads of the include/exclude lists that binding and the directory scan walk.
// Created and loaded by the session layer; belongs to one session, no lock.
#pragma once

#include <cstdint>

#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"

struct Sess_o;
class clientOptions;
class inclExclObj;
struct mxInclExcl;
struct mxDirExcl;

// Policy-set data: a sequence of items, each
//   offset 0  u16  total length, header included (big-endian)
//   offset 2  u16  item code (big-endian)
//   offset 4  ...  data: a text (server code set, no terminator), a u8, u16 or
//                  u32 (big-endian), a 7-byte nfDate, or nested items
// Items 3000 (class), 4000 and 4001 (copy groups) hold nested items.
constexpr unsigned PS_ITEM_OFF_LEN = 0;
constexpr unsigned PS_ITEM_OFF_CODE = 2;
constexpr unsigned PS_ITEM_HDR = 4;

enum psItemCode_e : unsigned short {
  PS_DOMAIN_NAME = 2010,
  PS_SET_NAME = 2020,
  PS_ACT_DATE = 2030,
  PS_DEFAULT_MC_NAME = 2040,
  PS_DEFAULT_MC_NUM = 2050,
  PS_GRACE_MC_NUM = 2060,
  PS_GRACE_BACK_RET = 2070,
  PS_GRACE_ARCH_RET = 2080,
  PS_MC = 3000,
  PS_MC_NAME = 3010,
  PS_MC_NUM = 3020,
  PS_MC_DESC = 3030,
  PS_MC_SPACE_MG_TECH = 3040,
  PS_MC_AUTO_MIG_NON_USE = 3050,
  PS_MC_MIG_REQ_BACKUP = 3060,
  PS_MC_MIG_DEST = 3070,
  PS_MC_FLAG_3080 = 3080,
  PS_BCG = 4000,
  PS_ACG = 4001,
  PS_CG_NAME = 4010,
  PS_CG_NUM = 4020,
  PS_CG_FREQ = 4030,
  PS_CG_VER_DATA_EXISTS = 4040,
  PS_CG_VER_DATA_DELETED = 4050,
  PS_CG_RETAIN_EXTRA = 4060,
  PS_CG_RETAIN_ONLY = 4070,
  PS_CG_RETAIN_VERS = 4080,
  PS_CG_SERIAL = 4090,
  PS_CG_MODE = 4100,
  PS_CG_DEST = 4110,
  PS_CG_FLAG_4120 = 4120,
  PS_CG_NAS_DEST = 4125,
  PS_CG_FLAG_4130 = 4130,
  PS_CG_BYTE_4140 = 4140,
  PS_CG_VALUE_4150 = 4150,
};

// Messages: an INCLUDE statement names a class the set lacks (from a file,
// from the server).
constexpr int PS_MSG_MC_NOT_FOUND_FILE = 9989;
constexpr int PS_MSG_MC_NOT_FOUND_SERVER = 9990;

struct S_bcopygroup {
  char* name;
  uint32_t number;
  uint16_t frequency;
  uint16_t verDataExists;
  uint16_t verDataDeleted;
  uint16_t retainExtraVers;
  uint16_t retainOnlyVers;
  uint8_t copySerial;  // 1 static, 2 shared static, 3 shared dynamic, other dynamic
  uint8_t copyMode;    // 1 modified, other absolute
  char* destination;
  uint32_t flag4120;
  uint32_t flag4130;
  uint32_t nasDest;  // the destination takes NAS data
  S_bcopygroup* next;
};

struct S_acopygroup {
  char* name;
  uint32_t number;
  uint16_t frequency;
  uint16_t retainVers;
  uint8_t copySerial;
  uint8_t copyMode;
  char* destination;
  uint32_t flag4120;
  uint32_t nasDest;
  uint8_t byte4140;
  uint16_t value4150;
  S_acopygroup* next;
};

struct S_mclass {
  S_bcopygroup* bcg;  // null: the class has no backup copy group
  S_acopygroup* acg;  // null: no archive copy group
  uint32_t number;
  char* name;
  char* description;
  uint8_t spaceMgTech;  // 1 automatic, 2 selective, 3 none
  uint16_t autoMigNonUse;
  uint32_t migReqBackup;
  char* migDestination;
  uint32_t flag3080;
  S_mclass* next;
};

// One policy set; everything it points to lives in its pool.
struct PolicySet {
  char* domainName;
  char* psName;
  char* defaultMCName;
  uint32_t defaultMCNum;
  uint32_t graceMCNum;
  uint16_t graceBackRet;
  uint16_t graceArchRet;
  nfDate actDate;
  uint16_t numMCs;
  uint16_t longestMCName;
  uint32_t hasBackupCG;
  uint32_t hasArchiveCG;
  S_mclass* mcList;  // newest received first
  S_mclass* defaultMC;
  S_mclass* unknownMC;
  S_mclass* graceMC;
  int pool;
};
typedef PolicySet pmPolicyHdr;

// A class an option names and the class it resolved to (null until a load
// resolves it, and again while no complete set is loaded).
constexpr unsigned OVR_MC_NAME_MAX = 255;
struct overRideMC {
  char name[OVR_MC_NAME_MAX + 1];  // upper case once resolved; "" none named
  struct S_mclass* mcP;
};

enum psqCallType : int {
  psqNodeSet = 0,   // the node's own set
  psqOtherSet = 1,  // another node's set when loaded, else the node's
};

// Kinds of the list and override slots.
constexpr unsigned char PSQ_LIST_MAIN = 1;
constexpr unsigned char PSQ_LIST_DIR = 2;
constexpr unsigned char PSQ_LIST_FS = 3;
constexpr unsigned char PSQ_LIST_DFS = 4;
constexpr unsigned char PSQ_LIST_DFSDIR = 5;
constexpr unsigned char PSQ_OVR_ARCHMC = 6;     // the archive command's class
constexpr unsigned char PSQ_OVR_DIRMC = 7;      // DIRMC
constexpr unsigned char PSQ_OVR_ARCHDIRMC = 8;  // the class of archived directories

struct policyObject_t;
struct polPrivate_t;

// The operations, in the order callers know them.
struct policyOps_t {
  int (*psqSetObjectFromVerbPsDataBuf)(policyObject_t* pol, unsigned char codeSet,
                                       unsigned char* data, unsigned short length, int append);
  int (*psqSendQuery)(policyObject_t* pol, Sess_o* session, const char* nodeName);
  void (*psqEnableQuery)(policyObject_t* pol);
  void (*psqDisableQuery)(policyObject_t* pol);
  S_mclass* (*psqGetMC)(policyObject_t* pol, const char* name, psqCallType which);
  S_mclass* (*psqGetMC_N)(policyObject_t* pol, unsigned number, psqCallType which);
  const char* (*psqGetMCName)(policyObject_t* pol, unsigned number, psqCallType which);
  pmPolicyHdr* (*psqGetPolHdr)(policyObject_t* pol, psqCallType which);
  const char** (*psqGetMCList)(policyObject_t* pol, psqCallType which);
  void (*psqSetOverRideMC)(policyObject_t* pol, unsigned char kind, overRideMC* mc);
  overRideMC* (*psqGetOverRideMC)(policyObject_t* pol, unsigned char kind);
  void (*psqSetInclExcl)(policyObject_t* pol, unsigned char kind, mxInclExcl** head);
  mxInclExcl* (*psqGetInclExcl)(policyObject_t* pol, unsigned char kind);
  void (*psqSetDirExcl)(policyObject_t* pol, unsigned char kind, mxDirExcl** head);
  mxDirExcl* (*psqGetDirExcl)(policyObject_t* pol, unsigned char kind);
  mxInclExcl* (*psqGetSizeIncl)(policyObject_t* pol);
  void (*psqSetSizeIncl)(policyObject_t* pol, mxInclExcl** head);
  int (*psqPolicyGetAuditLogging)(policyObject_t* pol);
  void (*psqPolicySetAuditLogging)(policyObject_t* pol, int on);
  void (*psqPolicyObjectUpdate)(policyObject_t* pol, clientOptions* options);
};

// Called as pol->psqGetMC(pol, ...).
struct policyObject_t : policyOps_t {
  polPrivate_t* priv;
};

// A new object with the query enabled; with options, their lists, classes and
// audit flag. Null when memory is short.
policyObject_t* new_PolicyObject(clientOptions* options);
void delete_PolicyObject(policyObject_t* pol);

// The include/exclude object whose entries a load re-resolves and whose lock
// binding takes while it walks the lists (set by psqPolicyObjectUpdate).
inclExclObj* psqGetInclExclObj(policyObject_t* pol);

// Whether a copy group's destination suits the session: NAS sessions take
// only NAS destinations, others only the rest.
int NativeDestCheck(Sess_o* session, int nasDestination);

// Traces the whole set under the policy trace class.
void DumpPS(PolicySet* set);

// Splits one item (no checks: the walks check the length first).
void GetItemFields(char* item, unsigned short* code, unsigned short* length, char** data);
// A text item copied into the pool, converted to the client's code set and
// terminated: 0 or 102.
int CpyStrItem(unsigned char codeSet, char** target, int pool, char* data, unsigned length);

// What the policy object asks of the session and the server verb layer. The
// session layer installs the real calls; until then the session gives no
// options, no texts, an empty function map and code set 0, the policy query
// answers 136 and texts stay as they are.
struct polSessionCalls_t {
  clientOptions* (*sessGetOptions)(Sess_o* session);
  char* (*sessGetString)(Sess_o* session, unsigned char id);         // 5 node, 7 application type
  unsigned char (*sessGetUint8)(Sess_o* session, unsigned char id);  // 10 server code set
  int (*sessTestFuncMap)(Sess_o* session, unsigned char function);
  int (*cuPSQry)(Sess_o* session, char* nodeName);
  // 0 with an item area, 121 at the end, the abort reason, or 136.
  int (*cuGetPSQryResp)(Sess_o* session, char** data, unsigned short* length);
  void (*Cvt2ClientCS)(int codeSet, unsigned char* text, unsigned length);
};
// Null puts the defaults back.
void polSetSessionCalls(const polSessionCalls_t* calls);

// Session ids the policy object reads.
constexpr unsigned char POL_SESS_NODE_NAME = 5;
constexpr unsigned char POL_SESS_APPL_TYPE = 7;
constexpr unsigned char POL_SESS_CODE_SET = 10;
constexpr unsigned char POL_FUNC_ARCHDIR_MC = 9;  // the server chooses the smallest retention
