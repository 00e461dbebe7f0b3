// The administrative client's login hook (gsLoginCallback) and its dialogues:
// the administrator's name and password, a new password, the sign-on
// failure reasons and the sign-on report. Called by the session layer during
// sign-on; prompts and failures go to standard error, the report to standard
// output. One thread.
#pragma once

// Return codes of the dialogues.
constexpr int ADM_RC_NO_NAME = 940;      // no administrator name given
constexpr int ADM_RC_NO_PROMPT = 137;    // cannot prompt, or an empty password
constexpr int ADM_RC_READ_FAILED = 173;  // the password could not be read

int DoLoginDialog(char* name, unsigned short capacity);
int DoPassword(char* password, unsigned short length);
int GetNewPassword(char* newPassword, unsigned short length, int promptMsg);
int DoPasswordExpDialog(char* current, char* newPassword, unsigned short length);
int DoNewPassword(char* current, char* newPassword, unsigned short length);
int DoOpenRegDialog();
// The messages of a sign-on failure reason (none for a reason without any).
void admShowFailureReason(unsigned short reason);
