// The general status output object: keeps two flags and answers "continue".
#include "common/ba/status/statusoutput.h"

#include "common/unx/rcodes.h"

DccStatusOutput::DccStatusOutput() : quietMode(0), eraseProgress(0) {}

DccStatusOutput::~DccStatusOutput() = default;

int DccStatusOutput::ccStatusOutput(DccStatusBlock*, DccTaskletMsg*) { return RC_CONTINUE; }

int DccStatusOutput::ccPeriodicUpdate(DccStatusBlock*) { return RC_CONTINUE; }

void DccStatusOutput::ccActionComplete(DccStatusBlock*) {}
