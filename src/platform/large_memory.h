#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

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
// Gives back a block of AllocateLargeBlock(`bytes`) that was released from its LargeBlock.
void FreeLargeBlock(std::uint8_t* block, std::size_t bytes) noexcept;
// For a block of AllocateLargeBlock(`bytes`) of which about the first `used` bytes are to be
// touched: the huge page the used part ends in, and those after it, become plain pages, so
// that the used part's last few bytes do not take a whole huge page. Only advice.
void SmallPagesFrom(std::uint8_t* block, std::size_t bytes, std::size_t used) noexcept;

// Large blocks as a vector's storage, for the buffers a pass keeps from picture to picture
// (a file's bytes, an encoded stream). Growing leaves the new bytes uninitialised: what is
// about to be read or encoded into a buffer is not cleared first.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        LargeBlock block = AllocateLargeBlock(count * sizeof(T));
        if (!block) throw std::bad_alloc();
        return reinterpret_cast<T*>(block.release());
    }
    void deallocate(T* block, std::size_t count) noexcept {
        FreeLargeBlock(reinterpret_cast<std::uint8_t*>(block), count * sizeof(T));
    }
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

using LargeBytes = std::vector<std::uint8_t, LargeAllocator<std::uint8_t>>;

// Keeps the memory a pass frees with the process while one of these lives, and hands what
// is free back to the system when the last one ends. The decoders and the encoder take their
// arrays from the heap for every picture; given back at each free, as the C library does by
// default for blocks this large, every picture would touch them fresh.
class KeepFreedMemory {
public:
    KeepFreedMemory() noexcept;
    ~KeepFreedMemory();
    KeepFreedMemory(const KeepFreedMemory&) = delete;
    KeepFreedMemory& operator=(const KeepFreedMemory&) = delete;
};

}  // namespace zumbrela
