// Request preparation: the two steps a restore consumer runs, with its
// session lock held, before it processes a request — rpSetupRestSpec turns the
// request into query settings on the consumer's restore object and prepares
// the local file space; rpPreRestoreProcessing builds the object list and
// offers the pick list. Runs on the thread that owns the restore object.
#pragma once

#include "common/ba/restore/restspec.h"

int rpSetupRestSpec(void* rObj, RestoreSpec_t* spec);
// Nothing matched is reported through the status callback and gives 0.
int rpPreRestoreProcessing(void* rObj, RestoreSpec_t* spec);

int DefaultSetupRestSpec(void* rObj, RestoreSpec_t* spec);
int ImageSetupRestSpec(void* rObj, RestoreSpec_t* spec);
int MvxSetupRestSpec(void* rObj, RestoreSpec_t* spec);
int BackupSetSetupRestSpec(void* rObj, RestoreSpec_t* spec);
int SystemObjectsSetupRestSpec(void* rObj, RestoreSpec_t* spec);

// What preparation calls of the list-building units and of the controller.
// By default the classic list and the single-object list are built by
// restlist.h; the other builders are hooks until their units exist: a null
// list builder gives 0 and leaves the list as it is, a null mountWait answers 0 (no media waits), a
// null setQuietMode changes nothing and answers 0.
struct rpPrepHooks_t {
  int (*buildRestList)(void* rObj, RestoreSpec_t* spec);
  int (*buildOneFile)(void* rObj, RestoreSpec_t* spec, Attrib* attr, void* attr2,
                      ServerAttrib* srvAttr);
  int (*buildGroupList)(void* rObj, RestoreSpec_t* spec);
  int (*buildVssFileList)(void* rObj, RestoreSpec_t* spec, LinkedList_t* vssList);
  int (*buildVssXmlFileList)(void* rObj, RestoreSpec_t* spec);
  // The operation's media-mount mode: 1 when mounts are waited for.
  int (*mountWait)(void* rObj);
  // Switches the controller's quiet mode; answers the mode it had.
  int (*setQuietMode)(void* rObj, int on);
};
// Replaces the hooks (null restores the defaults); returns the previous ones.
rpPrepHooks_t rpSetPrepHooks(const rpPrepHooks_t* hooks);

// Message shown before a shadow-copy file list of a local snapshot is built.
constexpr int MSG_RP_SNAPSHOT_LIST = 13057;
