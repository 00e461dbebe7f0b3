// The program hooks: the common library calls these by name and every program
// (client, agent, daemon, administrative client, interface library, trusted
// agent, each test) links its own versions. The hooks sit in the lowest layer
// that calls them; their records are only named here.
#pragma once

struct dsInitInfo;
class clientOptions;
struct optError;
struct loginStruct_t;

int clConsoleInit(dsInitInfo* info);
int clConsoleReset(dsInitInfo* info);
void clConsoleTerm();
void clOutOfMemory(int line);
void clOverrideOptions(clientOptions* opts);
void clReportOptionError(optError* err);
int clBetweenFiles(int argc, char** argv);
void SwitchProcess(unsigned char how);
int gsLoginCallback(unsigned short loginType, loginStruct_t* login);
// Called by the restore engine when a pick list is requested.
int pkPickHandler(void* data, char* title, int kind);
int clNoMemAlertHandler();
int clNoMemAbortHandler();
int clUtIsStdinRedirected();

// 1 while the command-line client runs as the scheduler; the message printers
// then also write the message text to the schedule log.
extern int ScheduleMode;
