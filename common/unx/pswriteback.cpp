#include "common/unx/pswriteback.h"

#include <fcntl.h>

int psStartWriteback(int fd, uint64_t offset, uint64_t length) {
#if defined(__linux__)
  return sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                         SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
  return 0;
#endif
}
