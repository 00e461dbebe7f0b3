// The stored-password record as a session uses it: reading the node's stored
// password into the session and writing the session's password back when the
// record is marked. Called by the logon and the password changes on the
// thread that owns the session; the file routines take their own lock.
#pragma once

struct Sess_o;

// When the session has no password, reads the stored password of its node
// and server into it (marking SESS_PSWD_FROM_FILE). 0 (also when it had one
// already); 168 without a stored-password record or a usable entry.
int pswdFGetPassword(Sess_o* sess);

// When the record is marked to be written, replaces the stored entry of the
// node and server with the session's password; a failed write (-1) shows
// login message 14 naming the file. Mails the password when marked to and a
// mail program is set. Clears both marks; a password that came from the file
// is cleared from the session. 0, or -1 when the write failed.
int pswdFCleanUp(Sess_o* sess);
