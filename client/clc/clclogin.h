// The command-line client's login prompts: node name, user id, password, new
// password and open registration on the console, and the login messages the
// session layer reports. Called through the login hook on the thread that
// signs on; no lock, no state of its own.
#pragma once

struct loginStruct_t;
struct Sess_o;

// Results of a prompt.
constexpr int CLC_LOGIN_NO_PROMPT = 137;    // no console to answer, or the password stayed empty
constexpr int CLC_LOGIN_READ_FAILED = 173;  // the echo-free read failed

// The password prompt: the password of who (the administrator's form when
// admin is set) into password, at most size characters. 0, 137 or 173.
int clcDoPassword(char* password, unsigned short size, const char* who, int admin);
// Asks for a new password with promptMsg and once more with message 11346
// until both entries are equal and not empty. 0, 137 or 173; the repetition
// is wiped either way.
int clcGetNewPassword(char* newPassword, unsigned short size, int promptMsg);

// Asks once per process (*done 0) for an administrator's user id and
// password and puts them into the session, which then signs on with them;
// sets *done. The password prompt's result; 0 when *done was already 1.
int clPromptForAdminUser(Sess_o* session, int* done);
