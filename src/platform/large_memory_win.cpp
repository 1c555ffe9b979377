#include <windows.h>

#include "platform/large_memory.h"

namespace zumbrela {

void LargeBlockDeleter::operator()(std::uint8_t* block) const noexcept {
    if (block) ::VirtualFree(block, 0, MEM_RELEASE);
}

LargeBlock AllocateLargeBlock(std::size_t bytes) noexcept {
    if (bytes == 0) bytes = 1;
    // Large pages need a privilege ordinary users lack; committed memory is what is left.
    void* block = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    return LargeBlock(static_cast<std::uint8_t*>(block), {bytes});
}

}  // namespace zumbrela
