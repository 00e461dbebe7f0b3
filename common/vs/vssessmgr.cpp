// The object-set session manager: the verb loop and its state table, the
// sign-on exchange, the queries answered from a set's header, locating a set
// on the volumes, the name filters, and the scans of the file-space query,
// contents query and no-query restore.
#include "common/vs/vssessmgr.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/com/commobj.h"
#include "common/cu/cuverb.h"
#include "common/mem/rvqmem.h"
#include "common/pol/mxpattern.h"
#include "common/unx/rcodes.h"
#include "common/ut/dfccbuffer.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "common/vs/dccpvrsession.h"
#include "common/vs/vsaccept.h"
#include "common/vs/vsserver.h"
#include "common/vs/vssess.h"

// Serves object-set sessions: smExecuteSession receives a verb, looks it up in kStateTab for the
// current state and calls its handler, which answers the client. Query and restore handlers get a
// volume through CheckInitPvrSession, find the set with LocateObjectSet and then read on from its
// header. Verbs and records pass through one holder per session. A send uses up the held buffer,
// so the holder is emptied after it and freshBuffer must supply another before the next answer.
// Since sessions share the manager, what belongs to a request stays in the session or on the
// stack.
static const char trSrcFile[] = "vssessmgr.cpp";

namespace {

constexpr int kUnixWildcards = 12;
constexpr unsigned kObjTypeFileSpace = 8;
constexpr unsigned kUnicodeCodepage = 0x7000;
constexpr unsigned kAnyType = 255;
constexpr unsigned kNameCut = 63;  // node and user id are compared this far
constexpr char kAnyMatch[] = "*";

// A session passes through these in order, as the next column of kStateTab directs; kEnded stops
// the verb loop.
enum smState : int { kInitial = 0, kIdentified = 1, kSignedOn = 2, kEnded = 8 };

using Handler = int (DccVirtualServerSessionManager::*)(DccVirtualServerSession*);
// One accepted verb in one state. next becomes the session's state once the verb is dealt with.
struct StateEntry {
  int state;
  unsigned code;
  int next;
  Handler handler;  // null: no answer
};

// The verbs each state accepts; a state not listed accepts none.
const StateEntry kStateTab[] = {
    {kInitial, VB_Identify, kIdentified, &DccVirtualServerSessionManager::DoIdentify},
    {kInitial, VB_Ping, kInitial, &DccVirtualServerSessionManager::DoPing},
    {kIdentified, VB_SignOn, kSignedOn, &DccVirtualServerSessionManager::DoSignOn},
    {kSignedOn, VB_BeginTxn, kSignedOn, &DccVirtualServerSessionManager::DoBeginTxn},
    {kSignedOn, VB_FSObjectSetQry, kSignedOn, &DccVirtualServerSessionManager::DoObjectSetFsQuery},
    {kSignedOn, VB_ObjectDescQry, kSignedOn, &DccVirtualServerSessionManager::DoObjectDescQry},
    {kSignedOn, VB_ObjectNoQueryRestore, kSignedOn,
     &DccVirtualServerSessionManager::DoObjectNoQueryRestore},
    {kSignedOn, VB_ObjectSetContentsQuery, kSignedOn,
     &DccVirtualServerSessionManager::DoObjectSetContentsQuery},
    {kSignedOn, VB_ObjectSetQuery, kSignedOn, &DccVirtualServerSessionManager::DoObjectSetQuery},
    {kSignedOn, VB_OptQry, kSignedOn, &DccVirtualServerSessionManager::DoEndTxn},
    {kSignedOn, VB_Ping, kSignedOn, &DccVirtualServerSessionManager::DoPing},
    {kSignedOn, VB_SignOff, kEnded, nullptr},
};

// Null means the verb is not accepted in this state; a SignOn before Identify, for example, has no
// entry under kInitial.
const StateEntry* findEntry(int state, unsigned code) {
  for (const StateEntry& e : kStateTab)
    if (e.state == state && e.code == code) return &e;
  return nullptr;
}

// Points the holder at verb, a whole verb buffer of the connection.
void hold(DFccBuffer* holder, unsigned char* verb) {
  // The buffer held before is neither sent nor given back here, so the caller must have done one
  // of the two. Calling this with null is how a holder is emptied after a send.
  holder->data = verb;
  holder->cursor = verb;
  holder->length = verb != nullptr ? cuVerbLen(verb) : 0;
  holder->capacity = verb != nullptr ? COMM_BUFFER_SIZE : 0;
}

// A fresh buffer for the holder: false when none is free.
bool freshBuffer(DccVirtualServerSession* sess) {
  // The holder must be empty by now, because its pointer is overwritten. When no buffer is free
  // the holder is left as it was.
  unsigned char* b = sess->getSessionBuffer();
  if (b == nullptr) return false;
  DFccBuffer* holder = sess->getSessionBufferObject();
  hold(holder, b);
  // hold() took a length from whatever bytes the new buffer contains; nothing has been written to
  // it yet, so the length goes back to 0.
  holder->length = 0;
  return true;
}

// Gives the holder's buffer back; the holder then holds nothing.
void giveBack(DccVirtualServerSession* sess) {
  // An empty holder is allowed, so calling this twice gives the buffer back once.
  DFccBuffer* holder = sess->getSessionBufferObject();
  if (holder->data != nullptr) sess->returnSessionBuffer(holder->data);
  hold(holder, nullptr);
}

// The holder's buffer went to the client.
int sendHeld(DccVirtualServerSession* sess) {
  // The holder is emptied whether or not the send worked, so a caller must not give the buffer
  // back after an error either.
  DFccBuffer* holder = sess->getSessionBufferObject();
  int rc = sess->sessSendVerb(holder->data);
  hold(holder, nullptr);
  return rc;
}

// Reads the code from the held verb's header, so the holder must not be empty.
unsigned heldCode(DccVirtualServerSession* sess) {
  return cuVerbCode(sess->getSessionBufferObject()->data);
}

// Answers in the holder's buffer, which must be present, and leaves the holder empty. The flush
// pushes the verb out at once, as the client is waiting for it. The result is that of the send,
// not the rc reported to the client.
int endTxn(DccVirtualServerCU& cu, DccVirtualServerSession* sess, int rc) {
  const unsigned reason = DccVirtualServerSessionManager::RcToAbortCode(rc);
  int sendRc = cu.vscuSendEndTxnResp(sess, static_cast<int>(reason));
  hold(sess->getSessionBufferObject(), nullptr);
  sess->sessFlush();
  return sendRc;
}

void releaseVolume(DccVirtualServerSession* sess) {
  auto* pvr = static_cast<DccPvrSession*>(sess->sessGetPointer(VS_SESS_PVR_SESSION));
  if (pvr != nullptr) pvr->releaseVolume();
}

const char* dataTypeName(unsigned t) { return t == 0 ? "FILE" : t == 1 ? "IMAGE" : "APPL"; }

// True for protocol 2 to 254 in a header whose version is not 0. It is used here for trace lines
// and decides nothing.
bool unicodeReady(const ObjectSetInsNormData& h) {
  return h.version != 0 && h.protocol >= 2 && h.protocol != 255;
}

// The code page counts only from record version 2 on; an older record is treated as not Unicode
// whatever its codepage field holds. The file-space query and the restore pass over records for
// which this is true.
bool unicodeNames(const ObjectInsNormData& o) {
  return o.version >= 2 && o.codepage == kUnicodeCodepage;
}

// The empty test must come first, since back() on an empty string is undefined.
bool endsWithStar(const std::string& s) { return !s.empty() && s.back() == '*'; }

// Lets a handler with many returns clean up in one place. It empties the session's whole filter
// list, not just what was added after the guard was made. With armed off, the list stays until the
// session's destructor frees it.
struct FilterListGuard {
  // Frees the filters a request added when the request ends.
  explicit FilterListGuard(DccVirtualServerSession* s) : sess(s) {}
  ~FilterListGuard() {
    if (armed) sess->sessCleanFilterList();
  }
  DccVirtualServerSession* sess;
  bool armed = true;
};

// AddFilterItem puts the new item in front, so the head has to be stored back in the session. When
// it fails the head is unchanged and the same pointer is stored again.
int addRequestFilter(DccVirtualServerSession* sess, const std::string& pattern) {
  auto* head = static_cast<filterItem_t*>(sess->sessGetPointer(VS_SESS_FILTER_LIST));
  int rc = DccVirtualServerSessionManager::AddFilterItem(&head, pattern.c_str(), VS_FILTER_INCLUDE);
  sess->sessSetPointer(VS_SESS_FILTER_LIST, head);
  return rc;
}

// A name of exactly max characters is still accepted.
bool tooLong(const DString& s, unsigned max) { return static_cast<unsigned>(s.length()) > max; }

}  // namespace

// Turns an internal code into the reason the client sees in EndTxn. Codes without a case of their
// own become 1: 4203 gives 43, while 4208, which is not listed, gives 1. A new code that the
// client should tell apart needs a case here.
unsigned DccVirtualServerSessionManager::RcToAbortCode(int rc) {
  switch (rc) {
    case 0: return 0;
    case 2: return 2;
    case VS_RC_NO_OBJECT_SET: return 42;
    case RC_ABORT: return 3;
    case 109: case 110: case 112: case 114: return 43;
    case VS_RC_NOT_A_BACKUP_SET: return 253;
    case 4203: case 4204: case 4205: case 4206: case 4207: case 4210: return 43;
    default: return 1;
  }
}

// Runs until SignOff, a failed receive or a verb that is not accepted outside a transaction; the
// result is 0, the receive's code or RC_PROTOCOL_ERROR. The results of the handlers do not enter
// rc.
int DccVirtualServerSessionManager::smExecuteSession(DccVirtualServerSession* sess) {
  TRACE(TR_ENTER, "=============> Entering vsSessionManager()\n");
  DFccBuffer* holder = sess != nullptr ? sess->getSessionBufferObject() : nullptr;
  if (holder == nullptr) return RC_NO_MEMORY;
  int state = kInitial;
  bool inTxn = false;
  int rc = 0;
  while (rc == 0 && state != kEnded) {
    TRACE(TR_VERBINFO, "About to get next verb from client\n");
    unsigned char* verb = nullptr;
    rc = sess->sessRecvVerb(&verb);
    if (rc != 0) {
      TRACE(TR_VERBINFO, "Rc from sessRecv() = %d\n", rc);
      break;
    }
    hold(holder, verb);
    // The holder has charge of the buffer from here on. The session must forget it, or the next
    // sessRecvVerb would take it for one nobody gave back and return it a second time.
    sess->clearCurRecvBufferP(verb);
    const unsigned code = cuVerbCode(verb);
    const bool ext = verb[2] == CU_EXTENDED_CODE_BYTE;
    TRACE(TR_VERBINFO, "Got the verb: verbType = %X, verbLen = %d, verbIsExt = %s, verbSize= %d\n",
          code, cuVerbLen(verb), ext ? "TRUE" : "FALSE", ext ? 12 : 4);
    const StateEntry* e = findEntry(state, code);
    // The table lists OptQry for every signed-on session, but it is meant to end a transaction;
    // with none open it is treated like an unknown verb.
    if (e != nullptr && code == VB_OptQry && !inTxn) e = nullptr;
    if (e == nullptr) {
      // Inside a transaction an unexpected verb ends that transaction: the client gets EndTxn with
      // reason 0 in the verb's own buffer, and the session goes on in the same state. Outside one
      // there is nothing to end, so the buffer goes back and the session stops.
      if (inTxn) {
        DoEndTxn(sess);
        inTxn = false;
      } else {
        giveBack(sess);
        rc = RC_PROTOCOL_ERROR;
      }
      continue;
    }
    // A handler takes over the held buffer. Where the table has none, as for SignOff, no answer
    // goes out and the buffer is given back here.
    if (e->handler != nullptr) {
      (this->*(e->handler))(sess);
    } else {
      giveBack(sess);
    }
    state = e->next;
    switch (code) {
      case VB_BeginTxn: inTxn = true; break;
      // The handlers of these verbs send EndTxn themselves, so no transaction is open after them.
      case VB_ObjectDescQry:
      case VB_ObjectSetQuery:
      case VB_ObjectSetContentsQuery:
      case VB_ObjectNoQueryRestore:
      case VB_OptQry: inTxn = false; break;
      default: break;
    }
  }
  // Reached however the loop ended. The volume is released before its reader is deleted, and the
  // pointer is set to null so that the session's destructor does not free the reader again.
  auto* pvr = static_cast<DccPvrSession*>(sess->sessGetPointer(VS_SESS_PVR_SESSION));
  if (pvr != nullptr) {
    pvr->releaseVolume();
    delete pvr;
    sess->sessSetPointer(VS_SESS_PVR_SESSION, nullptr);
  }
  return rc;
}

// A request that cannot be read gets no answer, and its buffer goes back. Otherwise the answer
// uses up the buffer, and the holder is emptied even when the send fails.
int DccVirtualServerSessionManager::DoIdentify(DccVirtualServerSession* sess) {
  int rc = cu.vscuGetIdentifyRequest(sess);
  if (rc != RC_OK) {
    giveBack(sess);
    return rc;
  }
  rc = cu.vscuSendIdentifyResp(sess);
  hold(sess->getSessionBufferObject(), nullptr);
  return rc;
}

int DccVirtualServerSessionManager::DoPing(DccVirtualServerSession* sess) {
  int rc = cu.vscuGetPingRequest(sess);
  if (rc != RC_OK) {
    giveBack(sess);
    return rc;
  }
  rc = cu.vscuSendPingResp(sess);
  hold(sess->getSessionBufferObject(), nullptr);
  return rc;
}

// BeginTxn has no answer of its own. The holder is only emptied, since giving the buffer back here
// would be a second return.
int DccVirtualServerSessionManager::DoBeginTxn(DccVirtualServerSession* sess) {
  int rc = cu.vscuGetBeginTxnRequest(sess);  // gives the buffer back itself
  hold(sess->getSessionBufferObject(), nullptr);
  return rc;
}

int DccVirtualServerSessionManager::DoEndTxn(DccVirtualServerSession* sess) {
  return endTxn(cu, sess, 0);
}

// Takes two verbs and sends three. SignOn brings the node name and SignOnEnhanced the user id;
// then go SignOnEnhancedResp, SignOnResp and the authentication result. The first answer is made
// in the buffer of the second verb, the other two each in a fresh one.
int DccVirtualServerSessionManager::DoSignOn(DccVirtualServerSession* sess) {
  DFccBuffer* holder = sess->getSessionBufferObject();
  DString node;
  int rc = cu.vscuGetSignOn(sess, holder->data, VS_SERVER_CHAR_SET, nullptr, nullptr, nullptr,
                            nullptr, &node, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  giveBack(sess);
  if (rc != RC_OK) return rc;
  sess->sessSetString(VS_SESS_NODE_NAME, node.getAsString());
  // The second verb is received here and not by the verb loop, which is why SignOnEnhanced has no
  // entry in the state table. The first buffer has gone back by now, as the holder can keep only
  // one.
  unsigned char* verb = nullptr;
  rc = sess->sessRecvVerb(&verb);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "Rc from sessRecv() = %d\n", rc);
    return rc;
  }
  hold(holder, verb);
  sess->clearCurRecvBufferP(verb);
  DString user;
  rc = cu.vscuGetSignOnEnhanced(sess, verb, VS_SERVER_CHAR_SET, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, &user, nullptr, nullptr);
  if (rc != RC_OK) {
    giveBack(sess);
    return rc;
  }
  sess->sessSetString(VS_SESS_USER_ID, user.getAsString());
  rc = cu.vscuSendSignOnEnhancedResp(sess);
  hold(holder, nullptr);
  if (rc != RC_OK) return rc;
  if (!freshBuffer(sess)) return RC_SESSION_FAILURE;
  rc = cu.vscuSendSignOnResp(sess);
  hold(holder, nullptr);
  if (rc != RC_OK) return rc;
  if (!freshBuffer(sess)) return RC_SESSION_FAILURE;
  const std::string n(node.getAsString()), u(user.getAsString());
  // Two names of 70 characters that differ only after the 63rd count as the same. The comparison
  // is exact, upper and lower case included, and chooses which form of the result is sent.
  const bool same = n.substr(0, kNameCut) == u.substr(0, kNameCut);
  rc = same ? cu.vscuSendAuthResultEx(sess) : cu.vscuSendAuthResult(sess);
  hold(holder, nullptr);
  return rc;
}

// The first request of a session makes the reader and stores it there; later requests use it
// again, each asking for the first volume anew. *out is set even when getVolume fails, so callers
// have to look at the result and not only at the pointer.
int DccVirtualServerSessionManager::CheckInitPvrSession(DccVirtualServerSession* sess,
                                                        DccPvrSession** out) {
  auto* pvr = static_cast<DccPvrSession*>(sess->sessGetPointer(VS_SESS_PVR_SESSION));
  *out = nullptr;
  if (pvr == nullptr) {
    pvr = new (std::nothrow) DccPvrSession(sess);
    if (pvr == nullptr) return RC_NO_MEMORY;
    sess->sessSetPointer(VS_SESS_PVR_SESSION, pvr);
  }
  *out = pvr;
  return pvr->getVolume(sess, nullptr, PVR_SESS_ORDER_FIRST, 1);
}

// Reads records from the start of the volume until a set header fits. On 0 that header is still in
// the holder and the reader stands behind it, which is where the callers' scans begin. Otherwise
// the result is the read's or decoder's code, VS_RC_NOT_A_BACKUP_SET or VS_RC_NO_OBJECT_SET.
int DccVirtualServerSessionManager::LocateObjectSet(DFccBuffer* holder, DccPvrSession* pvr,
                                                    const char* node, unsigned dataType) {
  // Serves the traces only. It is printed as two 32-bit halves with a dot between them, not as a
  // decimal number: offset 0x100000005 appears as 1.5.
  uint64_t offset = 0;
  unsigned frames = 0;
  bool first = true;
  auto hi = [&] { return static_cast<int>(offset >> 32); };
  auto lo = [&] { return static_cast<int>(offset & 0xffffffffu); };
  for (;; first = false) {
    int rc = pvr->readVerb(holder);
    if (rc == RC_ABORT) {
      TRACE(TR_VERBINFO, "LocateObjectSet(): User aborted operation.\n");
      return rc;
    }
    // A bad record in first place means the volume is not a backup set at all, and the client is
    // told so with reason 253. Further on the same code means a damaged record and stays as it is.
    if (rc == RC_INVALID_RECORD && first) rc = VS_RC_NOT_A_BACKUP_SET;
    if (rc == VS_RC_NOT_A_BACKUP_SET) {
      TRACE(TR_VERBINFO,
            "LocateObjectSet(): ObjectSetInsNorm verb not first verb in backupset; Invalid bset file.\n");
      return rc;
    }
    if (rc == RC_INVALID_RECORD) {
      TRACE(TR_VERBINFO, "LocateObjectSet(): Invalid verb found.\n");
      return rc;
    }
    if (rc != RC_OK) {
      TRACE(TR_VERBINFO, "LocateObjectSet(): Error %d reading next verb in backupset.\n", rc);
      return rc;
    }
    unsigned char* rec = holder->data;
    const unsigned code = cuVerbCode(rec);
    // A backup set has to open with its header, so any other readable record in first place is
    // refused too.
    if (first && code != VB_ObjectSetInsNorm) {
      TRACE(TR_VERBINFO,
            "LocateObjectSet(): ObjectSetInsNorm verb not first verb in backupset; Invalid bset file.\n");
      return VS_RC_NOT_A_BACKUP_SET;
    }
    int result = -1;  // 0 found, 42 stop, -1 go on
    switch (code) {
      case VB_ObjectSetInsNorm: {
        ObjectSetInsNormData h;
        if ((rc = cu.vscuGetObjectSetInsNorm(rec, &h)) != RC_OK) return rc;
        TRACE(TR_VERBINFO,
              "LocateObjectSet(): BSETVerb: ObjectSetInsNorm (offset: %d.%d) - node: %s, dataType: %s\n",
              hi(), lo(), h.nodeName.getAsString(), dataTypeName(h.dataType));
        // A header below version 2 is taken without comparing anything. From version 2 on the node
        // must be equal and the data type must fit or be 255: a search for type 0 passes over an
        // IMAGE header, type 1, and reads on.
        if (h.version < 2 || (strcmp(h.nodeName.getAsString(), node) == 0 &&
                              (dataType == kAnyType || dataType == h.dataType)))
          result = 0;
        break;
      }
      case VB_FramedData: {
        FramedDataData f;
        if ((rc = cu.vscuGetFramedData(rec, &f)) != RC_OK) return rc;
        // Framed records are counted here and traced together when the run ends: three of them and
        // their EndFramedData make one line with "3 verbs". The count then starts again at 0.
        ++frames;
        break;
      }
      case VB_EndFramedData: {
        EndFramedDataData f;
        if ((rc = cu.vscuGetEndFramedData(rec, &f)) != RC_OK) return rc;
        if (frames == 0)
          TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: EndFramedData (offset: %d.%d)\n", hi(), lo());
        else
          TRACE(TR_VERBINFO,
                "LocateObjectSet(): BSETVerb: FramedData (offset: %d.%d) (%d verb%s) and EndFramedData\n",
                hi(), lo(), static_cast<int>(frames), frames > 1 ? "s" : "");
        frames = 0;
        break;
      }
      // From here to the table-of-contents index the records are decoded just for the trace. A
      // record that cannot be decoded still ends the search with the decoder's code.
      case VB_ObjectInsNorm: {
        ObjectInsNormData o;
        if ((rc = cu.vscuGetObjectInsNorm(rec, &o)) != RC_OK) return rc;
        if (o.objType == kObjTypeFileSpace)
          TRACE(TR_VERBINFO,
                "LocateObjectSet(): BSETVerb: ObjectInsNorm (offset: %d.%d) type: FS, node: %s, fsName: %s.\n",
                hi(), lo(), o.nodeName.getAsString(), o.fsName.getAsString());
        else
          TRACE(TR_VERBINFO,
                "LocateObjectSet(): BSETVerb: ObjectInsNorm (offset: %d.%d) type: Dir/File, node: %s, fullName: %s%s%s.\n",
                hi(), lo(), o.nodeName.getAsString(), o.fsName.getAsString(), o.hl.getAsString(),
                o.ll.getAsString());
        break;
      }
      case VB_ObjectSetTOC: {
        ObjectSetTOCData t;
        if ((rc = cu.vscuGetObjectSetTOC(rec, &t)) != RC_OK) return rc;
        TRACE(TR_VERBINFO,
              "LocateObjectSet(): BSETVerb: ObjectSetTOC (offset: %d.%d) type: Dir/File, node: %s, fullName: %s%s%s.\n",
              hi(), lo(), t.nodeName.getAsString(), t.fsName.getAsString(), t.hl.getAsString(),
              t.ll.getAsString());
        break;
      }
      case VB_ObjectSetTOCIndex: {
        ObjectSetTOCIndexData t;
        if ((rc = cu.vscuGetObjectSetTOCIndex(rec, &t)) != RC_OK) return rc;
        TRACE(TR_VERBINFO,
              "LocateObjectSet(): BSETVerb: ObjectSetTOCIndex (offset: %d.%d) - tocIndexHi: %d, tocIndexLo: %d\n",
              hi(), lo(), static_cast<int>(t.tocIndexHi), static_cast<int>(t.tocIndexLo));
        break;
      }
      case VB_ObjectSetMTOC: {
        ObjectSetMTOCData m;
        if ((rc = cu.vscuGetObjectSetMTOC(rec, &m)) != RC_OK) return rc;
        TRACE(TR_VERBINFO,
              "LocateObjectSet(): BSETVerb: ObjectSetMTOC (offset: %d.%d) - node: %s, dataType: %s, objSetVolIndex %d, objSetTOCIndex %d\n",
              hi(), lo(), m.nodeName.getAsString(), dataTypeName(m.dataType),
              static_cast<int>(m.objectSetVolIdx), static_cast<int>(m.objSetTocVolIdx));
        // With tracing on the whole master table is read, for its trace.
        if (!TR_VERBINFO && !TR_VERBDETAIL) result = VS_RC_NO_OBJECT_SET;
        break;
      }
      case VB_ObjectSetMTOCIndex: {
        ObjectSetMTOCIndexData m;
        if ((rc = cu.vscuGetObjectSetMTOCIndex(rec, &m)) != RC_OK) return rc;
        TRACE(TR_VERBINFO,
              "LocateObjectSet(): BSETVerb: ObjectSetMTOCIndex (offset: %d.%d) - tocIndexHi: %d, tocIndexLo: %d (bsetSize - tocIndex = ObjectSetVol start)\n",
              hi(), lo(), static_cast<int>(m.mtocIndexHi), static_cast<int>(m.mtocIndexLo));
        // The index of the master table ends the search with or without tracing, so a traced run
        // stops here at the latest.
        result = VS_RC_NO_OBJECT_SET;
        break;
      }
      default:
        TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: %s (offset: %d.%d)\n",
              DccVirtualServerCU::GetVerbName(code), hi(), lo());
        break;
    }
    // Added after the switch, so each trace above shows where its record starts, while the line
    // below counts the record in. A 300-byte header that fits at once is traced at offset 0.0 and
    // then gives a size of 0.300.
    offset += cuVerbLen(rec);
    if (result >= 0) {
      TRACE(TR_VERBINFO, "LocateObjectSet(): BSETVerb: Backupset set size %d.%d\n", hi(), lo());
      return result;
    }
  }
}

// Compiles the pattern before touching the list, so a bad pattern leaves it as it was. The same
// text with the same mode is not added twice and still gives RC_OK. *head changes only when an
// item was added.
int DccVirtualServerSessionManager::AddFilterItem(filterItem_t** head, const char* pattern,
                                                  int mode) {
  specialchars set;
  mxSetSpecialChars(kUnixWildcards, &set);
  // A temporary place for the compiled bytes, so that an item is allocated only for a good pattern
  // that is not yet in the list. It is freed on every return.
  std::unique_ptr<unsigned char[]> compiled(new (std::nothrow) unsigned char[VS_COMPILED_PATTERN_MAX]);
  if (compiled == nullptr) return RC_NO_MEMORY;
  int len = 0;
  int rc = mxCompile(pattern, compiled.get(), VS_COMPILED_PATTERN_MAX, &len, set, 0);
  if (rc != 0) {
    TRACE(TR_CONFIG, "Pattern compilation failed, mxCompile rc= %d\n", rc);
    // 146 and 147 become 411 and 412, while 148 and 149 pass through. Any other code is logged and
    // reported as 411.
    switch (rc) {
      case 146: return 411;
      case 147: return 412;
      case 148: return 148;
      case 149: return 149;
      default:
        TRLOG(TR_CONFIG, "Unknown error from mxCompile, rc = %d\n", rc);
        return 411;
    }
  }
  // Only the low byte of mode is kept, and the duplicate test must compare that same value: mode
  // 258 would be stored as 2, an exclude.
  const unsigned char m = static_cast<unsigned char>(mode & 0xff);
  for (filterItem_t* i = *head; i != nullptr; i = i->next)
    if (i->modeInclExcl == m && strcmp(i->rawForm, pattern) == 0) return RC_OK;
  auto* item = static_cast<filterItem_t*>(rvqCalloc(1, sizeof(filterItem_t), trSrcFile, __LINE__));
  if (item == nullptr) return RC_NO_MEMORY;
  const size_t n = strlen(pattern) + 1;
  item->rawForm = static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
  if (item->rawForm == nullptr) {
    rvqFree(item, trSrcFile, __LINE__);
    return RC_NO_MEMORY;
  }
  memcpy(item->rawForm, pattern, n);
  item->modeInclExcl = m;
  item->source = 0;
  memcpy(item->compiled, compiled.get(), static_cast<size_t>(len));
  // The item goes in front, so WantObject tries the newest filter first.
  item->next = *head;
  *head = item;
  if (TR_VERBINFO)
    for (filterItem_t* i = *head; i != nullptr; i = i->next)
      TRACE(TR_VERBINFO, "AddFilterItem: modeInclExcl = %d, source = %d, rawForm = %s\n",
            i->modeInclExcl, i->source, i->rawForm);
  return RC_OK;
}

// The first filter that matches decides, so a newer exclude wins over an older include that also
// fits. Without a list, or when nothing matches, the answer is 0 and the object is left out.
int DccVirtualServerSessionManager::WantObject(filterItem_t* list, const char* name) {
  specialchars set;
  // Must be the same wildcard set that AddFilterItem compiled the patterns with.
  mxSetSpecialChars(kUnixWildcards, &set);
  if (list == nullptr) {
    TRACE(TR_VERBINFO, "WantObject(): no filter list for %s\n", name);
    return 0;
  }
  for (filterItem_t* i = list; i != nullptr; i = i->next) {
    if (mxMatch(i->compiled, name, set, 1)) {
      const int want = i->modeInclExcl != VS_FILTER_EXCLUDE;
      TRACE(TR_VERBINFO, "WantObject(): %s for %s\n", want ? "true" : "false", name);
      return want;
    }
    TRACE(TR_VERBINFO, "WantObject(): no match for %s with pattern\n", name);
  }
  TRACE(TR_VERBINFO, "WantObject(): false for %s\n", name);
  return 0;
}

// Finds the node's set and sends its description, then EndTxn. Once the request is understood, a
// missing volume or set is reported in EndTxn's reason and the handler itself returns RC_OK.
int DccVirtualServerSessionManager::DoObjectDescQry(DccVirtualServerSession* sess) {
  DString node;
  unsigned setType = 0;
  int rc = cu.vscuGetObjectDescQryRequest(sess, &node, &setType);
  // The comma sends EndTxn first and then returns rc; the result of that send is dropped. The
  // handlers below use the same form.
  if (rc != RC_OK) return endTxn(cu, sess, rc), rc;
  DccPvrSession* pvr = nullptr;
  if ((rc = CheckInitPvrSession(sess, &pvr)) != RC_OK || pvr == nullptr)
    return endTxn(cu, sess, rc != RC_OK ? rc : RC_NO_MEMORY), RC_OK;
  DFccBuffer* holder = sess->getSessionBufferObject();
  // Type 0 asks for a FILE set, so from header version 2 on an IMAGE set of the same node is not
  // taken.
  if ((rc = LocateObjectSet(holder, pvr, node.getAsString(), 0)) != RC_OK) {
    endTxn(cu, sess, rc);
    pvr->releaseVolume();
    TRACE(TR_VERBINFO, "Error: Invalid backupset file or device name entered.\n");
    return RC_OK;
  }
  ObjectSetInsNormData h;
  if (heldCode(sess) != VB_ObjectSetInsNorm || cu.vscuGetObjectSetInsNorm(holder->data, &h) != RC_OK) {
    endTxn(cu, sess, RC_INVALID_PARM);
    pvr->releaseVolume();
    return RC_OK;
  }
  // The answer uses up the buffer that held the set's header, so everything needed from the header
  // must be decoded before this. EndTxn then needs a buffer of its own.
  rc = cu.vscuSendObjectDescQryResp(sess, &h.descr, static_cast<unsigned>(h.descr.length()));
  hold(holder, nullptr);
  if (!freshBuffer(sess)) return RC_SESSION_FAILURE;
  // Sent even when the answer failed, with the reason taken from rc. The volume is not released on
  // this path; smExecuteSession does that when the session ends.
  endTxn(cu, sess, rc);
  return rc;
}

int DccVirtualServerSessionManager::DoObjectSetQuery(DccVirtualServerSession* sess) {
  DString node;
  int rc = cu.vscuGetObjectSetQueryRequest(sess, &node, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
  if (rc != RC_OK) return endTxn(cu, sess, rc), rc;
  DccPvrSession* pvr = nullptr;
  if ((rc = CheckInitPvrSession(sess, &pvr)) != RC_OK || pvr == nullptr)
    return endTxn(cu, sess, rc != RC_OK ? rc : RC_NO_MEMORY), RC_OK;
  DFccBuffer* holder = sess->getSessionBufferObject();
  if ((rc = LocateObjectSet(holder, pvr, node.getAsString(), 0)) != RC_OK) {
    endTxn(cu, sess, rc);
    pvr->releaseVolume();
    TRACE(TR_VERBINFO, "Error: Invalid backupset file or device name entered.\n");
    return RC_OK;
  }
  if (heldCode(sess) != VB_ObjectSetInsNorm) {
    endTxn(cu, sess, VS_RC_NO_OBJECT_SET);
    pvr->releaseVolume();
    return RC_OK;
  }
  // Gets no decoded fields, only the session: the set's header must still be in the holder at this
  // call.
  rc = cu.vscuSendObjectSetQueryResp(sess);
  hold(holder, nullptr);
  if (!freshBuffer(sess)) return RC_SESSION_FAILURE;
  endTxn(cu, sess, rc);
  return rc;
}

// Answers with one entry for each file space of the set that passes the filter, then EndTxn. The
// scan starts behind the set's header and ends at the first record that shows the file spaces are
// over.
int DccVirtualServerSessionManager::DoObjectSetFsQuery(DccVirtualServerSession* sess) {
  DString node, fsName;
  unsigned dataType = 0;
  int rc = cu.vscuGetObjectSetFsQueryRequest(sess, &node, &fsName, nullptr, nullptr, &dataType,
                                             nullptr);
  // A name that is too long is treated like a request that cannot be read: the code becomes 136,
  // which the client sees as reason 1.
  if (rc == RC_OK && (tooLong(node, VS_NODE_NAME_MAX) || tooLong(fsName, VS_FS_NAME_MAX)))
    rc = RC_SESSION_FAILURE;
  // A request that cannot be taken apart is still answered: the client waits for EndTxn.
  if (rc != RC_OK) return endTxn(cu, sess, rc), rc;
  DccPvrSession* pvr = nullptr;
  if ((rc = CheckInitPvrSession(sess, &pvr)) != RC_OK || pvr == nullptr) {
    endTxn(cu, sess, rc != RC_OK ? rc : RC_NO_MEMORY);
    TRACE(TR_PVR, "DoObjectSetFsQuery: Error initializing PVR.\n");
    return RC_OK;
  }
  std::string pattern = endsWithStar(fsName.getAsString()) ? "" : fsName.getAsString();
  pattern += "/.../";
  pattern += kAnyMatch;
  // Made before the filter is added, so that the returns below free the list without calls of
  // their own.
  FilterListGuard filters(sess);
  addRequestFilter(sess, pattern);
  DFccBuffer* holder = sess->getSessionBufferObject();
  if ((rc = LocateObjectSet(holder, pvr, node.getAsString(), dataType)) != RC_OK) {
    endTxn(cu, sess, rc);
    pvr->releaseVolume();
    TRACE(TR_VERBINFO, "Error: Invalid backupset file or device name entered.\n");
    return RC_OK;
  }
  ObjectSetInsNormData h;
  cu.vscuGetObjectSetInsNorm(holder->data, &h);
  if (TR_VERBINFO || TR_UNICODE) {
    TRACE(1, "FSObjectSetQry BackupSet: Received      = %s verb\n",
          DccVirtualServerCU::GetVerbName(heldCode(sess)));
    TRACE(1, "FSObjectSetQry BackupSet: Version       = %u\n", h.version);
    TRACE(1, "FSObjectSetQry BackupSet: Unicode Ready = %s\n", unicodeReady(h) ? "Yes" : "No");
  }
  // The set's header is not an answer of this query; no entry goes before
  // the scan, since the client would take an unfilled one for a file space.
  giveBack(sess);
  unsigned sent = 0;
  while (rc == RC_OK) {
    if (!freshBuffer(sess)) {
      // With the guard off, the filter list is left for the session's destructor to free.
      filters.armed = false;
      return RC_SESSION_FAILURE;
    }
    rc = pvr->readVerb(holder);
    if (rc != RC_OK) {
      giveBack(sess);
      break;
    }
    const unsigned code = heldCode(sess);
    TRACE(TR_VERBINFO, "BackupSet: Received %s verb\n", DccVirtualServerCU::GetVerbName(code));
    bool sentThis = false;
    if (code == VB_ObjectInsNorm) {
      ObjectInsNormData o;
      rc = cu.vscuGetObjectInsNorm(holder->data, &o);
      // A record with Unicode names is passed over before its type is looked at, so it neither
      // becomes an answer nor ends the scan.
      if (rc == RC_OK && !unicodeNames(o)) {
        if (o.objType != kObjTypeFileSpace) {
          // The first object that is not a file space ends the scan. RC_FINISHED is no error; it
          // is turned into the final result after the loop.
          rc = RC_FINISHED;
        } else {
          // The filter sees the name with a slash added, "/home" as "/home/". A result of
          // VS_NAME_AREA characters or more is not matched at all.
          const std::string full = std::string(o.fsName.getAsString()) + "/";
          const bool want = full.size() < VS_NAME_AREA &&
                            WantObject(static_cast<filterItem_t*>(sess->sessGetPointer(VS_SESS_FILTER_LIST)),
                                       full.c_str());
          if (want) {
            // The answer has fields this scan has no value for: the id and rename go out as 0 and
            // the three dates as plus infinite. Records below version 2 report code page 0.
            unsigned id = 0, delim = o.dirDelim, cp = o.version >= 2 ? o.codepage : 0, rename = 0;
            nfDate start, complete, incr;
            dateSetPlusInfinite(&start);
            dateSetPlusInfinite(&complete);
            dateSetPlusInfinite(&incr);
            rc = cu.vscuSendObjectSetFsQueryResp(sess, &o.fsName, &id, &o.fsType,
                                                 o.objInfoLen ? o.objInfo : nullptr, o.objInfoLen,
                                                 &delim, &cp, &start, &complete, &incr, &rename,
                                                 o.unicode);
            if (rc == RC_OK) {
              // The buffer has gone with the answer. sentThis keeps the end of the loop from
              // giving it back, while after a failed send it is still held and does go back.
              sentThis = true;
              ++sent;
              hold(holder, nullptr);
            }
          }
          if (TR_VERBINFO || TR_UNICODE) {
            TRACE(1, "BackupSet Member: %s\n", full.c_str());
            TRACE(1, "FSCSType        : %u\n", static_cast<unsigned>(o.unicode));
            TRACE(1, "Sent To Client  : %s\n", sentThis ? "Yes" : "No");
          }
        }
      }
    } else if (code == VB_ObjectSetTOC || code == VB_ObjectSetTOCIndex) {
      rc = RC_FINISHED;
    }
    if (!sentThis) giveBack(sess);
  }
  // A scan that ran to its end without sending an entry reports no match. Any other error reaches
  // EndTxn as it is.
  if (rc == RC_FINISHED) rc = sent != 0 ? RC_OK : RC_SRV_NO_MATCH;
  if (!freshBuffer(sess)) return RC_SESSION_FAILURE;
  endTxn(cu, sess, rc);
  return rc;
}

// Sends the members of the set without any name filter: object records go as they stand on the
// volume, table-of-contents entries as answers built from their names. File spaces are left out of
// both, and the index of the table ends the scan.
int DccVirtualServerSessionManager::DoObjectSetContentsQuery(DccVirtualServerSession* sess) {
  DString node;
  int rc = cu.vscuGetObjectSetContentsQueryRequest(sess, nullptr, nullptr, nullptr, &node,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  if (rc != RC_OK) return endTxn(cu, sess, rc), rc;
  DccPvrSession* pvr = nullptr;
  if ((rc = CheckInitPvrSession(sess, &pvr)) != RC_OK || pvr == nullptr)
    return endTxn(cu, sess, rc != RC_OK ? rc : RC_NO_MEMORY), RC_OK;
  DFccBuffer* holder = sess->getSessionBufferObject();
  if ((rc = LocateObjectSet(holder, pvr, node.getAsString(), 0)) != RC_OK) {
    endTxn(cu, sess, rc);
    pvr->releaseVolume();
    TRACE(TR_VERBINFO, "Error: Invalid backupset file or device name entered.\n");
    return RC_OK;
  }
  ObjectSetInsNormData h;
  cu.vscuGetObjectSetInsNorm(holder->data, &h);
  if (TR_VERBINFO || TR_UNICODE) {
    TRACE(1, "DoObjectSetContentsQuery BackupSet: Received      = %s verb\n",
          DccVirtualServerCU::GetVerbName(heldCode(sess)));
    TRACE(1, "DoObjectSetContentsQuery BackupSet: Version       = %u\n", h.version);
    TRACE(1, "DoObjectSetContentsQuery BackupSet: Unicode Ready = %s\n",
          unicodeReady(h) ? "Yes" : "No");
  }
  giveBack(sess);
  while (rc == RC_OK) {
    if (!freshBuffer(sess)) return RC_SESSION_FAILURE;
    rc = pvr->readVerb(holder);
    if (rc != RC_OK) {
      giveBack(sess);
      break;
    }
    const unsigned code = heldCode(sess);
    TRACE(TR_VERBINFO, "BackupSet: Received %s verb\n", DccVirtualServerCU::GetVerbName(code));
    bool sentThis = false;
    if (code == VB_ObjectInsNorm) {
      ObjectInsNormData o;
      rc = cu.vscuGetObjectInsNorm(holder->data, &o);
      if (rc == RC_OK && o.objType != kObjTypeFileSpace) {
        rc = sendHeld(sess);
        // Set whatever the send gave, because sendHeld empties the holder even on an error.
        sentThis = true;
      }
    } else if (code == VB_ObjectSetTOC) {
      ObjectSetTOCData t;
      rc = cu.vscuGetObjectSetTOC(holder->data, &t);
      if (rc == RC_OK && t.objType != kObjTypeFileSpace) {
        rc = cu.vscuSendObjectSetTOCResp(sess, &t.fsName, &t.hl, &t.ll, t.unicode);
        if (rc == RC_OK) {
          sentThis = true;
          hold(holder, nullptr);
        }
        if (TR_VERBINFO || TR_UNICODE) {
          TRACE(1, "BackupSet Member: %s%s%s\n", t.fsName.getAsString(), t.hl.getAsString(),
                t.ll.getAsString());
          TRACE(1, "FSCSType        : %u\n", static_cast<unsigned>(t.unicode));
          TRACE(1, "Sent To Client  : %s\n", "Yes");
        }
      }
    } else if (code == VB_ObjectSetTOCIndex) {
      rc = RC_FINISHED;
    }
    if (!sentThis) giveBack(sess);
  }
  // Unlike the file-space query, a set without members is a success here, not a missing match.
  if (rc == RC_FINISHED) rc = RC_OK;
  if (!freshBuffer(sess)) return RC_SESSION_FAILURE;
  endTxn(cu, sess, rc);
  return RC_OK;
}

namespace {

// The end of a restore: EndTxn with the reason of rc, the client's next
// verb, EndObjectNoQueryRestore with the same reason. inHand: the holder
// already holds a buffer to answer in.
int endRestore(DccVirtualServerCU& cu, DccVirtualServerSession* sess, int rc, bool inHand) {
  // Done before the first return, so the request's filters are gone however the exchange with the
  // client ends.
  sess->sessCleanFilterList();
  DFccBuffer* holder = sess->getSessionBufferObject();
  // A fresh buffer is taken only when the holder is empty; taking one while it still held a buffer
  // would lose that one.
  if (!inHand && !freshBuffer(sess)) return RC_SESSION_FAILURE;
  const unsigned reason = DccVirtualServerSessionManager::RcToAbortCode(rc);
  int sendRc = cu.vscuSendEndTxnResp(sess, static_cast<int>(reason));
  hold(holder, nullptr);
  // If EndTxn could not be sent there is no point in waiting for the client's next verb.
  if (sendRc != RC_OK) return sendRc;
  unsigned char* verb = nullptr;
  if ((sendRc = sess->sessRecvVerb(&verb)) != RC_OK) return sendRc;
  // The client's verb serves only as its turn in the exchange: its code is not looked at, and its
  // buffer carries the closing answer.
  hold(holder, verb);
  sess->clearCurRecvBufferP(verb);
  sendRc = cu.vscuSendEndObjectNoQueryResp(sess, reason);
  hold(holder, nullptr);
  sess->sessFlush();
  return sendRc;
}

}  // namespace

// Sends the set's header, then each wanted object with the records that follow it, just as they
// stand on the volume, and closes through endRestore. The filter built from the request decides by
// full name, and the object type can narrow the choice further.
int DccVirtualServerSessionManager::DoObjectNoQueryRestore(DccVirtualServerSession* sess) {
  ObjectNoQueryRestoreData req;
  int rc = cu.vscuGetObjectNoQueryRestoreRequest(sess, &req);
  // Names longer than the fields the request is kept in are refused.
  if (rc == RC_OK &&
      (tooLong(req.objectSetName, VS_OBJSET_NAME_MAX) || tooLong(req.node, VS_NODE_NAME_MAX) ||
       tooLong(req.owner, VS_NODE_NAME_MAX) || tooLong(req.fsName, VS_FS_NAME_MAX) ||
       tooLong(req.hl, VS_HL_NAME_MAX) || tooLong(req.ll, VS_LL_NAME_MAX)))
    rc = RC_SESSION_FAILURE;
  // A request that cannot be taken apart is still answered: the client waits.
  if (rc != RC_OK) return endRestore(cu, sess, rc, true), rc;
  DccPvrSession* pvr = nullptr;
  if ((rc = CheckInitPvrSession(sess, &pvr)) != RC_OK || pvr == nullptr)
    return endRestore(cu, sess, rc != RC_OK ? rc : RC_NO_MEMORY, true);
  if (TR_VERBINFO || TR_UNICODE)
    TRACE(1,
          "DoObjectNoQueryRestore BackupSet: retore request data is\nobjectSetName:%s\nnode         :%s\nowner        :%s\nobjType      :%d\nfsName       :%s\nhl           :%s\nll           :%s\nlastRequested:%d\nbAreTagged   :%s\n",
          req.objectSetName.getAsString(), req.node.getAsString(), req.owner.getAsString(),
          static_cast<int>(req.objType), req.fsName.getAsString(), req.hl.getAsString(),
          req.ll.getAsString(), static_cast<int>(req.lastRequested), req.tag ? "True" : "False");
  std::string pattern = endsWithStar(req.fsName.getAsString()) ? "" : req.fsName.getAsString();
  pattern += req.hl.getAsString();
  if (endsWithStar(pattern)) {
    pattern.pop_back();
    pattern += ".../";
  }
  pattern += req.ll.getAsString();
  if (TR_VERBINFO || TR_UNICODE)
    TRACE(1, "DoObjectNoQueryRestore BackupSet adding filter %s\n", pattern.c_str());
  addRequestFilter(sess, pattern);
  DFccBuffer* holder = sess->getSessionBufferObject();
  if ((rc = LocateObjectSet(holder, pvr, req.node.getAsString(), req.dataType)) != RC_OK) {
    // The holder keeps a buffer when the read failed after taking it.
    const bool inHand = holder->data != nullptr;
    pvr->releaseVolume();
    TRACE(TR_VERBINFO, "Error: Invalid backupset file or device name entered.\n");
    return endRestore(cu, sess, rc, inHand);
  }
  ObjectSetInsNormData h;
  cu.vscuGetObjectSetInsNorm(holder->data, &h);
  // A set of a newer protocol is refused, but only after its header has gone to the client; rc
  // keeps the refusal until then.
  if (h.protocol >= VS_SET_PROTOCOL_UPLEVEL) {
    rc = VS_RC_UPLEVEL_SET;
    TRACE(TR_VERBINFO, "BackupSet: Cannot process backupset generated by an uplevel server.\n");
  }
  if (TR_VERBINFO || TR_UNICODE) {
    TRACE(1, "BackupSet: Received      = %s verb\n", DccVirtualServerCU::GetVerbName(heldCode(sess)));
    TRACE(1, "BackupSet: Version       = %u\n", h.version);
    TRACE(1, "BackupSet: Unicode Ready = %s\n",
          h.version != 0 && h.protocol >= 2 && h.protocol <= 5 ? "Yes" : "No");
  }
  // The holder is empty after this, so the endRestore calls below say that no buffer is in hand.
  int sendRc = sendHeld(sess);
  if (sendRc != RC_OK) return endRestore(cu, sess, sendRc, false);
  if (rc == VS_RC_UPLEVEL_SET) return endRestore(cu, sess, rc, false);
  unsigned sent = 0;
  bool sendNext = false;  // records that follow an object go as it went
  std::string full;
  while (rc == RC_OK) {
    if (!freshBuffer(sess)) return RC_SESSION_FAILURE;
    rc = pvr->readVerb(holder);
    if (rc != RC_OK) {
      giveBack(sess);
      break;
    }
    const unsigned code = heldCode(sess);
    TRACE(TR_VERBINFO, "BackupSet: Received %s verb\n", DccVirtualServerCU::GetVerbName(code));
    if (code == VB_ObjectInsNorm) {
      ObjectInsNormData o;
      if ((rc = cu.vscuGetObjectInsNorm(holder->data, &o)) != RC_OK) {
        giveBack(sess);
        break;
      }
      // sendNext stays off until the next object record, so the data of an object with Unicode
      // names is passed over with it.
      if (unicodeNames(o)) {
        sendNext = false;
      } else if (o.objType == kObjTypeFileSpace) {
        // File spaces go to the client without being filtered and count as sent. A set with a file
        // space but no matching file therefore ends with RC_OK.
        sendNext = true;
        ++sent;
      } else {
        full = std::string(o.fsName.getAsString()) + o.hl.getAsString() + o.ll.getAsString();
        // Type 255 takes objects of every type; otherwise the types must be equal. A full name of
        // VS_NAME_AREA characters or more is left out before the filter is asked.
        sendNext = (req.objType == kAnyType || req.objType == o.objType) &&
                   full.size() < VS_NAME_AREA &&
                   WantObject(static_cast<filterItem_t*>(sess->sessGetPointer(VS_SESS_FILTER_LIST)),
                              full.c_str()) != 0;
        if (sendNext) ++sent;
        if (TR_VERBINFO || TR_UNICODE) {
          TRACE(1, "BackupSet Member: %s\n", full.c_str());
          TRACE(1, "FSCSType        : %u\n", static_cast<unsigned>(o.unicode));
          TRACE(1, "Sent To Client  : %s\n", sendNext ? "Yes" : "No");
        }
      }
    } else if (code == VB_ObjectSetTOC || code == VB_ObjectSetTOCIndex) {
      // The break skips the end of the loop, so the buffer has to go back here.
      giveBack(sess);
      rc = RC_FINISHED;
      break;
    }
    // One decision covers an object and its data: after a wanted object its FramedData and
    // EndFramedData records go out too, until the next object record decides anew. Records ahead
    // of the first object are not sent.
    if (sendNext) {
      rc = sendHeld(sess);
    } else {
      giveBack(sess);
    }
  }
  if (rc == RC_FINISHED) rc = sent != 0 ? RC_OK : RC_SRV_NO_MATCH;
  // Every way out of the loop leaves the holder empty, so endRestore takes a fresh buffer.
  return endRestore(cu, sess, rc, false);
}

// Null when memory runs out; the server's constructor then marks its start as failed.
DccVirtualServerSessionManager* vsNewSessionManager() {
  return new (std::nothrow) DccVirtualServerSessionManager();
}

// Null is accepted, as it is passed when the manager could not be made. No session may still be
// using the manager.
void vsDeleteSessionManager(DccVirtualServerSessionManager* sm) { delete sm; }
