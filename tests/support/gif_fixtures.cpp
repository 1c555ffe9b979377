#include "support/gif_fixtures.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace zumbrela::test {
namespace {

void PutU16(std::vector<std::uint8_t>& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// The size field of a colour table of `entries` entries, and the entries it then holds.
std::pair<int, std::size_t> TableSize(std::size_t entries) {
    // A field of n stands for 2 << n entries. Five colours give field 2 and 8 entries; none or one
    // still give field 0 and 2 entries.
    int field = 0;
    while ((std::size_t{2} << field) < entries) ++field;
    // The field has three bits in the flags byte; 8 would spill into the bit beside it.
    if (field > 7) throw std::invalid_argument("a GIF colour table holds at most 256 entries");
    return {field, std::size_t{2} << field};
}

// Writes the full size that the flags byte announces, with black after the given colours, since a
// reader finds the next block by that size.
void PutTable(std::vector<std::uint8_t>& out, const std::vector<Rgb8>& colours) {
    const std::size_t entries = TableSize(colours.size()).second;
    for (std::size_t i = 0; i < entries; ++i) {
        const Rgb8 colour = i < colours.size() ? colours[i] : Rgb8{0, 0, 0};
        out.insert(out.end(), colour.begin(), colour.end());
    }
}

// Packs codes of varying width into bytes, lowest bit first. Between calls fewer than 8 bits wait
// in `bits_`.
class BitWriter {
public:
    void Put(int value, int width) {
        // The value must fit its width, or its high bits mix with the next code. The 3-bit codes
        // 4, 1, 5 gather as 0x14C: 0x4C goes out and a single 1 bit waits.
        bits_ |= static_cast<std::uint64_t>(value) << count_;
        count_ += width;
        while (count_ >= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(bits_ & 0xFF));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // Fills the last byte with zero bits and hands the buffer over.
    std::vector<std::uint8_t> Finish() {
        if (count_ > 0) bytes_.push_back(static_cast<std::uint8_t>(bits_ & 0xFF));
        count_ = 0;
        bits_ = 0;
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

// The writing side of the code stream. The code width follows the reading side exactly:
// the reader adds a table entry for every data code but the first after a clear, and
// widens its codes once the next free entry no longer fits.
class LzwWriter {
public:
    // Starts in the state that follows a clear, so a stream without a leading clear code also
    // begins with the right width.
    explicit LzwWriter(int min_code_size) : min_code_size_(min_code_size) { Reset(); }

    // The first code above the index values. The end code is one higher, and table entries start
    // at two higher.
    int clear() const { return 1 << min_code_size_; }

    // The code is written before the counters move, so a wider width takes effect with the next
    // code. With a minimum size of 2, the reader's next entry goes 6, 6, 7, 8: three data codes
    // take 3 bits and the fourth takes 4. At 4096 entries the count stops and the width stays 12.
    void Data(int code) {
        out_.Put(code, width_);
        if (++codes_ >= 2 && reader_next_ < 4096) ++reader_next_;
        if (reader_next_ >= (1 << width_) && width_ < 12) ++width_;
    }
    // The clear code itself still has the old width; the reader narrows only after reading it.
    void Clear() {
        out_.Put(clear(), width_);
        Reset();
    }
    void End() { out_.Put(clear() + 1, width_); }
    std::vector<std::uint8_t> Finish() { return out_.Finish(); }

private:
    void Reset() {
        width_ = min_code_size_ + 1;
        reader_next_ = clear() + 2;
        codes_ = 0;
    }

    int min_code_size_;
    int width_ = 0;
    // The reader's next free code, which trails the encoder's own `next` because the reader
    // completes an entry one code later.
    int reader_next_ = 0;
    int codes_ = 0;
    BitWriter out_;
};

// Needs width x height indices. For ten rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5,
// 7, 9.
std::vector<std::uint8_t> InterlacedOrder(const GifFrame& frame) {
    std::vector<std::uint8_t> ordered;
    ordered.reserve(frame.indices.size());
    const std::pair<int, int> passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (const auto& [start, step] : passes) {
        for (int y = start; y < frame.height; y += step) {
            const auto row = frame.indices.begin() + static_cast<std::ptrdiff_t>(y) * frame.width;
            ordered.insert(ordered.end(), row, row + frame.width);
        }
    }
    return ordered;
}

}  // namespace

// Extends the current string while the table knows it, then emits its code and adds the string
// plus one index as a new entry. With the defaults, indices 1 1 1 1 become 4 (clear), 1, 6, 1, 5
// (end). Empty input gives just the clear and end codes, if those are enabled.
std::vector<std::uint8_t> EncodeLzw(std::span<const std::uint8_t> indices,
                                    const LzwOptions& options) {
    LzwWriter writer(options.min_code_size);
    const int clear = writer.clear();
    std::map<std::pair<int, int>, int> table;  // (prefix code, index) -> code
    int next = clear + 2;
    int data_codes = 0;
    // Empties the encoder's table only; the writer's width is reset by its own Clear, so the two
    // must go together.
    auto reset = [&] {
        table.clear();
        next = clear + 2;
    };
    auto emit = [&](int code) {
        writer.Data(code);
        ++data_codes;
    };
    // Between data codes only, so that the string being built never spans a clear.
    auto maybe_clear = [&] {
        // The count runs on across clears, so with 3 a clear follows data codes 3, 6, 9 and so on.
        const bool every = options.clear_every > 0 && data_codes % options.clear_every == 0;
        if (every || (options.clear_when_full && next >= 4096)) {
            writer.Clear();
            reset();
        }
    };

    if (options.leading_clear) writer.Clear();
    int current = -1;
    for (const std::uint8_t index : indices) {
        // A larger index would read as the clear code, the end code or a table entry.
        if (index >= clear) throw std::invalid_argument("index does not fit the LZW code size");
        if (current < 0) {
            current = index;
            continue;
        }
        const auto found = table.find({current, index});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        emit(current);
        // Once 4096 codes are in use the table is frozen, but its strings are still matched.
        if (next < 4096) table[{current, index}] = next++;
        current = index;
        // `current` is a bare index here, so it keeps its meaning after a clear; a table code
        // would not.
        maybe_clear();
    }
    // The last string has not been emitted yet. Without input there is none.
    if (current >= 0) emit(current);
    if (options.end_code) writer.End();
    return writer.Finish();
}

// Widths are taken as given and not tracked, so a stream can break the usual width rule.
std::vector<std::uint8_t> PackLzwCodes(const std::vector<LzwCode>& codes) {
    BitWriter out;
    for (const LzwCode& code : codes) out.Put(code.value, code.width);
    return out.Finish();
}

// `block_size` must be 1 to 255: the length is one byte, and 0 would never advance. 600 bytes
// become blocks of 255, 255 and 90; empty data gives just the terminator.
std::vector<std::uint8_t> SubBlocks(std::span<const std::uint8_t> data, std::size_t block_size) {
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < data.size(); at += block_size) {
        const std::size_t n = std::min(block_size, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
    return out;
}

GifBuilder::GifBuilder(int screen_width, int screen_height)
    : width_(screen_width), height_(screen_height) {}

GifBuilder& GifBuilder::Signature(std::string six_bytes) {
    signature_ = std::move(six_bytes);
    return *this;
}

GifBuilder& GifBuilder::Prefix(std::vector<std::uint8_t> bytes) {
    prefix_ = std::move(bytes);
    return *this;
}

GifBuilder& GifBuilder::GlobalTable(std::vector<Rgb8> colours) {
    global_table_ = std::move(colours);
    return *this;
}

GifBuilder& GifBuilder::Image(const GifFrame& frame) {
    if (frame.indices.size() != static_cast<std::size_t>(frame.width) * frame.height &&
        !frame.raw_data) {
        throw std::invalid_argument("GifFrame: indices do not match its size");
    }
    // Has to come before the image descriptor, because a graphic control extension applies to the
    // image after it.
    if (frame.transparent >= 0) GraphicControl(frame.transparent);
    blocks_.push_back(0x2C);
    PutU16(blocks_, frame.left);
    PutU16(blocks_, frame.top);
    PutU16(blocks_, frame.width);
    PutU16(blocks_, frame.height);
    std::uint8_t flags = frame.interlaced ? 0x40 : 0x00;
    // Bit 7 announces the local table and the low three bits give its size: five colours set 0x82,
    // or 0xC2 when interlaced.
    if (!frame.local_table.empty()) flags |= 0x80 | TableSize(frame.local_table.size()).first;
    blocks_.push_back(flags);
    if (!frame.local_table.empty()) PutTable(blocks_, frame.local_table);
    if (frame.raw_data) {
        blocks_.insert(blocks_.end(), frame.raw_data->begin(), frame.raw_data->end());
        return *this;
    }
    blocks_.push_back(static_cast<std::uint8_t>(frame.lzw.min_code_size));
    const auto data =
        EncodeLzw(frame.interlaced ? InterlacedOrder(frame) : frame.indices, frame.lzw);
    const auto blocks = SubBlocks(data);
    blocks_.insert(blocks_.end(), blocks.begin(), blocks.end());
    return *this;
}

GifBuilder& GifBuilder::Extension(std::uint8_t label, const std::vector<std::uint8_t>& data) {
    blocks_.push_back(0x21);
    blocks_.push_back(label);
    const auto blocks = SubBlocks(data);
    blocks_.insert(blocks_.end(), blocks.begin(), blocks.end());
    return *this;
}

GifBuilder& GifBuilder::GraphicControl(int transparent) {
    // Disposal none, no user input, delay 0.1 s, then the transparent index.
    const std::uint8_t flags = transparent >= 0 ? 0x01 : 0x00;
    // The delay is in hundredths of a second, low byte first. A negative index is stored as 0 with
    // its flag off.
    return Extension(0xF9, {flags, 10, 0, static_cast<std::uint8_t>(std::max(transparent, 0))});
}

GifBuilder& GifBuilder::Bytes(const std::vector<std::uint8_t>& bytes) {
    blocks_.insert(blocks_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Build does not add the trailer, so a file without this call ends after its last block.
GifBuilder& GifBuilder::Trailer() {
    blocks_.push_back(0x3B);
    return *this;
}

// Works on copies, so a builder can be built, extended and built again.
std::vector<std::uint8_t> GifBuilder::Build() const {
    std::vector<std::uint8_t> out = prefix_;
    out.insert(out.end(), signature_.begin(), signature_.end());
    PutU16(out, width_);
    PutU16(out, height_);
    std::uint8_t flags = 0x70;  // 8 bits of colour resolution
    if (!global_table_.empty()) flags |= 0x80 | TableSize(global_table_.size()).first;
    out.push_back(flags);
    out.push_back(0);  // background colour index
    out.push_back(0);  // pixel aspect ratio: none given
    if (!global_table_.empty()) PutTable(out, global_table_);
    out.insert(out.end(), blocks_.begin(), blocks_.end());
    return out;
}

std::vector<std::uint8_t> MakeGif(int width, int height,
                                  const std::function<std::uint8_t(int x, int y)>& index,
                                  const std::vector<Rgb8>& palette) {
    GifFrame frame;
    frame.width = width;
    frame.height = height;
    frame.indices.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) frame.indices.push_back(index(x, y));
    }
    // Five colours give field 2 and so 3-bit indices. Two colours would give 1, but GIF codes
    // start at a minimum size of 2. An index too large for this size makes EncodeLzw throw.
    frame.lzw.min_code_size = std::max(2, TableSize(palette.size()).first + 1);
    return GifBuilder(width, height).GlobalTable(palette).Image(frame).Trailer().Build();
}

std::vector<std::uint8_t> GifWithCodesPastTheImage(int width, int height,
                                                   std::size_t extra_clears) {
    constexpr int kClear = 4;
    constexpr int kEnd = 5;
    std::vector<LzwCode> codes;
    const int pixels = width * height;
    for (int i = 0; i < pixels; ++i) {
        if (i % 2 == 0) codes.push_back({kClear, 3});
        codes.push_back({(i / width + i) % 4, 3});
    }
    codes.insert(codes.end(), extra_clears, LzwCode{kClear, 3});
    codes.push_back({kEnd, 3});
    GifFrame frame;
    frame.width = width;
    frame.height = height;
    std::vector<std::uint8_t> data = {2};
    const std::vector<std::uint8_t> blocks = SubBlocks(PackLzwCodes(codes));
    data.insert(data.end(), blocks.begin(), blocks.end());
    frame.raw_data = data;
    return GifBuilder(width, height)
        .GlobalTable({{255, 0, 0}, {0, 200, 0}, {0, 0, 255}, {90, 90, 90}})
        .Image(frame)
        .Trailer()
        .Build();
}

}  // namespace zumbrela::test
