// Sess_o, the session object every engine calls through its slots: the
// registry of live sessions (under sessGlobalMutex), sharing between threads
// with the re-entrant session lock (sessLock, taken by the callers), clone
// data for worker sessions, the event cache and the typed attributes by id.
#pragma once

#include "common/unx/clitype.h"
#include "common/unxsvc/pssock.h"
#include "common/ut/nfdate.h"

class clientOptions;
struct Comm_p;
struct pswdFileInfo;
struct policyObject_t;
struct sessObjPriv;
struct sessPolicyRef;

// Accessors an attribute id is accepted by (the access column of sessattr.def).
constexpr unsigned SA_CHAR_GET = 0x0001;
constexpr unsigned SA_CHARP_GET = 0x0002;
constexpr unsigned SA_STR_GET = 0x0004;
constexpr unsigned SA_STR_SET = 0x0008;
constexpr unsigned SA_BOOL_GET = 0x0010;
constexpr unsigned SA_BOOL_SET = 0x0020;
constexpr unsigned SA_U8_GET = 0x0040;
constexpr unsigned SA_U8_SET = 0x0080;
constexpr unsigned SA_U16_GET = 0x0100;
constexpr unsigned SA_U16_SET = 0x0200;
constexpr unsigned SA_U32_GET = 0x0400;
constexpr unsigned SA_U32_SET = 0x0800;
constexpr unsigned SA_DATE_GET = 0x1000;
constexpr unsigned SA_DATE_SET = 0x2000;
constexpr unsigned SA_VOID_GET = 0x4000;
constexpr unsigned SA_VOID_SET = 0x8000;

// The attribute ids.
enum sessAttrId : unsigned char {
#define SESS_ATTR(name, id, access, field, limit) name = id,
#include "common/com/sessattr.def"
#undef SESS_ATTR
};

enum sessLockType_t : int { TRYLOCK = 0, GETLOCK = 1, HAVELOCK = 2, FREELOCK = 3 };

// The phase handed to the feedback routine: sessSending before a send or
// flush, sessReceiving before a receive, and this one when the call finished
// or the session closes.
constexpr sessFeedbackState_t SESS_FEEDBACK_DONE = static_cast<sessFeedbackState_t>(0);

enum sessStateType : int { sUninit = 0, sInit = 1, sOpened = 2, sSignedOn = 3, sTRANSERR = 4 };
constexpr int SESS_STATE_COUNT = 5;
extern const char* const sessStateNames[SESS_STATE_COUNT];

// Sizes of the session's fixed fields and buffers.
constexpr unsigned SESS_BUFFER_SIZE = 1048584;      // 1 MiB of verb plus 8
constexpr unsigned SESS_MAX_VERB = 32768;           // longest verb a peer takes
constexpr unsigned SESS_MAX_LARGE_VERB = 1048576;   // the same on a session with large buffers
constexpr unsigned SESS_TEXT_BUFFER_SIZE = 1024;    // SESS_TEXT_BUFFER
constexpr unsigned SESS_NAME_FIELD = 65;            // 64 characters and the terminator
constexpr unsigned SESS_PSWD_FIELD = 65;            // password, user id, key password
constexpr unsigned SESS_KEY_SIZE = 16;              // session keys
constexpr unsigned SESS_FUNCMAP_SIZE = 16;          // capability maps, 128 bits
constexpr unsigned SESS_EVENT_VECTOR_SIZE = 125;    // event bits of messages 14000-14999
constexpr int SESS_REGISTRY_SIZE = 32768;           // live sessions of a process
constexpr unsigned SESS_GEN_KEY_PASSWORD_LEN = 59;  // kept of a generated key password
constexpr const char SESS_PLATFORM_NAME[] = "SUN SOLARIS";

// The most a receive waits for the next byte of a verb whose first bytes
// are in before it gives the connection up (136): 60 s, which a test
// shortens; 0 or less puts the 60 s back. The wait for a verb's first byte
// has no such bound: a server may think long before it answers.
void sessSetVerbRestMs(int ms);

// 1 when bytes[0, n) hold a whole verb of a session without large buffers,
// or a header no verb of one can follow (its receive refuses it from the
// bytes alone); 0 while more of it is to come. For an acceptor that holds a
// connection without a thread until its first verb is in.
int sessWholeFirstVerb(const unsigned char* bytes, unsigned n);

// The credentials and settings a worker session takes over from its parent
// (sessExtractCloneData, sessCopyCloneData). policyRef is the record's own
// hold on the parent's policy object: sessClearCloneDataPwd gives it up, so a
// record is cleared before it is freed.
struct sessCloneData {
  int promptAllowed;
  unsigned char pswdAccess;
  unsigned char authState;
  int authFlag67;
  unsigned short serverAffinity;
  unsigned destination;
  policyObject_t* policy;
  char userId[SESS_PSWD_FIELD];
  char password[SESS_PSWD_FIELD];
  char appNode[SESS_NAME_FIELD];
  char asNodeName[SESS_NAME_FIELD];
  int asNodeActive;
  unsigned short proxyAffinityId;
  char genKeyPassword[SESS_PSWD_FIELD];
  sessPolicyRef* policyRef;  // null once cleared
};

using sessFeedbackRtn_t = void (*)(sessFeedbackState_t state, void* arg);
using sessPswdCipher_t = int (*)(struct Sess_o* sess, unsigned char* in, unsigned inLen,
                                 unsigned char* out, unsigned* outLen, unsigned char flag,
                                 void* unused);

// The slot record; the slot order is the interface (slot number = position).
struct Sess_o {
  int (*sessInit)(Sess_o*);                                          // 0
  int (*sessOpen)(Sess_o*);                                          // 1
  int (*sessRecvVerb)(Sess_o*, unsigned char** verb);                // 2
  int (*sessResetVerbP)(Sess_o*);                                    // 3
  int (*sessSendVerb)(Sess_o*, unsigned char* verb);                 // 4
  int (*sessFlushVerb)(Sess_o*);                                     // 5
  int (*sessClose)(Sess_o*);                                         // 6
  int (*sessTerminate)(Sess_o*);                                     // 7
  int (*sessCacheEvent)(Sess_o*, unsigned char* verb);               // 8
  int (*sessFlushEvent)(Sess_o*);                                    // 9
  int (*GetPassword)(Sess_o*);                                       // 10
  int (*GetPassword2)(Sess_o*);                                      // 11
  int (*NegotiateSession)(Sess_o*);                                  // 12
  sessPswdCipher_t sessPswdEncrypt;                                  // 13
  sessPswdCipher_t sessPswdDecrypt;                                  // 14
  int (*PasswordExpiredGenerate)(Sess_o*);                           // 15
  // 16: run by ReopenSess after it opened a lost scheduler session again; a
  // non-zero result fails the reopen. Null unless the scheduler installs one.
  int (*sessReopenHandler)(Sess_o*);                                 // 16
  int (*sessLock)(Sess_o*, sessLockType_t);                          // 17
  char (*sessGetChar)(Sess_o*, unsigned char id);                    // 18
  char* (*sessGetString)(Sess_o*, unsigned char id);                 // 19
  char* (*sessGetCharP)(Sess_o*, unsigned char id);                  // 20
  int (*sessGetBool)(Sess_o*, unsigned char id);                     // 21
  unsigned char (*sessGetUint8)(Sess_o*, unsigned char id);          // 22
  unsigned short (*sessGetUint16)(Sess_o*, unsigned char id);        // 23
  unsigned (*sessGetUint32)(Sess_o*, unsigned char id);              // 24
  nfDate (*sessGetDate)(Sess_o*, unsigned char id);                  // 25
  void* (*sessGetVoid)(Sess_o*, unsigned char id);                   // 26
  unsigned* (*sessGetSessKey)(Sess_o*);                              // 27
  unsigned char* (*sessGetSessKeyNew)(Sess_o*);                      // 28
  int (*sessGetServerPort)(Sess_o*);                                 // 29
  unsigned char* (*sessGetBufferP)(Sess_o*);                         // 30
  void (*sessRetBuffer)(Sess_o*, unsigned char* buffer);             // 31
  void* (*sessGetClientUseP)(Sess_o*);                               // 32
  Comm_p* (*sessGetCommt)(Sess_o*);                                  // 33
  void (*sessGetCommAddrString)(Sess_o*, char* out);                 // 34
  int (*sessGetIsHsm)(Sess_o*);                                      // 35
  int (*sessGetSignOnThruApi)(Sess_o*);                              // 36
  int (*sessGetUpdateVerifier)(Sess_o*);                             // 37
  void (*sessGetSSLInfo)(Sess_o*, char* out);                        // 38
  int (*sessRequestToShare)(Sess_o*);                                // 39
  sessCloneData* (*sessExtractCloneData)(Sess_o*);                   // 40
  void (*sessCopyCloneData)(Sess_o*, sessCloneData*);                // 41
  void (*sessSetOpenState)(Sess_o*);                                 // 42
  void (*sessSetClientUseP)(Sess_o*, void*);                         // 43
  void (*sessSetString)(Sess_o*, unsigned char id, char*);           // 44
  void (*sessSetBool)(Sess_o*, unsigned char id, int);               // 45
  void (*sessSetUint8)(Sess_o*, unsigned char id, unsigned char);    // 46
  void (*sessSetUint16)(Sess_o*, unsigned char id, unsigned short);  // 47
  void (*sessSetUint32)(Sess_o*, unsigned char id, unsigned);        // 48
  void (*sessSetDate)(Sess_o*, unsigned char id, nfDate);            // 49
  void (*sessSetVoid)(Sess_o*, unsigned char id, void*);             // 50
  void (*sessSetCommFuncVecIndx)(Sess_o*, unsigned short);           // 51
  void (*sessSetSessKey)(Sess_o*, unsigned*);                        // 52
  void (*sessSetSessKeyNew)(Sess_o*, unsigned char*);                // 53
  void (*sessGetServerLevel)(Sess_o*, unsigned short* ver, unsigned short* rel, unsigned short* lev,
                             unsigned short* sub);  // 54
  void (*sessSetServerLevel)(Sess_o*, unsigned short ver, unsigned short rel, unsigned short lev,
                             unsigned short sub);  // 55
  void (*sessGetSALevel)(Sess_o*, unsigned short* ver, unsigned short* rel, unsigned short* lev,
                         unsigned short* sub);  // 56
  void (*sessSetSALevel)(Sess_o*, unsigned short ver, unsigned short rel, unsigned short lev,
                         unsigned short sub);                                      // 57
  void (*sessSetEventVector)(Sess_o*, unsigned char* vector, unsigned short len);  // 58
  void (*sessSetIsHsm)(Sess_o*, int);                                              // 59
  void (*sessSetSignOnThruApi)(Sess_o*, int);                                      // 60
  void (*sessSetUpdateVerifier)(Sess_o*, int);                                     // 61
  int (*sessTestEventVector)(Sess_o*, int msgNum);                                 // 62
  void (*sessCopyFuncMap)(Sess_o*, unsigned char* map);                            // 63
  void (*sessCopySAFuncMap)(Sess_o*, unsigned char* map);                          // 64
  int (*sessTestFuncMap)(Sess_o*, unsigned bit);                                   // 65
  int (*sessTestSAFuncMap)(Sess_o*, unsigned bit);                                 // 66
  int (*sessFuncMapReasonRCToRC)(Sess_o*, unsigned char reason, unsigned bit);     // 67
  int (*sessTestClientFuncMap)(Sess_o*, unsigned bit);                             // 68
  void (*sessResetClientFuncMap)(Sess_o*, unsigned bit);                           // 69
  char* (*sessGetPasswordAddr)(Sess_o*);                                           // 70
  void (*sessSetPassword)(Sess_o*, char*);                                         // 71
  void (*sessClearPassword)(Sess_o*);                                              // 72
  void (*sessNewpswdFI)(Sess_o*);                                                  // 73
  pswdFileInfo* (*sessGetpswdFIp)(Sess_o*);                                        // 74
  void (*sessSetpswdFIp)(Sess_o*, pswdFileInfo*);                                  // 75
  void (*sessSetFeedBackRtn)(Sess_o*, sessFeedbackRtn_t, void* arg);               // 76
  sessFeedbackRtn_t feedbackRtn;         // 77, data: null at creation
  void* feedbackArg;                     // 78, data
  void (*sessTcpShutDown)(Sess_o*);      // 79
  void (*sessClearUserId)(Sess_o*);      // 80
  void (*sessClearEncryptKey)(Sess_o*);  // 81
  void (*sessFillSCBstartUp)(Sess_o*, char* serverAddress, int port, char* nodeName,
                             unsigned short method, int largeBuffers, char* language,
                             char* pipeName);  // 82
  void (*sessFillSCBadmin)(Sess_o*, char anyMatch, char exactMatch,
                           unsigned char matchMethod);  // 83
  void (*sessFillSCBsignon)(Sess_o*, unsigned char regMethod, unsigned char compression,
                            unsigned char encryption, unsigned char archDel, unsigned char backDel,
                            unsigned char disasterBackDel, unsigned char authentication,
                            unsigned short txnGroupLimit);                                 // 84
  void (*sessFillSCBsignonE)(Sess_o*, unsigned commTimeout, unsigned char subfileBackup);  // 85
  void (*sessFillSCBlastCall)(Sess_o*, unsigned short, unsigned short, unsigned short);    // 86
  void (*sessFillSCBproxyResp)(Sess_o*, unsigned char compression, unsigned char encryption,
                               unsigned char archDel, unsigned char backDel,
                               unsigned char disasterBackDel, unsigned short txnGroupLimit,
                               unsigned char subfileBackup, unsigned char autoFsRename,
                               unsigned short maxNumMP, unsigned char protocol);  // 87
  int (*sessIsOpened)(Sess_o*);                                                   // 88
  int (*sessIsInit)(Sess_o*);                                                     // 89
  int (*sessIsSignedOn)(Sess_o*);                                                 // 90
  int (*sessIsUninit)(Sess_o*);                                                   // 91
  int (*sessIsTransErr)(Sess_o*);                                                 // 92
  policyObject_t* (*sessGetPolicy)(Sess_o*);                                      // 93
  void (*sessSetPolicy)(Sess_o*, policyObject_t*);                                // 94
  clientOptions* (*sessGetOptions)(Sess_o*);                                      // 95
  clientOptions* (*sessGetShadowOpts)(Sess_o*);                                   // 96
  void (*sessSetShadowOpts)(Sess_o*, clientOptions*);                             // 97
  void (*sessShowSess)(Sess_o*);                                                  // 98
  void (*sessDisplayOpt)(Sess_o*, clientOptions*);                                // 99
  cliType_t (*sessGetClientType)(Sess_o*);                                        // 100
  void (*sessSetClientType)(Sess_o*, cliType_t);                                  // 101
  int (*sessIsUnicodeEnabled)(Sess_o*);                                           // 102
  void* slot103;                                                                  // 103, empty
  unsigned char* (*sessGetRemoteSessKey)(Sess_o*);                                // 104
  void (*sessSetRemoteSessKey)(Sess_o*, unsigned char*);                          // 105
  void* (*sessGetPluginObjP)(Sess_o*);                                            // 106
  void (*sessSetPluginObjP)(Sess_o*, void*);                                      // 107
  void (*sessSetReconcileFlag)(Sess_o*, int);                                     // 108
  int (*sessGetReconcileFlag)(Sess_o*);                                           // 109

  sessObjPriv* priv;  // callers never touch it
};
constexpr int SESS_SLOT_COUNT = 110;

// Creation and destruction. A non-zero serverSession marks a session to the
// server: it counts in getnumServerSessions and signs off when it closes.
// Null on any failure or when the registry is full; nothing is left behind.
Sess_o* new_SessionObject(clientOptions* options, int serverSession);
// Drops one holder; the last destroys the object. The caller's pointer
// becomes null once the object is gone.
void delete_SessionObject(Sess_o*& sess);
void sessPtrsInit(Sess_o* sess);

// The sign-on exchanges of the verb layer that every new session starts with
// in its slots 10-15 (the password, negotiation, the password cipher and the
// expired password's new one), and the trusted agent's takeover of those
// slots for a process that may not read the password file itself. The
// sign-on units (common/signon) install them when they are linked, before
// the program's main runs; until then those slots stay empty and a session
// that needs the agent keeps the slots it has.
struct sessSignOnSlots {
  int (*GetPassword)(Sess_o*);
  int (*NegotiateSession)(Sess_o*);
  sessPswdCipher_t sessPswdEncrypt;
  sessPswdCipher_t sessPswdDecrypt;
  int (*PasswordExpiredGenerate)(Sess_o*);
  void (*initTrustedAgent)(Sess_o*);
};
void sessSetSignOnSlots(const sessSignOnSlots* slots);

// Process-wide state (common start-up and shut-down).
void sessGlobalInit();
void sessGlobalDestroy();
void diSessGlobalInit();
void diSessGlobalDestroy();
struct MutexDesc* diSessGetGlobalMutex();
int getnumServerSessions();
int getsessionThreshold();
void setsessionThreshold(int threshold);
// Traces message 20051 (function, old and new state names); also to the
// error log when log is non-zero.
void PrintTransition(const char* function, sessStateType from, sessStateType to, int log);

// Installs the session's calls into the lower layers that wait for them
// (key ring); sessRemoveSeams withdraws them. Start-up, before other threads.
void sessInstallSeams();
void sessRemoveSeams();

// The policy unit's constructor and destructor. A session owns its policy
// object together with the worker sessions it was cloned into: the last of
// them destroys it. Without these calls a new session has no policy object.
struct sessPolicyCalls_t {
  policyObject_t* (*create)(clientOptions* options);
  void (*destroy)(policyObject_t* policy);
};
// Copied; null removes them. Before any session exists.
void sessSetPolicyCalls(const sessPolicyCalls_t* calls);

// Where a session's connection comes from while the client lets only the
// server open sessions (the scheduler's persistent requestor of
// server-initiated sessions): open asks the server for a connection into
// comm and reads the server's first verb on it, 0 when the session may go
// on. Installed by the requestor while it exists; copied, null removes it.
// sessOpen reads it under its own lock, so any thread may open a session.
struct sessServerConnection_t {
  int (*open)(void* ctx, Sess_o* sess, Comm_p* comm);
  void* ctx;
};
void sessSetServerConnection(const sessServerConnection_t* source);

// The operations the slots hold, for callers (and seams) that need a plain
// function. Each takes the session first; a null session or an id its
// accessor does not accept is a programming error reported to the error log
// (the getter then answers 0, an empty date or null).
int sessLock(Sess_o* sess, sessLockType_t type);
int sessRequestToShare(Sess_o* sess);
sessCloneData* sessExtractCloneData(Sess_o* sess);
void sessCopyCloneData(Sess_o* sess, sessCloneData* clone);
// Zeroes the password and the generated key password and gives up the
// record's hold on the policy object; null is ignored.
void sessClearCloneDataPwd(sessCloneData* clone);
// One verb of a run: its first bytes (the header and what stands before
// the body) and its body, apart. The header's length counts both.
struct SessVerbPiece {
  const unsigned char* head;
  unsigned headLen;
  const unsigned char* body;
  unsigned bodyLen;
};
// Sends count verbs as count calls of sessSendVerb would, the same bytes on
// the wire (each behind its CRC verb when those are on), in as few sends as
// the connection allows; the pieces stay the caller's. 0; 109 for a header
// whose length does not count its verb's pieces; -72 when a verb needs a
// session buffer and none is had; or the send's failure, as sessSendVerb's.
// usecEach, when given, receives each verb's time of the send in
// microseconds: its own, or its share by bytes of the one send of them all.
int sessSendVerbRun(Sess_o* sess, const SessVerbPiece* verbs, unsigned count,
                    double* usecEach = nullptr);
int sessCacheEvent(Sess_o* sess, unsigned char* verb);
int sessFlushEvent(Sess_o* sess);

char sessGetChar(Sess_o* sess, unsigned char id);
char* sessGetString(Sess_o* sess, unsigned char id);
char* sessGetCharP(Sess_o* sess, unsigned char id);
int sessGetBool(Sess_o* sess, unsigned char id);
unsigned char sessGetUint8(Sess_o* sess, unsigned char id);
unsigned short sessGetUint16(Sess_o* sess, unsigned char id);
unsigned sessGetUint32(Sess_o* sess, unsigned char id);
nfDate sessGetDate(Sess_o* sess, unsigned char id);
void* sessGetVoid(Sess_o* sess, unsigned char id);
void sessSetString(Sess_o* sess, unsigned char id, char* value);
void sessSetBool(Sess_o* sess, unsigned char id, int value);
void sessSetUint8(Sess_o* sess, unsigned char id, unsigned char value);
void sessSetUint16(Sess_o* sess, unsigned char id, unsigned short value);
void sessSetUint32(Sess_o* sess, unsigned char id, unsigned value);
void sessSetDate(Sess_o* sess, unsigned char id, nfDate value);
void sessSetVoid(Sess_o* sess, unsigned char id, void* value);

clientOptions* sessGetOptions(Sess_o* sess);
pswdFileInfo* sessGetpswdFIp(Sess_o* sess);
policyObject_t* sessGetPolicy(Sess_o* sess);
