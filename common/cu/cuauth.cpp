/*
 * Builds the verbs for access rules, proxy nodes and address registration, and reads the server's
 * answers. Defining or deleting a rule is one complete transaction: begin, one verb, commit vote.
 * cuAuthQry begins a transaction and leaves it open; the caller then calls cuGetAuthQryResp once
 * per rule until the server's EndTxn arrives. The proxy calls begin no transaction themselves and
 * split request and answer into separate functions. What the server answers to a proxy operation
 * is stored in the session, where cuProxyNodeBegin later finds the affinity id.
 */
#include "common/cu/cuauth.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cu/cucvt.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned char kKindPath = CU_KIND_HL;
constexpr unsigned char kKindName = CU_KIND_LL;
constexpr unsigned char kKindOwner = CU_KIND_OWNER;
constexpr unsigned char kKindOther = CU_KIND_OTHER;

// Sent in the version field of the enhanced rule verb and of the proxy and registration verbs.
constexpr unsigned char kVerbVersion = 1;
constexpr unsigned char kCadAddrType = 1;
// Capability bit cuAuthDefEnh tests; without it the plain AuthDef verb is used.
constexpr unsigned kCapAuthDefEnhanced = 19;
constexpr unsigned short kCodePageUnicode = FS_CODEPAGE_UNICODE;

// Used for traces only; an unknown repository value is still sent or returned as it is.
const char* reposName(unsigned char repository) {
  return repository == CU_REPOS_BACKUP    ? "Backup"
         : repository == CU_REPOS_ARCHIVE ? "Archive"
                                          : "Unknown";
}

// A missing specification counts as not Unicode, which gives code page 0 in the enhanced verb.
bool isUnicodeSpec(const fileSpec_t* spec) { return spec != nullptr && spec->fsCsType == FS_CS_UCS2; }

// Null and empty text both count as absent throughout this unit.
bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// A name is held locally as a path without a trailing delimiter and a name
// with a leading one (/usr/lib and /libc.so); on the wire the delimiter ends
// the path (/usr/lib/ and libc.so). hl has room for one more character.
void delimToPath(char* hl, char** ll, char delim, cliType_t type) {
  // Without a name there is no delimiter to move, so the path is left as it is, without one at its
  // end.
  if (*ll == nullptr || (*ll)[0] == '\0') {
    TRACE(TR_UNICODE, "ERROR: %s in InsertSlashHack!\n",
          *ll == nullptr ? "*llStrP == NULL" : "**llStrP == NULL");
    return;
  }
  // A name without the leading delimiter is kept whole, and the path still gets its delimiter
  // below.
  if ((*ll)[0] == delim)
    ++*ll;
  else
    TRACE(TR_UNICODE, "WARNING: InsertSlashHack missing dirDelimter, continuing...\n");
  const size_t n = strlen(hl);
  // The n == 0 test comes first so that hl[n - 1] is not read on an empty path. A root path "/"
  // already ends in the delimiter and stays "/", but for ctCLAPI one is added regardless and it
  // becomes "//".
  if (n == 0 || hl[n - 1] != delim || type == ctCLAPI) {
    hl[n] = delim;
    hl[n + 1] = '\0';
  }
}

// The reverse for a received name; ll has room for one more character.
void delimToName(char* hl, char* ll, char delim, cliType_t type) {
  const size_t n = strlen(hl);
  // Nothing is changed for an empty path, not even the name.
  if (n == 0) {
    TRACE(TR_UNICODE, "ERROR: hl is empty in ExtractSlashHack!\n");
    return;
  }
  // "/usr/lib/" becomes "/usr/lib", and a root path "/" becomes empty.
  if (hl[n - 1] == delim) hl[n - 1] = '\0';
  // For ctCLAPI a delimiter is put in front even when the name has one, the counterpart of the
  // unconditional append in delimToPath.
  if (ll[0] != delim || type == ctCLAPI) {
    // The count includes the terminator, and memmove is needed because source and target overlap.
    memmove(ll + 1, ll, strlen(ll) + 1);
    ll[0] = delim;
  }
}

// Upper-cases a name of a case-insensitive file system where the change can
// be undone; characters of more than one byte are left whole.
void upperByFsRule(char* name, cliType_t type, const fileSpec_t* spec) {
  // Names are left alone for ctCLAPI, for a missing specification and for a case-sensitive file
  // system.
  if (type == ctCLAPI || spec == nullptr || spec->bIsFSCaseSensitive != 0) return;
  // Resets the shift state mblen keeps between calls, so an earlier string cannot influence this
  // one.
  mblen(nullptr, 0);
  for (char* p = name; *p != '\0';) {
    const int size = mblen(p, MB_LEN_MAX);
    // Sizes of 1 and below take the single-byte path. An invalid sequence gives -1, is treated as
    // one byte and still moves p on, so the loop ends.
    if (size > 1) {
      p += size;
      continue;
    }
    // toupper and tolower need a value in the range of unsigned char; a negative char would be
    // undefined.
    const int c = static_cast<unsigned char>(*p);
    const int u = toupper(c);
    // Changes a character only if lowering the result gives it back: 'a' to 'A' to 'a' passes.
    // Where the round trip ends at a different character, the original stays.
    if (u != c && tolower(u) == c) *p = static_cast<char>(u);
    ++p;
  }
}

// A node name or address as the server takes it: upper-cased 7-bit, under
// kind 9. Absent or empty text leaves a zero descriptor. The caller checked
// that the text fits SESS_NAME_FIELD, or passes a longer buffer's worth.
int putUpperText(CuBuild& b, Sess_o* sess, unsigned descOff, const char* text, encode_t mode) {
  if (!given(text)) return RC_OK;
  // StrUpper7Bit writes in place, so the caller's const text is copied first.
  std::string copy(text);
  StrUpper7Bit(copy.data());
  return cuPutText(b, sess, descOff, kKindOther, mode, copy.data());
}

// Path and name of an access rule: the name's leading delimiter moves to the
// end of the path, both upper-cased when the file system ignores case. A
// specification without either leaves both descriptors zero.
int putPathAndName(CuBuild& b, Sess_o* sess, fileSpec_t* spec, unsigned hlOff, unsigned llOff) {
  if (spec == nullptr || (!given(spec->hl) && !given(spec->ll))) return RC_OK;
  // Room for the delimiter the move appends, and the terminator.
  std::vector<char> hl(strlen(spec->hl ? spec->hl : "") + 2, '\0');
  // The name can only lose its first character, so room for the terminator is enough.
  std::vector<char> ll(strlen(spec->ll ? spec->ll : "") + 1, '\0');
  // hl.size() - 2 is the length of the path; the two bytes after it are already zero and end the
  // string.
  if (spec->hl) memcpy(hl.data(), spec->hl, hl.size() - 2);
  if (spec->ll) memcpy(ll.data(), spec->ll, ll.size() - 1);
  char* llp = ll.data();
  const cliType_t type = cuGetClientType(sess);
  // llp may move forward by one inside ll, so the steps below use llp. With an empty name the path
  // goes out without a trailing delimiter.
  delimToPath(hl.data(), &llp, spec->dirDelimiter, type);
  upperByFsRule(hl.data(), type, spec);
  upperByFsRule(llp, type, spec);
  int rc = cuPutText(b, sess, hlOff, kKindPath, ENCODE_ALL, hl.data());
  if (rc == RC_OK) rc = cuPutText(b, sess, llOff, kKindName, ENCODE_ALL, llp);
  return rc;
}

// Called before the transaction begins, so a name that is too long is refused without any traffic.
// Null names pass, and a length of exactly CU_AUTH_NAME_MAX is still accepted.
int checkNames(const char* fn, const char* node, const char* owner) {
  if (node != nullptr && strlen(node) > CU_AUTH_NAME_MAX) {
    TRACE(TR_VERBINFO, "%s(): node (%s) exceeds max length (%d)\n", fn, node,
          static_cast<int>(CU_AUTH_NAME_MAX));
    return RC_NAME_FIELD_TOO_LONG;
  }
  if (owner != nullptr && strlen(owner) > CU_AUTH_NAME_MAX) {
    TRACE(TR_VERBINFO, "%s(): owner (%s) exceeds max length (%d)\n", fn, owner,
          static_cast<int>(CU_AUTH_NAME_MAX));
    return RC_NAME_FIELD_TOO_LONG;
  }
  return RC_OK;
}

// Every builder here answers a missing send buffer with 136, the begin of
// the transaction included. The buffer is not asked for ahead: a session
// that lends buffers would hand out one that is never sent.
int beginTxn(Sess_o* sess, const char* fn) {
  // cuBeginTxn needs a send buffer of its own, so the missing-buffer code can already turn up here
  // and is mapped before anyone sees it.
  int rc = cuBeginTxn(sess);
  if (rc == RC_NO_SEND_BUFFER) rc = RC_SESSION_FAILURE;
  if (rc != RC_OK) TRLOG(TR_SESSION, "%s: cuBeginTxn failed, rc = %d\n", fn, rc);
  return rc;
}

// Sends the built verb, then the commit vote; the server's abort reason, or 0
// for any other vote.
int sendAndCommit(Sess_o* sess, CuBuild& b, const char* fn) {
  int rc = cuBuildSend(sess, b);
  if (rc != RC_OK) {
    TRLOG(TR_SESSION, "%s: send failed, rc = %d\n", fn, rc);
    return rc;
  }
  // Goes in as this client's vote; after cuEndTxn it holds the outcome that is tested below.
  unsigned char vote = CU_VOTE_COMMIT;
  unsigned char reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != RC_OK) {
    TRLOG(TR_SESSION, "%s: cuEndTxn failed, rc = %d\n", fn, rc);
    return rc;
  }
  // The reason counts only with an abort vote. It is returned as a plain number, so callers see
  // server reasons and client codes through the same value.
  return vote == CU_VOTE_ABORT ? reason : RC_OK;
}

// A path or name field of a received rule into out, wildcards decoded.
int getLongText(Sess_o* sess, unsigned char* verb, unsigned descOff, unsigned char kind,
                std::vector<char>* out) {
  // The field is looked up first just to learn its length, so the buffer fits the content: 10
  // bytes of content get 12, for a delimiter and the terminator.
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetField(verb, descOff, &p, &n);
  if (rc != RC_OK) return rc;
  // One byte more than the content for the delimiter the reader moves back.
  out->assign(static_cast<size_t>(n) + 2, '\0');
  rc = cuGetText(sess, verb, descOff, kind, out->data(), out->size());
  // Decoding runs in place and only on text that was read successfully.
  if (rc == RC_OK) cuDecode(out->data());
  return rc;
}

// Offsets of one rule answer, so that readRule serves both the plain and the enhanced verb.
// codePage is read only when enhanced is set; the plain table holds 0 there.
struct RuleOffsets {
  unsigned ruleNum, repository, node, owner, fsId, hl, ll, codePage;
  bool enhanced;
};

// Fills the caller's outputs step by step, so on an error some may already be set and only a
// return of 0 makes them valid. node and owner must each have room for SESS_NAME_FIELD bytes.
int readRule(Sess_o* sess, unsigned char* verb, const RuleOffsets& o, unsigned* ruleNum,
             unsigned char* repository, char* node, char* owner, fileSpec_t* spec) {
  // The enhanced answer marks Unicode names by its code page (the owner by the
  // caller's specification); the narrow extraction this client uses takes
  // both forms alike, so the mark only shows in the trace.
  const bool unicodeNames = o.enhanced && cuGetU16(verb, o.codePage) == kCodePageUnicode;
  *ruleNum = cuGetU32(verb, o.ruleNum);
  *repository = static_cast<unsigned char>(cuGetU8(verb, o.repository));
  int rc = cuGetText(sess, verb, o.node, kKindOther, node, SESS_NAME_FIELD);
  if (rc == RC_OK) rc = cuGetText(sess, verb, o.owner, kKindOwner, owner, SESS_NAME_FIELD);
  if (rc != RC_OK) return rc;
  cuDecode(node);
  cuDecode(owner);
  // Path and name are read even when the caller passes no specification, so a rule with unreadable
  // fields fails either way.
  std::vector<char> hl, ll;
  rc = getLongText(sess, verb, o.hl, kKindPath, &hl);
  if (rc == RC_OK) rc = getLongText(sess, verb, o.ll, kKindName, &ll);
  if (rc != RC_OK) return rc;
  if (spec != nullptr) {
    fmSetfsID(spec, cuGetU32(verb, o.fsId));
    const size_t hlLen = strlen(hl.data());
    // The delimiter is taken from the received path itself, its last character: "/usr/lib/" and
    // "libc.so" become "/usr/lib" and "/libc.so". The '/' only avoids indexing an empty path, for
    // which delimToName returns without using it.
    delimToName(hl.data(), ll.data(), hlLen > 0 ? hl[hlLen - 1] : '/', cuGetClientType(sess));
    rc = fmSetPathName(spec, hl.data());
    if (rc == RC_OK) rc = fmSetFileName(spec, ll.data());
    if (rc != RC_OK) return rc;
  }
  TRACE(TR_VERBINFO, "cuGetAuthQryResp: rule %u, %s, node '%s', owner '%s', fsID %u%s\n",
        *ruleNum, reposName(*repository), node, owner, spec ? spec->fsID : 0u,
        unicodeNames ? ", Unicode names" : "");
  return RC_OK;
}

// The text is read into a bounded local buffer first, so the session's string is replaced only
// after a successful read.
int textIntoSession(Sess_o* sess, unsigned char* verb, unsigned descOff, unsigned char id) {
  char text[SESS_NAME_FIELD];
  int rc = cuGetText(sess, verb, descOff, kKindOther, text, sizeof text);
  if (rc == RC_OK) sess->sessSetString(sess, id, text);
  return rc;
}

}  // namespace

// Sends one rule in a transaction of its own. Node, owner and specification are each optional, and
// a field that is not given stays as cuBuildStart left it.
int cuAuthDef(Sess_o* sess, unsigned char repository, const char* node, const char* owner,
              fileSpec_t* spec) {
  // Looked up by name on the first call and kept; the other functions here do the same.
  static const unsigned oRepos = cuFieldOff(VB_AuthDef, "repository");
  static const unsigned oNode = cuFieldOff(VB_AuthDef, "node");
  static const unsigned oOwner = cuFieldOff(VB_AuthDef, "owner");
  static const unsigned oFsId = cuFieldOff(VB_AuthDef, "fsId");
  static const unsigned oHl = cuFieldOff(VB_AuthDef, "hl");
  static const unsigned oLl = cuFieldOff(VB_AuthDef, "ll");
  int rc = checkNames("cuAuthDef", node, owner);
  if (rc != RC_OK) return rc;
  rc = beginTxn(sess, "cuAuthDef");
  if (rc != RC_OK) return rc;
  CuBuild b;
  rc = cuBuildStart(sess, VB_AuthDef, b);
  if (rc != RC_OK) return rc;
  cuPutU8(b, oRepos, repository);
  rc = putUpperText(b, sess, oNode, node, ENCODE_ALL);
  if (rc == RC_OK && given(owner)) {
    // Unlike the node, the owner keeps its case. The copy is there because cuPutText is handed
    // writable text.
    std::string o(owner);
    rc = cuPutText(b, sess, oOwner, kKindOwner, ENCODE_ALL, o.data());
  }
  // Put whether or not the texts before it succeeded; rc is what decides below whether the verb is
  // sent.
  if (spec != nullptr) cuPutU32(b, oFsId, spec->fsID);
  if (rc == RC_OK) rc = putPathAndName(b, sess, spec, oHl, oLl);
  if (rc != RC_OK) return rc;
  TRACE(TR_VERBINFO, "cuAuthDef: %s rule for node '%s', owner '%s'\n", reposName(repository),
        node ? node : "", owner ? owner : "");
  return sendAndCommit(sess, b, "cuAuthDef");
}

int cuAuthDefEnh(Sess_o* sess, unsigned char repository, const char* node, const char* owner,
                 fileSpec_t* spec) {
  static const unsigned oRepos = cuFieldOff(VB_AuthDefEnhanced, "repository");
  static const unsigned oVersion = cuFieldOff(VB_AuthDefEnhanced, "version");
  static const unsigned oCodePage = cuFieldOff(VB_AuthDefEnhanced, "codePage");
  static const unsigned oNode = cuFieldOff(VB_AuthDefEnhanced, "node");
  static const unsigned oOwner = cuFieldOff(VB_AuthDefEnhanced, "owner");
  static const unsigned oFsId = cuFieldOff(VB_AuthDefEnhanced, "fsId");
  static const unsigned oHl = cuFieldOff(VB_AuthDefEnhanced, "hl");
  static const unsigned oLl = cuFieldOff(VB_AuthDefEnhanced, "ll");
  int rc = checkNames("cuAuthDefEnh", node, owner);
  if (rc != RC_OK) return rc;
  // This has to come before beginTxn, because cuAuthDef begins its own transaction. The names are
  // then checked a second time there, without effect.
  if (!sess->sessTestFuncMap(sess, kCapAuthDefEnhanced))
    return cuAuthDef(sess, repository, node, owner, spec);
  rc = beginTxn(sess, "cuAuthDefEnh");
  if (rc != RC_OK) return rc;
  CuBuild b;
  rc = cuBuildStart(sess, VB_AuthDefEnhanced, b);
  if (rc != RC_OK) return rc;
  cuPutU8(b, oRepos, repository);
  cuPutU8(b, oVersion, kVerbVersion);
  // Tells the server whether path and name come from a Unicode specification; the texts themselves
  // are put the same way in both cases.
  cuPutU16(b, oCodePage, isUnicodeSpec(spec) ? kCodePageUnicode : 0);
  rc = putUpperText(b, sess, oNode, node, ENCODE_ALL);
  if (rc == RC_OK && given(owner)) {
    std::string o(owner);
    rc = cuPutText(b, sess, oOwner, kKindOwner, ENCODE_ALL, o.data());
  }
  if (spec != nullptr) cuPutU32(b, oFsId, spec->fsID);
  if (rc == RC_OK) rc = putPathAndName(b, sess, spec, oHl, oLl);
  if (rc != RC_OK) return rc;
  TRACE(TR_VERBINFO, "cuAuthDefEnh: %s rule for node '%s', owner '%s'\n", reposName(repository),
        node ? node : "", owner ? owner : "");
  return sendAndCommit(sess, b, "cuAuthDefEnh");
}

// The rule is named by number only, the one cuGetAuthQryResp returns in ruleNum.
int cuAuthDel(Sess_o* sess, unsigned ruleNum) {
  static const unsigned oRule = cuFieldOff(VB_AuthDel, "ruleNum");
  int rc = beginTxn(sess, "cuAuthDel");
  if (rc != RC_OK) return rc;
  CuBuild b;
  rc = cuBuildStart(sess, VB_AuthDel, b);
  if (rc != RC_OK) return rc;
  cuPutU32(b, oRule, ruleNum);
  TRACE(TR_VERBINFO, "cuAuthDel: rule %u\n", ruleNum);
  return sendAndCommit(sess, b, "cuAuthDel");
}

// Sends the query without a commit vote: the answers arrive in the same transaction and must be
// read with cuGetAuthQryResp before anything else uses the session.
int cuAuthQry(Sess_o* sess) {
  int rc = beginTxn(sess, "cuAuthQry");
  if (rc != RC_OK) return rc;
  CuBuild b;
  rc = cuBuildStart(sess, VB_AuthQry, b);
  if (rc != RC_OK) return rc;
  return cuBuildSend(sess, b);
}

// Reads one verb per call, so the caller loops while it returns 0. Both answer forms are accepted,
// whichever the server sends. Any other verb code counts as a broken session.
int cuGetAuthQryResp(Sess_o* sess, unsigned* ruleNum, unsigned char* repository, char* node,
                     char* owner, fileSpec_t* spec) {
  static const RuleOffsets kPlain = {
      cuFieldOff(VB_AuthQryResp, "ruleNum"), cuFieldOff(VB_AuthQryResp, "repository"),
      cuFieldOff(VB_AuthQryResp, "node"),    cuFieldOff(VB_AuthQryResp, "owner"),
      cuFieldOff(VB_AuthQryResp, "fsId"),    cuFieldOff(VB_AuthQryResp, "hl"),
      cuFieldOff(VB_AuthQryResp, "ll"),      0,
      false};
  static const RuleOffsets kEnhanced = {cuFieldOff(VB_AuthQryRespEnhanced, "ruleNum"),
                                        cuFieldOff(VB_AuthQryRespEnhanced, "repository"),
                                        cuFieldOff(VB_AuthQryRespEnhanced, "node"),
                                        cuFieldOff(VB_AuthQryRespEnhanced, "owner"),
                                        cuFieldOff(VB_AuthQryRespEnhanced, "fsId"),
                                        cuFieldOff(VB_AuthQryRespEnhanced, "hl"),
                                        cuFieldOff(VB_AuthQryRespEnhanced, "ll"),
                                        cuFieldOff(VB_AuthQryRespEnhanced, "codePage"),
                                        true};
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) return rc;
  switch (code) {
    case VB_EndTxn:
      // The reason in EndTxn becomes the return code. RC_FINISHED is the normal end of the list
      // and is not logged.
      rc = cuEndTxnRc(verb);
      if (rc == RC_SRV_NO_MATCH) {
        // No rule matched, so the two texts are emptied; ruleNum, repository and spec keep what
        // they held.
        node[0] = '\0';
        owner[0] = '\0';
      } else if (rc != RC_FINISHED) {
        TRLOG(TR_SESSION, "cuGetAuthQryResp: server ended the query with reason %d\n", rc);
      }
      return rc;
    case VB_AuthQryResp: return readRule(sess, verb, kPlain, ruleNum, repository, node, owner, spec);
    case VB_AuthQryRespEnhanced:
      return readRule(sess, verb, kEnhanced, ruleNum, repository, node, owner, spec);
    default:
      TRLOG(TR_SESSION, "cuGetAuthQryResp: Out of sequence verb: verb: %X\n", code);
      return RC_SESSION_FAILURE;
  }
}

// Only sends the request; cuGetProxyNodeOpResp reads the answer and updates the session.
int cuProxyNodeBegin(Sess_o* sess, const char* targetNode) {
  static const unsigned oVer = cuFieldOff(VB_ProxyNodeBegin, "proxBegVer");
  static const unsigned oTarget = cuFieldOff(VB_ProxyNodeBegin, "targetNode");
  static const unsigned oPlatform = cuFieldOff(VB_ProxyNodeBegin, "platform");
  static const unsigned oAffinity = cuFieldOff(VB_ProxyNodeBegin, "serverAffinityID");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_ProxyNodeBegin, b);
  if (rc != RC_OK) return rc;
  cuPutU8(b, oVer, kVerbVersion);
  rc = putUpperText(b, sess, oTarget, targetNode, ENCODE_ALL);
  if (rc != RC_OK) return rc;
  const char* platform = sess->sessGetString(sess, SESS_PLATFORM);
  // The platform is optional. Without one its field is left unset and the verb still goes out.
  if (given(platform)) {
    std::string p(platform);
    rc = cuPutText(b, sess, oPlatform, kKindOther, ENCODE_NONE, p.data());
    if (rc != RC_OK) return rc;
  }
  // The id stored in the session, which cuGetProxyNodeOpResp replaces with the one from each
  // accepted answer.
  const unsigned short affinity = sess->sessGetUint16(sess, SESS_PROXY_AFFINITY_ID);
  cuPutU16(b, oAffinity, affinity);
  TRACE(TR_VERBINFO, "cuProxyNodeBegin: target '%s', affinity %u\n", targetNode ? targetNode : "",
        static_cast<unsigned>(affinity));
  return cuBuildSend(sess, b);
}

// The verb carries nothing but its version, so the target node is not repeated.
int cuProxyNodeEnd(Sess_o* sess) {
  static const unsigned oVer = cuFieldOff(VB_ProxyNodeEnd, "proxEndVer");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_ProxyNodeEnd, b);
  if (rc != RC_OK) return rc;
  cuPutU8(b, oVer, kVerbVersion);
  TRACE(TR_VERBINFO, "cuProxyNodeEnd: Sending a ProxyNodeEnd verb.\n");
  return cuBuildSend(sess, b);
}

// Reads one answer and, if the server agreed, moves its settings into the session. A refusal
// returns before the session is touched.
int cuGetProxyNodeOpResp(Sess_o* sess) {
  static const unsigned oRc = cuFieldOff(VB_ProxyNodeOpResp, "opRc");
  static const unsigned oNode = cuFieldOff(VB_ProxyNodeOpResp, "nodeName");
  static const unsigned oPlatform = cuFieldOff(VB_ProxyNodeOpResp, "platform");
  static const unsigned oCompression = cuFieldOff(VB_ProxyNodeOpResp, "compression");
  static const unsigned oEncryption = cuFieldOff(VB_ProxyNodeOpResp, "encryption");
  static const unsigned oArchDel = cuFieldOff(VB_ProxyNodeOpResp, "archDel");
  static const unsigned oBackDel = cuFieldOff(VB_ProxyNodeOpResp, "backDel");
  static const unsigned oDisaster = cuFieldOff(VB_ProxyNodeOpResp, "disasterBackDel");
  static const unsigned oTxnLimit = cuFieldOff(VB_ProxyNodeOpResp, "txnGroupLimit");
  static const unsigned oSubfile = cuFieldOff(VB_ProxyNodeOpResp, "subfileBackup");
  static const unsigned oAutoRename = cuFieldOff(VB_ProxyNodeOpResp, "autofsrename");
  static const unsigned oMaxMP = cuFieldOff(VB_ProxyNodeOpResp, "maxNumMP");
  static const unsigned oProtocol = cuFieldOff(VB_ProxyNodeOpResp, "protocol");
  static const unsigned oEvents = cuFieldOff(VB_ProxyNodeOpResp, "eventVector");
  static const unsigned oAffinity = cuFieldOff(VB_ProxyNodeOpResp, "serverAffinityID");
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) return rc;
  if (code != VB_ProxyNodeOpResp) {
    TRLOG(TR_SESSION, "cuGetProxyNodeOpResp: Out of sequence verb: verb: %X\n", code);
    return RC_SESSION_FAILURE;
  }
  const unsigned opRc = cuGetU16(verb, oRc);
  if (opRc != 0) {
    TRACE(TR_VERBINFO, "cuGetProxyNodeOpResp: server refused, opRc %u\n", opRc);
    // The server's code is added to a base, which keeps it apart from the client's own codes and
    // lets a caller get it back by subtracting.
    return RC_PROXY_OP_BASE + static_cast<int>(opRc);
  }
  // Every field is checked before the session takes any of them, so a
  // malformed answer leaves the session as it was.
  unsigned char* events = nullptr;
  unsigned short eventsLen = 0;
  // Only finds the vector inside the receive buffer; it is copied further down.
  rc = cuGetField(verb, oEvents, &events, &eventsLen);
  char node[SESS_NAME_FIELD];
  // The name is read to check the field and for the trace; it is not stored in the session.
  if (rc == RC_OK) rc = cuGetText(sess, verb, oNode, kKindOther, node, sizeof node);
  // Last in the chain on purpose: it is the first step that writes to the session, so it runs only
  // when the vector and the node name were readable.
  if (rc == RC_OK) rc = textIntoSession(sess, verb, oPlatform, SESS_SERVER_PLATFORM);
  if (rc != RC_OK) return rc;
  sess->sessSetUint16(sess, SESS_PROXY_AFFINITY_ID, static_cast<unsigned short>(cuGetU16(verb, oAffinity)));
  sess->sessFillSCBproxyResp(
      sess, static_cast<unsigned char>(cuGetU8(verb, oCompression)),
      static_cast<unsigned char>(cuGetU8(verb, oEncryption)),
      static_cast<unsigned char>(cuGetU8(verb, oArchDel)),
      static_cast<unsigned char>(cuGetU8(verb, oBackDel)),
      static_cast<unsigned char>(cuGetU8(verb, oDisaster)),
      static_cast<unsigned short>(cuGetU16(verb, oTxnLimit)),
      static_cast<unsigned char>(cuGetU8(verb, oSubfile)),
      static_cast<unsigned char>(cuGetU8(verb, oAutoRename)),
      static_cast<unsigned short>(cuGetU16(verb, oMaxMP)),
      static_cast<unsigned char>(cuGetU8(verb, oProtocol)));
  TRACE(TR_VERBINFO, "cuGetProxyNodeOpResp: now acting as '%s'\n", node);
  // Without a vector in the answer, the one the session already has is left in place.
  if (eventsLen == 0) return RC_OK;
  // The vector is copied out of the receive buffer before the session takes it.
  unsigned char* copy = static_cast<unsigned char*>(rvqMalloc(eventsLen, trSrcFile, __LINE__));
  // The settings above are already in the session at this point, so RC_NO_MEMORY means that only
  // the event vector is missing.
  if (copy == nullptr) {
    TRLOG(TR_SESSION, "cuGetProxyNodeOpResp: no memory for the event vector (%u bytes)\n",
          static_cast<unsigned>(eventsLen));
    return RC_NO_MEMORY;
  }
  memcpy(copy, events, eventsLen);
  sess->sessSetEventVector(sess, copy, eventsLen);
  // The copy is freed straight after the call, so sessSetEventVector must not keep this pointer.
  rvqFree(copy, trSrcFile, __LINE__);
  return RC_OK;
}

// Only sends the query; the answers are fetched one at a time with cuProxyNodeQryResp. A null or
// empty target leaves its descriptor zero.
int cuProxyNodeQry(Sess_o* sess, unsigned char qryType, const char* targetNode) {
  static const unsigned oVer = cuFieldOff(VB_ProxyNodeQry, "proxQryVer");
  static const unsigned oType = cuFieldOff(VB_ProxyNodeQry, "qryType");
  static const unsigned oTarget = cuFieldOff(VB_ProxyNodeQry, "targetNode");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_ProxyNodeQry, b);
  if (rc != RC_OK) return rc;
  cuPutU8(b, oVer, kVerbVersion);
  cuPutU8(b, oType, qryType);
  rc = putUpperText(b, sess, oTarget, targetNode, ENCODE_ALL);
  if (rc != RC_OK) return rc;
  return cuBuildSend(sess, b);
}

// Returns one answer per call. The node buffers need SESS_NAME_FIELD bytes and the address buffers
// CU_ADDRESS_FIELD. If one field fails, those before it have already been written.
int cuProxyNodeQryResp(Sess_o* sess, char* targetNode, char* peerNode, char* hlAddress,
                       char* llAddress) {
  static const unsigned oRc = cuFieldOff(VB_ProxyNodeQryResp, "opRc");
  static const unsigned oTarget = cuFieldOff(VB_ProxyNodeQryResp, "authTargetNode");
  static const unsigned oPeer = cuFieldOff(VB_ProxyNodeQryResp, "peerTargetNode");
  static const unsigned oHl = cuFieldOff(VB_ProxyNodeQryResp, "hlAddress");
  static const unsigned oLl = cuFieldOff(VB_ProxyNodeQryResp, "llAddress");
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) return rc;
  // EndTxn closes the list, and its reason is the return code, so the caller's loop ends on any
  // value other than 0.
  if (code == VB_EndTxn) {
    rc = cuEndTxnRc(verb);
    if (rc == RC_SRV_NO_MATCH) TRACE(TR_VERBINFO, "cuGetQryAuthNodesResp: Server returned NO_MATCH.\n");
    return rc;
  }
  if (code != VB_ProxyNodeQryResp) {
    TRLOG(TR_SESSION, "cuProxyNodeQryResp: Out of sequence verb: verb: %X\n", code);
    return RC_SESSION_FAILURE;
  }
  const unsigned opRc = cuGetU16(verb, oRc);
  // Same mapping as in cuGetProxyNodeOpResp; none of the four buffers has been written yet.
  if (opRc != 0) return RC_PROXY_OP_BASE + static_cast<int>(opRc);
  rc = cuGetText(sess, verb, oTarget, kKindOther, targetNode, SESS_NAME_FIELD);
  if (rc == RC_OK) rc = cuGetText(sess, verb, oPeer, kKindOther, peerNode, SESS_NAME_FIELD);
  if (rc == RC_OK) rc = cuGetText(sess, verb, oHl, kKindOther, hlAddress, CU_ADDRESS_FIELD);
  if (rc == RC_OK) rc = cuGetText(sess, verb, oLl, kKindOther, llAddress, CU_ADDRESS_FIELD);
  return rc;
}

// Does the whole exchange in one call: begin, request, answer, end. A return of 0 means only that
// an answer arrived; the server's verdict is in *result, which stays unset when the call fails, so
// the caller must look at both.
int cuRegisterCad(Sess_o* sess, const char* hlAddress, const char* llAddress, unsigned* result) {
  static const unsigned oVer = cuFieldOff(VB_RegisterCad, "registerCadVer");
  static const unsigned oHl = cuFieldOff(VB_RegisterCad, "hlAddress");
  static const unsigned oLl = cuFieldOff(VB_RegisterCad, "llAddress");
  static const unsigned oType = cuFieldOff(VB_RegisterCad, "addrType");
  static const unsigned oOpRc = cuFieldOff(VB_RegisterCadResp, "opRC");
  int rc = beginTxn(sess, "cuRegisterCad");
  if (rc != RC_OK) return rc;
  CuBuild b;
  rc = cuBuildStart(sess, VB_RegisterCad, b);
  if (rc != RC_OK) return rc;
  cuPutU8(b, oVer, kVerbVersion);
  // Addresses go out with ENCODE_NONE, unlike node names in the rule and proxy verbs, but are
  // upper-cased in the same way.
  rc = putUpperText(b, sess, oHl, hlAddress, ENCODE_NONE);
  if (rc == RC_OK) rc = putUpperText(b, sess, oLl, llAddress, ENCODE_NONE);
  if (rc != RC_OK) return rc;
  cuPutU8(b, oType, kCadAddrType);
  rc = cuBuildSend(sess, b);
  if (rc == RC_OK) {
    unsigned char* verb = nullptr;
    unsigned code = 0;
    rc = cuRecvVerb(sess, &verb, &code);
    if (rc != RC_OK) return rc;
    // Only the registration answer is accepted here; another verb means the two sides are out of
    // step.
    if (code != VB_RegisterCadResp) {
      TRLOG(TR_SESSION, "cuRegisterCad: Out of sequence verb: verb: %X\n", code);
      return RC_SESSION_FAILURE;
    }
    *result = cuGetU32(verb, oOpRc);
    TRACE(TR_VERBINFO, "cuRegisterCad: server answered %u\n", *result);
  } else {
    TRLOG(TR_SESSION, "cuRegisterCad: send failed, rc = %d\n", rc);
  }
  // The transaction's close does not change what the registration gave.
  unsigned char vote = 0, reason = 0;
  // Takes the server's EndTxn off the session, so that it is not left for the next reader. The
  // vote, the reason and the call's own return code are all dropped.
  cuGetEndTxn(sess, &vote, &reason);
  return rc;
}
