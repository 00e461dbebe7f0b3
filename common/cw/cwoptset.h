// The configuration wizard's working sets: while a wizard runs, the options
// it edits are a list of entries (description and three values each) in one
// slot of a process-wide table of 256, found by the handle that travels to
// the browser and back. A slot belongs to the session that opened it: other
// sessions cannot find or release it, and the session's end releases every
// slot it still holds. The table's lock guards the slots; the entries of one
// working set are used by its own session only.
#pragma once

#include <cstdint>

constexpr int MAX_OPTION_PARTS = 256;
constexpr int CWS_TABLE_SIZE = 256;

// One value made of parts; records of possible values chain through next.
struct optionValue {
  int16_t numParts;
  char* valueString[MAX_OPTION_PARTS];  // owned
  uint32_t valueMsgID[MAX_OPTION_PARTS];
  uint16_t valueOrder[MAX_OPTION_PARTS];
  optionValue* next;
};

// One option of a working set; also the row of a wizard's default table.
struct optionEntryCW {
  uint32_t hookData1;
  char* optionName;  // owned
  uint16_t optionType;  // 1 boolean, 2 unsigned number, 3 string, 4 enciphered string
  uint32_t minimum;
  uint32_t maximum;
  uint16_t hookData2;
  int32_t required;
  int32_t available;
  int32_t multipleAllowed;
  uint32_t componentId;
  int16_t environment;
  uint32_t labelMsgId;
  char* labelText;  // owned, null when none
  uint32_t shortHelpMsgId;
  char* shortHelpText;
  uint32_t longHelpMsgId;
  char* longHelpText;
  int16_t errorNumber;
  uint32_t errorMsgId;
  char* errorText;
  optionValue* defaultValue;  // owned
  optionValue* currentValue;
  optionValue* possibleValues;
  optionEntryCW* next;
};

// The owner of a slot: the session that opened it (null: no session, as in
// a program that runs one wizard).
using cwOwner = const void*;

// A free slot for the wizard cwID: the lowest; *cws is the address of the
// slot's first-entry pointer. 0, or 66 (handle -1) when the table is full or
// cws is null.
int opt_getNewCWS(int cwID, int& handle, optionEntryCW*** cws, cwOwner owner = nullptr);
// The slot of handle when in use by owner. 0, or 66.
int opt_getCWS(int handle, int& cwID, optionEntryCW*** cws, cwOwner owner = nullptr);
// Frees the slot and its entries (a free slot: nothing to do). 66 for a handle
// out of range, a table never used, or a slot another session holds.
int opt_deleteCWS(int handle, cwOwner owner = nullptr);
// Frees every slot the owner holds (the session's end); the number freed.
int opt_releaseOwnerCWS(cwOwner owner);

// Puts a copy of each row in front of the working set, so the rows end up
// first and in reverse order; message numbers other than 0 give the texts.
// 0; 66 for a null table or set or no rows; 102 when memory runs out (the
// entries loaded so far stay).
int opt_loadDefaultOptionsTableIntoCWS(const optionEntryCW* table, uint16_t rows,
                                       optionEntryCW** cws);
// The first entry named exactly name (case counts). 0, or 66 with null.
int opt_locateOptionInfoInCWS(const char* name, optionEntryCW* first, optionEntryCW** found);
// Adds a part to the first record (made when absent): the catalogue text of
// msgId when it is not 0, else text. 0; 66 (null value, no text and no
// number, 256 parts already); 102.
int opt_addOptionValue(optionValue** value, const char* text, uint32_t msgId, uint16_t order);
// Frees the current chain and stores the new value. 0, or 66 for nulls.
int opt_replaceValueInOptionsEntry(optionValue** current, optionValue* value);
int opt_releaseAllOptionValueStorage(optionValue** value);
int ObtainOptionValueStorage(optionValue** value);
int ObtainOptionEntryStorage(optionEntryCW** entry);
int ReleaseCWSStorage(optionEntryCW* first);
