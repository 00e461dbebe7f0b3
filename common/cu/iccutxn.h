// Packers and unpackers of the inter-client transaction verbs: begin and end
// of a transaction, a response and the kill of a remote process. Called by
// the client-to-client sessions; caller buffers only, no lock.
#pragma once

int iccuPackBeginTxn(void* buf);
int iccuPackEndTxn(void* buf, unsigned char vote, int reason);
// Another code zeroes both outputs and returns 113; no buffer 113.
int iccuUnpackEndTxn(void* buf, unsigned char* vote, int* reason);
int iccuPackResponse(void* buf, short resp);
int iccuPackKillProcess(void* buf, int abortCode);
