#include "platform/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace zumbrela {
namespace {

constexpr std::size_t kHugePage = 2u * 1024 * 1024;
// Below this a block comes from the heap: a huge page would cost more to clear than the
// faults it saves.
constexpr std::size_t kSmallBlock = 1024u * 1024;

}  // namespace

void LargeBlockDeleter::operator()(std::uint8_t* block) const noexcept {
    if (!block) return;
    if (bytes == 0)
        std::free(block);
    else
        ::munmap(block, bytes);
}

LargeBlock AllocateLargeBlock(std::size_t bytes) noexcept {
    if (bytes < kSmallBlock)
        return LargeBlock(static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1)), {0});
    // Whole huge pages on a huge page's boundary, which is where the kernel can place them:
    // one page more is mapped, and what lies outside the aligned block is handed back.
    if (bytes > SIZE_MAX - 2 * kHugePage) return LargeBlock(nullptr, {});
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t mapped = rounded + kHugePage;
    void* start =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) return LargeBlock(nullptr, {});
    auto* first = static_cast<std::uint8_t*>(start);
    const std::size_t head =
        (kHugePage - reinterpret_cast<std::uintptr_t>(first) % kHugePage) % kHugePage;
    std::uint8_t* block = first + head;
    if (head != 0) ::munmap(first, head);
    if (mapped - head - rounded != 0) ::munmap(block + rounded, mapped - head - rounded);
    // Only advice: without transparent huge pages the block is plain pages.
    ::madvise(block, rounded, MADV_HUGEPAGE);
    return LargeBlock(block, {rounded});
}

}  // namespace zumbrela
