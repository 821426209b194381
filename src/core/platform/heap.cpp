#include "platform/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvelle::heap {

void returnLargeBuffersToTheSystem()
{
#if defined(__GLIBC__)
    // Setting either limit also stops the allocator from moving them.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
#endif
}

} // namespace orvelle::heap
