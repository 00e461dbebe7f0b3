// The MORVEX commands over the mail-server object and its plug-in (type 11):
// INCREMENTAL and SELECTIVE back one database up through the backup
// controller, QMVX and QDBB ask the plug-in about the server and its
// databases, RESTORE and ACTIVATE check their inputs only. Main thread
// only; no lock.
#pragma once

struct Sess_o;

// INCREMENTAL and SELECTIVE: 0; 4 when the operation reported an error or an
// object failed; 1 when the session check fails; -1 without operands or for
// an operand that does not parse; 102 without memory; else the failing code.
int RqcBackMvx(Sess_o* session);
// QMVX and QDBB: 0 when every query ended normally; -1 without the plug-in
// or when the server cannot answer a point-in-time query; else the failing
// code.
int RqcQueryMvx();
int RqcQueryDbb();
// RESTORE and ACTIVATE: always -1.
int RqcRestoreMvx(Sess_o* session);
int RqcActMvx(Sess_o* session);
// Checks the session and, when it is good, signs it on for node and owner
// (each only when given and not empty): 0 or the first failing code.
int SessionOpen(Sess_o* session, char* node, char* owner);
