// The restart list: the client's copy of the server's restartable no-query
// restores of one node and owner, filled by one RestoreQry and read by the
// front end (show, cancel, resume). One owner, no lock.
//
// Every name is read from the server's options block with its length checked
// against the block and against the entry's field; an entry whose block does
// not parse is left out of the list.
#pragma once

#include <cstdint>

#include "common/cu/restartopt.h"

struct RestartListPriv;
struct RestoreSpec_t;
struct Sess_o;
struct corrSTable_t;

struct RestartList_t {
  unsigned short (*GetNumEntries)(RestartList_t* list);
  // Null at or beyond the number of entries.
  RestartEntry_t* (*GetItemAt)(RestartList_t* list, unsigned index);
  // Null when memory is short or the block does not parse.
  RestartEntry_t* (*AddRestartItem)(RestartList_t* list, RestartOpts_t* opts,
                                    unsigned char* options, unsigned short optionsLen,
                                    char* node, char* owner);
  RestartListPriv* priv;
};

RestartList_t* new_RestartList();
void delete_RestartList(RestartList_t* list);
// Drops every entry; returns 0.
int RemTable(RestartList_t* list);

// Fills entry's block fields from options[0, len); false, with the entry's
// names left empty, when a length runs past the block or a name (with its
// zero) does not fit its field or lacks its zero.
bool rmParseRestartBlock(RestartEntry_t* entry, const unsigned char* options, unsigned len);

// Turns entry into the restore request that the restore object rObj runs as a
// restart of the interrupted restore: node, owner, source (parsed against
// fsTable; 133 when it names no known file space), destination, point in
// time, the block's options, the restore object's replace and media-mount
// settings, object type and delta sub-path (rObj's dcSubPath buffer of
// RESTART_SUBPATH_SIZE bytes, when it has one). The request keeps its
// noQryRestore and gets bRestartSpec 1. 0, 133, 134 for a destination that
// does not parse, or 102.
int rmInitRestartObjs(void* rObj, RestoreSpec_t* spec, RestartEntry_t* entry,
                      corrSTable_t* fsTable);

// Lists the restartable restores of node and owner (null: the session's)
// into list: 0, 2 when there is none, the send's code, or -1 when an entry
// cannot be stored (the caller deletes the list). Entries whose block does
// not parse are skipped.
int rmGetRestartList(Sess_o* sess, char* node, char* owner, RestartList_t* list);
