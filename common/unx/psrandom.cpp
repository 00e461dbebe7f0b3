/*
 * Fills a buffer by calling getrandom until all bytes have arrived, and wipes it when the call
 * fails.
 */
#include "common/unx/psrandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "common/unx/transerrno.h"

int psGetRandom(void* buf, size_t len) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t n = getrandom(p + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since later calls may change errno.
      int err = errno;
      memset(buf, 0, len);
      return TransErrno(err, "getrandom");
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}
