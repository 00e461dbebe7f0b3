// The stored-password record as a session uses it: building the record from
// the options and the process privileges, reading the node's stored password
// into the session and writing the session's password back when the record is
// marked. Called by the logon and the password changes on the thread that owns
// the session; the read holds pswdFMutex, the file routines their own lock.
#pragma once

struct Sess_o;
struct pswdFileInfo;

// A new record in memory pool pool for the session's options: the file from
// PASSWORDDIR, the mail program MAILPROG, the record key made from NODENAME,
// and from the process privilege record: the trusted agent is needed when the
// real user is not the superuser and the program file has no set-user-id bit.
// Null without options or memory. The caller holds pswdFMutex.
pswdFileInfo* psSetUpPswdFI(Sess_o* sess, int pool);

// The session's get-password routine while a record is attached. When the
// session has no password: a user id the server signs on asks the record's
// fallback routine; otherwise the stored password of the session's node and
// the options' server is read into it (marking SESS_PSWD_FROM_FILE). A
// password-authorised process without a usable entry asks the fallback
// routine, whose password is then stored after the sign-on. 0 (also when the
// session had one already); 168 without a record or a usable entry; 137 for a
// session whose authentication failed before; the fallback's refusal.
int pswdFGetPassword(Sess_o* sess);

// When the record is marked to be written, replaces the stored entry of the
// node and server with the session's password; a failed write (-1) shows
// login message 14 naming the file. Mails the password when marked to and a
// mail program is set. Clears both marks; a password that came from the file
// is cleared from the session. 0, or -1 when the write failed.
int pswdFCleanUp(Sess_o* sess);
