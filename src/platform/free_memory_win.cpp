#include "platform/free_memory.h"

#include <windows.h>

namespace zumbrela {

// The process heap decommits free pages by itself; compacting it joins the free blocks first.
void GiveBackFreeMemory() noexcept { HeapCompact(GetProcessHeap(), 0); }

}  // namespace zumbrela
