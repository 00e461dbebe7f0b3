// Request preparation: the two steps a restore consumer runs, with its
// session lock held, before it processes a request — rpSetupRestSpec turns the
// request into query settings on the consumer's restore object and prepares
// the local file space; rpPreRestoreProcessing builds the object list and
// offers the pick list. Runs on the thread that owns the restore object.
#pragma once

#include "common/ba/restspec.h"

int rpSetupRestSpec(void* rObj, RestoreSpec_t* spec);
// Nothing matched is reported through the status callback and gives 0.
int rpPreRestoreProcessing(void* rObj, RestoreSpec_t* spec);

int DefaultSetupRestSpec(void* rObj, RestoreSpec_t* spec);
int ImageSetupRestSpec(void* rObj, RestoreSpec_t* spec);
int MvxSetupRestSpec(void* rObj, RestoreSpec_t* spec);
int BackupSetSetupRestSpec(void* rObj, RestoreSpec_t* spec);
int SystemObjectsSetupRestSpec(void* rObj, RestoreSpec_t* spec);

// The list builders preparation calls. Until the list-building units exist
// they are hooks: a null hook gives RC_OK with an empty list.
struct rpListBuilders_t {
  int (*buildRestList)(void* rObj, RestoreSpec_t* spec);
  int (*buildOneFile)(void* rObj, RestoreSpec_t* spec, Attrib* attr, void* attr2,
                      ServerAttrib* srvAttr);
  int (*buildGroupList)(void* rObj, RestoreSpec_t* spec);
  int (*buildVssFileList)(void* rObj, RestoreSpec_t* spec, LinkedList_t* vssList);
  int (*buildVssXmlFileList)(void* rObj, RestoreSpec_t* spec);
};
// Replaces the builders (null restores the defaults); returns the previous ones.
rpListBuilders_t rpSetListBuilders(const rpListBuilders_t* builders);
