#include "common/ba/objects/zelobj.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/com/session.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/unx/rcodes.h"
#include "common/ut/picommon.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

namespace {

const char trSrcFile[] = __FILE__;

constexpr uint16_t kHostVersion = 5, kHostRelease = 5, kHostLevel = 4;

void* gHostService = nullptr;

typedef int16_t (*zelEntry_t)(void* in, void* out);

// A zero-filled block with typed stores and loads at byte positions.
class Block {
 public:
  explicit Block(size_t len, uint16_t stVersion = 1) : b_(len, 0) { put16(0, stVersion); }
  void put16(size_t at, uint16_t v) { memcpy(&b_[at], &v, sizeof v); }
  void put32(size_t at, uint32_t v) { memcpy(&b_[at], &v, sizeof v); }
  void putPtr(size_t at, void* p) { memcpy(&b_[at], &p, sizeof p); }
  // Text at at within a field of len bytes, always terminated.
  void putText(size_t at, size_t len, const char* s) {
    if (s == nullptr || len == 0) return;
    const size_t n = strnlen(s, len - 1);
    memcpy(&b_[at], s, n);
  }
  int16_t get16(size_t at) const {
    int16_t v;
    memcpy(&v, &b_[at], sizeof v);
    return v;
  }
  uint32_t get32(size_t at) const {
    uint32_t v;
    memcpy(&v, &b_[at], sizeof v);
    return v;
  }
  // The text at at in a field of len bytes, cut at the field's end.
  void getText(size_t at, size_t len, char* out, size_t outLen) const {
    const char* s = reinterpret_cast<const char*>(&b_[at]);
    snprintf(out, outLen, "%.*s", static_cast<int>(strnlen(s, len)), s);
  }
  bool textEmpty(size_t at) const { return b_[at] == 0; }
  unsigned char* data() { return b_.data(); }

 private:
  std::vector<unsigned char> b_;
};

// The entry's code widened with its sign; 906 for a slot the plug-in lacks.
int call(zelObject_t* obj, zelSlot slot, void* in, void* out) {
  if (obj == nullptr || obj->plugin == nullptr) return RC_INVALID_PARM;
  auto entry = reinterpret_cast<zelEntry_t>(obj->plugin->funcs.slot[slot]);
  if (entry == nullptr) return RC_NOT_SUPPORTED;
  return static_cast<int>(entry(in, out));
}

// An offline request to a plug-in that no longer works offline goes on
// online.
void checkOffline(zelObject_t* obj) {
  if (obj->offline == 1 && zelPluginLevel(obj) > ZEL_OFFLINE_LEVEL_MAX) {
    nlprintf(ZEL_MSG_OFFLINE_IGNORED);
    obj->offline = 0;
  }
}

Block prepBlock(zelObject_t* obj, uint32_t force, uint32_t offline) {
  Block in(ZEL_PREP_IN_LEN);
  in.put32(ZEL_OFF_PREP_KIND, zelServerKind(obj));
  in.putText(ZEL_OFF_PREP_NODE, ZEL_PREP_NODE_LEN, obj->node);
  in.put32(ZEL_OFF_PREP_FORCE, force);
  in.put32(ZEL_OFF_PREP_OFFLINE, offline);
  in.put32(ZEL_OFF_PREP_HANDLE, obj->handle);
  return in;
}

int handleCall(zelObject_t* obj, zelSlot slot, size_t outLen = ZEL_SHORT_OUT_LEN,
               unsigned char* outCopy = nullptr, uint16_t outVersion = 1) {
  if (obj == nullptr) return RC_INVALID_PARM;
  Block in(ZEL_HANDLE_IN_LEN);
  in.put32(ZEL_OFF_HANDLE, obj->handle);
  Block out(outLen, outVersion);
  const int rc = call(obj, slot, in.data(), out.data());
  if (outCopy != nullptr) memcpy(outCopy, out.data(), outLen);
  return rc;
}

}  // namespace

void zelSetHostService(void* service) { gHostService = service; }

int zelPluginLevel(const zelObject_t* obj) {
  return obj->piVersion * 1000 + obj->piRelease * 100 + obj->piLevel;
}

uint32_t zelServerKind(const zelObject_t* obj) {
  return obj->appKind == 1 ? ZEL_KIND_APP : ZEL_KIND_ND;
}

zelObject_t* new_ZelObject(Sess_o* sess, int* rc, int checkServer) {
  int ignored = 0;
  if (rc == nullptr) rc = &ignored;
  piTable* table = getPiGlobalTableHandle();
  unsigned short handles[8];
  const unsigned char n = piGetPluginEntries(table, 0, PI_TYPE_ZEL, handles, 8);
  if (n == 0) {
    TRLOG(TR_ZEL, "new_ZelObject: plugin could not be loaded. Plugin Library not found.\n");
    *rc = RC_ZEL_NO_PLUGIN;
    return nullptr;
  }
  piInfoBlock info{};
  const bool known = piGetPluginInfo(table, handles[0], &info) == 1;
  if (geteuid() != 0) {
    *rc = RC_ZEL_NOT_ROOT;
    return nullptr;
  }
  if (checkServer && (sess == nullptr || !sess->sessTestFuncMap(sess, ZEL_SERVER_FUNC_BIT))) {
    *rc = RC_ZEL_SERVER_TOO_OLD;
    return nullptr;
  }
  auto* obj = static_cast<zelObject_t*>(rvqCalloc(1, sizeof(zelObject_t), trSrcFile, __LINE__));
  if (obj == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  obj->sess = sess;
  if (known) {
    obj->piVersion = static_cast<int16_t>(info.version);
    obj->piRelease = static_cast<int16_t>(info.release);
    obj->piLevel = static_cast<int16_t>(info.level);
  }
  if (sess != nullptr)
    snprintf(obj->node, sizeof obj->node, "%s",
             sessGetString(sess, SESS_APP_NODE) != nullptr ? sessGetString(sess, SESS_APP_NODE) : "");
  // ZELHOME, ZELNDHOME and ZELEXPHOME are retired options: the texts go
  // empty.
  Block in(ZEL_INIT_IN_LEN);
  in.put16(ZEL_OFF_INIT_HOSTVER, kHostVersion);
  in.put16(ZEL_OFF_INIT_HOSTVER + 2, kHostRelease);
  in.put16(ZEL_OFF_INIT_HOSTVER + 4, kHostLevel);
  in.putPtr(ZEL_OFF_INIT_SERVICE, gHostService);
  Block out(ZEL_INIT_OUT_LEN, 0);
  obj->plugin = new_PiObj(table, handles[0], reinterpret_cast<piInitIn_t*>(in.data()),
                          reinterpret_cast<piInitOut_t*>(out.data()), rc);
  if (obj->plugin == nullptr) {
    TRLOG(TR_ZEL, "new_ZelObject: plugin could not be initialized rc %d\n", *rc);
    rvqFree(obj, trSrcFile, __LINE__);
    return nullptr;
  }
  obj->offline = 0;  // ZELOFFLINE is retired too
  *rc = 0;
  return obj;
}

void delete_ZelObject(zelObject_t* obj) {
  if (obj == nullptr) return;
  destroy_PiObj(obj->plugin);
  rvqFree(obj, trSrcFile, __LINE__);
}

int zelOpen(zelObject_t* obj) {
  if (obj == nullptr) return RC_INVALID_PARM;
  TRACE(TR_ZEL, "zelOpen(): entry\n");
  Block in(ZEL_OPEN_IN_LEN);
  const char* trace = trGetTraceFileName();
  if (trace != nullptr && trace[0] != '\0') in.putText(ZEL_OFF_OPEN_TRACE, ZEL_OPEN_TRACE_LEN, trace);
  Block out(ZEL_OPEN_OUT_LEN);
  const int rc = call(obj, ZEL_SLOT_OPEN, in.data(), out.data());
  if (rc == 0) obj->handle = out.get32(ZEL_OFF_OPEN_HANDLE);
  TRACE(TR_ZEL, "zelOpen(): exit rc=%d handle=%u\n", rc, obj->handle);
  return rc;
}

int zelClose(zelObject_t* obj) { return handleCall(obj, ZEL_SLOT_CLOSE); }
int zelEndRest(zelObject_t* obj) { return handleCall(obj, ZEL_SLOT_END_REST); }
int zelEndQuery(zelObject_t* obj) { return handleCall(obj, ZEL_SLOT_END_QUERY); }
int zelGetNextQObj(zelObject_t* obj, unsigned char* out) {
  return handleCall(obj, ZEL_SLOT_NEXT_QOBJ, ZEL_QOBJ_OUT_LEN, out, 2);
}

int zelBeginQuery(zelObject_t* obj, uint32_t serverKind) {
  if (obj == nullptr) return RC_INVALID_PARM;
  Block in(ZEL_BEGIN_QUERY_IN_LEN);
  in.put32(ZEL_OFF_HANDLE, obj->handle);
  in.put32(ZEL_OFF_BQ_KIND, serverKind);
  Block out(ZEL_SHORT_OUT_LEN);
  return call(obj, ZEL_SLOT_BEGIN_QUERY, in.data(), out.data());
}

int zelPrepSend(zelObject_t* obj) {
  if (obj == nullptr) return RC_INVALID_PARM;
  checkOffline(obj);
  Block in = prepBlock(obj, static_cast<uint32_t>(obj->forceUnlock), static_cast<uint32_t>(obj->offline));
  Block out(ZEL_PREP_SEND_OUT_LEN, 2);
  const int rc = call(obj, ZEL_SLOT_PREP_SEND, in.data(), out.data());
  // What the plug-in reported stays even when it failed.
  if (!out.textEmpty(ZEL_OFF_PSO_LOCATION))
    out.getText(ZEL_OFF_PSO_LOCATION, ZEL_PATH_LEN, obj->fileListLocation, sizeof obj->fileListLocation);
  obj->appVersion = out.get16(ZEL_OFF_PSO_VERSION);
  obj->appRelease = out.get16(ZEL_OFF_PSO_VERSION + 2);
  obj->appLevel = out.get16(ZEL_OFF_PSO_VERSION + 4);
  obj->lockReason = out.get16(ZEL_OFF_PSO_LOCK);
  TRACE(TR_ZEL, "zelPrepSend(): rc=%d location '%s' lock reason %d\n", rc, obj->fileListLocation,
        obj->lockReason);
  return rc;
}

int zelGenerateFilelist(zelObject_t* obj) {
  if (obj == nullptr) return RC_INVALID_PARM;
  Block in = prepBlock(obj, 0, 1);
  Block out(ZEL_PREP_SEND_OUT_LEN, 2);
  const int rc = call(obj, ZEL_SLOT_PREP_SEND, in.data(), out.data());
  if (rc == 0 && !out.textEmpty(ZEL_OFF_PSO_LOCATION))
    out.getText(ZEL_OFF_PSO_LOCATION, ZEL_PATH_LEN, obj->fileListLocation, sizeof obj->fileListLocation);
  return rc;
}

int zelEndSend(zelObject_t* obj) {
  if (obj == nullptr) return RC_INVALID_PARM;
  Block in(ZEL_END_SEND_IN_LEN);
  in.put32(ZEL_OFF_ES_OFFLINE, static_cast<uint32_t>(obj->offline));
  in.put32(ZEL_OFF_ES_HANDLE, obj->handle);
  Block out(ZEL_SHORT_OUT_LEN);
  return call(obj, ZEL_SLOT_END_SEND, in.data(), out.data());
}

int zelPrepRest(zelObject_t* obj) {
  if (obj == nullptr) return RC_INVALID_PARM;
  checkOffline(obj);
  Block in = prepBlock(obj, 0, static_cast<uint32_t>(obj->offline));
  Block out(ZEL_PREP_REST_OUT_LEN, 2);
  const int rc = call(obj, ZEL_SLOT_PREP_REST, in.data(), out.data());
  obj->appVersion = out.get16(ZEL_OFF_PRO_VERSION);
  obj->appRelease = out.get16(ZEL_OFF_PRO_VERSION + 2);
  obj->appLevel = out.get16(ZEL_OFF_PRO_VERSION + 4);
  return rc;
}

int zelSetPassword(zelObject_t* obj) {
  if (obj == nullptr) return RC_INVALID_PARM;
  Block in(ZEL_SETPW_IN_LEN);
  in.put32(ZEL_OFF_HANDLE, obj->handle);
  in.put32(ZEL_OFF_SP_KIND, zelServerKind(obj));
  in.putText(ZEL_OFF_SP_NODE, ZEL_SP_NAME_LEN, obj->node);
  in.putText(ZEL_OFF_SP_USER, ZEL_SP_NAME_LEN, obj->user);
  in.putText(ZEL_OFF_SP_PROMPT, ZEL_SP_PROMPT_LEN, obj->passwordPrompt);
  Block out(ZEL_SHORT_OUT_LEN);
  return call(obj, ZEL_SLOT_SET_PASSWORD, in.data(), out.data());
}

uint32_t zelPluginWord(const zelObject_t* obj) {
  return 1000u + 100u * static_cast<uint32_t>(obj->piVersion) +
         10u * static_cast<uint32_t>(obj->piRelease) + static_cast<uint32_t>(obj->piLevel);
}

uint32_t zelAppServerWord(const zelObject_t* obj) {
  return 1000u * static_cast<uint32_t>(obj->appVersion) +
         100u * static_cast<uint32_t>(obj->appRelease) +
         10u * static_cast<uint32_t>(obj->appLevel) + (obj->offline == 1 ? 1u : 0u);
}

void zelSetAppWords(Attrib* attr, uint32_t pluginWord, uint32_t appWord) {
  unsigned char* c = attr->dep.carried;
  for (int i = 0; i < 4; ++i) {
    c[i] = static_cast<unsigned char>(pluginWord >> (24 - 8 * i));
    c[4 + i] = static_cast<unsigned char>(appWord >> (24 - 8 * i));
  }
}

void zelGetAppWords(const Attrib* attr, uint32_t* pluginWord, uint32_t* appWord) {
  const unsigned char* c = attr->dep.carried;
  uint32_t p = 0, a = 0;
  for (int i = 0; i < 4; ++i) {
    p = p << 8 | c[i];
    a = a << 8 | c[4 + i];
  }
  *pluginWord = p;
  *appWord = a;
}

void zelDecodeAppWords(uint32_t pluginWord, uint32_t appWord, int* marker, int* version,
                       int* release, int* level) {
  *marker = static_cast<int>((pluginWord % 65536u) / 1000u);
  *version = static_cast<int>((appWord % 65536u) / 1000u);
  const uint32_t r = appWord - 1000u * static_cast<uint32_t>(*version);
  *release = static_cast<int>((r % 65536u) / 100u);
  *level = static_cast<int>(((r - 100u * static_cast<uint32_t>(*release)) % 65536u) / 10u);
}
