// The wire forms of a remote operation's lists: the disk list of its
// definition, the disk handles the server answers with, and the extents of
// its data references (all integers big-endian). Called by the remote-
// operation calls; no lock.
//
//   disk list, per disk:  u16 name length, name, u32 block size,
//                         u16 serial length, serial, u32 unit number
//   handle list:          u32 server disk handle per disk, in list order
//   extent list, each:    u32 disk handle, u32 offset high, u32 offset low,
//                         u32 length high, u32 length low
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/common/rvqapi.h"

constexpr size_t API_DISK_FIXED = 12;  // a disk's bytes besides its name and serial
constexpr unsigned API_EXTENT_LEN = 20;
constexpr unsigned API_EXTENTS_PER_VERB = 1636;  // 32,720 bytes in one RemoteDataRef

// The bytes the disk list takes, computed before anything is written: 0;
// 109 for a list that ends early or a name or serial without a terminator in
// its field; 131 when it outgrows the verb's 16-bit length.
int ApiDiskListSize(const kvrRemoteDiskExtentList_t* list, size_t* size);
// Writes the list into buf of size bytes: 0, or 131 (nothing past buf written).
int ApiDiskListToNet(const kvrRemoteDiskExtentList_t* list, unsigned char* buf, size_t size,
                     uint16_t* length);
// Stores the server's handles into the disk records: 131 when there are not
// as many as disks.
int NetDiskListToApi(kvrRemoteDiskExtentList_t* list, const unsigned char* handles,
                     uint16_t length);
// Packs extents from list into buf (room for API_EXTENTS_PER_VERB of them):
// *next is the first extent left over (null when none), *length the bytes.
int ApiExtentListToNet(const kvrRemoteExtent* list, unsigned char* buf,
                       const kvrRemoteExtent** next, uint16_t* length);

struct DSDATA;

// The starters of the remote-operation queries, each in a server
// transaction it begins, and their readers: one answer into the caller's
// block (version 1, at least the block's size) per call: 2200 with an answer,
// 121 at the end; 2001 without a block, 2065 and 2210 for the wrong one.
int beginQueryAuthNodes(DSDATA* d, const kvrQryAuthNodesData* q);
int beginQueryRemoteFS(DSDATA* d, const kvrQryRemoteFSData* q);
int beginQueryRemoteProcess(DSDATA* d, const kvrQryRemoteProcessData* q);
int getNextAuthNode(DSDATA* d, DataBlk* blk);
int getNextRemoteFS(DSDATA* d, DataBlk* blk);
int getNextRemoteProcess(DSDATA* d, DataBlk* blk);
