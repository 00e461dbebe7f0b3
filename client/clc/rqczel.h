// The application-server commands: BACKUP ZEL backs up the directory the
// application-server plug-in names as one backup group of the node, SET
// ZELPASSWORD hands the application server's user to the plug-in, QUERY ZEL
// lists the node's backups (or the plug-in's local installations) and
// RESTORE ZEL brings one backup back after the plug-in prepared. Main thread
// only; no lock.
#pragma once

struct Sess_o;

int RqcBackZel(Sess_o* sess);
int SetZelPassword(Sess_o* sess);
int QueryZel();
int QueryAllZel();
int QueryLocalZel();
int RqcZelRestore(Sess_o* sess);

// Reads one answer line as SET ZELPASSWORD does: at most 64 characters, of
// which the last (the line end of a shorter line) is dropped; the rest of a
// longer line is read and dropped too. out has 65 bytes.
void rqcZelReadAnswer(char* out);
