// The restore engine's pick hook for the command-line client: the objects a
// restore, retrieve, delete or expire request found, shown on the console
// pick list; those the user leaves unmarked are not processed. Called by a
// restore consumer on the restore object it owns; the console is the
// user's while the list is up. No lock.
#pragma once

#include "client/clc/pklist.h"

// Pick kinds: the request's operation, as the restore engine names it.
constexpr int PK_KIND_RESTORE = 0;
constexpr int PK_KIND_RETRIEVE = 1;
constexpr int PK_KIND_ARCH_DELETE = 2;
constexpr int PK_KIND_EXPIRE = 4;
constexpr int PK_KIND_GROUP_DELETE = 6;
constexpr int PK_KIND_EVENT_ACTIVATE = 9;
constexpr int PK_KIND_EVENT_HOLD = 10;
constexpr int PK_KIND_EVENT_RELEASE = 11;
constexpr int PK_KIND_BACKUP_DELETE = 12;

// pkPickHandler (common/unx/clhooks.h): 0 when the user confirmed or there
// was nothing to pick, 101 when the user cancelled or the console was too
// small, 102 when memory ran out. The restore object's own list is in place
// again on every return.

// The lines and header of the restore pick: the restore object's list, each
// entry followed by the members chained behind it, becomes its list (the
// caller puts the own one back and frees this one with delete[]); one line
// per entry that is not the base of a sub-file delta. The line count; 0
// with nothing to pick; -1 when memory ran out (nothing left to free).
int pkInitEntries(void* restoreObject, int kind, char* unused, pickTextEntry** lines,
                  pickHeader* header);
