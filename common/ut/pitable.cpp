// The plug-in table without a loader: start-up makes an empty table that
// records "no plug-in support", lookups find nothing, shut-down frees it.
// Entries (made by the loader once it exists) are looked up, instantiated and
// ended as the table's contract says.
#include "common/ut/pitable.h"

#include <pthread.h>

#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/thrd/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "pitable.cpp";

namespace {
piTable* pluginTableP = nullptr;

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
pthread_mutex_t pluginMutex = PTHREAD_MUTEX_INITIALIZER;

piTableEntry* findEntry(piTable* table, unsigned short handle) {
  if (handle == 0) return nullptr;
  for (piTableEntry* e = table->first; e != nullptr; e = e->next)
    if (e->handle == handle) return e;
  return nullptr;
}
}  // namespace

void piInitGlobalPluginTable() {
  if (pluginTableP != nullptr) return;
  piTable* t = static_cast<piTable*>(rvqCalloc(1, sizeof(piTable), trSrcFile, __LINE__));
  if (t == nullptr) return;
  t->state = 1;
  t->status = PI_STATUS_NOT_SUPPORTED;
  memset(t->support, PI_SUPPORT_NONE, sizeof t->support);
  pluginTableP = t;
  TRACE(TR_GENERAL, "piInitGlobalPluginTable: plug-ins are not supported, the table is empty.\n");
}

void piGlobalTerminate() {
  piTable* t = pluginTableP;
  if (t == nullptr) return;
  t->state = 2;
  piTableEntry* e = t->first;
  while (e != nullptr) {
    piTableEntry* next = e->next;
    if (e->info != nullptr) {
      if (e->info->specific != nullptr) rvqFree(e->info->specific, trSrcFile, __LINE__);
      rvqFree(e->info, trSrcFile, __LINE__);
    }
    if (e->funcs != nullptr) rvqFree(e->funcs, trSrcFile, __LINE__);
    rvqFree(e, trSrcFile, __LINE__);
    e = next;
  }
  rvqFree(t, trSrcFile, __LINE__);
  pluginTableP = nullptr;
}

piTable* getPiGlobalTableHandle() { return pluginTableP; }

unsigned char piGetPluginEntries(piTable* table, unsigned mask, unsigned char type,
                                 unsigned short* handles) {
  if (!tableUsable(table, "piGetPluginEntries") || handles == nullptr) return 0;
  unsigned char n = 0;
  for (piTableEntry* e = table->first; e != nullptr; e = e->next) {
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
    pkMutexGuard guard(&pluginMutex);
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
