// The message catalogue: opens the English and the localized catalogue, reads
// a message by number, splits an entry into identifier, severity, response and
// body, and keeps recently used messages in two small caches. Owns the
// process-wide message object nlsObject_t. The lock is nls_mutex (nested);
// reports about the catalogue are printed and logged after it is released.
//
// Catalogue entry (catgets set 1): "QBS", digits, severity letter, one blank,
// body, and optionally 0x12 plus up to 6 response characters among the last 7.
// The byte 0x10 stands for a zero byte in the body (pseudo-null). Body forms:
//   byte 0 == 1: printf form, bytes 1.. are a printf format.
//   byte 0 == 0: ordered form:
//     [1] flag byte   [2..4] header   [5] insert count N (0..10)
//     [6 .. 5+N]      order byte per argument: its position in the text
//     N descriptors in text order: extra-int count (0..2), value type
//                     (0 text, 1 and 2 32-bit integer, 3 double), conversion
//                     specification zero-terminated
//     N+1 zero-terminated text segments
#pragma once

#include <nl_types.h>

#include "common/nls/nlssig.h"
#include "common/unx/clitype.h"

struct MutexDesc;

// Severities in order; the letter of severity s is sevCode[s].
enum : unsigned char {
  NLS_SEV_Z = 0,
  NLS_SEV_T = 1,
  NLS_SEV_R = 2,
  NLS_SEV_K = 3,
  NLS_SEV_I = 4,
  NLS_SEV_W = 5,
  NLS_SEV_E = 6,
  NLS_SEV_S = 7,
  NLS_SEV_L = 8,
  NLS_SEV_COUNT = 9,
  NLS_SEV_UNKNOWN = 255,  // the message cannot be read
};
extern const char sevCode[];  // "ZTRKIWESL"

// The catalogue file name of both catalogues, and the English language directory.
#define NLS_CATALOG_NAME "rvqclientV3.cat"
#define NLS_ENGLISH_LANG "en_US"

constexpr int NLS_MSGAREA_SIZE = 4860;
constexpr int NLS_PATH_SIZE = 1280;
constexpr int NLS_MAX_INSERTS = 10;
constexpr int NLS_PSEUDO_NULL = 0x10;
constexpr int NLS_RESPONSE_MARK = 0x12;

// One cached message, one allocation: the header and the stored text.
struct nlsMsg {
  nlsMsg* next;  // circular list of the cache
  nlsMsg* previous;
  unsigned short msgNum;
  unsigned char severity;  // 0 to 8
  char response[8];        // up to 6 response characters, zero-terminated
  unsigned textLen;        // bytes of text before its final zero (it may hold zeros)
  char text[];             // identifier (severities 3-7) and body, zero-terminated
};

typedef void (*nlsOutFunc_t)(char*);

// Filled by the message system for the options manager.
struct nlsReturnInfo_t {
  char language[NLS_PATH_SIZE];  // the language actually used
  char other[NLS_PATH_SIZE];     // not touched here
  unsigned dateFmt;
  unsigned timeFmt;
  unsigned numberFmt;
};

struct nlsObject_t {
  nlsOutFunc_t outFuncs[NLS_SEV_COUNT];  // output per severity; msgOut calls them
  nlsMsg* localCache;                    // head: most recently used
  nlsMsg* engCache;
  char* engCatName;                // copy of the English catalogue's file name
  char* errorLogName;              // the error log's file name
  char msgArea[NLS_MSGAREA_SIZE];  // internal messages are composed here
  unsigned cacheCapacity;          // entries per cache list
  nl_catd localCat;                // (nl_catd)-1 when closed
  nl_catd engCat;
  int engSelect;                      // 1: the next lookup uses English; reset by it
  int initialised;                    // 1 once nlinit has completed
  char insertArea[NLS_MSGAREA_SIZE];  // kept for layout; inserts grow per call
  int schedLineStart;                 // 1 when the schedule log's last text ended a line
  cliType_t cliType;
  unsigned short schedRetainDays;
  char schedRetainMode;
  unsigned short errRetainDays;
  char errRetainMode;
  char schedLogName[1281];

  int initMsgSys(const char* lang, const char* catName, cliType_t type, int capacity,
                 const char* dsDir, nlsReturnInfo_t* info);
  // 0 opened, 2 not.
  int openCat(const char* dsDir, const char* lang, const char* catName, nl_catd& cat);
  void termMsgSys();
  // The caller holds nls_mutex.
  nlsMsg* GetMsg(unsigned msgNum);
  nlsMsg* ReadMsg(unsigned msgNum, int english);
  void AddList(nlsMsg*& head, nlsMsg* entry);
  void DeleteList(nlsMsg*& head, nlsMsg* entry);
  void FlushNLSCache(nlsMsg*& head);
};

extern nlsObject_t nlsGlobalObject;
nlsObject_t* getNlsGlobalObjectHandle();

// The message lock: null before initMsgSys and after termMsgSys.
extern MutexDesc* nls_mutex;
MutexDesc* nlInitMutex();
int nlDestroyMutex();

// Where the body of a stored message starts (after the identifier and blank).
unsigned nlsBodyOffset(const nlsMsg* msg);

// 0 to 8; 255 when the message cannot be read; 6 without the message system.
unsigned char nlGetMsgSev(int msgNum);
// Copies the response characters (empty when none): 0, or -1.
int nlresponse(int msgNum, char* out);
// Hands a copy of the text to the output function of the severity.
void msgOut(int severity, char* text);
// Pseudo-null restoration in place (the text is zero-terminated on entry).
void ReplacePseudoNull(char* text);
// The same for a text of len bytes; returns len.
unsigned ReplacePseudoNull(char* text, unsigned len);

// Prints and logs the catalogue reports that the calling thread collected while
// it held nls_mutex; does nothing while the thread still holds it.
void nlsFlushReports();
