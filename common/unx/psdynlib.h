// Shared libraries loaded at run time by name, for the crypto library loader
// (vyr/vyrstub.cpp): a load that accepts only a file no other user can have
// written or replaced, symbol look-up, unloading, the loader's last error text, and the
// environment as a set-user-id program may trust it. No lock: the error text
// is the calling thread's.
#pragma once

// Loads dir/file with every symbol resolved at once, file a relative name of
// one or more components. Every directory from dir down must be owned by root
// or by the process's effective user and writable by neither group nor
// others, and the file must be a regular file (not a symbolic link) of the
// same kind; each is checked through the descriptor it is then used by, so
// nothing swapped in after a check is ever loaded. Null on failure, *err
// (when not null) an errno value (EACCES for a refusal), and the reason,
// which begins with the file's whole name, kept for psDynLastError.
void* psDynLoadBelow(const char* dir, const char* file, int* err);
// The same for a path: its directory and the file in it.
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
