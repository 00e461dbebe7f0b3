// The one translation of operating-system error numbers into the system's
// return codes. Every platform wrapper calls TransErrno with errno and the name
// of the call that failed, right after the failure. No lock: the table is constant.
#pragma once

// Entries of the translation table: error numbers 0 .. size - 1. A number at
// or above it is not one of this system's error numbers and gives 131.
int psTransErrnoTableSize();

// The raw translation: for "read" and "write" ESPIPE gives 815, ECONNABORTED and
// ESRCH 816, EBADF and ENOENT 104; otherwise the table's code (131 for an error
// the table does not know). A null operation name is taken as empty.
int psTransErrno(int err, const char* op);

// psTransErrno with the test flag CONTINUEWITHUNKNOWNRC turning 131 and 114
// into 106, and, without that flag, EOVERFLOW's 131 into 434. The form the rest
// of the system calls.
int TransErrno(int err, const char* op);
