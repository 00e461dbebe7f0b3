// The journal daemon's pipe protocol: the verb layouts both ends share, the
// one pair of functions that writes each request and checks each response,
// and the names of verbs and events; the journal states it names are the
// records the walk shares (jnlrecords.h). Used by the journal client
// (jnlclient.h); no state, no lock.
//
// Every verb starts with an 8-byte header; integers are in native byte order
// (both ends run on one machine), strings are 8-bit characters.
//   offset width field
//   0      4     total length, header included
//   4      1     verb id (JNL_VERB_*)
//   5      3     reserved
// Requests (offsets from the start of the verb; n = the three names' lengths):
//   Signon, PipeClose, Ping  264: 8 response pipe name (256, zero-terminated)
//   CloseSession             12:  8 one zero byte, 3 reserved
//   FileSpaceID, QueryObj    283 + n: 8 response pipe (256); 264 server-name
//     length (1); 265 reserved (3); 268 flag or query action (4); 272 first
//     name offset (2, 0); 274 first name length (2); 276 server name offset
//     (2); 278 server plus node length (2); 280 names, one zero, 2 padding
//   QueryIncNeeded           283 + n: 8 response pipe (256); 264 server-name
//     length (1); 265 reserved (1); 266 offset (2, 0); 268 file-space length
//     (2); 270 server offset (2); 272 server plus node length (2); 274
//     reserved (2); 276 mode (4); 280 names, one zero, 2 padding
//   Notify                   39 + n (object name without one trailing '/'):
//     8 event type (4); 12 object kind (4); 16 insert time (4); 20 object
//     time (4); 24 reserved (4); 28 server-name length (1); 29 reserved (1);
//     30 offset (2, 0); 32 object name length (2); 34 server offset (2); 36
//     server plus node length (2); 38 names, one zero
//   LockJournal              276 + f: 8 response pipe (256); 264 time (4); 268
//     duration (2); 270 offset (2, 0); 272 file-space length (2); 274 name,
//     one zero, 1 padding
//   UnlockJournal            276 + f: 8 response pipe (256); 264 time (4); 268
//     offset (2, 0); 270 file-space length (2); 272 name, one zero, 3 padding
// Responses (jnlValidateResponseVerb):
//   FileSpaceIDResp    12: 8 journal state (4, below 4)
//   QueryObjResp       31, or 31 + m (1..1279) with entry type 1 or 2: 8
//     action (4); 12 entry type (4); 16 insert time; 20 object time; 24 hit
//     count; 28 object name, zero
//   QueryIncNeededResp 15, or 15 + m (m <= 1279): 8 count (4); 12 name, zero
//   PingResp           8
//   LockJournalResp    12: 8 lock code (2), 2 reserved
//   SigonResp          268: 8 code (signed 4); 12 session pipe (256,
//     zero-terminated within 257 bytes when the code is 0)
#pragma once

#include <cstdint>

#include "common/ba/walk/jnlrecords.h"

constexpr unsigned JNL_HDR_SIZE = 8;
constexpr unsigned JNL_OFF_LEN = 0;
constexpr unsigned JNL_OFF_VERB = 4;
constexpr unsigned JNL_OFF_BODY = 8;
constexpr unsigned JNL_MAX_VERB = 2351;
constexpr unsigned JNL_BUF_SIZE = JNL_MAX_VERB + 1;  // every verb buffer: the maximum and a zero
constexpr unsigned JNL_PIPE_FIELD = 256;
constexpr unsigned JNL_MAX_RESP_NAME = 1279;

constexpr unsigned char JNL_VERB_FSID = 1;
constexpr unsigned char JNL_VERB_FSID_RESP = 2;
constexpr unsigned char JNL_VERB_QUERY = 3;
constexpr unsigned char JNL_VERB_QUERY_RESP = 4;
constexpr unsigned char JNL_VERB_NOTIFY = 5;
constexpr unsigned char JNL_VERB_INC_NEEDED = 6;
constexpr unsigned char JNL_VERB_INC_NEEDED_RESP = 7;
constexpr unsigned char JNL_VERB_PIPE_CLOSE = 8;
constexpr unsigned char JNL_VERB_PING = 9;
constexpr unsigned char JNL_VERB_PING_RESP = 10;
constexpr unsigned char JNL_VERB_LOCK = 11;
constexpr unsigned char JNL_VERB_UNLOCK = 12;
constexpr unsigned char JNL_VERB_LOCK_RESP = 13;
constexpr unsigned char JNL_VERB_SIGNON = 14;
constexpr unsigned char JNL_VERB_SIGNON_RESP = 15;
constexpr unsigned char JNL_VERB_CLOSE_SESSION = 16;
constexpr unsigned char JNL_VERB_SHUTDOWN = 255;

// Fixed lengths; the named verbs add their names' lengths.
constexpr unsigned JNL_LEN_PIPE_VERB = 264;  // Signon, PipeClose, Ping
constexpr unsigned JNL_LEN_CLOSE_SESSION = 12;
constexpr unsigned JNL_LEN_NAMED = 283;  // FileSpaceID, QueryObj, QueryIncNeeded
constexpr unsigned JNL_LEN_NOTIFY = 39;
constexpr unsigned JNL_LEN_LOCK = 276;  // LockJournal, UnlockJournal
constexpr unsigned JNL_LEN_FSID_RESP = 12;
constexpr unsigned JNL_LEN_QUERY_RESP = 31;
constexpr unsigned JNL_LEN_INC_RESP = 15;
constexpr unsigned JNL_LEN_PING_RESP = 8;
constexpr unsigned JNL_LEN_LOCK_RESP = 12;
constexpr unsigned JNL_LEN_SIGNON_RESP = 268;

// Response field offsets.
constexpr unsigned JNL_OFF_FSID_STATE = 8;
constexpr unsigned JNL_OFF_QRESP_ACTION = 8;
constexpr unsigned JNL_OFF_QRESP_ENTRY = 12;
constexpr unsigned JNL_OFF_QRESP_INSTIME = 16;
constexpr unsigned JNL_OFF_QRESP_OBJTIME = 20;
constexpr unsigned JNL_OFF_QRESP_HITS = 24;
constexpr unsigned JNL_OFF_QRESP_NAME = 28;
constexpr unsigned JNL_OFF_INC_COUNT = 8;
constexpr unsigned JNL_OFF_INC_NAME = 12;
constexpr unsigned JNL_OFF_LOCK_RC = 8;
constexpr unsigned JNL_OFF_SIGNON_RC = 8;
constexpr unsigned JNL_OFF_SIGNON_PIPE = 12;

// FileSpaceID request flags.
constexpr uint32_t JNL_REQ_NOT_ENTIRE_FS = 4;
constexpr uint32_t JNL_REQ_ENTIRE_FS_INCR = 5;

// The daemon's event and action codes.
enum eventType : uint32_t {
  evNone = 0, evRenameDirOld, evRenameDirNew, evDel, evAdd, evAttrib, evFileChange, evFullIncr,
  evKillDB, evAddEntry, evDelEntry, evDelRestoreEntry, evAddIncNeeded, evDelIncNeeded,
  evRestartIncDB, evSubDirsYes, evSubDirsNo, evSubDirsNoNoEof, evQueryInProgress,
  evQueryResults, evQueryHeartbeat, evQueryFailed, evStartingBackup, evResetJournal
};

const char* jnlVerbToStr(unsigned char id);  // "unknown" for an id not listed
const char* jnlFlagToStr(jnlFlag flag);      // "unknown" for a value not listed
// 1 for the six response ids; nameOut (at least 32 bytes) gets the name or
// "???Unknown???".
int isValidVerb(unsigned char id, char* nameOut);
int isValidEventType(eventType ev, char* nameOut);  // 1 for 0-23, as isValidVerb
// 1 with the characters before the first zero in *len when a zero lies within
// maxLen bytes; else 0.
int checkField(const char* field, unsigned maxLen, unsigned* len);
// 1 when verb (whose header gives its length, at most JNL_MAX_VERB) is a
// response that keeps the rules above.
int validateResponseVerb(const unsigned char* verb);
// The event type a Notify carries for a caller's journal state.
eventType jnlNotifyEvent(jnlFlag flag);

// Request writers: each fills buf (JNL_BUF_SIZE bytes) and answers the verb's
// length, or 0 when a name does not fit its field or the verb.
unsigned jnlBuildPipeVerb(unsigned char* buf, unsigned char verb, const char* pipeName);
unsigned jnlBuildCloseSession(unsigned char* buf);
unsigned jnlBuildNamed(unsigned char* buf, unsigned char verb, const char* pipeName,
                       const char* name, const char* server, const char* node, uint32_t flag);
unsigned jnlBuildIncNeeded(unsigned char* buf, const char* pipeName, const char* fsName,
                           const char* server, const char* node, uint32_t mode);
unsigned jnlBuildNotify(unsigned char* buf, eventType ev, uint32_t objKind, uint32_t insertTime,
                        uint32_t objectTime, const char* object, const char* server,
                        const char* node);
unsigned jnlBuildLock(unsigned char* buf, const char* pipeName, uint32_t now, uint16_t duration,
                      const char* fsName);
unsigned jnlBuildUnlock(unsigned char* buf, const char* pipeName, uint32_t now,
                        const char* fsName);

uint32_t jnlGet32(const unsigned char* p);
uint16_t jnlGet16(const unsigned char* p);
