// QUERY MGMTCLASS: the node's policy set and its management classes, with
// DETAIL their copy groups. Main thread only; no lock.
#pragma once

#include <cstdio>

struct S_mclass;

// 0; the session check's code; 102 when the class list cannot be had; or
// the first class's failure.
int QueryMC(FILE* out);
// One class on out: 0, or -1 (message 1103) for a missing class.
int DisplayMC(S_mclass* mc, FILE* out);
