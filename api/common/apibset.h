// Backup sets and tables of contents: the backup-set query and the query for
// the sets that hold a file space, their answer reader, and the load of the
// tables of contents of all the node's sets into one server-side set whose
// token later backup queries carry. Called by the query calls on the
// handle's thread; no lock.
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"

struct S_DSANCHOR;
struct DSDATA;

constexpr uint8_t API_BSET_TYPE = 7;          // the object-set type of a backup set
constexpr uint8_t API_BSET_DATA_TYPE = 2;     // the data type the load asks for
constexpr uint8_t API_BSET_DATA_TYPE_APPL = 255;

// Sends the backup-set query (inside a transaction it begins).
int BeginQueryBackupSet(DSDATA* d, const kvrQryBackupSetData* q);
// Sends the query for the backup sets that hold fsName (the any-match
// pattern: every file space); no transaction is begun.
int beginQueryFSinBackupSet(DSDATA* d, const char* fsName);
// Reads the next backup set into blk (version 1, at least 2512 bytes):
// 2200 (more follow), 121 at the end, 2 when the server matched nothing;
// 2065 and 2210 for the wrong block; a session's or verb's code.
int GetNextBackupSetResp(DSDATA* d, DataBlk* blk);
// Loads the tables of contents of all the node's backup sets and gives the
// token (0 when nothing was loaded): 0, 102, a query's failure, or the
// server's abort reason of the load. fsName is not used.
int LoadAllBackupSetTocs(S_DSANCHOR* anchor, const char* fsName, uint32_t* tocSetToken);
