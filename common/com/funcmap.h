// The capability maps' bit numbering, the rule that decides a server-map test
// (the storage agent must agree behind the LAN-free proxy), and the names of
// the server and client bits for traces and the capability listing. Pure
// functions over caller-owned maps; the session unit calls them. No lock.
#pragma once

#include <cstddef>

// A map is FUNCMAP_BYTES bytes; bit b is byte b / 8, mask 0x80 >> (b % 8), so
// bit 0 is the top bit of the first byte. The same numbering holds on the wire.
constexpr unsigned FUNCMAP_BYTES = 16;
constexpr unsigned FUNCMAP_BITS = FUNCMAP_BYTES * 8;

// Whether map has bit; a bit beyond the map is never set.
int fmTestBit(const unsigned char* map, unsigned bit);

// The outcome of a server-map test, as SESS_FUNCMAP_REASON records it.
enum fmReason_t : unsigned char {
  FM_REASON_SERVER_HAS = 0,  // the server alone decided, and has the bit
  FM_REASON_BOTH_HAVE = 1,   // server and storage agent have it
  FM_REASON_SERVER_LACKS = 2,
  FM_REASON_AGENT_LACKS = 3,
  FM_REASON_BOTH_LACK = 4,
};

// Decides the test of bit: behind the LAN-free proxy (lanFree non-zero) the
// storage agent's map must have the bit too, except for the bits only the
// server serves. Stores the reason; 1 when the capability may be used.
int fmTestServerBit(const unsigned char* serverMap, const unsigned char* agentMap, int lanFree,
                    unsigned bit, fmReason_t* reason);

// Room for any bit name, terminator included.
constexpr size_t FUNCMAP_NAME_SIZE = 128;
// The name of a bit ("<unknown>" for a bit without one).
const char* fmServerBitName(unsigned bit);
const char* fmClientBitName(unsigned bit);
// Copy the bit's name into out (size bytes, always terminated, cut to fit).
void ServerBitMapToString(unsigned bit, char* out, size_t size = FUNCMAP_NAME_SIZE);
void ClientBitMapToString(unsigned bit, char* out, size_t size = FUNCMAP_NAME_SIZE);
