#include <windows.h>

#include <cstdlib>

#include "platform/large_memory.h"

namespace zumbrela {
namespace {

// Below this a block comes from the heap: the system's own allocation granularity is 64 KiB.
constexpr std::size_t kSmallBlock = 1024u * 1024;

}  // namespace

void LargeBlockDeleter::operator()(std::uint8_t* block) const noexcept {
    if (!block) return;
    if (bytes == 0)
        std::free(block);
    else
        ::VirtualFree(block, 0, MEM_RELEASE);
}

void FreeLargeBlock(std::uint8_t* block, std::size_t bytes) noexcept {
    LargeBlockDeleter{bytes < kSmallBlock ? 0 : bytes}(block);
}

// Committed memory here is plain pages already.
void SmallPagesFrom(std::uint8_t*, std::size_t, std::size_t) noexcept {}

// The Windows heap has no thresholds to move: large blocks come and go as it decides.
KeepFreedMemory::KeepFreedMemory() noexcept = default;
KeepFreedMemory::~KeepFreedMemory() = default;

LargeBlock AllocateLargeBlock(std::size_t bytes) noexcept {
    if (bytes < kSmallBlock)
        return LargeBlock(static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1)), {0});
    // Large pages need a privilege ordinary users lack; committed memory is what is left.
    void* block = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    return LargeBlock(static_cast<std::uint8_t*>(block), {bytes});
}

}  // namespace zumbrela
