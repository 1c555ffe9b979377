#pragma once

// How ReadWholeFile fills its buffer, the same on every system; only opening the file and
// reading a piece of it are the system's own (file_io_posix.cpp, file_io_win.cpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <new>
#include <type_traits>

#include "platform/error.h"
#include "platform/large_memory.h"

namespace zumbrela::detail {

// Reads until `read_some(at, room)` gives 0 (it throws on an error), into `buffer`, reusing
// its capacity. `size_hint` is what the file measured when opened: a file that grows or
// shrinks while it is read is read as it is. `read_before` is what was read of it already,
// the first bytes of the buffer as filled.
template <class Buffer, class ReadSome>
void ReadAllInto(Buffer& buffer, std::size_t size_hint, std::size_t max_bytes, ReadSome read_some,
                 std::span<const std::uint8_t> read_before = {}) {
    std::size_t used = 0;
    try {
        const std::size_t expected = std::max(size_hint, read_before.size()) + 1;
        if (expected > buffer.capacity()) {
            // What the buffer holds is about to be read over: give it back before taking the
            // new storage, so the peak is one buffer, not both with a copy between them. A
            // little to spare lets the next, slightly larger file of a pass fit, and doubling
            // keeps a pass of growing files from taking fresh storage for each of them (only
            // the part a file fills is ever touched).
            const std::size_t room = std::max(expected + expected / 8, 2 * buffer.capacity());
            Buffer().swap(buffer);
            buffer.reserve(room);
            // The file is read to its end; the spare beyond it is touched only by a larger
            // file, so the file's last bytes do not take a whole huge page.
            if constexpr (std::is_same_v<Buffer, LargeBytes>)
                SmallPagesFrom(buffer.data(), buffer.capacity(), expected);
        }
        // Read before, a FIFO's first bytes may be more than the most on their own.
        if (read_before.size() > max_bytes) throw OutOfMemoryError();
        buffer.resize(expected);
        if (!read_before.empty())
            std::memcpy(buffer.data(), read_before.data(), read_before.size());
        used = read_before.size();
        for (;;) {
            if (used == buffer.size()) {
                if (buffer.size() > max_bytes) throw OutOfMemoryError();
                // Never past one byte over the most: that byte tells a file over it, and a
                // pipe or device that goes on is not read to twice the most first.
                const std::size_t most =
                    max_bytes == static_cast<std::size_t>(-1) ? max_bytes : max_bytes + 1;
                buffer.resize(buffer.size() > most / 2 ? most : buffer.size() * 2);
            }
            const std::size_t got = read_some(buffer.data() + used, buffer.size() - used);
            if (got == 0) break;
            used += got;
        }
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    }
    buffer.resize(used);
}

}  // namespace zumbrela::detail
