#include "platform/large_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace zumbrela {
namespace {

constexpr std::size_t kHugePage = 2u * 1024 * 1024;
// Below this a block comes from the heap: clearing a huge page (2 MiB at memory speed) would
// cost more than the faults it saves. At about 15 us a fault on the machines we run on, a
// quarter of a megabyte of small pages already costs several times one huge page's clearing.
constexpr std::size_t kSmallBlock = 256u * 1024;

std::size_t RoundedToHugePages(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// glibc's defaults: blocks of 128 KiB and more are mapped for themselves and unmapped when
// freed, and the heap's free top is trimmed past 128 KiB. The thresholds grow on their own
// as large blocks come and go, but only after each size has been given back once.
constexpr int kDefaultThreshold = 128 * 1024;
constexpr int kNeverThreshold = 1 << 30;

std::mutex keeping_mutex;
unsigned keeping = 0;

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
    const std::size_t rounded = RoundedToHugePages(bytes);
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
    // Only advice: without transparent huge pages the block is plain pages. The huge page a
    // block only partly fills stays plain pages too, so a block of a picture's size takes
    // what the picture touches, not up to 2 MiB more.
    const std::size_t whole = bytes / kHugePage * kHugePage;
    if (whole != 0) ::madvise(block, whole, MADV_HUGEPAGE);
    if (whole != rounded) ::madvise(block + whole, rounded - whole, MADV_NOHUGEPAGE);
    return LargeBlock(block, {rounded});
}

void FreeLargeBlock(std::uint8_t* block, std::size_t bytes) noexcept {
    LargeBlockDeleter{bytes < kSmallBlock ? 0 : RoundedToHugePages(bytes)}(block);
}

void SmallPagesFrom(std::uint8_t* block, std::size_t bytes, std::size_t used) noexcept {
    if (!block || bytes < kSmallBlock) return;
    const std::size_t from = used / kHugePage * kHugePage;
    const std::size_t rounded = RoundedToHugePages(bytes);
    if (from < rounded) ::madvise(block + from, rounded - from, MADV_NOHUGEPAGE);
}

KeepFreedMemory::KeepFreedMemory() noexcept {
    const std::lock_guard lock(keeping_mutex);
    if (keeping++ > 0) return;
    ::mallopt(M_MMAP_THRESHOLD, kNeverThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kNeverThreshold);
}

KeepFreedMemory::~KeepFreedMemory() {
    const std::lock_guard lock(keeping_mutex);
    if (--keeping > 0) return;
    ::mallopt(M_MMAP_THRESHOLD, kDefaultThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kDefaultThreshold);
    ::malloc_trim(0);
}

}  // namespace zumbrela
