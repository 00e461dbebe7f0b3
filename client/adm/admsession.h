// The administrative client's server exchange and command processing: the
// administrator's sign-on, the AdmCmd and AdmCmdResp verbs, the reply
// stream's reader, and the command loop. Called by admMain; one thread.
//
// AdmCmd (0xF0, short header; big-endian):
//   0  2  total length: 10 + the command's bytes
//   2  1  0xF0            3  1  magic 0xA5
//   4  2  command offset within the variable area (0)
//   6  2  command length
//   8  1  impliedCommit: 1 the server commits after the command
//   9  1  confirmation: 1 the client can answer a confirmation request
//   10 n  the command, not terminated
// AdmCmdResp (0xF1, short header): 0-1 total length, 2 0xF1, 3 0xA5, then
// total length - 4 bytes of the reply stream (admreply.h), which runs over
// any number of these verbs.
#pragma once

struct Sess_o;

constexpr int ADM_RC_QUIT = -1;

// Signs the administrator on (id type 1; session type 6 in console mode, 10
// in mount mode, 7 otherwise): 0 or the sign-on's code, shown.
int EstablishServerSession(Sess_o* session);
void CloseServerSession(Sess_o* session);

// The input loop; returns when the program is to end.
void CommandModeProcessing(Sess_o* session);
// Console and mount modes: one reply stream, no command sent.
void ConsoleModeProcessing(Sess_o* session);
void MountModeProcessing(Sess_o* session);

// One command: -1 means quit; else its return code.
int ProcessCommand(Sess_o* session, char* command, int showCommand);
// Sends the command and shows its reply: the reply's status; 1 when the
// server asks for confirmation; -1 to end the program.
int SendCommandToServer(Sess_o* session, char* command, int showCommand, int askConfirm);

// Builds and sends AdmCmd: 0 or the send's code.
int cuAdmCmd(Sess_o* session, const char* commandText, unsigned char impliedCommit,
             unsigned char confirmation);
// Receives one AdmCmdResp: its stream bytes and their count; 136 for another
// verb.
int cuGetAdmCmdResp(Sess_o* session, unsigned char** data, unsigned short* length);
// Copies the next count bytes of the reply stream into destination (null:
// the bytes are passed over), receiving further AdmCmdResp verbs as needed.
int GetResponseBytes(void* destination, unsigned count, Sess_o* session);
// Forgets what is left of the last AdmCmdResp (a new reply starts).
void admResetResponse();

// Ends the line editor of the input loop (nothing when none runs).
void admEndEditor();

// The message that belongs to a return code, not redirectable.
void DisplayErrorMessage(int rc);
