// The entry points of stored-password access by record type, passing reads,
// writes and deletes on to the password file (common/unxsvc/pspswd.h), and the
// process-wide password mutexes the start-up makes. Called by the session
// layer and the trusted agent; the file routines take their own lock.
#pragma once

#include "common/unxsvc/pspswd.h"

struct MutexDesc;

// pswdOpMutex and cryptBufMutex: made and destroyed together by the start-up
// and shut-down.
void pswdOpMutexInit();
void pswdOpMutexDestroy();

// psReadPswdFile for record types 0 and 1; type 2 passes no context and no
// output (so nothing is found: 168); any higher type gives 0 without reading.
int dsGetPassword(pswdFileInfo* fi, unsigned char type, const char* path, unsigned char* keyOut,
                  char* pswdOut, const char* node, const char* server, int convert);
// psWritePswdFile the same way: type 2 without context and without the
// encryption-key password; higher types give 0.
int dsSetPassword(pswdFileInfo* fi, unsigned char type, const char* path, const char* keyPswd,
                  const char* pswd, const char* node, const char* server);
// psDeletePasswordRecord, for every type.
void dsDeletePasswordRecord(pswdFileInfo* fi, unsigned char type, const char* path,
                            const char* node, const char* server);
