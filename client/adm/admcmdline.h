// The administrative client's command line: its own options, the command
// words, the client options it passes on, the password hand-over through the
// environment across a re-execution, and the output file. Called by main and
// by the common start-up (clBetweenFiles) before any session exists.
#pragma once

// Hand-over variable: "RVQADMC_PA_" and the process id in decimal. Its value
// is the whole password argument as given.
constexpr const char* ADM_PA_PREFIX = "RVQADMC_PA_";

// The keyword matcher. arg (without its leading "-" or "/") must be shorter
// than 1,500 characters; it is copied through ParseString (a negative result:
// no match), upper-cased and split at the first "=". With needsValue it
// matches only with an "=" and a value of 1 to maxValueLength characters,
// without only when there is no "=". The keyword part must be a leading part
// of keyword at least minLength characters long.
bool ValidateParam(const char* arg, const char* keyword, int minLength, int needsValue,
                   int maxValueLength);

// Examines every argument from argv[1]; reports each one it refuses (8016,
// 8017, 8018, 8019, 8036). 0, or -1 when any was refused; an over-long
// command (8028) ends the scan at once with -1.
int ParseCommandLine(int argc, char** argv);

// The first "-PASSWORD=" argument (any accepted abbreviation) into the
// hand-over variable, its value then blanked in place up to its former
// length: 1 when it moved one, else 0.
int KeepPwdWithinEnv(int argc, char*** argv);

// Clears the (blanked) password argument and copies savedText, the argument as
// it was given, back into it, never beyond its present length.
void RestorePwd(int argc, char*** argv, const char* savedText);

// Main's hand-over step: in the re-executed process the variable's value is
// taken, wiped where the environment keeps it and the variable removed, all
// before anything else reads the environment; in the first process the
// password moves into the variable and the program re-executes itself. When
// the re-execution fails the argument gets its password back and the variable
// goes, so the same process goes on as if nothing had been moved.
void admHandOverPassword(int argc, char*** argv);

// Opens name for writing (truncating), unbuffered, as outlist: 0; 8 after
// message 8020 (fileout is cleared then).
int OpenOutputFile(const char* name);

// The echo of the settings (ECHO): mode, commit, confirmation, quiet, output
// file and command, as redirectable messages.
void DisplayProcessingOptions();
