#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zumbrela {

// Memory for the few large buffers (a bitmap, inflated image data) that live for a whole pass.
// Touching fresh memory page by page costs more than decoding into it on the machines we
// run on, so where the system can, these blocks are backed by huge pages: one fault per
// 2 MiB instead of one per 4 KiB. Null when the memory cannot be had.
struct LargeBlockDeleter {
    std::size_t bytes = 0;
    void operator()(std::uint8_t* block) const noexcept;
};
using LargeBlock = std::unique_ptr<std::uint8_t[], LargeBlockDeleter>;

LargeBlock AllocateLargeBlock(std::size_t bytes) noexcept;

}  // namespace zumbrela
