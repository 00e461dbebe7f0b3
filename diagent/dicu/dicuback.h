// The per-object result of a backup from the browser, diBackupResp: the
// object's three names as UCS-2 (variable area at 54), its size, type,
// result code (the low 16 bits, not mapped) and message type, and a reopen
// time only when the caller gives one. Called in the session thread that
// owns the browser session.
#pragma once

struct Sess_o;

// The send's result, then (after a successful send) the flush's.
int dicuSendBackupResp(Sess_o* browserSess, char* fs, char* hl, char* ll,
                       unsigned long long fileSize, unsigned char type, char* reopenTime,
                       int resultCode, unsigned short msgType);
