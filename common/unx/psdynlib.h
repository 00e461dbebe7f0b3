// Shared libraries loaded at run time by name, for the crypto library loader
// (vyr/vyrstub.cpp): a load that accepts only a file no other user can have
// written, symbol look-up, unloading, the loader's last error text, and the
// environment as a set-user-id program may trust it. No lock: the error text
// is the calling thread's.
#pragma once

// Loads path with every symbol resolved at once, but only a regular file
// (not a symbolic link) owned by root or by the process's effective user and
// writable by neither group nor others; the file is checked and loaded
// through one descriptor, so a file swapped in after the check is never
// loaded. Null on failure, *err (when not null) an errno value, and the
// reason kept for psDynLastError.
void* psDynLoad(const char* path, int* err);
// The address of name in the library, or null.
void* psDynSymbol(void* handle, const char* name);
// 0, or -1 with the reason kept for psDynLastError.
int psDynUnload(void* handle);
// Copies the calling thread's last reason of the calls above into buf (at most
// len - 1 characters, always terminated; empty when there is none) and forgets it.
void psDynLastError(char* buf, unsigned len);
// The environment variable's value, null when it is not set or the process
// runs with privileges it did not start with (set-user-id or capabilities).
const char* psSecureGetenv(const char* name);
// The process id.
int psDynProcessId();
