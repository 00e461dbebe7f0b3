// A NAS plug-in for the tests: it appends one line per call with the blocks
// it was handed to the file FAKENAS_DUMP names, and answers from the script
// FAKENAS_SCRIPT names, one directive a line:
//   fs NAME|TYPE|CAPACITY|OCCUPANCY    a file system of the file server (query 7)
//   filespace NAME|TYPE                a NAS file space on the server (query 2)
//   image FS|STATE|KIND|SIZE|OBJID|MC[|CG|EXPIRY[|GROUP|TOCSTATUS|BASEINFO]]
//                                      an image (query 1); STATE 1 active, KIND
//                                      13 full; listed for its file system;
//                                      copy group CG and the expiry date
//                                      EXPIRY as YYYYMMDDhhmmss (default 0);
//                                      the group id GROUP, the table-of-contents
//                                      status and the base's object information
//                                      BASEINFO as text (default 0 and none)
//   tocentry FS|HL|LL|OBJID|MTIME|ATIME[|GROUP|TOCSTATUS|BASEINFO]
//                                      an entry of an image's table of contents
//                                      (query 9), listed for its file system;
//                                      its times in seconds since 1970 written
//                                      into its object information as the host
//                                      reads them
//   option NAME|VALUE                  an option value (query 8)
//   send TOKEN|PROCESSID|TOTAL|MOVER   the operation a send starts
//   get TOKEN|PROCESSID|TOTAL|MOVER    the operation a get starts
//   rc ENTRY CODE                      the entry (open, send, get, delete,
//                                      query, init) answers CODE
//   stopafter N CODE                   a query's response after the N-th
//                                      answers CODE
//   authority N                        the authority level of the
//                                      administrator sign-on (default 0)
//   authresult NODE USER               the results of the relayed
//                                      authentication (default 0 0)
//   replylen N                         the length of each authentication
//                                      reply (default: the message's)
// The sign-on entries (signon, authex, authresult, beginverupd, verupd)
// take an rc line too. An authentication reply is its message with every
// byte inverted.
// The remote-operation handle is the token in the session layer's token
// block, so that the stand-in server knows the operation by it.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/unx/byteorder.h"
#include "common/ut/pinasblk.h"

namespace {

constexpr uint32_t kHandle = 77;

struct Script {
  std::vector<std::vector<std::string>> fs, fileSpaces, images, tocEntries, options;
  std::vector<std::string> send, get;
  std::vector<std::pair<std::string, int>> rcs;
  int stopAfter = -1, stopCode = 0;
  unsigned authority = 0;
  unsigned nodeResult = 0, userResult = 0;
  int replyLen = -1;
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = s.find('|', start);
    out.push_back(s.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

Script readScript() {
  Script s;
  const char* path = getenv("FAKENAS_SCRIPT");
  FILE* f = path != nullptr ? fopen(path, "r") : nullptr;
  if (f == nullptr) return s;
  char line[4096];
  while (fgets(line, sizeof line, f) != nullptr) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    const size_t sp = l.find(' ');
    if (sp == std::string::npos) continue;
    const std::string key = l.substr(0, sp), value = l.substr(sp + 1);
    if (key == "fs") s.fs.push_back(split(value));
    if (key == "filespace") s.fileSpaces.push_back(split(value));
    if (key == "image") s.images.push_back(split(value));
    if (key == "tocentry") s.tocEntries.push_back(split(value));
    if (key == "option") s.options.push_back(split(value));
    if (key == "send") s.send = split(value);
    if (key == "get") s.get = split(value);
    if (key == "stopafter") sscanf(value.c_str(), "%d %d", &s.stopAfter, &s.stopCode);
    if (key == "authority") s.authority = static_cast<unsigned>(atoi(value.c_str()));
    if (key == "authresult") sscanf(value.c_str(), "%u %u", &s.nodeResult, &s.userResult);
    if (key == "replylen") s.replyLen = atoi(value.c_str());
    if (key == "rc") {
      const size_t sp2 = value.find(' ');
      if (sp2 != std::string::npos)
        s.rcs.push_back({value.substr(0, sp2), atoi(value.c_str() + sp2 + 1)});
    }
  }
  fclose(f);
  return s;
}

int rcOf(const Script& s, const char* entry) {
  for (const auto& r : s.rcs)
    if (r.first == entry) return r.second;
  return 0;
}

void dump(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void dump(const char* fmt, ...) {
  const char* path = getenv("FAKENAS_DUMP");
  FILE* f = path != nullptr ? fopen(path, "a") : nullptr;
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

bool allZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

unsigned num(const std::vector<std::string>& v, size_t i) {
  return i < v.size() ? static_cast<unsigned>(strtoul(v[i].c_str(), nullptr, 10)) : 0;
}
std::string text(const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : ""; }

// YYYYMMDDhhmmss; anything shorter is no date (all zero).
dsDate_t dateOf(const std::string& t) {
  if (t.size() != 14) return dsDate_t{};
  auto part = [&](size_t at, size_t n) { return atoi(t.substr(at, n).c_str()); };
  return dsDate_t{static_cast<uint16_t>(part(0, 4)), static_cast<uint8_t>(part(4, 2)),
                  static_cast<uint8_t>(part(6, 2)), static_cast<uint8_t>(part(8, 2)),
                  static_cast<uint8_t>(part(10, 2)), static_cast<uint8_t>(part(12, 2))};
}

// The responses of the open query, in order, and the next to give.
std::vector<piNasGetQueryRespOut> pending;
size_t next = 0;
int stopAfter = -1, stopCode = 0;

void addResp(uint32_t type, const std::string& fs) {
  piNasGetQueryRespOut r{};
  r.queryType = type;
  snprintf(r.fsName, sizeof r.fsName, "%s", fs.c_str());
  pending.push_back(r);
}

template <size_t N>
void put(char (&dst)[N], const std::string& s) {
  snprintf(dst, N, "%s", s.c_str());
}

// The group id, table-of-contents status and base information of a
// directive, from its field at.
void putGroup(const std::vector<std::string>& f, size_t at, piNasGetQueryRespOut* r) {
  const unsigned long long group = at < f.size() ? strtoull(f[at].c_str(), nullptr, 10) : 0;
  r->groupIdHi = static_cast<uint32_t>(group >> 32);
  r->groupIdLo = static_cast<uint32_t>(group);
  r->tocStatus = static_cast<uint8_t>(num(f, at + 1));
  const std::string base = text(f, at + 2).substr(0, sizeof r->baseObjInfo);
  r->baseObjInfoLen = static_cast<uint16_t>(base.size());
  memcpy(r->baseObjInfo, base.data(), base.size());
}

void startOperation(const std::vector<std::string>& op, uint32_t* pid, dsDate_t* start,
                    uint8_t* handle, uint8_t* mover, uint32_t* totalLo) {
  const std::string token = text(op, 0);
  handle[0] = static_cast<uint8_t>(token.size() < PI_NAS_HANDLE_LEN ? token.size() : 31);
  memcpy(handle + 1, token.data(), handle[0]);
  *pid = num(op, 1);
  *totalLo = num(op, 2);
  *mover = static_cast<uint8_t>(num(op, 3));
  start->year = 2026;
  start->mon = 12;
  start->day = 29;
  start->hour = 10;
}

}  // namespace

extern "C" {

int piQueryApp(piQueryAppIn_t* in, piQueryAppOut_t* out) {
  if (in == nullptr || in->stVersion != 1) return -1;
  out->stVersion = 3;
  snprintf(out->shortName, sizeof out->shortName, "PINAS");
  snprintf(out->libName, sizeof out->libName, "libPlugNas.so");
  snprintf(out->banner, sizeof out->banner, "Test NAS plug-in");
  out->version = piVersion_t{5, 5, 4};
  out->funcMap = 1;
  out->type = PI_TYPE_NAS;
  return 0;
}

int16_t piNasInit(void* in, void*) {
  auto* b = static_cast<piNasInitIn_t*>(in);
  dump("init version=%u caller=%u.%u.%u", b->stVersion, b->callerVer.version,
       b->callerVer.release, b->callerVer.level);
  return static_cast<int16_t>(rcOf(readScript(), "init"));
}

void piTerminate() {}

int16_t piNasOpen(void* in, void* out) {
  auto* b = static_cast<piNasOpenIn_t*>(in);
  dump("open node=%s user=%s userpw=%s appl=%s options=[%s]", b->nodeName, b->userName,
       allZero(b->userPassword, sizeof b->userPassword) ? "none" : "given", b->applType,
       b->options);
  const int rc = rcOf(readScript(), "open");
  if (rc == 0) static_cast<piNasHandleBlk_t*>(out)->handle = kHandle;
  return static_cast<int16_t>(rc);
}

int16_t piNasClose(void* in, void*) {
  dump("close handle=%u", static_cast<piNasHandleBlk_t*>(in)->handle);
  return 0;
}

int16_t piNasBeginQuery(void* in, void*) {
  auto* q = static_cast<piNasBeginQueryIn_t*>(in);
  if (q->handle != kHandle) return RC_PI_NAS_NO_SESSION;
  dump("query type=%u fs=%s hl=%s ll=%s state=%u objtype=%u string=%s node=%s", q->queryType,
       q->fsName, q->hlName, q->llName, q->objState, q->objType, q->queryString, q->nodeName);
  const Script s = readScript();
  pending.clear();
  next = 0;
  stopAfter = s.stopAfter;
  stopCode = s.stopCode;
  if (const int rc = rcOf(s, "query")) return static_cast<int16_t>(rc);
  switch (q->queryType) {
    case PI_NAS_QRY_FILESYSTEMS:
      for (const auto& f : s.fs) {
        addResp(q->queryType, text(f, 0));
        put(pending.back().fsType, text(f, 1));
        pending.back().capacityLo = num(f, 2);
        pending.back().occupancyLo = num(f, 3);
      }
      break;
    case PI_NAS_QRY_FILESPACES:
      for (const auto& f : s.fileSpaces) {
        addResp(q->queryType, text(f, 0));
        put(pending.back().fsType, text(f, 1));
        pending.back().fsDate = dsDate_t{2026, 12, 1, 8, 0, 0};
        pending.back().fsNumber = 7;
        pending.back().fsFlag = 1;
      }
      break;
    case PI_NAS_QRY_IMAGES:
      for (const auto& f : s.images) {
        if (q->fsName[0] != '\0' && text(f, 0) != q->fsName) continue;
        const uint8_t state = static_cast<uint8_t>(num(f, 1));
        if (q->objState == PI_NAS_STATE_ACTIVE && state != PI_NAS_STATE_ACTIVE) continue;
        if (q->objState == PI_NAS_STATE_INACTIVE && state == PI_NAS_STATE_ACTIVE) continue;
        addResp(q->queryType, text(f, 0));
        piNasGetQueryRespOut& r = pending.back();
        put(r.hlName, "/NAS");
        put(r.llName, "/IMAGE");
        r.objState = state;
        r.imageType = static_cast<uint8_t>(num(f, 2));
        r.sizeEstLo = num(f, 3);
        r.objIdLo = num(f, 4);
        put(r.mcName, text(f, 5));
        r.copyGroup = num(f, 6);
        r.expDate = dateOf(text(f, 7));
        r.backupDate = dsDate_t{2026, 12, static_cast<uint8_t>(1 + pending.size()), 9, 30, 0};
        r.objInfoLen = 3;
        memcpy(r.objInfo, "inf", 3);
        putGroup(f, 8, &r);
      }
      break;
    case PI_NAS_QRY_TOC:
      for (const auto& f : s.tocEntries) {
        if (q->fsName[0] != '\0' && text(f, 0) != q->fsName) continue;
        addResp(q->queryType, text(f, 0));
        piNasGetQueryRespOut& r = pending.back();
        put(r.hlName, text(f, 1));
        put(r.llName, text(f, 2));
        r.objState = PI_NAS_STATE_ACTIVE;
        r.objIdLo = num(f, 3);
        r.backupDate = dsDate_t{2026, 12, 1, 9, 30, 0};
        r.objInfoLen = 16;
        memset(r.objInfo, 0x5a, r.objInfoLen);
        SetFour(r.objInfo + PI_NAS_TOC_MTIME_OFF, num(f, 4));
        SetFour(r.objInfo + PI_NAS_TOC_ATIME_OFF, num(f, 5));
        putGroup(f, 6, &r);
      }
      break;
    case PI_NAS_QRY_OPTIONS:
      for (const auto& f : s.options) {
        if (strcasecmp(text(f, 0).c_str(), q->queryString) != 0) continue;
        addResp(q->queryType, "");
        put(pending.back().optionValue, text(f, 1));
      }
      break;
    default: break;
  }
  return 0;
}

int16_t piNasGetQueryResp(void* in, void* out) {
  if (static_cast<piNasHandleBlk_t*>(in)->handle != kHandle) return RC_PI_NAS_NO_SESSION;
  auto* r = static_cast<piNasGetQueryRespOut*>(out);
  if (r->stVersion != 2) return RC_PI_NAS_BAD_VERSION;
  if (stopAfter >= 0 && next == static_cast<size_t>(stopAfter)) return static_cast<int16_t>(stopCode);
  if (next >= pending.size()) return RC_PI_NAS_END;
  *r = pending[next++];
  r->stVersion = 2;
  return RC_PI_NAS_MORE;
}

int16_t piNasEndQuery(void*, void*) {
  pending.clear();
  return 0;
}

int16_t piNasSend(void* in, void* out, piNasCallback_t) {
  auto* b = static_cast<piNasSendIn_t*>(in);
  dump("send fs=%s hl=%s ll=%s type=%s op=%u toc=%u tocgiven=%u node=%s cap=%u occ=%u", b->fsName,
       b->hlName, b->llName, b->fsType, b->operation, b->toc, b->tocGiven, b->nodeName,
       b->capacityLo, b->occupancyLo);
  const Script s = readScript();
  if (const int rc = rcOf(s, "send")) return static_cast<int16_t>(rc);
  auto* o = static_cast<piNasSendOut_t*>(out);
  startOperation(s.send, &o->processId, &o->startTime, o->handle, &o->moverType, &o->totalLo);
  o->operationType = b->operation;
  put(o->fsName, b->fsName);
  put(o->hlName, b->hlName);
  put(o->llName, b->llName);
  put(o->nodeName, b->nodeName);
  return 0;
}

int16_t piNasGet(void* in, void* out, piNasCallback_t) {
  auto* b = static_cast<piNasGetIn_t*>(in);
  dump("get src=%s dest=%s objid=%u size=%u node=%s buffer=%u", b->srcFsName, b->destFsName,
       b->objIdLo, b->sizeEstLo, b->nodeName, b->bufferSize);
  const Script s = readScript();
  if (const int rc = rcOf(s, "get")) return static_cast<int16_t>(rc);
  auto* o = static_cast<piNasGetOut_t*>(out);
  startOperation(s.get, &o->processId, &o->startTime, o->handle, &o->moverType, &o->totalLo);
  put(o->srcFsName, b->srcFsName);
  put(o->destFsName, b->destFsName);
  put(o->nodeName, b->nodeName);
  return 0;
}

int16_t piNasDelete(void* in, void*) {
  auto* b = static_cast<piNasDeleteIn_t*>(in);
  dump("delete fs=%s type=%u repo=%u", b->fsName, b->deleteType, b->repository);
  return static_cast<int16_t>(rcOf(readScript(), "delete"));
}

int16_t piNasSignOnAsAdmin(void* in, void* out) {
  auto* b = static_cast<piNasSignOnAsAdminIn_t*>(in);
  dump("signon node=%s user=%s userpw=%s appl=%s", b->nodeName, b->userName,
       allZero(b->userPassword, sizeof b->userPassword) ? "none" : "given", b->applType);
  const Script s = readScript();
  auto* o = static_cast<piNasSignOnAsAdminOut_t*>(out);
  o->handle = kHandle;
  o->authority = static_cast<uint16_t>(s.authority);
  return static_cast<int16_t>(rcOf(s, "signon"));
}

int16_t piNasSignOnAuthEx(void* in, void* out) {
  auto* b = static_cast<piNasAuthExIn_t*>(in);
  dump("authex handle=%u single=%u len1=%u len2=%u", b->handle, b->singleToken, b->token1Len,
       b->token2Len);
  const Script s = readScript();
  auto* o = static_cast<piNasAuthExOut_t*>(out);
  for (unsigned i = 0; i < PI_NAS_TOKEN_LEN; ++i) {
    o->token1[i] = static_cast<uint8_t>(~b->token1[i]);
    o->token2[i] = static_cast<uint8_t>(~b->token2[i]);
  }
  o->token1Len = s.replyLen >= 0 ? static_cast<uint32_t>(s.replyLen) : b->token1Len;
  o->token2Len = s.replyLen >= 0 ? static_cast<uint32_t>(s.replyLen) : b->token2Len;
  return static_cast<int16_t>(rcOf(s, "authex"));
}

int16_t piNasSoAuthResult(void* in, void* out) {
  auto* b = static_cast<piNasAuthExIn_t*>(in);
  // The third messages as they came: the inverted replies of the exchange.
  dump("authresult handle=%u single=%u len1=%u len2=%u first=%02x", b->handle, b->singleToken,
       b->token1Len, b->token2Len, b->token1[0]);
  const Script s = readScript();
  auto* o = static_cast<piNasAuthResultOut_t*>(out);
  o->result1 = static_cast<uint16_t>(s.nodeResult);
  o->result2 = static_cast<uint16_t>(s.userResult);
  o->date1 = nfDate{};
  o->date1.year[0] = 0x07;
  o->date1.year[1] = 0xEA;
  o->date2 = o->date1;
  return static_cast<int16_t>(rcOf(s, "authresult"));
}

int16_t piNasBeginVerifierUpdate(void* in, void*) {
  auto* b = static_cast<piNasBeginVerUpdIn_t*>(in);
  dump("beginverupd handle=%u authstate=%u admin=%s", b->handle, b->authState, b->adminName);
  return static_cast<int16_t>(rcOf(readScript(), "beginverupd"));
}

int16_t piNasVerifierUpdate(void* in, void*) {
  auto* b = static_cast<piNasVerUpdIn_t*>(in);
  dump("verupd handle=%u len1=%u len2=%u", b->handle, b->verifier1Len, b->verifier2Len);
  return static_cast<int16_t>(rcOf(readScript(), "verupd"));
}
int16_t piNasLoadToc(void*, void*) { return 0; }
}
