#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/picture_reader.h"
#include "imaging/read_error.h"
#include "platform/error.h"
#include "imaging/read_limits.h"

namespace zumbrela::fuzz {

// Small enough that a header declaring a huge picture fails at once, and that a tiny file
// claiming a few megapixels (which a decoder must then fill from nothing) stays quick, so the
// fuzzer spends its time on structure rather than on big empty pictures. Any single
// allocation above this is a budget leak; the runs cap allocations at a few times it.
inline ReadLimits FuzzLimits() {
    ReadLimits limits;
    limits.memory_budget = 8u * 1024 * 1024;
    return limits;
}

// A private folder for the file-based entry points, made once per fuzzing process and
// removed when it ends.
inline const std::filesystem::path& ScratchFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zumbrela-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchFolder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Replaces the scratch file `name` with `data` and gives its path.
inline std::string WriteScratchFile(const char* name, const std::uint8_t* data, std::size_t size) {
    const std::string path = (ScratchFolder() / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
    return path;
}

// One run of a reader's entry point. Only our own Error may come out; anything else (a crash,
// a sanitizer report, a leak, a runaway allocation) is a fault of the reader. The reader gets
// a copy of the input, as it gets a file's bytes of its own, since it may work in them.
template <auto Read>
int RunReader(const std::uint8_t* data, std::size_t size) {
    static const ReadLimits limits = FuzzLimits();
    std::vector<std::uint8_t> file(data, data + size);
    Bitmap bitmap;
    try {
        Read(std::span<std::uint8_t>(file), bitmap, limits);
    } catch (const Error&) {}
    return 0;
}

// How one reading of a file ended: the drawn pixels, or the error with everything a caller
// could tell apart.
struct Outcome {
    enum Kind { kDrawn, kRejected, kOutOfMemory, kOtherError } kind = kDrawn;
    ReadCheck check{};
    int library_code = 0;
    std::string message;
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    bool operator==(const Outcome&) const = default;
};

// Runs `read`, which is given a bitmap of its own and gives the rows it drew, and catches
// what it throws.
inline Outcome Capture(const std::function<PixelRows(Bitmap&)>& read) {
    Outcome o;
    Bitmap bitmap;
    try {
        const PixelRows rows = read(bitmap);
        o.width = rows.width;
        o.height = rows.height;
        for (int y = 0; y < rows.height; ++y)
            o.pixels.insert(o.pixels.end(), rows.row(y), rows.row(y) + std::size_t{3} * rows.width);
    } catch (const ReadError& e) {
        o.kind = Outcome::kRejected;
        o.check = e.check();
        o.library_code = e.library_code();
        o.message = e.message();
    } catch (const OutOfMemoryError&) {
        o.kind = Outcome::kOutOfMemory;
    } catch (const Error& e) {
        o.kind = Outcome::kOtherError;
        o.message = e.message();
    }
    return o;
}

// Every row a feed gives, in order as one band reads them, drawn into `bitmap` as RGB.
inline PixelRows RowsFed(const RowFeed& feed, Bitmap& bitmap, const ReadLimits& limits) {
    if (feed.make) feed.make();
    bitmap.SetSize(feed.width, feed.height, limits);
    std::vector<std::uint8_t> scratch;
    const int size = feed.order == PixelRows::Order::kBgrx ? 4 : 3;
    for (int first = 0; first < feed.height; first += 16) {
        const int count = std::min(16, feed.height - first);
        const PixelRows rows = feed.fetch(first, count, scratch);
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* from = rows.row(i);
            std::uint8_t* to = bitmap.row(first + i);
            for (int x = 0; x < feed.width; ++x, from += size, to += 3) {
                const bool rgb = feed.order == PixelRows::Order::kRgb;
                to[0] = from[rgb ? 0 : 2];
                to[1] = from[1];
                to[2] = from[rgb ? 2 : 0];
            }
        }
    }
    return RowsOf(bitmap);
}

// As a pass reads `file`: drawn inside `buffer`, given the file, or fed from it, where `InFile`
// takes it, else by `Read` (with `limits`), the file read again first where the buffer no longer
// holds it. The rows lie in `buffer` or `bitmap`. Aborts when a file said to be kept was left
// changed.
template <auto InFile, auto Read>
PixelRows ReadAsAPass(std::span<const std::uint8_t> file, LargeBytes& buffer, Bitmap& bitmap,
                      const ReadLimits& limits) {
    buffer.assign(file.begin(), file.end());
    ReadLimits whole = limits;
    whole.memory_budget += file.size();
    const RowsInFile in_file = InFile(buffer, whole, nullptr);
    if (in_file.outcome == RowsInFile::Outcome::kDrawn) return in_file.rows;
    if (in_file.outcome == RowsInFile::Outcome::kFed) return RowsFed(in_file.feed, bitmap, limits);
    if (in_file.outcome == RowsInFile::Outcome::kLeft &&
        !std::equal(buffer.begin(), buffer.end(), file.begin(), file.end())) {
        std::fprintf(stderr, "A file said to be kept was left changed\n");
        std::abort();
    }
    buffer.assign(file.begin(), file.end());
    Read(buffer, bitmap, limits);
    return RowsOf(bitmap);
}

}  // namespace zumbrela::fuzz
