// The process's delta table: the one shared delta object (dcobject.h) and the
// count of its users, made once by the common start-up and destroyed once by
// the common shut-down (both on the main thread, before and after the
// consumer threads). The table's mutex serialises new_dcObject and
// destroy_dcObject.
#pragma once

#include <cstdint>

struct MutexDesc;
struct dcObject;

constexpr uint32_t DC_TABLE_EYECATCHER = 0x5665707Au;  // "Vepz"

struct dcTable_t {
  uint32_t eyeCatcher;  // DC_TABLE_EYECATCHER while the table is usable
  MutexDesc* mutex;     // guards the fields below
  int userCount;        // 0 while no object exists
  dcObject* shared;     // the object, or null
};

// The table, null before the start-up and after the shut-down.
extern dcTable_t* dcTableP;

// Makes the table; 0, or 102 when it cannot be made (then there is none and
// new_dcObject answers 131). A second call keeps the table it has.
int dcInitGlobalDeltaCompObj();
// Destroys the table's mutex and frees it; harmless without one.
void dcDestroyGlobalDeltaCompObj();
// 1 between dcInitGlobalDeltaCompObj and dcDestroyGlobalDeltaCompObj.
int dcGlobalDeltaCompObjExists();
