#include "common/ut/picommon.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psplugin.h"
#include "common/unxsvc/psstubs.h"

namespace {

constexpr const char* kProviders[] = {
    nullptr,   "KIPO",   "LVM",    "VSS",    "Hardware Storage Server Glimcopy", "QTB", "WLF2",
    "Trellan", "NETAPP", "QV4000", "QV8000",
};

struct TypeName {
  unsigned bit;
  const char* name;
};
// In the order the names are appended.
constexpr TypeName kTypes[] = {
    {0x1, "Copy-On-Write"},
    {0x2, "Full-copy"},
    {0x4, "Incremental-refresh"},
    {0x8, "Virtualized Copy"},
    {0x10, "Raw Copy"},
    {0x20, "Incremental"},
    {0x40, "No-copy"},
    {0x80, "Cancel"},
    {0x400, "Cancel Full-copy"},
    {0x800, "Cancel No-copy"},
    {0x1000, "Cancel Incremental-copy"},
    {0x100, "Reverse Incremental-copy"},
    {0x200, "Reverse Full-copy"},
    {0x2000, "Snapshot Set"},
};

constexpr unsigned allTypeNamesLen() {
  unsigned n = 0;
  for (const TypeName& t : kTypes)
    for (const char* p = t.name; *p; ++p) ++n;
  return n;
}
static_assert(allTypeNamesLen() < PI_SNAP_TYPE_STR_LEN);

}  // namespace

char* piGetSnapProviderStr(unsigned provider, char* out, unsigned size) {
  if (!out || size == 0) return out;
  constexpr unsigned kCount = sizeof(kProviders) / sizeof(kProviders[0]);
  if (provider != 0 && provider < kCount)
    snprintf(out, size, "%s", kProviders[provider]);
  else
    snprintf(out, size, "UNKNOWN:%d", static_cast<int>(provider));
  return out;
}

char* piGetSnapTypeStr(unsigned types, char* out, unsigned size) {
  if (!out || size == 0) return out;
  out[0] = '\0';
  for (const TypeName& t : kTypes)
    if (types & t.bit) strncat(out, t.name, size - 1 - strlen(out));
  return out;
}

static const char trSrcFile[] = "picommon.cpp";

namespace {
piTable* pluginTableP = nullptr;
void* gHostUtil = nullptr;  // the host service object the table was built with
int (*gSnapshotSupport)() = psSupportsSnapshot;
piTerminate_t GlobalImageTerminateP = nullptr;

bool tableUsable(piTable* table, const char* who) {
  if (table == nullptr) {
    TRACE(TR_GENERAL, "%s(): Empty Plugin table. Entries: <%d>\n", who, 0);
    return false;
  }
  if (table->magic != PI_TABLE_MAGIC) {
    TRACE(TR_GENERAL, "%s(): Invalid Table Magic#. Entries: <%d>\n", who, 0);
    return false;
  }
  if (table->state == 2) {
    TRACE(TR_GENERAL, "%s(): Invalid Table State. Entries: <%d>\n", who, 0);
    return false;
  }
  return true;
}

// Only these plug-in types may be instantiated.
bool typeInstantiable(unsigned char type) { return type == 5 || (type >= 8 && type <= 14); }

typedef short (*piInitFunc_t)(piInitIn_t*, piInitOut_t*);
// A plain lock of its own, not the platform wrappers (which do nothing in
// single-thread mode): no two inits of a plug-in may ever run at once.
std::mutex pluginMutex;

piTableEntry* findEntry(piTable* table, unsigned short handle) {
  if (handle == 0) return nullptr;
  for (piTableEntry* e = table->first; e != nullptr; e = e->next)
    if (e->handle == handle) return e;
  return nullptr;
}
}  // namespace


namespace {

struct TypeRow {
  unsigned char type;
  const char* name;
  const char* const* entries;  // PI_FUNC_SLOTS names, null where the type has none
};

const char* const kImageEntries[PI_FUNC_SLOTS] = {
    "piImgInit", "piTerminate", "piImgBeginQuery", "piImgClose", "piImgEndQuery", "piImgGet",
    "piImgGetQueryResp", "piImgOpen", "piImgSend", "piImgQueryDisk"};
const char* const kNasEntries[PI_FUNC_SLOTS] = {
    "piNasInit", "piTerminate", "piNasBeginQuery", "piNasClose", "piNasEndQuery", "piNasGet",
    "piNasGetQueryResp", "piNasOpen", "piNasSend", "piNasSignOnAsAdmin", "piNasSignOnAuthEx",
    "piNasSoAuthResult", "piNasBeginVerifierUpdate", "piNasVerifierUpdate", "piNasDelete",
    "piNasLoadToc"};
const char* const kSnapEntries[PI_FUNC_SLOTS] = {
    "piSnapshotInit", "piTerminate", "kvrInitializeSnapshot", "kvrInitializeSnapshotSet",
    "kvrTerminateSnapshot", "kvrStartSnapshot", "kvrEndSnapshot", "kvrOBFGetInfo",
    "kvrSnapshotStatusCallback", "kvrPostStartSnapshot", "kvrPreStartSnapshot",
    "kvrSnapshotGetErrorInfo", "kvrCancelSnapshot"};
const char* const kZelEntries[PI_FUNC_SLOTS] = {
    "piZelInit", "piTerminate", "piZelPrepSend", "piZelEndSend", "piZelPrepRest", "piZelEndRest",
    "piZelOpen", "piZelClose", "piZelBeginQuery", "piZelEndQuery", "piZelGetNextQObj",
    "piZelSetPassword"};
const char* const kMvxEntries[PI_FUNC_SLOTS] = {
    "piMvxInitUNX", "piTerminateUNX", "piMvxOpenUNX", "piMvxCloseUNX", "piMvxBeginQueryUNX",
    "piMvxEndQueryUNX", "piMvxGetNextQObjUNX", "piMvxSendUNX", "piMvxRecvUNX", "piMvxTermUNX"};
const char* const kQd9Entries[PI_FUNC_SLOTS] = {
    "piQd9Init", "piTerminate", "piQd9Open", "piQd9Close", "piQd9BeginQuery",
    "piQd9GetQueryResp", "piQd9EndQuery", "piQd9PerformAction"};
const char* const kHdwEntries[PI_FUNC_SLOTS] = {"piHdwInit", "piTerminate", "piHdwOpen",
                                                "piHdwClose", "piHdwPerformAction"};
const char* const kHsmEntries[PI_FUNC_SLOTS] = {"piHsmBaInit", "piTerminate", "piIsStubReadable",
                                                "piRegister", "piCleanUpThread"};

constexpr TypeRow kTypeRows[] = {
    {PI_TYPE_ENCRYPTION, "Encryption", nullptr}, {PI_TYPE_IMAGE, "Image", kImageEntries},
    {PI_TYPE_NAS, "NAS", kNasEntries},           {PI_TYPE_SNAPSHOT, "SNAPSHOT", kSnapEntries},
    {PI_TYPE_ZEL, "ZEL", kZelEntries},           {PI_TYPE_MORVEX, "Morvex", kMvxEntries},
    {PI_TYPE_QD9, "QD9", kQd9Entries},           {PI_TYPE_HDW, "HDW", kHdwEntries},
    {PI_TYPE_HSMBA, "WINHSMBA", kHsmEntries},
};

const TypeRow* typeRow(unsigned char type) {
  for (const TypeRow& r : kTypeRows)
    if (r.type == type) return &r;
  return nullptr;
}

// The server function-map bit a type needs, or PI_SUPPORT_NONE.
unsigned char serverBit(unsigned char type) {
  switch (type) {
    case PI_TYPE_IMAGE: return 10;
    case PI_TYPE_NAS: return 22;
    case PI_TYPE_ZEL: return 29;
    default: return PI_SUPPORT_NONE;
  }
}

constexpr const char* kNamePattern = "libPlug*";

// Run as root, the loader takes code only from files and directories that
// root owns and that nobody else may change.
// A path that is not there is left to the steps that open it, which fail
// and say so.
bool trustedPath(const char* path, bool wantDir) {
  if (geteuid() != 0) return true;
  struct stat st;
  if (stat(path, &st) != 0) return true;
  if (wantDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void skipUntrusted(const char* path) {
  TRLOG(TR_GENERAL, "Plug-in %s skipped: it must be owned by root and writable by root only.\n",
        path);
}

void freeEntry(piTableEntry* e) {
  if (e->info != nullptr) {
    if (e->info->specific != nullptr) rvqFree(e->info->specific, trSrcFile, __LINE__);
    rvqFree(e->info, trSrcFile, __LINE__);
  }
  if (e->funcs != nullptr) rvqFree(e->funcs, trSrcFile, __LINE__);
  rvqFree(e, trSrcFile, __LINE__);
}

void copyAppInfo(const piQueryAppOut_t& out, const char* path, piInfoBlock* info) {
  info->funcMap = out.funcMap;
  info->type = out.type;
  info->version = out.version.version;
  info->release = out.version.release;
  info->level = out.version.level;
  snprintf(info->shortName, sizeof info->shortName, "%.*s", int(sizeof out.shortName),
           out.shortName);
  snprintf(info->libName, sizeof info->libName, "%.*s", int(sizeof out.libName), out.libName);
  snprintf(info->banner, sizeof info->banner, "%.*s", int(sizeof out.banner), out.banner);
  if (out.version.version * 10 + out.version.release >= 53) {
    info->fourthVersion = out.fourthVersion;
    snprintf(info->versionSuffix, sizeof info->versionSuffix, "%.*s",
             int(sizeof out.versionSuffix), out.versionSuffix);
  }
  bool copied = true;
  if (out.specific != nullptr) {
    info->specific =
        static_cast<piSnapInfo_t*>(rvqCalloc(1, sizeof(piSnapInfo_t), trSrcFile, __LINE__));
    if (info->specific == nullptr) {
      TRACE(TR_GENERAL, "PiCopyAppInfo(): No more memory.\n");
      copied = false;
    } else {
      memcpy(info->specific, out.specific, sizeof(piSnapInfo_t));
    }
  }
  if (copied) snprintf(info->libPath, sizeof info->libPath, "%s", path);
  if (TR_GENERAL) {
    char text[256];
    piGetPluginSpecificInfo(info->type, info->specific, text);
    TRACE(TR_GENERAL,
          "PiCopyAppInfo(): plug-in %s\n  path   : %s\n  version: %d.%d.%d\n  info   : %s\n",
          info->shortName, info->libPath, info->version, info->release, info->level, text);
  }
}

// Every entry point of the type by name; a missing one is logged by the
// platform layer and leaves its slot null. 1 when all resolved.
int loadFuncTable(piFunctions_t* funcs, unsigned char type, int* lib) {
  const TypeRow* row = typeRow(type);
  if (row == nullptr || row->entries == nullptr) return 1;
  int all = 1;
  for (unsigned i = 0; i < PI_FUNC_SLOTS; ++i) {
    if (row->entries[i] == nullptr) continue;
    funcs->slot[i] = psGetProcAddress(lib, const_cast<char*>(row->entries[i]));
    if (funcs->slot[i] == nullptr) all = 0;
  }
  if (type == PI_TYPE_IMAGE)
    GlobalImageTerminateP = reinterpret_cast<piTerminate_t>(funcs->slot[1]);
  return all;
}

// Loads one candidate into a new entry at *tail; false when it is skipped.
bool loadCandidate(const char* path, void* hostUtil, unsigned short handle, piTable* table,
                   piTableEntry*** tail) {
  if (!trustedPath(path, false)) {
    skipUntrusted(path);
    return false;
  }
  int* lib = nullptr;
  if (psPluginIsValid(const_cast<char*>(path), &lib) != 1) {
    if (lib != nullptr) psPluginUnload(lib);
    return false;
  }
  piTableEntry* e = static_cast<piTableEntry*>(rvqCalloc(1, sizeof(piTableEntry), trSrcFile, __LINE__));
  piInfoBlock* info = static_cast<piInfoBlock*>(rvqCalloc(1, sizeof(piInfoBlock), trSrcFile, __LINE__));
  piFunctions_t* funcs =
      static_cast<piFunctions_t*>(rvqCalloc(1, sizeof(piFunctions_t), trSrcFile, __LINE__));
  if (e == nullptr || info == nullptr || funcs == nullptr) {
    if (e != nullptr) rvqFree(e, trSrcFile, __LINE__);
    if (info != nullptr) rvqFree(info, trSrcFile, __LINE__);
    if (funcs != nullptr) rvqFree(funcs, trSrcFile, __LINE__);
    psPluginUnload(lib);
    return false;
  }
  e->info = info;
  e->funcs = funcs;
  e->queryApp = psGetProcAddress(lib, const_cast<char*>("piQueryApp"));
  piQueryAppIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 1;
  in.hostUtil = hostUtil;
  piQueryAppOut_t out;
  memset(&out, 0, sizeof out);
  reinterpret_cast<piQueryApp_t>(e->queryApp)(&in, &out);
  copyAppInfo(out, path, info);
  loadFuncTable(funcs, info->type, lib);
  e->handle = handle;
  e->libHandle = lib;
  e->initialised = 0;
  const unsigned char bit = serverBit(info->type);
  if (bit != PI_SUPPORT_NONE && info->type < PI_SUPPORT_ARRAY_LEN) table->support[info->type] = bit;
  **tail = e;
  *tail = &e->next;
  return true;
}

}  // namespace

void piInitGlobalPluginTable(void* hostUtil) {
  if (pluginTableP != nullptr) return;
  gHostUtil = hostUtil;
  piTable* t = static_cast<piTable*>(rvqCalloc(1, sizeof(piTable), trSrcFile, __LINE__));
  if (t == nullptr) return;
  t->status = 0;
  memset(t->support, PI_SUPPORT_NONE, sizeof t->support);
  pluginTableP = t;
  if (!psPluginSupported()) {
    t->status = PI_STATUS_NOT_SUPPORTED;
    return;
  }
  piNameList* dirs = nullptr;
  piNameList* files = nullptr;
  unsigned dirStatus = 0, fileStatus = 0;
  if (psPluginMakeDirList(&dirs, &dirStatus) != 1 || dirs == nullptr) {
    t->status |= dirStatus;
    psPluginFreeList(dirs);
    return;
  }
  // A directory that others may change offers no file worth loading as root.
  piNameList** link = &dirs;
  while (*link != nullptr) {
    if (trustedPath((*link)->name, true)) {
      link = &(*link)->next;
      continue;
    }
    skipUntrusted((*link)->name);
    piNameList* gone = *link;
    *link = gone->next;
    gone->next = nullptr;
    psPluginFreeList(gone);
  }
  if (psPluginMakeCandidateList(dirs, &files, &fileStatus) == 0 || files == nullptr) {
    if (fileStatus == 0) fileStatus = PI_STAT_CANDLIST_MADE | PI_STAT_NO_FILE;
    t->status |= fileStatus;
    psPluginFreeList(dirs);
    psPluginFreeList(files);
    return;
  }
  unsigned short handle = PI_FIRST_HANDLE;
  piTableEntry** tail = &t->first;
  for (piNameList* f = files; f != nullptr; f = f->next)
    if (loadCandidate(f->name, hostUtil, handle, t, &tail)) ++handle;
  psPluginFreeList(dirs);
  psPluginFreeList(files);
  t->magic = PI_TABLE_MAGIC;
  t->state = 1;
}

void piGlobalTerminate() {
  piTable* t = pluginTableP;
  if (t == nullptr) return;
  t->state = 2;
  piTableEntry* e = t->first;
  while (e != nullptr) {
    piTableEntry* next = e->next;
    if (e->initialised && e->funcs != nullptr && e->funcs->slot[1] != nullptr)
      reinterpret_cast<piTerminate_t>(e->funcs->slot[1])();
    e->initialised = 0;
    if (e->libHandle != nullptr) psPluginUnload(static_cast<int*>(e->libHandle));
    freeEntry(e);
    e = next;
  }
  rvqFree(t, trSrcFile, __LINE__);
  pluginTableP = nullptr;
  GlobalImageTerminateP = nullptr;
}

void piResetAPI() {
  if (GlobalImageTerminateP != nullptr) GlobalImageTerminateP();
}

void piGetPluginType(unsigned char type, char* text) {
  const TypeRow* row = typeRow(type);
  strcpy(text, row != nullptr ? row->name : "Invalid");
}

void piGetPluginSpecificInfo(unsigned char type, void* info, char* text) {
  if (type != PI_TYPE_SNAPSHOT || info == nullptr) {
    strcpy(text, "NONE");
    return;
  }
  const piSnapInfo_t* s = static_cast<const piSnapInfo_t*>(info);
  char provider[PI_SNAP_PROVIDER_STR_LEN];
  piGetSnapProviderStr(s->provider, provider);
  char stack[16];
  const char* stackName = s->stackPos == 1   ? "File-System"
                          : s->stackPos == 2 ? "Volume Manager"
                          : s->stackPos == 3 ? "HARDWARE"
                                             : nullptr;
  if (stackName == nullptr) snprintf(stack, sizeof stack, "%d", int(s->stackPos));
  snprintf(text, 256, "<Provider:%s> <Stack Position:%s> <SnapFuncMap:%#8.8x>", provider,
           stackName != nullptr ? stackName : stack, s->snapFuncMap);
}

int IsPluginAvailable(unsigned char type) {
  if (!psPluginSupported()) return 0;
  if (type == PI_TYPE_IMAGE && !psSupportsImage()) return 0;
  if (type == PI_TYPE_SNAPSHOT && !gSnapshotSupport()) return 0;
  if (type == PI_TYPE_NAS && !psSupportsNas()) return 0;
  unsigned short handles[255];
  return piGetPluginEntries(pluginTableP, 0, type, handles, 255) > 0 ? 1 : 0;
}

void piQueryPlugin(int detail) {
  if (!psPluginSupported()) {
    fputs("Plug-ins are not supported on this platform.\n", stdout);
    return;
  }
  unsigned short handles[255];
  const unsigned char n = piGetPluginEntries(pluginTableP, 0, 0, handles, 255);
  if (n == 0) {
    fputs("No plug-ins currently installed.\n\n", stdout);
  } else {
    fputs("<<< Installed plug-ins: >>>\n", stdout);
    piInfoBlock* info = static_cast<piInfoBlock*>(rvqCalloc(1, sizeof(piInfoBlock), trSrcFile, __LINE__));
    for (unsigned i = 0; info != nullptr && i < n; ++i) {
      if (!piGetPluginInfo(pluginTableP, handles[i], info)) continue;
      char typeName[16], specific[256];
      piGetPluginType(info->type, typeName);
      piGetPluginSpecificInfo(info->type, info->specific, specific);
      printf("%s\n", info->banner);
      printf("plug-in name : %s\n", info->shortName);
      printf("library name : %s\n", info->libName);
      printf("library path : %s\n", info->libPath);
      printf("function map : %#8.8x\n", info->funcMap);
      printf("plug-in type : %s\n", typeName);
      if (info->version * 10 + info->release < 53)
        printf("plug-in ver. : %d.%d.%d\n", info->version, info->release, info->level);
      else
        printf("plug-in ver. : %d.%d.%d.%d %s\n", info->version, info->release, info->level,
               info->fourthVersion, info->versionSuffix);
      printf("plug-in info.: %s\n", specific);
      fputs("\n", stdout);
    }
    if (info != nullptr) rvqFree(info, trSrcFile, __LINE__);
  }
  if (!detail) return;
  fputs("<<< Plug-in table information >>>\n", stdout);
  piNameList* dirs = nullptr;
  unsigned status = 0;
  if (psPluginMakeDirList(&dirs, &status) == 1 && dirs != nullptr) {
    for (piNameList* d = dirs; d != nullptr; d = d->next)
      printf("Plug-in directory search path       : %s\n", d->name);
  } else {
    fputs("Plug-in directory search path       : n/a\n", stdout);
  }
  psPluginFreeList(dirs);
  printf("Plug-in name criteria               : %s\n", kNamePattern);
  fputs("Plug-in load member name            : n/a\n", stdout);
  unsigned char support[PI_SUPPORT_ARRAY_LEN];
  unsigned char count = 0;
  piGetSupportArray(pluginTableP, support, &count);
  if (count == 0) fputs("Supported plug-in type/server level : none\n", stdout);
  for (unsigned i = 0; i < count; ++i)
    if (support[i] != PI_SUPPORT_NONE)
      printf("Supported plug-in type/server level : %#2.2x, %#8.8x\n", i, support[i]);
  printf("Return code from piTable creation   : %#8.8x\n\n",
         pluginTableP != nullptr ? pluginTableP->status : 0u);
}
piTable* getPiGlobalTableHandle() { return pluginTableP; }
void* piGetHostUtil() { return gHostUtil; }
void piSetSnapshotSupport(int (*supports)()) {
  gSnapshotSupport = supports != nullptr ? supports : psSupportsSnapshot;
}

unsigned char piGetPluginEntries(piTable* table, unsigned mask, unsigned char type,
                                 unsigned short* handles, unsigned capacity) {
  if (!tableUsable(table, "piGetPluginEntries") || handles == nullptr) return 0;
  unsigned char n = 0;
  if (capacity > 255) capacity = 255;
  for (piTableEntry* e = table->first; e != nullptr && n < capacity; e = e->next) {
    if (e->handle == 0 || e->info == nullptr) continue;
    if ((e->info->funcMap & mask) != mask) continue;
    if (type != 0 && e->info->type != type) continue;
    handles[n++] = e->handle;
  }
  return n;
}

int piGetPluginInfo(piTable* table, unsigned short handle, piInfoBlock* out) {
  if (out == nullptr || table == nullptr || table->magic != PI_TABLE_MAGIC) return 0;
  piTableEntry* e = findEntry(table, handle);
  if (e == nullptr || e->info == nullptr) return 0;
  *out = *e->info;
  return 1;
}

void piGetSupportArray(piTable* table, unsigned char* array, unsigned char* count) {
  if (count == nullptr) return;
  *count = 0;
  if (array == nullptr || table == nullptr || table->magic != PI_TABLE_MAGIC) return;
  memcpy(array, table->support, PI_SUPPORT_ARRAY_LEN);
  *count = PI_SUPPORT_ARRAY_LEN;
}

Plugin_t* new_PiObj(piTable* table, unsigned short handle, piInitIn_t* in, piInitOut_t* out,
                    int* rc) {
  int dummy = 0;
  if (rc == nullptr) rc = &dummy;
  *rc = 0;
  if (table == nullptr || table->magic != PI_TABLE_MAGIC) {
    *rc = RC_PI_TABLE_INVALID;
    return nullptr;
  }
  TRACE(TR_ENTER, "Enter: new_PiObj: handle(%d)\n", handle);
  piTableEntry* e = findEntry(table, handle);
  if (e == nullptr || e->info == nullptr) {
    *rc = RC_PI_NO_ENTRY;
    return nullptr;
  }
  Plugin_t* obj = static_cast<Plugin_t*>(rvqCalloc(1, sizeof(Plugin_t), trSrcFile, __LINE__));
  if (obj == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  if (!typeInstantiable(e->info->type)) {
    rvqFree(obj, trSrcFile, __LINE__);
    *rc = RC_PI_NOT_SUPPORTED;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(pluginMutex);
    TRACE(TR_ENTER, "Enter: PiInitPlugin\n");
    int code = 0;
    if (e->funcs != nullptr && e->funcs->slot[0] != nullptr) {
      piInitFunc_t init = reinterpret_cast<piInitFunc_t>(e->funcs->slot[0]);
      code = init(in, out);  // a 16-bit code, widened with its sign
    }
    e->initialised = code == 0 ? 1 : 0;
    if (code != 0) {
      rvqFree(obj, trSrcFile, __LINE__);
      *rc = code;
      return nullptr;
    }
  }
  obj->info = *e->info;
  if (e->funcs != nullptr) obj->funcs = *e->funcs;
  return obj;
}

piTable* piReplaceGlobalTable(piTable* table) {
  piTable* old = pluginTableP;
  pluginTableP = table;
  return old;
}

void destroy_PiObj(Plugin_t* obj) {
  if (obj != nullptr) rvqFree(obj, trSrcFile, __LINE__);
}
