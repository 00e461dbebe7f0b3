// PREVIEW BACKUP and PREVIEW ARCHIVE: what include/exclude processing would do
// with the objects below each operand, written to the preview file (and shown
// on the console with CONSOLE) without sending anything to the server. Main
// thread only.
#pragma once

struct Sess_o;
struct fileSpec_t;
struct corrCTable_t;
struct corrSTable_t;

// 0 when every operand was previewed; 4 when the walk ended on an error or an
// operand was rejected; 1 when the session could not be checked; 101 when the
// user declined; 102 without memory; 104 when the FILELIST file is not a
// regular file; -1 for an unknown sub-command, no operand or no backup copy
// group; the code of the file-system table or of the preview file's opening.
int RqcPreview(Sess_o* session);
// Destroys the pool unless it is -1 and frees the tables that are present.
void rqcPrevCleanup(int pool, corrCTable_t* clientTable, corrSTable_t* serverTable);
// 0 when the object an operand names can be previewed, else -1 after its
// message.
int IsPathValid(fileSpec_t* spec);
