// The identity the stand-in server gives in IdentifyResp: name, type, level,
// character set and capability map, read from a profile file of "key value"
// lines ('#' starts a comment). Read once at start-up; constant afterwards.
//
//   name     text, 1 to 64 bytes          type     text, 1 to 32 bytes
//   level    V.R.L.S, each 0 to 65535     charset  21 (ASCII) or 22 (EBCDIC)
//   funcmap  32 hex digits: the 16-byte capability map, byte 0 first; a map
//            with bit 21 (server db server) must have bit 16 too; without
//            bit 3 (partial retrieval) ObjRtrvPartial ends the connection;
//            with bit 33 a backup insert's clientEncrKey is kept and the
//            no-query restore returns it in the object's header
// Sign-on answers (srvauth.h), each 0 to 255:
//   authentication  SignOnResp's authentication: 0 off, 1 on (the default)
//   signonresult    SignOnResp's resultCode (default 0)
//   authresult      AuthResult's resultCode whatever the challenge showed
//   authresultex    "N U": AuthResultEx's node and user resultCodes likewise
//   adminauthresult "N U": likewise the results of a web agent's relayed
//                   administrator sign-on (srvadmsignon.h); its single form
//                   takes U
// The server's compression choice, SignOnResp's and ProxyNodeOpResp's
// compression:
//   compression     client (3: the client's COMPRESSION option decides), yes
//                   (1: always) or no (2); without the line 0, which no
//                   client takes for a yes
// Passwords (srvpswd.h):
//   registration    open (SignOnResp's regMethod 1; OpenReg adds unknown
//                   nodes) or closed (the default)
//   expiry          none (the default); signon: SignOnResp result 19, or
//                   auth: AuthResult(Ex) result 3 on client sessions, for
//                   every node until its password is changed by VerUpd
// The acceptor's registration (srvrules.h):
//   registercad     RegisterCadResp's opRC, 0 to 65535 (default 0: the
//                   address is stored); another value stores nothing
// Transaction answers (srvtxn.h):
//   confirm         "yes" (the default) or "no": ConfirmResp's resp 1 or 2
// Schedules (srvsched.h): each line adds one schedule of every node,
//   schedule        NAME|ACTION|DESCRIPTION|OPTIONS|OBJECTS[|START|STOP
//                   [|MAXCMDRETRIES|RETRYPERIOD|QUERYSCHEDPERIOD]]
//                   NAME 1 to 30 bytes, ACTION 0 to 9, the rest may be empty;
//                   START and STOP the minutes from the query to the window's
//                   start and end (default 0 and 60); the three settings -1
//                   (none) to 9999, the server's when not given
//   schedparms      MAXCMDRETRIES RETRYPERIOD QUERYSCHEDPERIOD, each -1 (none)
//                   to 9999: every pending answer's (default 2 20 12)
//   schedmode       the node's scheduling mode in the pending answer: 0 any
//                   (the default), 1 polling, 2 prompted, 3 address not
//                   registered
// Remote operations (srvremote.h): each line scripts one running operation,
//   remoteop        TOKEN|PROCESSID|STATUS|PERCENT|NODE, optionally followed
//                   by |MOVER|OPERATION, then |SOURCEFS|IGNORE and then
//                   |REASON, the abort reason its begin answer carries
//                   (numbers 0-255 but the file space; default 0 0 "" 0 0)
//   remotehandles   disk handles every RemoteOpInitResp carries, 0 to 1000
//                   (default: one per disk of the definition's disk list)
//   authnode        NAME|PLATFORM|DOMAIN: one node the authorized-node query
//                   lists, in profile order
//   remotefs        NODE|FSNAME|FSTYPE|CAPACITY|OCCUPANCY: one file space the
//                   remote file-space query of NODE lists
//   backupset       NAME|DESCRIPTION|RETENTION|DATE[|OBJID|TOCEXISTS[|OWNER|PROTOCOL]]: one
//                   backup set the object-set query lists (srvbset.h)
//   remoteprogress  TOKEN|TOTAL,STATUS,REASON,DELAY;...: the progress answers
//                   of the operation of TOKEN on a connection, one per poll
//                   (the last repeats): bytes moved so far, status, abort
//                   reason and the delay before the next poll in seconds
//   tocload         TOKEN:STATUS:DELAY:ABORT ...: the LoadTocResp answers of
//                   a connection in turn (the start first, then each
//                   progress request; the last repeats)
// Archive copies:
//   archretain      days an archive copy is kept from its insertion, which
//                   its expiry date in the query answer shows; 10000 keeps
//                   it for ever (default 365, the built-in copy group's)
// Administrative sessions (srvadmin.h):
//   admrespsize     bytes of reply stream per AdmCmdResp, 1 to 32,000
//                   (default 32,000); a small size splits records across verbs
//   aliashalt       the halt command's alias that "query option aliashalt"
//                   gives (default HALT), 1 to 64 bytes
//   consoleline     one line that a console session (type 6) is sent
//   mountline       one line that a mount session (type 10) is sent
// Session attributes the sign-on answers give (srvauth.h):
//   txngrouplimit   SignOnResp's txnGroupLimit, 1 to 65535 (default 256)
//   commtimeout     SignOnEResp's commTimeout in seconds (default 60)
//   subfile         SignOnEResp's subfileBackup, 0 to 255 (default 1, none)
//   maxmountpoints  SignOnEResp's maxNumMP, 0 to 65535 (default 1)
//   archdel         SignOnResp's archDel: 1 the node may delete archive
//                   copies (the default), 2 it may not
//   backdel         SignOnResp's backDel likewise for backup versions
// Policy (srvpolicy.h): each line adds a management class to the built-in
// policy set, after STANDARD, its copy groups as STANDARD's,
//   mgmtclass       NAME, 1 to 30 upper-case letters, digits or '_'
//   events          N or N-M, 14000 to 14999, blank separated: messages
//                   SignOnEResp's event vector asks for besides 14048 and
//                   14049 (lines add up); the client sends them only with
//                   capability bit 6 in funcmap
// Faults act on counts kept across all connections of a server run; one
// hits once unless it takes a run C, so that a client that reconnects meets
// a sound server again:
//   dropverb N          the connection on which the server's N-th verb
//                       arrives is closed once that verb is answered
//   schedresultdrop N   the N-th schedule result (CSResults) of the run is
//                       not kept and its connection is closed unanswered
//   endtxnhold PATH     the EndTxn of a transaction that carried an
//                       object's data is answered only once the file PATH
//                       exists (on every connection of the run): while it
//                       does not, the server logs "connection N: EndTxn
//                       held until PATH exists" and waits for it (at most
//                       60 s), so that a test changes what the client sent
//                       before the client hears of the commit
//   endtxnvote K R [C]  the K-th EndTxn (of any kind) and the C-1 after it
//                       (C 0: every one from the K-th on; default 1) are
//                       voted 2 with reason R (2, 4, 9, 11, 12, 13, 32, 41
//                       or 44) where the client voted 1; nothing of those
//                       transactions is stored. Password and access-rule
//                       exchanges count but keep their own answers.
//   confirmno K         the K-th Confirm gets ConfirmResp 2
//   deleteabort K R [C] the K-th transaction that deletes objects (ArchDel,
//                       BackDel or ObjectDel) and the C-1 such after it (C
//                       0: every one; default 1) are voted 2 with reason R
//                       (1 to 255); none of their deletes is done
//   raiselength V L     the first verb V (its catalogue name, e.g.
//                       IdentifyResp) the server sends in the run goes out
//                       as its header alone with its length field L (1 to
//                       65535, or up to 4294967295 for a verb of the
//                       extended header); the server then sends nothing
//                       more and reads until the client closes, so that a
//                       test sees a client wait for the rest of a verb
//   verbabort V R [K [C]] the K-th transaction (default 1) that carries verb
//                       V (its catalogue name, e.g. BackRenameEnhanced) and
//                       the C-1 such after it (C 0: every one; default 1)
//                       are voted 2 with reason R (1 to 255) where the
//                       client voted 1; nothing of them is stored
// Restores, counted likewise:
//   rtrvconfirm N       after the N-th object of ObjRtrv streams, when
//                       another follows in its stream, the server sends a
//                       Confirm and reads the client's ConfirmResp
//   descconfirm N       after the N-th description of ArchDescQry streams,
//                       when another follows, the server sends a Confirm;
//                       a ConfirmResp of 2 ends the stream there (vote 1)
//   rtrvreason5 K       the K-th object of ObjRtrv streams gets its data and
//                       then EndTxn vote 2 reason 5 in place of EndObjData:
//                       the stream ends there
//   dropdata N          the connection is closed right after the server
//                       sends its N-th data verb of a restore stream
//                       (ObjRtrv or no-query)
//   slowdata MS         the server waits MS milliseconds (1 to 10000)
//                       before each data verb of a restore stream (ObjRtrv
//                       or no-query), on every connection of the run, with
//                       the verbs before it sent
//   lanpaths K N        after the K-th object of a no-query restore stream
//                       a RestoreObjectInfo offers N LAN paths (1 to 255)
//   restartrefuse       a no-query restore asking a restart is refused 37
//   nqrcut N            the no-query restore stream that sends the N-th
//                       object of the run is cut after it (the connection
//                       closed); its restart point stays at the last
//                       header whose Confirm the client answered
//   clockahead S        the server's clock runs S seconds (1 to 86400)
//                       ahead of the machine's: the date IdentifyResp
//                       gives and the start a no-query restore is
//                       recorded with (RestoreQryResp's restStartTime)
// A no-query restore over several sessions (srvnqr.h):
//   restoresessions N   a new no-query restore offers N-1 further sessions
//                       (1 to 255; default 1, none); the client sends the
//                       time stamp that joins it only with capability
//                       bit 21 in funcmap
//   restorejoinwait S   the opening session of such a restore waits at most
//                       S seconds (1 to 3600) for one further session to
//                       join before it takes a unit (default: no wait)
// Name and type travel as the profile's bytes, whatever the character set says.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ut/nfdate.h"
#include "tools/rvqserver/srvnqr.h"

constexpr unsigned SRV_NAME_MAX = 64;
constexpr unsigned SRV_TYPE_MAX = 32;
constexpr unsigned SRV_FUNCMAP_LEN = 16;
constexpr unsigned SRV_ARCH_RETAIN_NOLIMIT = 10000;  // archretain: never expires
// ConfirmResp's resp.
constexpr unsigned char SRV_CONFIRM_YES = 1;
constexpr unsigned char SRV_CONFIRM_NO = 2;
// The compression the sign-on answers give.
constexpr unsigned char SRV_COMPRESSION_YES = 1;
constexpr unsigned char SRV_COMPRESSION_NO = 2;
constexpr unsigned char SRV_COMPRESSION_CLIENT = 3;

enum class SrvExpiry { none, signOn, auth };

// One node this node may manage, as the authorized-node query lists it.
struct SrvAuthNodeDef {
  std::string name, platform, domain;
};

// One file space of a remote node.
struct SrvRemoteFsDef {
  std::string node, name, type;
  unsigned capacity = 0, occupancy = 0;
};

// One backup set the object-set query lists.
struct SrvBackupSetDef {
  std::string name, description;  // the name upper case
  unsigned retention = 0;         // days; 10000 keeps it without limit
  nfDate date{};
  unsigned long long objId = 0;   // 0: its place in the profile, from 1
  unsigned tocExists = 0;
  std::string owner;
  unsigned protocol = 1;
};

// One answer of a scripted table-of-contents load.
struct SrvTocStep {
  unsigned token = 0, status = 0, delay = 0, abortReason = 0;
};

// One operation's progress answers, one per poll; the last repeats.
struct SrvProgressStep {
  unsigned total = 0, status = 0, reason = 0, delay = 0;
};
struct SrvProgressScript {
  std::string token;
  std::vector<SrvProgressStep> steps;
};

struct SrvRemoteOpDef {
  std::string token, node;
  unsigned processId = 0;
  unsigned status = 0;
  unsigned percent = 0;
  unsigned mover = 0, operation = 0, ignore = 0;  // as listed; 0 when the line gives none
  unsigned reason = 0;  // the abort reason of the begin answer
  std::string sourceFs;
};

// A schedule's window and settings as the pending answer gives them; a
// setting of -1 is sent as "none", one not given takes the server's.
constexpr int SRV_SCHED_SETTING_SERVER = -2;
struct SrvSchedDef {
  std::string name, description, options, objects;
  unsigned action = 0;
  unsigned startMinutes = 0, stopMinutes = 60;  // SRV_SCHED_WINDOW
  int maxRetries = SRV_SCHED_SETTING_SERVER, retryWait = SRV_SCHED_SETTING_SERVER,
      schRefresh = SRV_SCHED_SETTING_SERVER;
};

// The server's scheduling settings for every node (-1: none).
struct SrvSchedSettings {
  int maxRetries = 2, retryWait = 20, schRefresh = 12;
  unsigned mode = 0;  // 0 any, 1 polling, 2 prompted, 3 address not registered
};

// The server-wide counts the faults act on. Shared by every copy of a
// profile and by every connection; each count only grows.
struct SrvFaultCounts {
  std::atomic<unsigned> verbs{0};      // verbs answered
  std::atomic<unsigned> endTxns{0};    // EndTxn and EndTxnEnhanced received
  std::atomic<unsigned> confirms{0};   // Confirm received
  std::atomic<unsigned> deletes{0};    // transactions that delete objects the client commits
  std::atomic<unsigned> verbTxns{0};   // transactions the client commits that carry verbabort's verb
  std::atomic<unsigned> rtrvObjs{0};   // objects an ObjRtrv stream began
  std::atomic<unsigned> dataVerbs{0};  // data verbs restore streams sent
  std::atomic<unsigned> nqrObjs{0};    // objects no-query restore streams ended
  std::atomic<unsigned> schedResults{0};  // schedule results received
  std::atomic<unsigned> raisedVerbs{0};   // verbs of raiselength's code sent
};

// A count that means "never" when 0.
struct SrvFaults {
  unsigned dropVerb = 0;
  unsigned schedResultDropAt = 0;
  unsigned endTxnVoteAt = 0, endTxnVoteCount = 1;
  unsigned char endTxnReason = 0;
  unsigned confirmNoAt = 0;
  unsigned deleteAbortAt = 0, deleteAbortCount = 1;
  unsigned char deleteAbortReason = 0;
  unsigned verbAbortCode = 0, verbAbortAt = 0, verbAbortCount = 1;
  unsigned char verbAbortReason = 0;
  unsigned raiseVerbCode = 0;  // 0: no verb is sent with a raised length
  uint32_t raisedLength = 0;
  unsigned rtrvConfirmAfter = 0;
  unsigned descConfirmAfter = 0;
  unsigned rtrvReason5At = 0;
  unsigned dropDataAfter = 0;
  unsigned slowDataMs = 0;  // the wait before each restore data verb
  std::string endTxnHoldFile;  // endtxnhold: "" holds nothing
  unsigned lanPathsAfter = 0;
  unsigned char lanPaths = 0;
  bool restartRefuse = false;
  unsigned nqrCutAfter = 0;
  unsigned clockAheadSec = 0;  // what the server's clock gives beyond the machine's
  // The image retrieve of a remote operation's transaction that is refused:
  // the transaction's EndTxn answers abort with the reason.
  unsigned imageRtrvRefuseAt = 0;
  unsigned char imageRtrvRefuseReason = 0;
};

struct SrvProfile {
  std::string name = "RVQSERVER";
  std::string type = "Linux";
  unsigned short level[4] = {5, 5, 4, 0};
  unsigned char charSet = 21;
  unsigned char funcMap[SRV_FUNCMAP_LEN] = {};  // no capability unless the profile grants it
  unsigned char authentication = 1;
  unsigned char signOnResult = 0;
  // SRV_COMPRESSION_*, 0 without the line.
  unsigned char compression = 0;
  int authResult = -1;  // -1: the challenge's outcome decides
  int authResultNode = -1;
  int authResultUser = -1;
  int adminAuthNode = -1;  // -1: the relayed challenge decides
  int adminAuthUser = -1;
  bool openRegistration = false;
  // Answers to plain queries of group leaders in the enhanced form, which
  // marks the leaders and names the groups they hang under.
  bool enhancedLeaderAnswers = false;
  SrvExpiry expiry = SrvExpiry::none;
  unsigned char confirmResp = SRV_CONFIRM_YES;
  unsigned registerCadOpRc = 0;
  std::vector<SrvSchedDef> schedules;  // in the profile's order
  SrvSchedSettings schedSettings;
  std::vector<SrvRemoteOpDef> remoteOps;
  int remoteHandles = -1;  // -1: one per disk
  unsigned remoteInitResult = 0;  // the result code of every RemoteOpInitResp
  std::vector<SrvAuthNodeDef> authNodes;    // in the profile's order
  std::vector<SrvRemoteFsDef> remoteFs;     // in the profile's order
  std::vector<SrvBackupSetDef> backupSets;  // in the profile's order
  std::vector<SrvTocStep> tocLoad;          // empty: the built-in load
  std::vector<SrvProgressScript> remoteProgress;  // in the profile's order
  unsigned admRespSize = 32000;
  std::string aliasHalt = "HALT";
  std::vector<std::string> consoleLines, mountLines;
  // Session attributes 25, 42, 60 and 65 as the sign-on answers give them.
  unsigned short txnGroupLimit = 256;
  unsigned archRetainDays = 365;  // SRV_ARCH_RETAIN_NOLIMIT: never
  unsigned char archDel = 1, backDel = 1;  // 2: not permitted
  unsigned commTimeout = 60;
  unsigned char subfileBackup = 1;
  unsigned short maxMountPoints = 1;
  std::vector<unsigned> events;  // event-vector messages the profile adds
  std::vector<std::string> mgmtClasses;  // further classes of the built-in policy set
  unsigned restoreSessions = 1;
  unsigned restoreJoinWait = 0;
  SrvFaults faults;
  std::shared_ptr<SrvFaultCounts> counts = std::make_shared<SrvFaultCounts>();
  // The no-query restores that sessions share, like the counts one per run.
  std::shared_ptr<SrvNqrShares> nqrShares = std::make_shared<SrvNqrShares>();
};

// The profile's wait before a restore stream's data verb (slowdata).
inline void srvSlowData(const SrvFaults& f) {
  if (f.slowDataMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.slowDataMs));
}

// The server's date and time now, with the profile's clock ahead (null:
// none).
void srvServerNow(const SrvFaults* f, nfDate* out);

// Whether the n-th occurrence (1-based) of a count hits a fault set at k
// (0: never).
inline bool srvFaultHits(unsigned k, unsigned n) { return k != 0 && n == k; }
// Whether it hits a run of count occurrences from the k-th (count 0: all).
inline bool srvFaultRunHits(unsigned k, unsigned count, unsigned n) {
  return k != 0 && n >= k && (count == 0 || n - k < count);
}

// Whether the capability map grants bit (byte bit / 8, mask 0x80 >> bit % 8).
bool srvHasCap(const SrvProfile& profile, unsigned bit);

// Reads the profile at path over the defaults in *out. 0, or RC_NOT_FOUND
// when it cannot be opened; RC_INVALID_PARM for a bad line, with the line
// number and the reason in *why.
int srvLoadProfile(const char* path, SrvProfile* out, std::string* why);
// Parses profile text as srvLoadProfile does.
int srvParseProfile(const std::string& text, SrvProfile* out, std::string* why);
