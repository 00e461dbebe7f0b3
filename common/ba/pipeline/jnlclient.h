// The journal daemon's client: sign-on, the journal state of a file space,
// notifications, pings, locks and closing, over named-pipe connections of
// the communication layer (jnlproto.h holds the verbs). Called by the backup
// and restore engines. No daemon runs on this
// platform: jnlSignon answers null and every caller skips its journal work.
// No lock: each connection is used by one thread at a time; a query's reader
// thread is the only writer of its response queue, the caller its only reader.
#pragma once

#include <cstdint>

#include "common/ba/pipeline/jnlproto.h"
#include "common/ba/walk/jnlrecords.h"

struct Comm_p;
struct fileSpec_t;
struct fifoObject;

constexpr int JNL_STATE_NOT_JOURNALED = FSNotJournaled;
constexpr int JNL_WRITE_RETRIES = 3;  // re-sign-ons after a severed pipe
constexpr int JNL_READ_WAITS = 10;    // timed-out waits of one read

// Response pipe names the client gives (jnlInitInbound).
#define JNL_RESP_SIGNON "jnlSignonResp"
#define JNL_RESP_FSID "jnlFsIdResp"
#define JNL_RESP_QUERY "jnlQryResp"
#define JNL_RESP_PING "jnlPingResp"

// A connection over the named-pipe method, in a memory pool of its own unless
// existing is given: listening when inbound, else opened. Null when the
// method cannot be loaded (here: always) or the pipe cannot be had.
Comm_p* jnlInitComm(const char* pipeName, int inbound, Comm_p* existing);
// A listening response pipe of this process and thread; its full name is
// copied back into name (JNL_PIPE_FIELD bytes) when name is given. Without
// journal support nothing is created and the answer is null.
Comm_p* jnlInitInbound(char* name);
// Where response connections come from instead of a pipe of the system: the
// source gets the full name jnlInitInbound built and answers a connection on
// which accept needs no pipe, or null. Null restores the default (no pipe on
// this platform). For tests, which play the daemon; set before any journal use.
using jnlInboundSource_t = Comm_p* (*)(const char* fullName);
void jnlSetInboundSource(jnlInboundSource_t source);
// The session connection to the daemon, or null (always here, traced).
Comm_p* jnlSignon(Comm_p* existing);
// The journal state of the file space of spec into state: 906 without a
// session (state FSNotJournaled), -1 when no response pipe can be made, or
// the failing step's code.
int jnlContact(Comm_p* sess, Comm_p* resp, const char* server, const char* node,
               fileSpec_t* spec, int entireFs, jnlFlag& state);
// Writes the whole verb: 0, -191 or -192 (re-signs on after a severed pipe).
int jnlWrite(Comm_p* conn, unsigned char* verb, int async);
// One checked response into buf (JNL_BUF_SIZE bytes); its length into *len
// when given. 0, -1 (the daemon stopped answering), 113, or the read's code.
int jnlRead(Comm_p* sess, Comm_p* resp, unsigned char* buf, unsigned* len);
// Tells the daemon about an object; no response is read. jnlWrite's code, or
// 113 when the names do not fit the verb.
int jnlNotify(Comm_p* sess, const char* server, const char* node, const char* object,
              long objectTime, unsigned short objectType, jnlFlag flag, int async);
// Hands the status's restore handlers the notice of a restored object
// (deleteRestoreEntry). Called by the common start-up.
void jnlInstallRestoreNotice();

// Asks the daemon for the changes below the file specification (its full
// name, or "<file space>/*" when path and name are empty) with or without
// subdirectories, over a new response pipe left in *resp for the responses.
// 0; -190 when the pipe cannot be made or accepted; the write's code. On
// failure *resp is given up and null.
int jnlQuery(Comm_p* sess, Comm_p** resp, const char* server, const char* node, fileSpec_t* fs,
             int subdirs);
// Sends QueryObj for name (its wildcards encoded) naming respPipe: jnlWrite's
// code, or 113 when the names do not fit the verb.
int JnlQueryName(Comm_p* sess, const char* respPipe, const char* server, const char* node,
                 const char* name, eventType action);

// The query reader thread's record is jnlQueryRespThreadArgs (jnlrecords.h).

// A response queue entry: this header (its reserved word zero) and then
// verbLen bytes of the verb. Allocated with rvqMalloc; the taker frees it.
struct jnlQueryQueueEntry {
  jnlFlag event;     // noMoreEntries, ignoreEvent, journalQueryFailure or journalReadError
  int32_t code;      // 0, -1 for a failed query, or the read's code
  uint32_t verbLen;  // bytes of verb behind the header; 0 after a read error
  uint32_t reserved;
};
constexpr unsigned JNL_QENTRY_HDR = 16;
static_assert(sizeof(jnlQueryQueueEntry) == JNL_QENTRY_HDR, "the entry header is 16 bytes");

// Starts the reader of resp's query responses into queue (joinable: end it
// with jnlEndQueryResponseThread); waits a second for it to settle and
// answers the creation's code.
int JnlStartQueryResponseThread(Comm_p* sess, Comm_p* resp, fifoObject* queue,
                                jnlQueryRespThreadArgs* args);
// Ends and joins the reader wherever it waits: a read blocked on resp is
// woken by aborting resp (commAbort), an insert blocked on the full queue
// by taking entries off it. Every entry left on the queue is freed. The
// reader's endCode, or 0 when none was started. Called by the queue's only
// taker; resp is unusable for reads afterwards.
int jnlEndQueryResponseThread(jnlQueryRespThreadArgs* args);
// The reader: queues every response until the end of the query, its failure,
// a read error or a refused insert; endCode 0 at the end, -1 on a failure or
// read error, 102 without memory, else the insert's code.
void* JnlQueryResponseThread(void* args);
// The next query response, read from resp, or taken from queue when given.
// An object response answers its file specification (parsed with
// parseFullQName, *parts caching the file systems; marked as from the
// journal) with *action, *objectType (2 directory, 1 file) and, for
// expire/backup/attribute actions, *objectTime. Null for the end, progress,
// heartbeat and result responses (*action and *hitCount say which), for a
// failed query (*action journalQueryFailure), a read error (*action
// journalReadError) or an unknown action (logged).
fileSpec_t* jnlNextQueryResp(Comm_p* sess, Comm_p* resp, long* objectTime,
                             unsigned short* objectType, unsigned* hitCount, jnlFlag* action,
                             char*** parts, fifoObject* queue);

// Asks for the directories whose expiry is pending in fsName: the list
// (mode expireDirEntryList) or their count, answered on resp. 0 or the
// failing step's code (113 when the names do not fit).
int jnlQueryExpireDirs(Comm_p* sess, Comm_p* resp, const char* server, const char* node,
                       const char* fsName, jnlFlag mode);
// The next pending directory as a file specification (its name with '/'
// appended). With count given, the count goes there and the answer is null.
// Every null answer has given up resp (jnlClose(sess, resp)): after the
// count, at the end of the list (an empty name), on a read error, or for a
// name that cannot be parsed.
fileSpec_t* jnlNextExpireResp(Comm_p* sess, Comm_p* resp, unsigned* count);

int jnlLock(Comm_p* sess, Comm_p* resp, unsigned short duration, fileSpec_t* fs);
int jnlUnlock(Comm_p* sess, Comm_p* resp, fileSpec_t* fs);
int jnlPing(Comm_p* sess);  // 1 when the daemon answered
void jnlShortPing(Comm_p* sess);
// Sends CloseSession, closes the connection and frees its pool; null is ignored.
int jnlClose(Comm_p* sess);
// Gives up a response pipe: ends its listening and sends PipeClose on sess.
int jnlClose(Comm_p* sess, Comm_p* resp);
