// The events the stand-in server asks its clients to log: the event vector
// of the sign-on answers (one bit per message 14000 to 14999, bit b at byte
// b / 8, mask 0x80 >> (b % 8)). Called by the sign-on answering; no lock.
#pragma once

#include <vector>

// Bytes of the event vector.
constexpr unsigned SRV_EVENT_VECTOR_LEN = 125;

// First and last message number an event vector can hold.
constexpr unsigned SRV_EVENT_FIRST = 14000;
constexpr unsigned SRV_EVENT_LAST = 14999;

// Fills vector (SRV_EVENT_VECTOR_LEN bytes) with the events this server takes:
// always 14048 (the LAN-free path failed) and 14049 (the LAN-free path is
// back), and each of wanted (SRV_EVENT_FIRST to SRV_EVENT_LAST).
void srvFillEventVector(unsigned char* vector, const std::vector<unsigned>& wanted = {});
