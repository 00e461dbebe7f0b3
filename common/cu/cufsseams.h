// The verb layer's file-space calls for the layers below it: the server
// file-space table (corrstable) and the file-space registration (filespac)
// reach the session and the file-space verbs only through these tables.
// Installed by the process start-up before any operation; no lock.
#pragma once

// Installs both tables; cuRemoveFsSeams takes them away again.
void cuInstallFsSeams();
void cuRemoveFsSeams();
