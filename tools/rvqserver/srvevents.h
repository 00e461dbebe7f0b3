// The events the stand-in server asks its clients to log: the event vector
// of the sign-on answers (one bit per message 14000 to 14999, bit b at byte
// b / 8, mask 0x80 >> (b % 8)). Called by the sign-on answering; no lock.
#pragma once

// Bytes of the event vector.
constexpr unsigned SRV_EVENT_VECTOR_LEN = 125;

// Fills vector (SRV_EVENT_VECTOR_LEN bytes) with the events this server takes:
// 14048 (the LAN-free path failed) and 14049 (the LAN-free path is back).
void srvFillEventVector(unsigned char* vector);
