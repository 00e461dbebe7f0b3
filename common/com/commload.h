// The method table: commLoad fills an endpoint's method entries by method
// number and, on the first load of a method in the process, installs its
// hooks and runs its init, all under one hold of comm_mutex.
#pragma once

#include "common/unxsvc/pscomm.h"

constexpr int COMM_TCPIP = 1;
constexpr int COMM_NAMEDPIPE = 2;
constexpr int COMM_SHM = 3;
constexpr int COMM_INPROCESS = 5;
constexpr int COMM_TCPIP6 = 6;

// 0, the method's init result on its first load, or 156 for a number that is
// no loadable method (the entries from init to last-error are then cleared).
int commLoad(Comm_p* comm, int method);

// Entries loaded for a loadable method (1, 3, 5 or 6) in place of those its
// unit provides (a test's stand-in method); copied. Null gives the method its
// own entries back. Before any endpoint loads the method. 0, or 156.
int commSetMethodEntries(int method, const commMethodTable_t* entries);
