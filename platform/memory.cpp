#include "platform/memory.h"

#include <malloc.h>

namespace platform {

bool BoundAllocatorArenas() { return ::mallopt(M_ARENA_MAX, ALLOCATOR_ARENAS_MAX) == 1; }

}  // namespace platform
