#pragma once

#include <cstddef>
#include <cstdint>

#include "build_config.h"

namespace zumbrela {

// What one re-encoding may take. Every allocation whose size comes from a file is checked
// against these before it is made, so a hostile header ends in OutOfMemoryError at once
// instead of a killed process.
struct ReadLimits {
    // Bytes of every copy a re-encoding holds at once: the working bitmap, decoder buffers,
    // libjpeg's own arrays and the source file itself.
    std::size_t memory_budget = static_cast<std::size_t>(build::kMemoryBudget);
    // Progressive JPEG streams with absurd scan counts are a known denial of service.
    int max_jpeg_scans = 1000;
    // Text and other ancillary chunks are not needed for drawing; cap what libpng caches.
    std::size_t max_metadata_bytes = 8u * 1024 * 1024;
};

// What is left for a decoder once the source file itself sits in memory.
inline ReadLimits LeftAfterFile(const ReadLimits& limits, std::size_t file_bytes) noexcept {
    ReadLimits rest = limits;
    rest.memory_budget = file_bytes < limits.memory_budget ? limits.memory_budget - file_bytes : 0;
    return rest;
}

}  // namespace zumbrela
