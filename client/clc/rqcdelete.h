// DELETE ARCHIVE, DELETE BACKUP, EXPIRE and SET EVENT: the commands that
// change what the server holds, each source a request of the restore
// controller with its own function code, which the engine's request
// handler carries out. Main thread only; no lock.
#pragma once

struct Sess_o;

// Each: 0; 4 when anything failed; -1 after a reported error; 104 when the
// list file cannot be opened; 102 when memory runs out; 929 when the server
// refuses the kind of command; EXPIRE also the controller's set-up code.
int RqcDeleteArchive(Sess_o* sess);
int RqcDeleteBackup(Sess_o* sess);
int RqcBackExpire(Sess_o* sess);
int RqcSetRetentionEvent(Sess_o* sess);
