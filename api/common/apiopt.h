// The interface library's options: the options files and the caller's
// option string applied to an options object, option errors as catalogue
// messages, and the option-report calls. Called by the set-up and the session
// start. No lock: an options object is used by one handle or before threads.
#pragma once

#include "api/common/rvqapi.h"

class clientOptions;
struct optError;
struct S_DSANCHOR;

// The client options file, the caller's configFile, the option string, the
// system options file and the option string again, then the final checks;
// 0 or the first error's code (reported through ApiReportOptionError).
int SetAPIConfigOptions(clientOptions* options, char* configFile, char* optionString);
// Applies "-KEYWORD=value ..." to the options object; 0 or the first error's
// code (with IGNOREFAIL: errors after it are passed over). error records the
// failing token.
int ParseOptString(clientOptions* options, char* text, optError* error);
// The next token from *cursor into out (room for outSize): a run of
// non-blank characters in which a quoted part may hold blanks. 0; 177 for a
// quote that is not closed; 400 when the token does not fit.
int GetFullToken(char** cursor, char* out, unsigned outSize);
// Prints the messages of an option error and frees the record.
void ApiReportOptionError(int rc, optError* error);

// The option query: the entries of DOMAIN and DOMAIN.NAS of the handle's
// options, one per next call. 400 for a name no option has and for
// LANGUAGE; any other option has nothing to return (121 at once).
int beginQueryOption(S_DSANCHOR* anchor, kvrQryOptionData* query);
// The next value into the caller's buffer after its stVersion: 0; 121 after
// the last; 2001 without a block, 2009 without a buffer, 2210 when the
// value does not fit (it stays for the next call).
int getNextOptionValue(S_DSANCHOR* anchor, DataBlk* blk);
