/*
 * Fills a bit vector of message numbers, one bit each, from a fixed list plus the caller's;
 * numbers out of range are skipped silently.
 */
#include "tools/rvqserver/srvevents.h"

#include <cstring>

namespace {
constexpr unsigned kAlways[] = {14048, 14049};

void want(unsigned char* vector, unsigned msg) {
  if (msg < SRV_EVENT_FIRST || msg > SRV_EVENT_LAST) return;
  const unsigned bit = msg - SRV_EVENT_FIRST;
  // The highest bit comes first: bit 10 is mask 0x20 in byte 1; OR makes duplicates harmless.
  vector[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
}
}  // namespace

void srvFillEventVector(unsigned char* vector, const std::vector<unsigned>& wanted) {
  memset(vector, 0, SRV_EVENT_VECTOR_LEN);
  for (unsigned msg : kAlways) want(vector, msg);
  for (unsigned msg : wanted) want(vector, msg);
}
