#include "tools/rvqserver/srvevents.h"

#include <cstring>

namespace {
constexpr int kFirstEvent = 14000;
constexpr int kWanted[] = {14048, 14049};
}  // namespace

void srvFillEventVector(unsigned char* vector) {
  memset(vector, 0, SRV_EVENT_VECTOR_LEN);
  for (int msg : kWanted) {
    const unsigned bit = static_cast<unsigned>(msg - kFirstEvent);
    vector[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
  }
}
