#include "app/core/process_memory.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorlix {

void keepLargeBlocksMapped() {
#if defined(__GLIBC__)
  // Setting the threshold at all is what stops the library from moving it.
  mallopt(M_MMAP_THRESHOLD, kMappedBlockSize);
#endif
}

}  // namespace vorlix
