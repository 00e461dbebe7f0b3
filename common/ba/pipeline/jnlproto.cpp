/*
 * Builds request verbs in a caller's buffer, checks the responses that come back, and turns verb,
 * event and state codes into names. The requests that carry names follow one path: measure the
 * names, test that they fit, zero the buffer through header, then write the fixed fields and the
 * name block. Responses go through validateResponseVerb first; jnlGet32 and jnlGet16 then read
 * single fields at the offsets the header lists. Nothing is kept between calls, so a builder's
 * outcome is the bytes in buf and the returned length, where 0 means there is no verb to send.
 */
#include "common/ba/pipeline/jnlproto.h"

#include <cstring>

namespace {

// Indexed by verb id. No verb has id 0, so a lookup must check its range before it uses the entry
// as a string.
const char* const kVerbNames[] = {
    nullptr,         "FileSpaceID",   "FileSpaceIDResp", "QueryObj",
    "QueryObjResp",  "Notify",        "QueryIncNeeded",  "QueryIncNeededResp",
    "PipeClose",     "Ping",          "PingResp",        "LockJournal",
    "UnlockJournal", "LockJournalResp", "Signon",        "SigonResp",
    "CloseSession"};

const char* const kEventNames[] = {
    "none",           "RenameDirOld",  "RenameDirNew",   "Del",
    "Add",            "Attrib",        "FileChange",     "FullIncr",
    "KillDB",         "AddEntry",      "DelEntry",       "DelRestoreEntry",
    "AddIncNeeded",   "DelIncNeeded",  "RestartIncDB",   "SubDirsYes",
    "SubDirsNo",      "SubDirsNoNoEof", "QueryInProgress", "QueryResults",
    "QueryHeartbeat", "QueryFailed",   "StartingBackup", "ResetJournal"};

const char* const kFlagNames[] = {
    "journalValid",          "journalInvalidActive",   "journalInActive",
    "FSNotJournaled",        "isNotEntireFilespace",   "isEntireFilespaceIncr",
    "successfulFilespaceIncr", "addJournalEntry",      "deleteJournalEntry",
    "deleteRestoreEntry",    "resetJournal",           "addExpireDirEntry",
    "deleteExpireDirEntry",  "deleteAllExpireDir",     "expireDirEntryList",
    "expireDirEntryCount",   "renameDirOldName",       "renameDirNewName",
    "expireObject",          "backupFileorDir",        "attribChange",
    "noMoreEntries",         "journalReadError",       "journalQueryInProgress",
    "journalQueryResults",   "journalQueryHeartbeat",  "journalQueryFailure",
    "startingInitialBackup", "ignoreEvent"};

constexpr const char* kUnknownName = "???Unknown???";
constexpr unsigned kEventCount = sizeof kEventNames / sizeof kEventNames[0];
constexpr unsigned kFlagCount = sizeof kFlagNames / sizeof kFlagNames[0];
// Ties each table's length to its last enumerator, so a code appended without a name fails to
// compile. Two names in the wrong order would still pass.
static_assert(kEventCount == evResetJournal + 1, "one name per event type");
static_assert(kFlagCount == ignoreEvent + 1, "one name per journal state");

// memcpy works at any alignment, which a byte buffer does not promise for wider integers.
void put32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
void put16(unsigned char* p, uint16_t v) { memcpy(p, &v, 2); }

// Starts a verb of length len: the header, and a zeroed body so padding and
// reserved bytes never carry stack contents to the daemon.
void header(unsigned char* buf, unsigned char verb, unsigned len) {
  memset(buf, 0, len);
  put32(buf + JNL_OFF_LEN, len);
  buf[JNL_OFF_VERB] = verb;
}

// The response pipe name: zero-terminated within its 256-byte field.
bool putPipe(unsigned char* buf, const char* pipeName) {
  size_t n = pipeName ? strlen(pipeName) : 0;
  // At most 255 characters pass, so the field's last byte stays the zero that header wrote. header
  // must run first: its memset would wipe a name already placed.
  if (n >= JNL_PIPE_FIELD) return false;
  if (n) memcpy(buf + JNL_OFF_BODY, pipeName, n);
  return true;
}

// A null name counts as empty, so callers may leave out a server or node.
size_t len(const char* s) { return s ? strlen(s) : 0; }

// The name block: first name, server, node, one zero; lengths already checked.
void putNames(unsigned char* at, const char* first, size_t f, const char* server, size_t s,
              const char* node, size_t n) {
  if (f) memcpy(at, first, f);
  if (s) memcpy(at + f, server, s);
  if (n) memcpy(at + f + s, node, n);
  at[f + s + n] = 0;
}

// Names of a named verb fit when the server length fits its byte, each
// 16-bit field holds its value, and the verb stays within the maximum.
bool namesFit(unsigned fixed, size_t f, size_t s, size_t n) {
  // With fixed at 283 the three names may total 2068 characters, since 283 + 2068 = 2351; with the
  // 39 of a Notify they may total 2312.
  return s <= 0xff && f <= 0xffff && s + n <= 0xffff && fixed + f + s + n <= JNL_MAX_VERB;
}

}  // namespace

const char* jnlVerbToStr(unsigned char id) {
  // Id 255 lies far outside the table and needs its own answer.
  if (id == JNL_VERB_SHUTDOWN) return "Shutdown";
  if (id >= 1 && id <= JNL_VERB_CLOSE_SESSION) return kVerbNames[id];
  return "unknown";
}

const char* jnlFlagToStr(jnlFlag flag) {
  // As unsigned, a negative value becomes a large one, so a single comparison rejects both ends.
  unsigned v = static_cast<unsigned>(flag);
  return v < kFlagCount ? kFlagNames[v] : "unknown";
}

int isValidVerb(unsigned char id, char* nameOut) {
  // Only responses count as valid here: a request id such as JNL_VERB_PING yields 0 and the
  // unknown name, although jnlVerbToStr can name it.
  bool ok = id == JNL_VERB_FSID_RESP || id == JNL_VERB_QUERY_RESP ||
            id == JNL_VERB_INC_NEEDED_RESP || id == JNL_VERB_PING_RESP ||
            id == JNL_VERB_LOCK_RESP || id == JNL_VERB_SIGNON_RESP;
  if (nameOut) strcpy(nameOut, ok ? kVerbNames[id] : kUnknownName);
  return ok ? 1 : 0;
}

int isValidEventType(eventType ev, char* nameOut) {
  bool ok = static_cast<uint32_t>(ev) < kEventCount;
  if (nameOut) strcpy(nameOut, ok ? kEventNames[ev] : kUnknownName);
  return ok ? 1 : 0;
}

int checkField(const char* field, unsigned maxLen, unsigned* lenOut) {
  // A maxLen of 0 fails without touching field. On failure lenOut keeps its old value, so callers
  // must test the result before using the length.
  const void* z = maxLen ? memchr(field, 0, maxLen) : nullptr;
  if (!z) return 0;
  if (lenOut) *lenOut = static_cast<unsigned>(static_cast<const char*>(z) - field);
  return 1;
}

uint32_t jnlGet32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

uint16_t jnlGet16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

int validateResponseVerb(const unsigned char* verb) {
  uint32_t length = jnlGet32(verb + JNL_OFF_LEN);
  // The rest of the function trusts this length for its reads, so the caller must already hold
  // that many bytes.
  if (length < JNL_HDR_SIZE || length > JNL_MAX_VERB) return 0;
  const char* body = reinterpret_cast<const char*>(verb);
  unsigned m = 0;
  switch (verb[JNL_OFF_VERB]) {
    case JNL_VERB_FSID_RESP:
      return length == JNL_LEN_FSID_RESP && jnlGet32(verb + JNL_OFF_FSID_STATE) < 4;
    case JNL_VERB_QUERY_RESP: {
      // Keeps the later length - JNL_OFF_QRESP_NAME from wrapping around, as both are unsigned.
      if (length < JNL_LEN_QUERY_RESP) return 0;
      if (!isValidEventType(static_cast<eventType>(jnlGet32(verb + JNL_OFF_QRESP_ACTION)),
                            nullptr))
        return 0;
      uint32_t entry = jnlGet32(verb + JNL_OFF_QRESP_ENTRY);
      if (entry >= 3) return 0;
      // Entry type 0 carries no name, so the bare length is the one accepted.
      if (entry == 0) return length == JNL_LEN_QUERY_RESP;
      // The name and its zero lie within the verb: 29 + m bytes of a 31 + m verb.
      if (!checkField(body + JNL_OFF_QRESP_NAME, length - JNL_OFF_QRESP_NAME, &m)) return 0;
      // The length must match the name exactly: "/a" gives m = 2 and needs 33 bytes. Trailing
      // bytes or an early zero make the two disagree.
      return m >= 1 && m <= JNL_MAX_RESP_NAME && length == JNL_LEN_QUERY_RESP + m;
    }
    case JNL_VERB_INC_NEEDED_RESP:
      // At the bare length the name bytes are not examined. A longer verb must hold a name that
      // accounts for every extra byte, so 17 needs m = 2.
      if (length == JNL_LEN_INC_RESP) return 1;
      if (length < JNL_LEN_INC_RESP) return 0;
      if (!checkField(body + JNL_OFF_INC_NAME, length - JNL_OFF_INC_NAME, &m)) return 0;
      return m <= JNL_MAX_RESP_NAME && length == JNL_LEN_INC_RESP + m;
    case JNL_VERB_PING_RESP:
      return length == JNL_LEN_PING_RESP;
    case JNL_VERB_LOCK_RESP:
      return length == JNL_LEN_LOCK_RESP;
    case JNL_VERB_SIGNON_RESP:
      if (length != JNL_LEN_SIGNON_RESP) return 0;
      // A nonzero code passes without a look at the session pipe, so callers must read the code
      // before they use that field.
      if (static_cast<int32_t>(jnlGet32(verb + JNL_OFF_SIGNON_RC)) != 0) return 1;
      return checkField(body + JNL_OFF_SIGNON_PIPE, JNL_PIPE_FIELD + 1, &m);
    default:
      return 0;
  }
}

eventType jnlNotifyEvent(jnlFlag flag) {
  switch (flag) {
    case successfulFilespaceIncr: return evFullIncr;
    case addJournalEntry: return evAddEntry;
    case deleteJournalEntry: return evDelEntry;
    case deleteRestoreEntry: return evDelRestoreEntry;
    case addExpireDirEntry: return evAddIncNeeded;
    case deleteExpireDirEntry: return evDelIncNeeded;
    case deleteAllExpireDir: return evRestartIncDB;
    case resetJournal: return evResetJournal;
    case startingInitialBackup: return evStartingBackup;
    // States with no event of their own end here. jnlBuildNotify writes whatever event it is
    // given, evNone included, so the caller has to decide whether to send.
    default: return evNone;
  }
}

unsigned jnlBuildPipeVerb(unsigned char* buf, unsigned char verb, const char* pipeName) {
  header(buf, verb, JNL_LEN_PIPE_VERB);
  // On failure buf already holds a header with a full length; only the return value tells that the
  // verb is unusable.
  return putPipe(buf, pipeName) ? JNL_LEN_PIPE_VERB : 0;
}

unsigned jnlBuildCloseSession(unsigned char* buf) {
  header(buf, JNL_VERB_CLOSE_SESSION, JNL_LEN_CLOSE_SESSION);
  return JNL_LEN_CLOSE_SESSION;
}

unsigned jnlBuildNamed(unsigned char* buf, unsigned char verb, const char* pipeName,
                       const char* name, const char* server, const char* node, uint32_t flag) {
  size_t f = len(name), s = len(server), n = len(node);
  // Must precede header, which clears total bytes: the test keeps that within the maximum verb and
  // so within buf.
  if (!namesFit(JNL_LEN_NAMED, f, s, n)) return 0;
  unsigned total = static_cast<unsigned>(JNL_LEN_NAMED + f + s + n);
  header(buf, verb, total);
  if (!putPipe(buf, pipeName)) return 0;
  buf[264] = static_cast<unsigned char>(s);
  put32(buf + 268, flag);
  put16(buf + 272, 0);
  put16(buf + 274, static_cast<uint16_t>(f));
  // The names lie end to end, so the server's offset within the block equals the first name's
  // length.
  put16(buf + 276, static_cast<uint16_t>(f));
  put16(buf + 278, static_cast<uint16_t>(s + n));
  putNames(buf + 280, name, f, server, s, node, n);
  return total;
}

unsigned jnlBuildIncNeeded(unsigned char* buf, const char* pipeName, const char* fsName,
                           const char* server, const char* node, uint32_t mode) {
  size_t f = len(fsName), s = len(server), n = len(node);
  if (!namesFit(JNL_LEN_NAMED, f, s, n)) return 0;
  unsigned total = static_cast<unsigned>(JNL_LEN_NAMED + f + s + n);
  header(buf, JNL_VERB_INC_NEEDED, total);
  if (!putPipe(buf, pipeName)) return 0;
  // The fixed length equals that of jnlBuildNamed, but the fields from here on sit elsewhere, with
  // mode at 276 instead of a flag at 268. The two builders cannot stand in for each other.
  buf[264] = static_cast<unsigned char>(s);
  put16(buf + 266, 0);
  put16(buf + 268, static_cast<uint16_t>(f));
  put16(buf + 270, static_cast<uint16_t>(f));
  put16(buf + 272, static_cast<uint16_t>(s + n));
  put32(buf + 276, mode);
  putNames(buf + 280, fsName, f, server, s, node, n);
  return total;
}

unsigned jnlBuildNotify(unsigned char* buf, eventType ev, uint32_t objKind, uint32_t insertTime,
                        uint32_t objectTime, const char* object, const char* server,
                        const char* node) {
  size_t f = len(object), s = len(server), n = len(node);
  // The daemon keeps directories without their trailing delimiter; the root
  // is the delimiter itself and keeps it.
  if (f > 1 && object[f - 1] == '/') --f;
  if (!namesFit(JNL_LEN_NOTIFY, f, s, n)) return 0;
  unsigned total = static_cast<unsigned>(JNL_LEN_NOTIFY + f + s + n);
  header(buf, JNL_VERB_NOTIFY, total);
  put32(buf + 8, ev);
  put32(buf + 12, objKind);
  put32(buf + 16, insertTime);
  put32(buf + 20, objectTime);
  buf[28] = static_cast<unsigned char>(s);
  put16(buf + 30, 0);
  put16(buf + 32, static_cast<uint16_t>(f));
  put16(buf + 34, static_cast<uint16_t>(f));
  put16(buf + 36, static_cast<uint16_t>(s + n));
  // For "/home", server "S" and node "N" the total is 39 + 7 = 46: the names fill bytes 38 to 44
  // and the zero is byte 45, the last one.
  putNames(buf + 38, object, f, server, s, node, n);
  return total;
}

unsigned jnlBuildLock(unsigned char* buf, const char* pipeName, uint32_t now, uint16_t duration,
                      const char* fsName) {
  size_t f = len(fsName);
  // The file-space name is the only variable part, so it may take up to 2351 - 276 = 2075
  // characters.
  if (f > 0xffff || JNL_LEN_LOCK + f > JNL_MAX_VERB) return 0;
  unsigned total = static_cast<unsigned>(JNL_LEN_LOCK + f);
  header(buf, JNL_VERB_LOCK, total);
  if (!putPipe(buf, pipeName)) return 0;
  put32(buf + 264, now);
  put16(buf + 268, duration);
  put16(buf + 270, 0);
  put16(buf + 272, static_cast<uint16_t>(f));
  putNames(buf + 274, fsName, f, nullptr, 0, nullptr, 0);
  return total;
}

unsigned jnlBuildUnlock(unsigned char* buf, const char* pipeName, uint32_t now,
                        const char* fsName) {
  size_t f = len(fsName);
  if (f > 0xffff || JNL_LEN_LOCK + f > JNL_MAX_VERB) return 0;
  unsigned total = static_cast<unsigned>(JNL_LEN_LOCK + f);
  header(buf, JNL_VERB_UNLOCK, total);
  if (!putPipe(buf, pipeName)) return 0;
  put32(buf + 264, now);
  // There is no duration here, so the offset, length and name each sit two bytes lower than in
  // jnlBuildLock, though the total is the same.
  put16(buf + 268, 0);
  put16(buf + 270, static_cast<uint16_t>(f));
  putNames(buf + 272, fsName, f, nullptr, 0, nullptr, 0);
  return total;
}
