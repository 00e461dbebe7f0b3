// Queries through the interface library: the begin, next and end calls with
// their type dispatch, the query state of a handle, the object queries
// (archive copies, backup versions, active versions, backup groups, proxy
// nodes), and the starters and readers of the management-class and
// file-space queries (apiqmc.cpp, apifs.cpp). A handle is used by one thread
// at a time; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/common/rvqapi.h"

struct S_DSANCHOR;
struct DSDATA;
struct Sess_o;

// Codes of the query family.
constexpr int RC_API_BAD_OBJ_STATE = 2024;
constexpr int RC_API_BAD_QUERY_TYPE = 2090;
constexpr int RC_API_BUFFER_TOO_SMALL = 2210;
constexpr int RC_API_NOT_IN_FS_TABLE = 124;
constexpr int RC_API_OWNER_SESSION = 2300;
constexpr int RC_API_QUERY_CONTINUES = 5722;

// The table-of-contents set of the last load; 0 when none.
extern uint32_t globalTocSetToken;

// The query state of a handle: made by its first query, kept for its life.
struct queryInfo_t {
  uint32_t type;         // the kvrQueryType in progress
  void* saveArea;        // the current query's own record, or null
  uint32_t streamEnded;  // a next call saw the end of the server's answer
  kvrObjName* savedName; // the names of the last backup query
  uint32_t lastActiveHi, lastActiveLo;
  kvrGroupMember* members;  // of the last backup response
  uint16_t memberCount;
  void (*freeSave)(void*);  // frees saveArea; null: rvqFree
};

// The work of kvrBeginQuery, kvrGetNextQObj and kvrEndQuery, for the
// library's own queries inside another call.
int apiBeginQuery(uint32_t handle, uint32_t type, void* block);
int apiGetNextQObj(uint32_t handle, DataBlk* blk);
int apiEndQuery(uint32_t handle);

// Whether the handle's server keeps backup sets as transparent object sets,
// whose tables of contents a backup query loads first.
bool apiServerHasObjectSets(DSDATA* d);

// Ends the server transaction of a query whose verb could not go out, so
// that the session stays in step; returns rc, the send's code.
int apiAbandonQueryTxn(Sess_o* sess, int rc);

// Frees a handle's query state with everything it holds.
void apiFreeQueryState(DSDATA* d);
// Makes save the current query's save area, freed by freeSave (null:
// rvqFree) at the next begin and at the end of the query.
void apiSetQuerySave(DSDATA* d, void* save, void (*freeSave)(void*));

// The management-class query (apiqmc.cpp): nothing goes to the server.
int BeginQueryMC(S_DSANCHOR* anchor, kvrQryMCData* data);
int GetNextMC(S_DSANCHOR* anchor, DataBlk* blk);
// Whether the management-class query in progress asked for the detailed form.
bool apiMcDetail(DSDATA* d);

// The file-space query (apifs.cpp).
int beginQueryFS(S_DSANCHOR* anchor, kvrQryFSData* data);
int getNextFS(S_DSANCHOR* anchor, DataBlk* blk, size_t* size);
