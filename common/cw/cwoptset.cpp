#include "common/cw/cwoptset.h"

#include <cstring>
#include <mutex>

#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "cwoptset.cpp";

namespace {

// The wizard's code for a wrong or missing argument, an unknown handle and a
// full table.
constexpr int RC_CW_INVALID = 66;

struct cwSlot {
  optionEntryCW* cwsEntries = nullptr;
  int32_t inUse = 0;
  int32_t cwID = -1;
  cwOwner owner = nullptr;
};

// Set up on first use; lives for the life of the process.
std::mutex cwCWSTable_Mutex;
cwSlot cwCWSTable[CWS_TABLE_SIZE];
bool cwCWSTableInitialized = false;

bool inRange(int handle) { return static_cast<unsigned>(handle) < CWS_TABLE_SIZE; }

void clearSlot(cwSlot& s) {
  if (s.cwsEntries) ReleaseCWSStorage(s.cwsEntries);
  s = cwSlot();
}

// A new copy of the catalogue text of msgId; null when there is none.
char* messageText(uint32_t msgId) {
  char* text = nullptr;
  nlsprintf(text, static_cast<int>(msgId));
  if (!text) return StrDup("");
  char* copy = StrDup(text);
  dsFree(text);
  return copy;
}

bool copyText(char*& to, const char* from) {
  to = StrDup(from);
  return to != nullptr;
}

}  // namespace

int opt_getNewCWS(int cwID, int& handle, optionEntryCW*** cws, cwOwner owner) {
  if (!cws) return RC_CW_INVALID;
  std::lock_guard<std::mutex> lock(cwCWSTable_Mutex);
  cwCWSTableInitialized = true;
  handle = -1;
  *cws = nullptr;
  for (int i = 0; i < CWS_TABLE_SIZE; ++i) {
    cwSlot& s = cwCWSTable[i];
    if (s.inUse) continue;
    s.cwsEntries = nullptr;
    s.inUse = 1;
    s.cwID = cwID;
    s.owner = owner;
    handle = i;
    *cws = &s.cwsEntries;
    return 0;
  }
  TRACE(TR_CONFIG, "cwCWSTable is COMPLETELY FULL.\n");
  return RC_CW_INVALID;
}

int opt_getCWS(int handle, int& cwID, optionEntryCW*** cws, cwOwner owner) {
  if (!inRange(handle)) {
    TRACE(TR_CONFIG, "cwHandle(%d) is OUT OF RANGE!\n", handle);
    return RC_CW_INVALID;
  }
  if (!cws) return RC_CW_INVALID;
  std::lock_guard<std::mutex> lock(cwCWSTable_Mutex);
  if (!cwCWSTableInitialized) {
    TRACE(TR_CONFIG, "cwCWSTable has NOT been initialized!\n");
    return RC_CW_INVALID;
  }
  cwSlot& s = cwCWSTable[handle];
  if (!s.inUse || s.owner != owner) return RC_CW_INVALID;
  *cws = &s.cwsEntries;
  cwID = s.cwID;
  return 0;
}

int opt_deleteCWS(int handle, cwOwner owner) {
  if (!inRange(handle)) {
    TRACE(TR_CONFIG, "cwHandle(%d) is OUT OF RANGE!\n", handle);
    return RC_CW_INVALID;
  }
  std::lock_guard<std::mutex> lock(cwCWSTable_Mutex);
  if (!cwCWSTableInitialized) return RC_CW_INVALID;
  cwSlot& s = cwCWSTable[handle];
  if (s.inUse && s.owner != owner) return RC_CW_INVALID;
  clearSlot(s);
  return 0;
}

int opt_releaseOwnerCWS(cwOwner owner) {
  std::lock_guard<std::mutex> lock(cwCWSTable_Mutex);
  int freed = 0;
  for (cwSlot& s : cwCWSTable)
    if (s.inUse && s.owner == owner) {
      clearSlot(s);
      ++freed;
    }
  return freed;
}

int opt_loadDefaultOptionsTableIntoCWS(const optionEntryCW* table, uint16_t rows,
                                       optionEntryCW** cws) {
  if (!table) {
    TRACE(TR_CONFIG, "tableP is NULL.\n");
    return RC_CW_INVALID;
  }
  if (!cws) {
    TRACE(TR_CONFIG, "CWSP is NULL.\n");
    return RC_CW_INVALID;
  }
  if (rows == 0) {
    TRACE(TR_CONFIG, "Empty table? numTableEntries=%d\n", rows);
    return RC_CW_INVALID;
  }
  for (uint16_t i = 0; i < rows; ++i) {
    const optionEntryCW& row = table[i];
    optionEntryCW* e = nullptr;
    bool ok = ObtainOptionEntryStorage(&e) == 0 && copyText(e->optionName, row.optionName ? row.optionName : "");
    if (ok) {
      e->hookData1 = row.hookData1;
      e->optionType = row.optionType;
      e->minimum = row.minimum;
      e->maximum = row.maximum;
      e->hookData2 = row.hookData2;
      e->required = row.required;
      e->available = row.available;
      e->multipleAllowed = row.multipleAllowed;
      e->componentId = row.componentId;
      e->environment = row.environment;
      e->labelMsgId = row.labelMsgId;
      e->shortHelpMsgId = row.shortHelpMsgId;
      e->longHelpMsgId = row.longHelpMsgId;
      e->errorMsgId = row.errorMsgId;
      e->errorNumber = row.errorNumber;
      struct {
        uint32_t id;
        char** text;
      } texts[] = {{e->labelMsgId, &e->labelText},
                   {e->shortHelpMsgId, &e->shortHelpText},
                   {e->longHelpMsgId, &e->longHelpText},
                   {e->errorMsgId, &e->errorText}};
      for (auto& t : texts)
        if (ok && t.id) ok = (*t.text = messageText(t.id)) != nullptr;
    }
    if (!ok) {
      TRACE(TR_CONFIG, "Failed to allocate storage!\n");
      if (e) ReleaseCWSStorage(e);
      return RC_NO_MEMORY;
    }
    e->next = *cws;
    *cws = e;
  }
  return 0;
}

int opt_locateOptionInfoInCWS(const char* name, optionEntryCW* first, optionEntryCW** found) {
  if (!name || !found) return RC_CW_INVALID;
  for (optionEntryCW* e = first; e; e = e->next)
    if (e->optionName && strcmp(e->optionName, name) == 0) {
      *found = e;
      return 0;
    }
  *found = nullptr;
  TRACE(TR_CONFIG, "ERROR: Could not find the specified option in the current working set.\n");
  return RC_CW_INVALID;
}

int opt_addOptionValue(optionValue** value, const char* text, uint32_t msgId, uint16_t order) {
  if (!value) return RC_CW_INVALID;
  if (!text && msgId == 0) {
    TRACE(TR_CONFIG, "ERROR! optValueString is NULL and message id is 0!\n");
    return RC_CW_INVALID;
  }
  bool made = false;
  if (!*value) {
    int rc = ObtainOptionValueStorage(value);
    if (rc) return rc;
    made = true;
  }
  optionValue* v = *value;
  if (v->numParts >= MAX_OPTION_PARTS) {
    TRACE(TR_CONFIG, "(*optValPP)->numParts >= MAX_OPTION_PARTS!\n");
    return RC_CW_INVALID;
  }
  char* copy = msgId ? messageText(msgId) : StrDup(text);
  if (!copy) {
    if (made) opt_releaseAllOptionValueStorage(value);
    return RC_NO_MEMORY;
  }
  v->valueString[v->numParts] = copy;
  v->valueMsgID[v->numParts] = msgId;
  v->valueOrder[v->numParts] = order;
  ++v->numParts;
  return 0;
}

int opt_replaceValueInOptionsEntry(optionValue** current, optionValue* value) {
  if (!current || !value) return RC_CW_INVALID;
  opt_releaseAllOptionValueStorage(current);
  *current = value;
  return 0;
}

int opt_releaseAllOptionValueStorage(optionValue** value) {
  if (!value) return 0;
  while (optionValue* v = *value) {
    for (int i = v->numParts - 1; i >= 0; --i) {
      if (v->valueString[i]) dsFree(v->valueString[i]);
      v->valueString[i] = nullptr;
      v->valueMsgID[i] = 0;
      v->valueOrder[i] = 0;
    }
    *value = v->next;
    dsFree(v);
  }
  return 0;
}

int ObtainOptionValueStorage(optionValue** value) {
  if (!value) return RC_CW_INVALID;
  *value = static_cast<optionValue*>(dsCalloc(1, sizeof(optionValue)));
  return *value ? 0 : RC_NO_MEMORY;
}

int ObtainOptionEntryStorage(optionEntryCW** entry) {
  if (!entry) return RC_CW_INVALID;
  *entry = static_cast<optionEntryCW*>(dsCalloc(1, sizeof(optionEntryCW)));
  return *entry ? 0 : RC_NO_MEMORY;
}

int ReleaseCWSStorage(optionEntryCW* first) {
  while (first) {
    optionEntryCW* next = first->next;
    for (char* t : {first->optionName, first->labelText, first->shortHelpText, first->longHelpText,
                    first->errorText})
      if (t) dsFree(t);
    opt_releaseAllOptionValueStorage(&first->defaultValue);
    opt_releaseAllOptionValueStorage(&first->currentValue);
    opt_releaseAllOptionValueStorage(&first->possibleValues);
    dsFree(first);
    first = next;
  }
  return 0;
}
