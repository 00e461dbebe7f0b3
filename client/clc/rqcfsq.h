// The node's file spaces on the server: QUERY FILESPACE lists them, DELETE
// FILESPACE lets the user pick some and deletes them; both through one
// table listing. Also SHOW VERSION, SHOW PROXY, QUERY NODE and the
// administrator's sign-on it needs. Main thread only; no lock.
#pragma once

#include <cstdio>

struct Sess_o;
struct corrSTable_t;
struct _CorrSInfo;
struct pickTextEntry;
struct pickHeader;

// Modes of the table listing.
constexpr int RQC_FS_DELETE = 1;  // the deletion pick
constexpr int RQC_FS_QUERY = 2;

// DELETE FILESPACE: 1 (message 1507) for a user who may not delete file
// spaces; the session check's code; -1 when the table cannot be loaded; 0
// for a node without file spaces; else what the table listing gives.
int DeleteFilespace();
// QUERY FILESPACE of the file spaces whose names match pattern (null: all):
// 0; the session check's code; -1 when the table cannot be loaded.
int QueryFilespace(char* pattern);

// Shows the table in mode: 0; 124 with no table, no entry or no line that
// the pattern leaves; -1 without memory for the index.
int PrintFilespaceTable(corrSTable_t* table, char* pattern, int mode);
// The lines of the file spaces the pattern takes (null: all), in the
// index's order, into *lines (freed with DeletePickArray), and the header
// of mode: the number of lines.
int scrollInitEntries(corrSTable_t* table, _CorrSInfo** index, char* pattern,
                      pickTextEntry** lines, pickHeader* header, int mode);

// SHOW VERSION: the client's version and the build's date on out.
int QueryVersion(FILE* out);
// SHOW DEVELOPERS: the heading, then the names scrolled through a window of
// one console line until the key 'q' ('-' slows, '+' speeds up, any other
// key redraws). Without a keyboard to read the names are shown once.
void QueryDevelopers();
// SHOW PROXY: type AUTH (the default) or PEER, any letter case, and the
// target node (null: this node). Another type prints the usage and asks
// nothing of the server. 0; the send's or the reader's code.
int ShowProxyQry(Sess_o* sess, char* type, char* target);

// Signs the session off and asks for an administrator's user id and
// password (once a process), with nodeName (when not empty) as the
// session's node; nothing once they were asked for.
void LogoffAndPrompt(Sess_o* sess, char* nodeName);
// The sign-on failures after which the administrator is asked again.
bool RqcAdminRetryCode(int rc);
// Signs on as administrator, asking again (three times in all) after a
// wrong user id or password: 0, the sign-on's code, or 3030 for a server at
// level 4.2.0 or below.
int RqcInitializeAdmin(Sess_o* sess, char* nodeName);
// QUERY NODE: the nodes this node may act for, of the TYPE chosen. 0, or -1
// after a reported error.
int QueryAuthNode(Sess_o* sess);
