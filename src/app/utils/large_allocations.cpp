#include "large_allocations.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace large_allocations {

void returnToSystemWhenFreed()
{
#if defined(__GLIBC__)
    // glibc raises its mapping threshold whenever a mapped block is freed. After the first
    // camera pictures (about 1.2 MB each, 30 a second, with decode scratch of 3.7 MB) every
    // later one then comes from the heap of whichever thread decodes or uploads it, and each
    // of those heaps keeps its peak: a live preview grew by about 7 MB in 10 s. With the
    // threshold fixed, such blocks stay separate mappings and leave with their free, and the
    // resident size stays flat. Smaller blocks are not affected.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace large_allocations
