// The test of a file specification against the list of names a run has
// already handled. Called by the backup walk. No lock: the list is the
// caller's.
#pragma once

struct fileSpec_t;
struct LinkedList_t;

// 144 when the list (of texts) holds hl followed by ll; else the platform's
// hard-link test (0 here). 109 for a null spec.
int CheckRedundancy(fileSpec_t* spec, LinkedList_t* list);
