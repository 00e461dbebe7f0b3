/*
 * Talks to the journal daemon over named pipes: a request that wants an answer goes out on the
 * session connection and names a response pipe made here, to which the daemon connects back. Such
 * an exchange keeps one order: make the response pipe, write the verb, accept, read, give the pipe
 * up. jnlSignon obtains the session in two hops, through the manager pipe and then the pipe named
 * in its answer. Beneath the exchanges, jnlWrite signs on again after a severed pipe and jnlRead
 * pings while it waits. Query responses are read directly or through a reader thread that files
 * them on a queue.
 */
#include "common/ba/pipeline/jnlclient.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/ba/status/taskletstatus.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/cu/cucvt.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/thrd/psjoin.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/fifo.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr const char* kRespPrefix = "/tmp/kvrjbbd.pipe.jnlResponse";
constexpr const char* kNamedRespPrefix = "/tmp/kvrjddb.pipe.";
constexpr int kPoolKB = 4;
constexpr int kIsSessionMgrPipe = 1;  // npCommInfo_t::reserved: the JOURNALPIPE pipe

// Holds only for a connection whose named-pipe method is loaded, because the cast takes comm->info
// for npCommInfo_t without a check.
npCommInfo_t* infoOf(Comm_p* comm) { return reinterpret_cast<npCommInfo_t*>(comm->info); }

const char* sessionMgrPipe() {
  clientOptions* opts = optGetThreadOptionP();
  return opts && opts->opt.JOURNALPIPE[0] ? opts->opt.JOURNALPIPE
                                          : "/tmp/kvrjbbd.pipe.jnlSessionMgr";
}

void freeComm(Comm_p* comm) {
  // The pool number is fetched first because comm may not be touched once its method is destroyed;
  // the pool that comm was made from goes last.
  int pool = comm->memPool;
  commDestroyCommMethod(comm);
  if (pool > 0) rvqpDestroy(pool, trSrcFile, __LINE__);
}

uint32_t now() { return static_cast<uint32_t>(time(nullptr)); }

// Atomic, and loaded once per jnlInitInbound call, so that the support test and the later call
// there see the same source.
std::atomic<jnlInboundSource_t> inboundSource{nullptr};

}  // namespace

// With existing given, only the pipe name is replaced and the connection opened again: no pool is
// made, and a failure leaves the object to its owner. Without it, a failure at any step releases
// whatever was made so far.
Comm_p* jnlInitComm(const char* pipeName, int inbound, Comm_p* existing) {
  // A name that would not fit with its zero is refused rather than cut, since a cut name would
  // denote a different pipe.
  if (!pipeName || strlen(pipeName) >= sizeof(npCommInfo_t::pipeName)) return nullptr;
  Comm_p* comm = existing;
  if (!comm) {
    int pool = rvqpCreate(kPoolKB, trSrcFile, __LINE__);
    if (pool < 0) return nullptr;
    comm = commNewCommMethod(pool);
    if (!comm) {
      rvqpDestroy(pool, trSrcFile, __LINE__);
      return nullptr;
    }
    int rc = commLoad(comm, COMM_NAMEDPIPE);
    if (rc != 0) {
      TRACE(TR_JOURNAL, "jnlInitComm(): named-pipe method not available, rc %d.\n", rc);
      freeComm(comm);
      return nullptr;
    }
  }
  npCommInfo_t* info = infoOf(comm);
  snprintf(info->pipeName, sizeof info->pipeName, "%s", pipeName);
  int rc;
  if (inbound) {
    rc = commInitInbound(comm, 0);
    if (rc != 0) TRLOG(TR_JOURNAL, "jnlInitComm(): Error %d Establishing  NP connection.\n", rc);
  } else {
    // Set before the open and worked out anew on every outbound call, so a connection reused for
    // the session pipe loses the mark it had for the manager pipe.
    info->reserved = strcmp(pipeName, sessionMgrPipe()) == 0 ? kIsSessionMgrPipe : 0;
    rc = commOpen(comm);
    if (rc != 0) commClose(comm);
  }
  if (rc != 0) {
    if (!existing) freeComm(comm);
    return nullptr;
  }
  return comm;
}

Comm_p* jnlInitInbound(char* name) {
  // The daemon connects to this pipe and writes what this process reads. Its
  // name is predictable and the pipe's writer cannot be checked here, so the
  // pipe is made only where the platform offers journal support; here it is
  // never made.
  jnlInboundSource_t source = inboundSource.load();
  // An installed source takes the place of platform support here; jnlSignon still makes its own
  // support test.
  if (!source && !psIsJournalSupported()) return nullptr;
  char full[JNL_PIPE_FIELD];
  int pid = static_cast<int>(psGetMainPID());
  // The mask keeps the low 31 bits, so the int is never negative and the pipe name gets no minus
  // sign.
  int tid = static_cast<int>(static_cast<unsigned long>(psThreadSelf()) & 0x7fffffff);
  // name is both input and output, so the full name is built in a separate buffer. For example,
  // "jnlQryResp" with process 1200 and thread 77 gives "/tmp/kvrjddb.pipe.jnlQryResp_1200_77"; a
  // null or empty name gives "/tmp/kvrjbbd.pipe.jnlResponse_1200_77".
  int n = name && *name ? snprintf(full, sizeof full, "%s%s_%d_%d", kNamedRespPrefix, name, pid, tid)
                        : snprintf(full, sizeof full, "%s_%d_%d", kRespPrefix, pid, tid);
  if (n < 0 || static_cast<unsigned>(n) >= sizeof full) return nullptr;
  Comm_p* comm = source ? source(full) : jnlInitComm(full, 1, nullptr);
  // A source need not record the name itself, yet jnlClose, jnlLock, jnlUnlock and
  // jnlQueryExpireDirs later tell the daemon the name found in this field.
  if (comm && source) snprintf(infoOf(comm)->pipeName, sizeof infoOf(comm)->pipeName, "%s", full);
  if (comm && name) snprintf(name, JNL_PIPE_FIELD, "%s", full);
  return comm;
}

void jnlSetInboundSource(jnlInboundSource_t source) { inboundSource.store(source); }

// With existing given, the same Comm_p serves first as the manager connection and then as the
// session, so pointers held by callers stay valid across a new sign-on. On failure it remains the
// caller's.
Comm_p* jnlSignon(Comm_p* existing) {
  if (!psIsJournalSupported()) {
    TRACE(TR_JOURNAL, "jnlSignon(): Journal backup is not supported for this platform\n");
    return nullptr;
  }
  const char* mgrPipe = sessionMgrPipe();
  Comm_p* mgr = jnlInitComm(mgrPipe, 0, existing);
  if (!mgr) {
    TRACE(TR_JOURNAL, "jnlSignon(): Unable to connect to journal daemon pipe '%s' .\n", mgrPipe);
    return nullptr;
  }
  // A reused connection is only closed, because it is opened again below for the session pipe; one
  // made here is sent CloseSession and freed.
  auto closeMgr = [&]() {
    if (existing) commClose(mgr);
    else jnlClose(mgr);
  };
  char respName[JNL_PIPE_FIELD] = JNL_RESP_SIGNON;
  Comm_p* resp = jnlInitInbound(respName);
  if (!resp) {
    TRLOG(TR_JOURNAL, "jnlSignon(): Unable to create response pipe.\n");
    closeMgr();
    return nullptr;
  }
  unsigned char buf[JNL_BUF_SIZE];
  int rc = jnlBuildPipeVerb(buf, JNL_VERB_SIGNON, respName) ? jnlWrite(mgr, buf, 0) : RC_BAD_LENGTH;
  // Accept must follow the write: the daemon learns the response pipe's name from the verb and can
  // connect only after that.
  if (rc == 0) rc = commAcceptInbound(resp, nullptr, 0, 0, 0);
  if (rc == 0) rc = jnlRead(mgr, resp, buf, nullptr);
  // The response pipe goes first because its PipeClose verb travels over mgr. The answer stays
  // usable afterwards, since it lies in this function's own buf.
  jnlClose(mgr, resp);
  closeMgr();
  if (rc != 0) {
    TRLOG(TR_JOURNAL, "jnlSignon(): Signon exchange failed, rc %d.\n", rc);
    return nullptr;
  }
  if (buf[JNL_OFF_VERB] != JNL_VERB_SIGNON_RESP) {
    TRLOG(TR_JOURNAL, "jnlSignon(): protocol violation, expected jnlSignon Response verb.\n");
    return nullptr;
  }
  int32_t signonRc = static_cast<int32_t>(jnlGet32(buf + JNL_OFF_SIGNON_RC));
  if (signonRc != 0) {
    TRLOG(TR_JOURNAL, "jnlSignon(): Journal Daemon reported signon error %d.\n", signonRc);
    return nullptr;
  }
  // The daemon names the session pipe in its answer; jnlRead has put a zero behind the verb, so
  // the name ends within buf.
  Comm_p* sess = jnlInitComm(reinterpret_cast<char*>(buf + JNL_OFF_SIGNON_PIPE), 0, existing);
  if (!sess) TRLOG(TR_JOURNAL, "jnlSignon(): Unable to connect to the session pipe.\n");
  return sess;
}

int jnlWrite(Comm_p* conn, unsigned char* verb, int async) {
  unsigned length = jnlGet32(verb + JNL_OFF_LEN);
  // attempt counts the new sign-ons already made. With JNL_WRITE_RETRIES at 3 the verb is written
  // at most four times, and a pipe severed on the fourth write answers RC_JNL_PIPE_SEVERED.
  for (int attempt = 0;; ++attempt) {
    int rc = async == 1 ? commWriteAsync(conn, verb, length) : commWrite(conn, verb, length);
    // A pending asynchronous write counts as success, so 0 does not prove that the daemon has
    // received the verb.
    if (rc == 0 || rc == RC_PIPE_WRITE_PENDING) return 0;
    if (rc != RC_JNL_PIPE_SEVERED) {
      TRLOG(TR_JOURNAL, "jnlWrite(): Write failed, rc %d from %s.\n", rc,
            async == 1 ? "commWriteAsync()" : "commWrite()");
      return RC_JNL_WRITE_FAILED;
    }
    if (attempt == JNL_WRITE_RETRIES) return RC_JNL_PIPE_SEVERED;
    TRLOG(TR_JOURNAL,
          "jnlWrite(): Pipe connection was severed, attempting re-establish session on pipe "
          "'%s' ...\n",
          infoOf(conn)->pipeName);
    // The old connection is closed before jnlSignon opens the same object again. The loop then
    // resends the whole verb from its first byte, not just a remainder.
    commClose(conn);
    if (!jnlSignon(conn)) {
      TRLOG(TR_JOURNAL, "jnlWrite(): Reconnect failed.\n");
      return RC_JNL_WRITE_FAILED;
    }
    TRLOG(TR_JOURNAL, "jnlWrite(): Successfully reconnected, resending buffer (retry %d of %d).\n",
          attempt + 1, JNL_WRITE_RETRIES);
  }
}

// Waits for a header, checks it, and only then reads as many further bytes as it announces. *len
// is set on success alone, so a caller that starts it at 0 finds 0 after an error.
int jnlRead(Comm_p* sess, Comm_p* resp, unsigned char* buf, unsigned* len) {
  int rc = 0;
  for (int wait = 1;; ++wait) {
    int available = 0;
    rc = commReadAvailable(resp, buf, JNL_HDR_SIZE, &available);
    if (rc != RC_PIPE_TIMEOUT) break;
    // A timeout alone is not an error: the daemon may be busy, and a ping on a separate response
    // pipe tells that from a dead one. After the tenth timeout the read gives up even if the ping
    // was answered.
    if (!jnlPing(sess)) {
      TRLOG(TR_JOURNAL, "jnlRead(): Ping failed, Journal Daemon not responding.\n");
      return -1;
    }
    if (wait == JNL_READ_WAITS) return -1;
    TRACE(TR_JOURNAL, "jnlRead(): Ping successful, Retrying (%d of %d) ...\n", wait,
          JNL_READ_WAITS);
  }
  if (rc != 0) {
    TRLOG(TR_JOURNAL, "jnlRead(): Waiting for a response failed, rc %d.\n", rc);
    return -1;
  }
  rc = commRead(resp, buf, JNL_HDR_SIZE);
  if (rc != 0) return rc;
  unsigned char verb = buf[JNL_OFF_VERB];
  uint32_t length = jnlGet32(buf + JNL_OFF_LEN);
  if (!isValidVerb(verb, nullptr)) {
    TRLOG(TR_JOURNAL, "jnlRead(): Unknown verb 0x%02x.\n", verb);
    return RC_PROTOCOL_ERROR;
  }
  // length includes the header. A smaller value would put the closing zero inside the header, and
  // the upper bound limits both the second read and that zero in buf.
  if (length < JNL_HDR_SIZE || length > JNL_MAX_VERB) {
    TRLOG(TR_JOURNAL, "jnlRead(): Invalid verb length: verb=0x%02x, length=%d.\n", verb,
          static_cast<int>(length));
    return RC_PROTOCOL_ERROR;
  }
  if (length > JNL_HDR_SIZE) {
    rc = commRead(resp, buf + JNL_HDR_SIZE, length - JNL_HDR_SIZE);
    if (rc != 0) return rc;
  }
  // The zero lets a name at the end of the verb be read as a C string; it is not counted in *len.
  buf[length] = 0;
  if (!validateResponseVerb(buf)) {
    TRLOG(TR_JOURNAL, "jnlRead(): verb validation failed: verb=0x%02x .\n", verb);
    return RC_PROTOCOL_ERROR;
  }
  if (len) *len = length;
  return 0;
}

int jnlContact(Comm_p* sess, Comm_p*, const char* server, const char* node, fileSpec_t* spec,
               int entireFs, jnlFlag& state) {
  // Set before anything can fail, so every error return leaves the file space reported as not
  // journaled.
  state = FSNotJournaled;
  if (!sess) return RC_NOT_SUPPORTED;
  char respName[JNL_PIPE_FIELD] = JNL_RESP_FSID;
  Comm_p* resp = jnlInitInbound(respName);
  if (!resp) return -1;
  unsigned char buf[JNL_BUF_SIZE];
  const char* fsName = spec && spec->fs ? spec->fs : "";
  int rc = jnlBuildNamed(buf, JNL_VERB_FSID, respName, fsName, server, node,
                         entireFs == 1 ? JNL_REQ_ENTIRE_FS_INCR : JNL_REQ_NOT_ENTIRE_FS)
               ? jnlWrite(sess, buf, 0)
               : RC_BAD_LENGTH;
  if (rc == 0) rc = commAcceptInbound(resp, nullptr, 0, 0, 0);
  if (rc == 0) rc = jnlRead(sess, resp, buf, nullptr);
  if (rc == 0 && buf[JNL_OFF_VERB] != JNL_VERB_FSID_RESP) rc = RC_PROTOCOL_ERROR;
  if (rc == 0) state = static_cast<jnlFlag>(jnlGet32(buf + JNL_OFF_FSID_STATE));
  // Reached on success and failure alike once the pipe exists, so the pipe is released on each
  // path; sess stays open.
  jnlClose(sess, resp);
  return rc;
}

int jnlNotify(Comm_p* sess, const char* server, const char* node, const char* object,
              long objectTime, unsigned short objectType, jnlFlag flag, int async) {
  unsigned char buf[JNL_BUF_SIZE];
  // Only 1 and 2 pass through as the entry kind; any other object type is sent as 0.
  uint32_t kind = objectType == 1 || objectType == 2 ? objectType : 0;
  if (!jnlBuildNotify(buf, jnlNotifyEvent(flag), kind, now(), static_cast<uint32_t>(objectTime),
                      object, server, node))
    return RC_BAD_LENGTH;
  // The test flag can only turn asynchronous writing on; with any value but 1 the caller's choice
  // stands.
  if (TEST_JNLENABLEASYNCNOTIFY.set && TEST_JNLENABLEASYNCNOTIFY.value == 1) async = 1;
  return jnlWrite(sess, buf, async);
}

void jnlInstallRestoreNotice() {
  ccSetJournalRestored([](Comm_p* conn, const char* server, const char* node, const char* object,
                          long objectTime, unsigned short objectType) {
    return jnlNotify(conn, server, node, object, objectTime, objectType, deleteRestoreEntry, 0);
  });
}

int JnlQueryName(Comm_p* sess, const char* respPipe, const char* server, const char* node,
                 const char* name, eventType action) {
  // The encoding works in place, so it is done on a copy and the caller's name stays as it was.
  char pattern[JNL_BUF_SIZE];
  if (!name || strlen(name) >= sizeof pattern) return RC_BAD_LENGTH;
  snprintf(pattern, sizeof pattern, "%s", name);
  cuEncodePattern(pattern);
  unsigned char buf[JNL_BUF_SIZE];
  if (!jnlBuildNamed(buf, JNL_VERB_QUERY, respPipe, pattern, server, node, action))
    return RC_BAD_LENGTH;
  return jnlWrite(sess, buf, 0);
}

namespace {

// What a query asks for: the specification's name, or everything in its
// file space when it names no path and no file.
std::string queryNameOf(fileSpec_t* fs) {
  bool whole = (!fs->hl || !*fs->hl) && (!fs->ll || !*fs->ll);
  if (!whole) {
    const char* full = fmGetActualFullName(fs);
    return full ? full : "";
  }
  std::string name = fs->fs ? fs->fs : "";
  return name + (name.size() == 1 ? "*" : "/*");
}

}  // namespace

int jnlQuery(Comm_p* sess, Comm_p** resp, const char* server, const char* node, fileSpec_t* fs,
             int subdirs) {
  char respName[JNL_PIPE_FIELD] = JNL_RESP_QUERY;
  *resp = jnlInitInbound(respName);
  if (!*resp) return RC_PIPE_FAILURE;
  std::string name = fs ? queryNameOf(fs) : "";
  // respName now holds the full pipe name that jnlInitInbound copied back, which is what the
  // daemon needs. An empty name, from a null fs or a specification without a full name, is refused
  // before anything is sent.
  int rc = name.empty() ? RC_BAD_LENGTH
                        : JnlQueryName(sess, respName, server, node, name.c_str(),
                                       subdirs == 1 ? evSubDirsYes : evSubDirsNo);
  if (rc == 0 && commAcceptInbound(*resp, nullptr, 0, 0, 0) != 0) rc = RC_PIPE_FAILURE;
  if (rc != 0) {
    TRLOG(TR_JOURNAL, "jnlQuery(): Query for '%s' failed, rc %d.\n", name.c_str(), rc);
    jnlClose(sess, *resp);
    *resp = nullptr;
  }
  return rc;
}

namespace {

// How the reader files one response, and whether it is the last.
struct Classified {
  // Goes into the queue entry together with code, for the taker; last and endCode steer the reader
  // thread itself.
  jnlFlag event;
  int code;
  bool last;
  // Becomes the thread's result only when last is true.
  int endCode;
};

Classified classify(int readRc, const unsigned char* verb) {
  if (readRc != 0) return {journalReadError, readRc, true, -1};
  if (verb[JNL_OFF_VERB] != JNL_VERB_QUERY_RESP) {
    TRLOG(TR_JOURNAL, "JnlQueryResponseThread(): protocol violation - expected QueryRespVerb.\n");
    return {journalReadError, RC_PROTOCOL_ERROR, true, -1};
  }
  switch (jnlGet32(verb + JNL_OFF_QRESP_ACTION)) {
    case evNone:
      return {noMoreEntries, 0, true, 0};
    case evQueryFailed:
      return {journalQueryFailure, -1, true, -1};
    default:
      // Object and progress responses are all filed as ignoreEvent; jnlNextQueryResp works out the
      // real action again from the verb copied behind the header.
      return {ignoreEvent, 0, false, 0};
  }
}

}  // namespace

void* JnlQueryResponseThread(void* argp) {
  auto* args = static_cast<jnlQueryRespThreadArgs*>(argp);
  args->running.store(1);
  TRACE(TR_JOURNAL, "JnlQueryResponseThread(): thread %u reading query responses.\n",
        args->threadId);
  int endCode = 0;
  unsigned char buf[JNL_BUF_SIZE];
  for (;;) {
    memset(buf, 0, sizeof buf);
    unsigned len = 0;
    int rc = jnlRead(args->sess, args->resp, buf, &len);
    Classified c = classify(rc, buf);
    if (rc != 0) len = 0;
    auto* entry = static_cast<jnlQueryQueueEntry*>(rvqMalloc(JNL_QENTRY_HDR + len, trSrcFile, __LINE__));
    if (!entry) {
      endCode = RC_NO_MEMORY;
      break;
    }
    memset(entry, 0, JNL_QENTRY_HDR);
    entry->event = c.event;
    entry->code = c.code;
    entry->verbLen = len;
    memcpy(reinterpret_cast<unsigned char*>(entry) + JNL_QENTRY_HDR, buf, len);
    // A successful insert hands the entry to the taker, so it may not be touched afterwards; after
    // a refused one it is still owned here and freed. A queue that was ended is a normal finish
    // and gives endCode 0.
    int insertRc = args->queue->fifoQinsert(args->queue, entry);
    if (insertRc != 0) {
      rvqFree(entry, trSrcFile, __LINE__);
      endCode = insertRc == RC_QUEUE_ENDED ? 0 : insertRc;
      break;
    }
    if (c.last) {
      endCode = c.endCode;
      break;
    }
    if (args->stop.load() == 1) break;
  }
  TRACE(TR_JOURNAL, "JnlQueryResponseThread(): thread %u ends, rc %d.\n", args->threadId,
        endCode);
  // Stored before the exchange of stop, which settles the end: 1 means a stop was requested, 2
  // that the reader is done. Whichever side exchanges first decides. If jnlEndQueryResponseThread
  // was first, it waits for the token and the reader pushes it; if the reader was first, no token
  // is sent and none is awaited.
  args->endCode.store(endCode);
  // Asked to stop: the taker waits on the queue for this token; at the head,
  // so it never waits behind a full queue.
  if (args->stop.exchange(2) == 1) args->queue->fifoQpush(args->queue, FIFO_DEATH_TOKEN, 1);
  args->running.store(0);
  return nullptr;
}

int JnlStartQueryResponseThread(Comm_p* sess, Comm_p* resp, fifoObject* queue,
                                jnlQueryRespThreadArgs* args) {
  // The record must be filled and stop cleared before creation, because the thread may run at
  // once. args, queue and both connections must outlive the thread.
  args->queue = queue;
  args->sess = sess;
  args->resp = resp;
  args->stop.store(0);
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    ThreadCreate tc;
    tc.threadId = &args->created;
    tc.attr = &attr;
    tc.startFunc = JnlQueryResponseThread;
    tc.arg = args;
    rc = psThreadCreate(&tc);
    pthread_attr_destroy(&attr);
  }
  // jnlEndQueryResponseThread relies on this flag: without a thread it must neither wait for a
  // token nor join.
  args->joinable = rc == 0;
  if (rc != 0)
    TRLOG(TR_JOURNAL, "JnlStartQueryResponseThread(): thread creation failed, rc %d.\n", rc);
  psThreadDelay(1000);
  return rc;
}

// Ends the reader in three steps: wake it, empty the queue until its token arrives, then join. A
// second call finds joinable false and answers 0.
int jnlEndQueryResponseThread(jnlQueryRespThreadArgs* args) {
  if (!args->joinable) return 0;
  fifoObject* q = args->queue;
  if (args->stop.exchange(1) != 2) {
    // The reader still runs: it may hold the queue's producer lock or wait in
    // a read, so it is never killed; it is woken and left to end by itself.
    commAbort(args->resp);
    for (;;) {
      void* e = nullptr;
      // Taking entries frees room for a reader blocked in its insert. The token is no allocated
      // entry, so it ends the loop and is never freed.
      if (q->fifoQget(q, &e) != 0 || e == FIFO_DEATH_TOKEN) break;
      rvqFree(e, trSrcFile, __LINE__);
    }
  }
  psThreadJoin(args->created, nullptr);
  args->joinable = false;
  // After the join nothing is inserted any more, so one pass clears whatever a reader that had
  // finished earlier left behind.
  for (void* e = nullptr; q->fifoQFlushing(q, &e) == 0 && e != nullptr; e = nullptr)
    if (e != FIFO_DEATH_TOKEN) rvqFree(e, trSrcFile, __LINE__);
  return args->endCode.load();
}

namespace {

// The query action's meaning for the caller; ignoreEvent for an action the
// client does not expect in a query response.
jnlFlag queryAction(uint32_t action) {
  switch (action) {
    case evNone: return noMoreEntries;
    case evRenameDirOld: return renameDirOldName;
    case evRenameDirNew: return renameDirNewName;
    case evDel: return expireObject;
    // New and changed objects need the same work from the caller, so both become backupFileorDir.
    case evAdd:
    case evFileChange: return backupFileorDir;
    case evAttrib: return attribChange;
    case evQueryInProgress: return journalQueryInProgress;
    case evQueryResults: return journalQueryResults;
    case evQueryHeartbeat: return journalQueryHeartbeat;
    case evQueryFailed: return journalQueryFailure;
    default: return ignoreEvent;
  }
}

}  // namespace

fileSpec_t* jnlNextQueryResp(Comm_p* sess, Comm_p* resp, long* objectTime,
                             unsigned short* objectType, unsigned* hitCount, jnlFlag* action,
                             char*** parts, fifoObject* queue) {
  *action = journalReadError;
  *hitCount = 0;
  unsigned char verb[JNL_BUF_SIZE];
  unsigned len = 0;
  if (!queue) {
    if (jnlRead(sess, resp, verb, &len) != 0) return nullptr;
  } else {
    void* taken = nullptr;
    if (queue->fifoQget(queue, &taken) != 0 || !taken) return nullptr;
    auto* entry = static_cast<jnlQueryQueueEntry*>(taken);
    jnlFlag event = entry->event;
    int code = entry->code;
    // Bounds the copy and leaves the place for the zero written at verb[len] below.
    len = entry->verbLen < JNL_MAX_VERB ? entry->verbLen : JNL_MAX_VERB;
    memcpy(verb, static_cast<unsigned char*>(taken) + JNL_QENTRY_HDR, len);
    // The entry belongs to the taker once it is off the queue; event, code and the verb were
    // copied out first.
    rvqFree(taken, trSrcFile, __LINE__);
    if (event == journalQueryFailure) {
      *action = journalQueryFailure;
      return nullptr;
    }
    // A response shorter than its fixed part would have the fields below read from bytes that
    // never arrived.
    if (event == journalReadError || len < JNL_LEN_QUERY_RESP) {
      TRACE(TR_JOURNAL, "jnlNextQueryResp(): the reader ended with rc %d.\n", code);
      return nullptr;
    }
  }
  verb[len] = 0;
  if (verb[JNL_OFF_VERB] != JNL_VERB_QUERY_RESP) return nullptr;
  uint32_t rawAction = jnlGet32(verb + JNL_OFF_QRESP_ACTION);
  jnlFlag mapped = queryAction(rawAction);
  switch (mapped) {
    case noMoreEntries:
    case journalQueryResults:
      *hitCount = jnlGet32(verb + JNL_OFF_QRESP_HITS);
      [[fallthrough]];
    case journalQueryInProgress:
    case journalQueryHeartbeat:
    case journalQueryFailure:
      *action = mapped;
      return nullptr;
    // *action keeps the journalReadError set on entry, so an unknown action looks to the caller
    // like a read error.
    case ignoreEvent:
      TRLOG(TR_JOURNAL, "JnlNextQueryResp(): Unknown Response action: action type = %d.\n",
            static_cast<int>(rawAction));
      return nullptr;
    default:
      break;
  }
  // A rename leaves *objectTime as the caller had it.
  if (mapped != renameDirOldName && mapped != renameDirNewName)
    *objectTime = static_cast<long>(jnlGet32(verb + JNL_OFF_QRESP_OBJTIME));
  *objectType = jnlGet32(verb + JNL_OFF_QRESP_ENTRY) == 2 ? 2 : 1;
  *action = mapped;
  // The name and its zero lie within the checked verb; a renamed directory
  // is named with its trailing delimiter.
  std::string name(reinterpret_cast<const char*>(verb + JNL_OFF_QRESP_NAME));
  if (mapped == renameDirOldName || mapped == renameDirNewName) name += '/';
  fileSpec_t* spec = parseFullQName(&name[0], parts);
  // A name that cannot be parsed answers null although *action already names an object action, so
  // callers must test the pointer as well.
  if (spec) spec->isJournalObj = 1;
  return spec;
}

// resp must already be listening and its stored name is sent to the daemon. Unlike jnlQuery, a
// failure here leaves resp to the caller.
int jnlQueryExpireDirs(Comm_p* sess, Comm_p* resp, const char* server, const char* node,
                       const char* fsName, jnlFlag mode) {
  unsigned char buf[JNL_BUF_SIZE];
  if (!jnlBuildIncNeeded(buf, infoOf(resp)->pipeName, fsName ? fsName : "", server, node,
                         mode == expireDirEntryList ? 2 : 1))
    return RC_BAD_LENGTH;
  int rc = jnlWrite(sess, buf, 0);
  if (rc == 0) rc = commAcceptInbound(resp, nullptr, 0, 0, 0);
  return rc;
}

fileSpec_t* jnlNextExpireResp(Comm_p* sess, Comm_p* resp, unsigned* count) {
  unsigned char verb[JNL_BUF_SIZE];
  unsigned len = 0;
  int rc = jnlRead(sess, resp, verb, &len);
  if (rc == 0 && verb[JNL_OFF_VERB] != JNL_VERB_INC_NEEDED_RESP) rc = RC_PROTOCOL_ERROR;
  if (rc == 0 && count) *count = jnlGet32(verb + JNL_OFF_INC_COUNT);
  // A response of exactly JNL_LEN_INC_RESP bytes carries no name and ends the list.
  if (rc != 0 || count || len == JNL_LEN_INC_RESP) {
    if (rc != 0) TRLOG(TR_JOURNAL, "jnlNextExpireResp(): read failed, rc %d.\n", rc);
    jnlClose(sess, resp);
    return nullptr;
  }
  std::string name(reinterpret_cast<const char*>(verb + JNL_OFF_INC_NAME));
  name += '/';
  char** fsList = nullptr;
  fileSpec_t* spec = parseFullQName(&name[0], &fsList);
  // The file system list serves this one parse and is freed at once, whereas jnlNextQueryResp
  // leaves it with its caller for the next call.
  psFreeFSList(fsList);
  if (!spec) {
    TRLOG(TR_JOURNAL, "jnlNextExpireResp(): cannot parse '%s'.\n", name.c_str());
    jnlClose(sess, resp);
  }
  return spec;
}

namespace {

// Sends a lock or unlock naming resp's pipe and reads the lock code.
int lockExchange(Comm_p* sess, Comm_p* resp, unsigned char* buf) {
  // buf carries the request out and is then overwritten by the answer. resp stays open on every
  // path and remains the caller's.
  int rc = jnlWrite(sess, buf, 0);
  if (rc == 0) rc = commAcceptInbound(resp, nullptr, 0, 0, 0);
  if (rc == 0) rc = jnlRead(sess, resp, buf, nullptr);
  if (rc == 0 && buf[JNL_OFF_VERB] != JNL_VERB_LOCK_RESP) rc = RC_PROTOCOL_ERROR;
  // The daemon's lock code and the local error codes share this one return value.
  return rc == 0 ? jnlGet16(buf + JNL_OFF_LOCK_RC) : rc;
}

}  // namespace

int jnlLock(Comm_p* sess, Comm_p* resp, unsigned short duration, fileSpec_t* fs) {
  unsigned char buf[JNL_BUF_SIZE];
  // Must come before the verb is built, since the duration is fixed in it there.
  if (TEST_JNLLOCKDURATION.set == 1) duration = static_cast<unsigned short>(TEST_JNLLOCKDURATION.value);
  if (!jnlBuildLock(buf, infoOf(resp)->pipeName, now(), duration, fs && fs->fs ? fs->fs : ""))
    return RC_BAD_LENGTH;
  return lockExchange(sess, resp, buf);
}

int jnlUnlock(Comm_p* sess, Comm_p* resp, fileSpec_t* fs) {
  unsigned char buf[JNL_BUF_SIZE];
  if (!jnlBuildUnlock(buf, infoOf(resp)->pipeName, now(), fs && fs->fs ? fs->fs : ""))
    return RC_BAD_LENGTH;
  return lockExchange(sess, resp, buf);
}

// Reads its answer directly instead of through jnlRead, which itself pings on a timeout and would
// recurse. Here a timeout simply means no answer, and 0 is returned.
int jnlPing(Comm_p* sess) {
  char respName[JNL_PIPE_FIELD] = JNL_RESP_PING;
  Comm_p* resp = jnlInitInbound(respName);
  if (!resp) return 0;
  unsigned char buf[JNL_BUF_SIZE];
  int rc = jnlBuildPipeVerb(buf, JNL_VERB_PING, respName) ? jnlWrite(sess, buf, 0) : RC_BAD_LENGTH;
  if (rc == 0) rc = commAcceptInbound(resp, nullptr, 0, 0, 0);
  int available = 0;
  if (rc == 0) rc = commReadAvailable(resp, buf, JNL_HDR_SIZE, &available);
  if (rc == 0) rc = commRead(resp, buf, JNL_HDR_SIZE);
  // Only the header is read, so the announced length must equal that of a ping response exactly.
  if (rc == 0 && (buf[JNL_OFF_VERB] != JNL_VERB_PING_RESP ||
                  jnlGet32(buf + JNL_OFF_LEN) != JNL_LEN_PING_RESP)) {
    TRACE(TR_JOURNAL, "jnlPing(): Invalid ping response: verb=0x%02x, length=%d.\n",
          buf[JNL_OFF_VERB], static_cast<int>(jnlGet32(buf + JNL_OFF_LEN)));
    rc = RC_PROTOCOL_ERROR;
  }
  jnlClose(sess, resp);
  return rc == 0 ? 1 : 0;
}

void jnlShortPing(Comm_p* sess) {
  unsigned char buf[JNL_BUF_SIZE];
  // The empty pipe name goes with reading no answer. The result is dropped, but jnlWrite may still
  // sign on again if the session was severed.
  if (sess && jnlBuildPipeVerb(buf, JNL_VERB_PING, "")) jnlWrite(sess, buf, 0);
}

// A failed CloseSession is only logged: the connection is closed and freed regardless, and the
// result is commClose's. sess is invalid after the call.
int jnlClose(Comm_p* sess) {
  if (!sess) return 0;
  unsigned char buf[JNL_BUF_SIZE];
  jnlBuildCloseSession(buf);
  int rc = jnlWrite(sess, buf, 0);
  if (rc != 0) TRLOG(TR_JOURNAL, "jnlClose(): CloseSession failed, rc %d.\n", rc);
  rc = commClose(sess);
  freeComm(sess);
  return rc;
}

int jnlClose(Comm_p* sess, Comm_p* resp) {
  if (!resp) return 0;
  commTerminateInbound(resp);
  unsigned char buf[JNL_BUF_SIZE];
  int rc = 0;
  // The name is read from resp's own info, so PipeClose must be built before resp is freed. A null
  // sess skips the notice, and the pipe is still released.
  if (sess && jnlBuildPipeVerb(buf, JNL_VERB_PIPE_CLOSE, infoOf(resp)->pipeName))
    rc = jnlWrite(sess, buf, 0);
  commClose(resp);
  freeComm(resp);
  return rc;
}
