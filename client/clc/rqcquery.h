// QUERY BACKUP and QUERY ARCHIVE: one line per backup version or archive
// copy the server holds for a file specification, through the console pager;
// also the line and size formatters the other listings of stored objects
// share. Main thread only; no lock.
#pragma once

#include <cstdint>
#include <vector>

struct fileSpec_t;

// Kinds of a listing of stored objects.
constexpr int RQC_QRY_BACKUP = 1;
constexpr int RQC_QRY_ARCHIVE = 2;
constexpr int RQC_QRY_GROUPED = 4;  // backup versions of groups, with their leaders
// Filters of the grouped listing.
constexpr int RQC_QRY_FILTER_ALL = 0;
constexpr int RQC_QRY_FILTER_TOP = 1;      // lines outside any group
constexpr int RQC_QRY_FILTER_LEADERS = 2;  // group leaders only

// Room of FormatNumberBuffer's text.
constexpr unsigned RQC_SIZE_TEXT = 64;

// The first operand's objects, or with FILELIST each list entry's: 0; 1
// when the session check failed; -1 after a reported error; 104 when the
// list cannot be opened (FILELIST only).
int QueryBA(int kind);
int QueryFileListBA(int kind);

// Reads the replies of the query just sent for spec and shows them, each
// line counted in *shown. 0 at the end of the replies; 121 when the user
// quit the listing (the rest of the replies drained); 102; or the reader's
// or the pager's code. For the grouped kind: filter chooses the lines shown;
// *lastTopId (when given) takes the id of the last line outside a group and
// leaderIds (when given) gets the id of every group leader.
int PrintQryResp(fileSpec_t* spec, int kind, int* shown, int filter, uint64_t* lastTopId,
                 std::vector<uint64_t>* leaderIds);

// A size as the listings show it: the number with thousands separators and
// its unit ("5,368,709,120 B"), stepped down by 1024 while it exceeds the
// limit of its kind: 99,999,999,999 for a file, 99,999,999 for an object
// stored through the programming interface (owner kind 2), which shows
// "UNKNOWN" for a size of all ones. *width is the column's width. The text
// is cut to size bytes.
void FormatNumberBuffer(uint64_t value, uint8_t ownerKind, char* text, unsigned size,
                        uint16_t* width);
