// The console hooks of the agent and the daemon: the common start-up makes
// the console object first (messages go to standard error), opens the web
// log once the options are read and points the console at it, and deletes
// the console at shut-down. Called on the main thread during start-up and
// shut-down; the console object serialises the writes of every thread.
#pragma once

struct consoleObj_o;

// The program's console object; null before clConsoleInit and after clConsoleTerm.
consoleObj_o* diConsoleObject();
// Every message of the message system goes through here.
void diConsoleMsgHandler(char* text);
