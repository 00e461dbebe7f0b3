// Option display: the listing of every option in effect, with where each value
// came from, to the trace (clientOptions::optDisplay, optPrintToScreen,
// optDomainTrace), and the domain settings on the console (optDomainDisplay).
// Called by the session layer once when configuration tracing is on.
#pragma once

#include "common/opt/clientopt.h"

// The source text of an option's source bits: "%#.2x=" and the source name
// ("0x00=Default" for none) into out (room for 16 bytes).
void optSourceText(unsigned char flags, char* out);
