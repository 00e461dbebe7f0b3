// Process-wide handles for addresses that travel inside a record: a record
// copied unchanged between two parts of one process (GetClientInfoResp's
// LAN-free options) has 32-bit address fields, narrower than a pointer here.
// Called by the sign-on verbs and the in-process proxy; takes its own lock.
#pragma once

constexpr unsigned CU_HANDLE_NONE = 0;  // stands for the null address
constexpr unsigned CU_HANDLE_MAX = 4096;

// The handle of p: the same handle for the same address while it is
// registered. CU_HANDLE_NONE for null, or when CU_HANDLE_MAX addresses are
// registered already.
unsigned cuHandleRegister(const void* p);
// The address of a handle, or null for CU_HANDLE_NONE or a handle not held.
void* cuHandleLookup(unsigned handle);
// Gives the handle up (the address may be gone after this); others ignored.
void cuHandleRelease(unsigned handle);
