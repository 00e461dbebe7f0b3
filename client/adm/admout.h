// Every line the administrative client shows goes through these two: to the
// redirection file of the running command, to standard output and to the
// output file, by the settings of admglobals.h. One thread; no lock.
#pragma once

// Formats catalogue message msgNum with its inserts and writes it with
// OutText. A message that is missing writes nothing.
void OutMsg(int msgNum, int redirectable, ...);
// The same for a caller that has no inserts to give: each one is shown empty.
void OutMsgNoInserts(int msgNum, int redirectable);

// Redirectable text while a redirection is in force (and OUTFILE alone is not
// given) goes to the redirection file only. Otherwise it goes to standard
// output (flushed), unless QUIET is set or a single command writes to an
// output file, and also to the open output file. convert has no effect here.
void OutText(const char* text, int redirectable, int convert);
