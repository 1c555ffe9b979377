#include "imaging/gif_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/baseline_encoder.h"
#include "imaging/checked.h"
#include "imaging/made_rows.h"
#include "imaging/read_error.h"
#include "platform/error.h"

// Only the first image of a GIF is ever drawn, so reading stops right after it: later frames,
// whatever they hold, cannot change the picture and are not looked at.
//
// Leniencies, each deliberate and tested:
// - short_lzw_data: LZW data that stops (end code, or the end of its data sub-blocks) before
//   the image is full leaves the pixels it never reached white, as browsers show such files.
//   A file that ends inside the image data before the image is full is an error instead:
//   that is a damaged file, not a terse encoder.
// - index_past_colour_table: a pixel whose index lies past the colour table in use (or with
//   no colour table at all) is drawn black, as if the table were padded with black entries.
// - trailing_lzw_codes: codes after the image is full are not read.

#if defined(_MSC_VER) && !defined(__clang__)
#define GIF_OUT_OF_LINE __declspec(noinline)
#else
#define GIF_OUT_OF_LINE [[gnu::noinline]]
#endif

namespace zumbrela {
namespace {

constexpr std::uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr std::uint8_t kImageSeparator = 0x2C;       // ','
constexpr std::uint8_t kGraphicControlLabel = 0xF9;

constexpr std::size_t kLogicalScreenBytes = 7;
constexpr std::size_t kImageDescriptorBytes = 10;  // separator included
constexpr int kMaxLzwBits = 12;
constexpr int kMaxLzwCodes = 1 << kMaxLzwBits;

struct Rgb {
    std::uint8_t red, green, blue;
};

// Indices past a short table (or any index without a table) read as black.
using Palette = std::array<Rgb, 256>;

std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::string CutShort(const char* what, std::size_t have, std::size_t want) {
    return std::string("GIF: ") + what + " cut short (" + std::to_string(have) + " of " +
           std::to_string(want) + " bytes)";
}

bool IsSignature(std::span<const std::uint8_t> file, std::size_t at) {
    if (file.size() < at + 3) return false;
    auto upper = [](std::uint8_t c) { return static_cast<std::uint8_t>(c & ~0x20); };
    return upper(file[at]) == 'G' && upper(file[at + 1]) == 'I' && upper(file[at + 2]) == 'F';
}

// Where the signature sits: at the start, or behind a 4-byte prefix that some containers
// put before embedded GIF data.
std::size_t FindSignature(std::span<const std::uint8_t> file) {
    if (IsSignature(file, 0)) return 0;
    if (IsSignature(file, 4)) return 4;
    throw ReadError(ReadCheck::kGifNoSignature, "Invalid GIF signature");
}

// Reads 2 << size_field entries into `palette`; false when the file is too short for them.
bool ReadColourTable(std::span<const std::uint8_t> file, std::size_t& pos, int size_field,
                     Palette& palette) {
    const std::size_t entries = std::size_t{2} << size_field;
    if (file.size() - pos < entries * 3) return false;
    palette.fill(Rgb{0, 0, 0});
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = file.data() + pos + 3 * i;
        palette[i] = Rgb{entry[0], entry[1], entry[2]};
    }
    pos += entries * 3;
    return true;
}

struct LogicalScreen {
    int width = 0;
    int height = 0;
    bool has_global_table = false;
    Palette global_table{};
};

LogicalScreen ReadLogicalScreen(std::span<const std::uint8_t> file, std::size_t& pos) {
    const std::size_t have = pos <= file.size() ? file.size() - pos : 0;
    if (have < kLogicalScreenBytes) {
        throw ReadError(ReadCheck::kGifScreenDescriptorCut,
                        CutShort("logical screen descriptor", have, kLogicalScreenBytes));
    }
    const std::uint8_t* d = file.data() + pos;
    LogicalScreen screen;
    screen.width = ReadU16(d);
    screen.height = ReadU16(d + 2);
    const std::uint8_t flags = d[4];
    pos += kLogicalScreenBytes;
    screen.has_global_table = (flags & 0x80) != 0;
    if (screen.has_global_table && !ReadColourTable(file, pos, flags & 0x07, screen.global_table)) {
        throw ReadError(
            ReadCheck::kGifGlobalTableCut,
            CutShort("global colour table", file.size() - pos, std::size_t{6} << (flags & 0x07)));
    }
    return screen;
}

// The data sub-blocks that follow an extension label or an LZW code size, read as one
// byte stream.
class SubBlockReader {
public:
    SubBlockReader(std::span<const std::uint8_t> file, std::size_t pos) : file_(file), pos_(pos) {}

    enum class End { kNone, kTerminator, kEndOfFile };

    // The next data byte, or -1 at the end of the data (see end()).
    int Next() {
        while (left_ == 0) {
            if (end_ != End::kNone) return -1;
            if (pos_ >= file_.size()) {
                end_ = End::kEndOfFile;
                return -1;
            }
            left_ = file_[pos_++];
            if (left_ == 0) {
                end_ = End::kTerminator;
                return -1;
            }
        }
        if (pos_ >= file_.size()) {
            left_ = 0;
            end_ = End::kEndOfFile;
            return -1;
        }
        --left_;
        return file_[pos_++];
    }

    // Skips to the terminator; false if the file ends first.
    bool SkipRest() {
        while (Next() >= 0) {
            const std::size_t jump = std::min<std::size_t>(left_, file_.size() - pos_);
            pos_ += jump;
            left_ -= jump;
        }
        return end_ == End::kTerminator;
    }

    // How many bytes from unread() are data of the current sub-block, there in the file.
    std::size_t contiguous() const noexcept { return std::min(left_, file_.size() - pos_); }
    // Takes `count` bytes of those straight from unread().
    void Skip(std::size_t count) noexcept {
        pos_ += count;
        left_ -= count;
    }

    End end() const noexcept { return end_; }
    std::size_t position() const noexcept { return pos_; }
    // The first byte not yet read.
    const std::uint8_t* unread() const noexcept { return file_.data() + pos_; }

private:
    std::span<const std::uint8_t> file_;
    std::size_t pos_;
    std::size_t left_ = 0;
    End end_ = End::kNone;
};

struct GraphicControl {
    int transparent_index = -1;  // none
};

// Reads one extension block whose introducer has been consumed; a graphic control extension
// replaces `control`, as the last one before an image is the one that governs it.
std::size_t ReadExtension(std::span<const std::uint8_t> file, std::size_t pos,
                          GraphicControl& control) {
    if (pos >= file.size()) {
        throw ReadError(ReadCheck::kGifExtensionLabelCut,
                        "GIF: extension block cut short by end of file");
    }
    const std::uint8_t label = file[pos++];
    if (label == kGraphicControlLabel && pos < file.size()) {
        // Flags, delay (2 bytes) and transparent index, all in the first sub-block.
        constexpr std::size_t kFields = 4;
        const std::size_t size = file[pos];
        if (size < kFields) {
            throw ReadError(ReadCheck::kGifGraphicControlTooShort,
                            "GIF: graphic control extension too short (" + std::to_string(size) +
                                " of " + std::to_string(kFields) + " bytes)");
        }
        if (file.size() - pos - 1 >= kFields) {
            const std::uint8_t* fields = file.data() + pos + 1;
            control.transparent_index = (fields[0] & 0x01) ? fields[3] : -1;
        }
    }
    SubBlockReader blocks(file, pos);
    if (!blocks.SkipRest()) {
        throw ReadError(ReadCheck::kGifExtensionDataCut,
                        "GIF: extension block cut short by end of file");
    }
    return blocks.position();
}

// Where each decoded image row goes: rows arrive in file order, which for an interlaced
// image is the four passes (every 8th row from 0, every 8th from 4, every 4th from 2, every
// 2nd from 1).
class RowOrder {
public:
    RowOrder(int height, bool interlaced) : height_(height), interlaced_(interlaced) { Settle(); }

    bool done() const noexcept { return row_ >= height_; }
    int row() const noexcept { return row_; }

    void Advance() {
        row_ += interlaced_ ? kStep[pass_] : 1;
        Settle();
    }

private:
    static constexpr std::array<int, 4> kStart{0, 4, 2, 1};
    static constexpr std::array<int, 4> kStep{8, 8, 4, 2};

    void Settle() {
        if (!interlaced_) return;
        while (row_ >= height_ && pass_ + 1 < static_cast<int>(kStart.size())) {
            ++pass_;
            row_ = kStart[pass_];
        }
    }

    int height_;
    bool interlaced_;
    int pass_ = 0;
    int row_ = 0;
};

struct ImagePlacement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
};

// Where the screen is drawn, rows of 3 bytes a pixel, top first, white before anything is
// drawn: a whole bitmap, or only the few rows a feed gives at a time.
class Canvas {
public:
    Canvas(int width, int height)
        : stride_(std::size_t{3} * static_cast<std::size_t>(width)),
          width_(width),
          height_(height) {}

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    std::size_t stride() const noexcept { return stride_; }

    // Screen rows from `first` on are drawn at `rows`.
    void Aim(std::uint8_t* rows, int first) noexcept {
        rows_ = rows;
        first_ = first;
    }
    std::uint8_t* Row(int y) noexcept {
        return rows_ + stride_ * static_cast<std::size_t>(y - first_);
    }

private:
    std::uint8_t* rows_ = nullptr;
    int first_ = 0;
    std::size_t stride_;
    int width_;
    int height_;
};

// Strings are spelt eight bytes at a time, the last eight of them possibly past the string's
// end: whatever one is spelt into has this much room behind it.
constexpr std::size_t kSpellSlack = 8;

std::uint64_t Load8(const std::uint8_t* p) noexcept {
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, sizeof value);
    } else {
        for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    }
    return value;
}

void Store8(std::uint8_t* p, std::uint64_t value) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof value);
    } else {
        for (int i = 0; i < 8; ++i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
    }
}

// Collects decoded indices one image row at a time and draws each finished row onto the
// screen bitmap, clipped to it.
class RowPainter {
public:
    // `row_buffer` holds the image's width plus kSpellSlack.
    RowPainter(Canvas& target, const ImagePlacement& image, const Palette& palette, int transparent,
               std::vector<std::uint8_t>& row_buffer)
        : target_(target),
          image_(image),
          transparent_(transparent),
          order_(image.height, image.interlaced),
          row_(row_buffer) {
        const int room = target.width() - image.left;
        visible_width_ = room <= 0 ? 0 : std::min(room, image.width);
        // Four bytes a colour, so that a pixel is one store; the fourth byte lands on the
        // next pixel, which is drawn right after it.
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const std::uint8_t bytes[4] = {palette[i].red, palette[i].green, palette[i].blue, 0};
            std::memcpy(&colours_[i], bytes, sizeof bytes);
        }
    }

    // Image rows from `row` on are not taken until this moves on (rows in file order).
    void StopAt(int row) noexcept { stop_ = row; }
    bool full() const noexcept { return order_.done(); }
    bool taking() const noexcept { return !order_.done() && order_.row() < stop_; }

    // Takes indices until the image is full or its rows for now are; returns how many it took.
    std::size_t Put(const std::uint8_t* indices, std::size_t count) {
        std::size_t taken = 0;
        while (taken < count && taking()) {
            const std::size_t space = static_cast<std::size_t>(image_.width) - filled_;
            const std::size_t n = std::min(space, count - taken);
            std::memcpy(row_.data() + filled_, indices + taken, n);
            filled_ += n;
            taken += n;
            if (filled_ == static_cast<std::size_t>(image_.width)) {
                DrawRow(filled_);
                filled_ = 0;
                order_.Advance();
            }
        }
        return taken;
    }

    // Where the next indices go in the current row, and how many it still takes (none once
    // it takes no more). Indices written there are taken by Commit(count), as Put would.
    std::uint8_t* cursor() noexcept { return row_.data() + filled_; }
    std::size_t space() const noexcept {
        return taking() ? static_cast<std::size_t>(image_.width) - filled_ : 0;
    }
    void Commit(std::size_t count) {
        filled_ += count;
        if (filled_ == static_cast<std::size_t>(image_.width)) {
            DrawRow(filled_);
            filled_ = 0;
            order_.Advance();
        }
    }

    // Draws the part of the current row that was decoded before the data stopped.
    void Finish() {
        if (!order_.done() && filled_ > 0) DrawRow(filled_);
    }

private:
    // Kept out of the decoder's loop, which it is called from only once a row: inlined
    // there, it costs the loop a few percent of its speed.
    GIF_OUT_OF_LINE void DrawRow(std::size_t decoded) {
        const int y = image_.top + order_.row();
        const int count = std::min(visible_width_, static_cast<int>(decoded));
        if (y >= target_.height() || count <= 0) return;
        std::uint8_t* out = target_.Row(y) + 3 * static_cast<std::size_t>(image_.left);
        const std::uint8_t* const indices = row_.data();
        if (transparent_ < 0) {
            // The last pixel's fourth byte would land past the drawn part of the row.
            for (int x = 0; x + 1 < count; ++x, out += 3)
                std::memcpy(out, &colours_[indices[x]], 4);
            std::memcpy(out, &colours_[indices[count - 1]], 3);
            return;
        }
        // A skipped pixel keeps what is under it, so no store may reach past its own pixel.
        for (int x = 0; x < count; ++x, out += 3) {
            const std::uint8_t index = indices[x];
            if (index == transparent_) continue;
            std::memcpy(out, &colours_[index], 3);
        }
    }

    Canvas& target_;
    const ImagePlacement& image_;
    std::array<std::uint32_t, 256> colours_{};
    int transparent_;
    RowOrder order_;
    std::vector<std::uint8_t>& row_;
    std::size_t filled_ = 0;
    int visible_width_ = 0;
    int stop_ = INT_MAX;
};

// The LZW code table. A string of length L keeps its last ((L - 1) % 8) + 1 bytes in `tail`
// (its first one lowest) and in `before` the code of the string in front of them, whose
// length is a multiple of 8: a string is spelt a whole tail at a time, from its end. The
// table never holds more than 4096 entries and every code read is checked against it, so
// no input can make the decoder read or write outside it.
struct LzwLink {
    std::uint16_t before;
    std::uint16_t length;
};

struct LzwTable {
    std::array<std::uint64_t, kMaxLzwCodes> tail;
    std::array<LzwLink, kMaxLzwCodes> link;
    std::array<std::uint8_t, kMaxLzwCodes> first;
    std::array<std::uint8_t, kMaxLzwCodes + kSpellSlack> stack;
};

// Writes the string of `code`, `length` bytes, at `to`; up to 7 bytes past it may change.
void Spell(const LzwTable& table, int code, int length, std::uint8_t* to) noexcept {
    std::uint8_t* at = to + ((length - 1) & ~7);
    Store8(at, table.tail[code]);
    int c = table.link[code].before;
    while (at != to) {
        at -= 8;
        Store8(at, table.tail[c]);
        c = table.link[c].before;
    }
}

std::string PixelCount(std::uint64_t have, std::uint64_t want) {
    return std::to_string(have) + " of " + std::to_string(want) + " pixels";
}

// The image's LZW data decoded into a painter, from the start or from where the last run
// stopped: a painter that takes only some rows for now stops it, and it goes on from there
// once the painter takes more. Its state lives in locals while it runs, since every byte it
// writes could otherwise alias it.
class LzwDecoder {
public:
    LzwDecoder(SubBlockReader& data, int min_code_size, LzwTable& table, std::uint64_t pixel_count)
        : data_(data),
          table_(table),
          min_code_size_(min_code_size),
          pixel_count_(pixel_count),
          width_(min_code_size + 1),
          next_((1 << min_code_size) + 2) {
        for (int code = 0; code < (1 << min_code_size); ++code) {
            table.tail[code] = static_cast<std::uint64_t>(code);
            table.link[code] = LzwLink{0, 1};
            table.first[code] = static_cast<std::uint8_t>(code);
        }
    }

    // Decodes until the painter takes no more, for now or for good, or the data ends (the
    // pixels it never reached are then left white).
    void Run(RowPainter& painter);

private:
    SubBlockReader& data_;
    LzwTable& table_;
    const int min_code_size_;
    const std::uint64_t pixel_count_;
    int width_;
    int next_;
    int previous_ = -1;
    std::uint64_t bits_ = 0;
    int bit_count_ = 0;
    std::uint64_t decoded_ = 0;
    bool ended_ = false;
    // The bytes [held_from_, held_to_) of the stack: the end of a string spelt there that
    // the painter had no rows for yet.
    std::size_t held_from_ = 0;
    std::size_t held_to_ = 0;
};

void LzwDecoder::Run(RowPainter& painter) {
    if (ended_) return;
    if (held_from_ < held_to_) {
        const std::size_t taken =
            painter.Put(table_.stack.data() + held_from_, held_to_ - held_from_);
        decoded_ += taken;
        held_from_ += taken;
        if (painter.full()) held_from_ = held_to_;  // trailing_lzw_codes
        if (held_from_ < held_to_) return;
    }
    SubBlockReader& data = data_;
    LzwTable& table = table_;
    const int min_code_size = min_code_size_;
    const int clear = 1 << min_code_size;
    const int end = clear + 1;
    int width = width_;
    int next = next_;
    int previous = previous_;
    std::uint64_t bits = bits_;
    int bit_count = bit_count_;
    std::uint64_t decoded = decoded_;
    // The current row as this loop fills it: indices written at `out` and not yet committed
    // number `pending`.
    std::uint8_t* out = painter.cursor();
    std::size_t space = painter.space();
    std::size_t pending = 0;

    while (space != 0) {
        while (bit_count < width) {
            if (data.contiguous() >= 8) {
                // As many whole bytes as the bit buffer takes, in one load.
                const int bytes = (63 - bit_count) >> 3;
                const std::uint64_t mask = (std::uint64_t{1} << (8 * bytes)) - 1;
                bits |= (Load8(data.unread()) & mask) << bit_count;
                data.Skip(static_cast<std::size_t>(bytes));
                bit_count += 8 * bytes;
                break;
            }
            const int byte = data.Next();
            if (byte < 0) {
                if (data.end() == SubBlockReader::End::kEndOfFile) {
                    throw ReadError(ReadCheck::kGifImageDataCut,
                                    "GIF: image data cut short by end of file (" +
                                        PixelCount(decoded, pixel_count_) + ")");
                }
                painter.Commit(pending);
                painter.Finish();  // short_lzw_data
                ended_ = true;
                return;
            }
            bits |= static_cast<std::uint64_t>(byte) << bit_count;
            bit_count += 8;
        }
        const int code = static_cast<int>(bits & ((std::uint64_t{1} << width) - 1));
        bits >>= width;
        bit_count -= width;

        if (code == clear) {
            width = min_code_size + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) {
            painter.Commit(pending);
            painter.Finish();  // short_lzw_data, when the end code comes early
            ended_ = true;
            return;
        }
        const bool known = previous < 0 ? code < clear : code < next;
        const bool kwkwk = previous >= 0 && code == next;
        if (!known && !kwkwk) {
            throw ReadError(ReadCheck::kGifLzwCodePastTable,
                            "GIF: LZW code " + std::to_string(code) +
                                " past the code table (next code " + std::to_string(next) + ")");
        }
        if (previous >= 0 && next < kMaxLzwCodes) {
            // The new entry is the previous string plus the first byte of this one; in the
            // KwKwK case this one is that very entry, whose first byte is the previous one's.
            const std::uint8_t first = kwkwk ? table.first[previous] : table.first[code];
            const LzwLink link = table.link[previous];
            const auto length = static_cast<std::uint16_t>(link.length + 1);
            const int in_tail = ((link.length - 1) & 7) + 1;
            if (in_tail < 8) {
                table.tail[next] =
                    table.tail[previous] | (static_cast<std::uint64_t>(first) << (8 * in_tail));
                table.link[next] = LzwLink{link.before, length};
            } else {
                table.tail[next] = first;
                table.link[next] = LzwLink{static_cast<std::uint16_t>(previous), length};
            }
            table.first[next] = table.first[previous];
            ++next;
        }
        if (next >= (1 << width) && width < kMaxLzwBits) ++width;
        previous = code;

        // Spell the string where it goes: into the row itself when it fits there (nearly
        // always), else into the stack, to be handed over in order.
        const int length = table.link[code].length;
        const auto size = static_cast<std::size_t>(length);
        if (size <= space) {
            Spell(table, code, length, out);
            out += size;
            space -= size;
            pending += size;
            decoded += size;
            if (space != 0) continue;
            painter.Commit(pending);
        } else {
            painter.Commit(pending);
            Spell(table, code, length, table.stack.data());
            const std::size_t taken = painter.Put(table.stack.data(), size);
            decoded += taken;
            // What the rows for now had no room for waits for the next run; what the image
            // has no room for is never drawn (trailing_lzw_codes).
            if (taken < size && !painter.full()) {
                held_from_ = taken;
                held_to_ = size;
            }
        }
        pending = 0;
        out = painter.cursor();
        space = painter.space();
    }
    width_ = width;
    next_ = next;
    previous_ = previous;
    bits_ = bits;
    bit_count_ = bit_count;
    decoded_ = decoded;
}

// What decoding an image `width` pixels wide takes besides the screen: a row of indices and
// the code table.
std::size_t DecoderBytes(int width) {
    return static_cast<std::size_t>(width) + kSpellSlack + sizeof(LzwTable);
}

[[noreturn]] void InvalidData(ReadCheck check) { throw ReadError(check, "Invalid GIF data"); }

// The first image as the block walk finds it: everything of its block before its LZW data,
// read and judged.
struct ImageBlock {
    ImagePlacement image;
    Palette palette{};  // its local table, else the global one, else black
    int transparent_index = -1;
    int min_code_size = 0;
    std::size_t data = 0;  // where its LZW data sub-blocks begin
};

// The image block whose separator sits at `pos`. An image block cut short before its pixel
// data (descriptor, local colour table, code size) is no image block at all: "Invalid GIF
// data".
ImageBlock ReadImageBlock(std::span<const std::uint8_t> file, std::size_t pos,
                          const LogicalScreen& screen, const GraphicControl& control) {
    if (file.size() - pos < kImageDescriptorBytes) InvalidData(ReadCheck::kGifImageDescriptorCut);
    const std::uint8_t* d = file.data() + pos + 1;
    ImageBlock block;
    block.image.left = ReadU16(d);
    block.image.top = ReadU16(d + 2);
    block.image.width = ReadU16(d + 4);
    block.image.height = ReadU16(d + 6);
    const std::uint8_t flags = d[8];
    block.image.interlaced = (flags & 0x40) != 0;
    block.transparent_index = control.transparent_index;
    pos += kImageDescriptorBytes;

    if (flags & 0x80) {
        if (!ReadColourTable(file, pos, flags & 0x07, block.palette)) {
            InvalidData(ReadCheck::kGifLocalTableCut);
        }
    } else if (screen.has_global_table) {
        block.palette = screen.global_table;
    }
    if (pos >= file.size()) InvalidData(ReadCheck::kGifCodeSizeMissing);
    block.min_code_size = file[pos++];
    if (block.min_code_size > 8) {
        throw ReadError(
            ReadCheck::kGifLzwCodeSizeOver8,
            "GIF: LZW minimum code size " + std::to_string(block.min_code_size) + " exceeds 8");
    }
    block.data = pos;
    return block;
}

// The part of the reading that finds the first image's bounds: walks the blocks after the
// logical screen, from `pos`, up to the first image and reads its block up to its LZW data.
// Throws what a damaged block gives; nullopt when reading ends before any image (the
// trailer, a block that is no GIF block, the end of the file).
std::optional<ImageBlock> FindFirstImage(std::span<const std::uint8_t> file, std::size_t pos,
                                         const LogicalScreen& screen) {
    GraphicControl control;
    while (pos < file.size()) {
        const std::uint8_t block = file[pos];
        if (block == 0) {
            ++pos;
        } else if (block == kExtensionIntroducer) {
            pos = ReadExtension(file, pos + 1, control);
        } else if (block == kImageSeparator) {
            return ReadImageBlock(file, pos, screen, control);
        } else {
            break;
        }
    }
    return std::nullopt;
}

std::uint64_t PixelsOf(const ImagePlacement& image) {
    return static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
}

// The part that draws: decodes the image's LZW data onto `target`, the logical screen's.
void DrawImage(std::span<const std::uint8_t> file, const ImageBlock& block, Canvas& target,
               const ReadLimits& limits) {
    const ImagePlacement& image = block.image;
    if (image.width == 0 || image.height == 0) return;

    // The screen bitmap is already held; the row buffer and the code table come on top.
    const auto screen_bytes = checked_mul(target.width(), target.height(), 3);
    const std::size_t buffers = DecoderBytes(image.width);
    if (!screen_bytes || *screen_bytes > limits.memory_budget ||
        buffers > limits.memory_budget - *screen_bytes) {
        throw OutOfMemoryError();
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) + kSpellSlack);
    auto table = std::make_unique<LzwTable>();

    SubBlockReader data(file, block.data);
    RowPainter painter(target, image, block.palette, block.transparent_index, row);
    LzwDecoder(data, block.min_code_size, *table, PixelsOf(image)).Run(painter);
}

}  // namespace

PictureTraits ReadGif(std::span<const std::uint8_t> file, Bitmap& target,
                      const ReadLimits& limits) {
    std::size_t pos = FindSignature(file) + 6;  // "GIF" and the version, not checked
    const LogicalScreen screen = ReadLogicalScreen(file, pos);
    target.SetSize(screen.width, screen.height, limits);
    target.Fill(255, 255, 255);
    Canvas canvas(target.width(), target.height());
    canvas.Aim(target.data(), 0);
    if (const std::optional<ImageBlock> first = FindFirstImage(file, pos, screen))
        DrawImage(file, *first, canvas, limits);
    return {};
}

namespace {

// What feeding a file's rows takes, found by walking it up to its first image.
struct FeedPlan {
    LogicalScreen screen;
    ImageBlock first;
    std::size_t kept = 0;  // the file up to the end of the first image's data
};

std::optional<FeedPlan> PlanFeed(std::span<const std::uint8_t> file, const ReadLimits& limits) {
    FeedPlan plan;
    std::optional<ImageBlock> first;
    try {
        std::size_t pos = FindSignature(file) + 6;
        plan.screen = ReadLogicalScreen(file, pos);
        first = FindFirstImage(file, pos, plan.screen);
    } catch (const ReadError&) {
        return std::nullopt;  // ReadGif's to report, in its own order of checks
    }
    // Interlaced passes reach the last rows long before the data is read.
    if (!first || first->image.width == 0 || first->image.height == 0 || first->image.interlaced)
        return std::nullopt;
    plan.first = *first;
    // Past the terminator of the image's data: reading never goes beyond it. Data that runs
    // into the end of the file is ReadGif's.
    SubBlockReader data(file, first->data);
    if (!data.SkipRest()) return std::nullopt;
    plan.kept = data.position();
    const auto screen_bytes = checked_mul(plan.screen.width, plan.screen.height, 3);
    if (!screen_bytes || *screen_bytes == 0) return std::nullopt;
    // What ReadGif would hold, so that what is too large for it is left to it to refuse.
    if (!fits_within(limits.memory_budget,
                     {file.size(), *screen_bytes, DecoderBytes(first->image.width)}))
        return std::nullopt;
    return plan;
}

// A first image decoded as its rows are asked for, from the file where it was read: what a
// feed holds, shared by its fetch and its maker. Never moved: the painter and the decoder
// keep references into it.
class FedImage {
public:
    FedImage(std::span<const std::uint8_t> file, const FeedPlan& plan)
        : block_(plan.first),
          data_(file, plan.first.data),
          row_(static_cast<std::size_t>(plan.first.image.width) + kSpellSlack),
          table_(std::make_unique<LzwTable>()),
          canvas_(plan.screen.width, plan.screen.height),
          painter_(canvas_, block_.image, block_.palette, block_.transparent_index, row_),
          decoder_(data_, block_.min_code_size, *table_, PixelsOf(block_.image)) {}
    FedImage(const FedImage&) = delete;
    FedImage& operator=(const FedImage&) = delete;

    int width() const noexcept { return canvas_.width(); }
    int height() const noexcept { return canvas_.height(); }
    std::size_t stride() const noexcept { return canvas_.stride(); }
    int next() const noexcept { return next_; }

    // Draws the next `count` screen rows at `out`; throws what ReadGif would throw for the
    // picture, once the decoder meets it. The last rows decode the rest of the image too,
    // below the screen as it may be, so that a fault there is the picture's as it is drawn.
    void DrawNext(int count, std::uint8_t* out) {
        const int end = next_ + count;
        std::memset(out, 255, stride() * static_cast<std::size_t>(count));
        canvas_.Aim(out, next_);
        painter_.StopAt(end == height() ? INT_MAX : end - block_.image.top);
        decoder_.Run(painter_);
        next_ = end;
    }

    std::exception_ptr failure;      // a fault met by the band that reads the rows in order
    std::unique_ptr<MadeRows> made;  // the rows of a picture cut into bands, as they are made

private:
    const ImageBlock block_;
    SubBlockReader data_;
    std::vector<std::uint8_t> row_;
    std::unique_ptr<LzwTable> table_;
    Canvas canvas_;
    RowPainter painter_;
    LzwDecoder decoder_;
    int next_ = 0;  // the first screen row not drawn yet
};

// One band, top to bottom: each MCU row decoded as the encoder reaches it, straight into the
// band's own buffer. No screen is ever drawn whole.
RowFeed FeedInOrder(std::shared_ptr<FedImage> fed) {
    RowFeed feed;
    feed.width = fed->width();
    feed.height = fed->height();
    feed.order = PixelRows::Order::kRgb;
    feed.fetch = [fed](int first, int count, std::vector<std::uint8_t>& scratch) {
        // A decoder that failed stays failed.
        if (fed->failure) std::rethrow_exception(fed->failure);
        if (first != fed->next()) throw std::logic_error("GIF: rows asked out of order");
        const std::size_t bytes = fed->stride() * static_cast<std::size_t>(count);
        if (scratch.size() < bytes) scratch.resize(bytes);
        try {
            fed->DrawNext(count, scratch.data());
        } catch (...) {
            fed->failure = std::current_exception();
            throw;
        }
        return PixelRows{scratch.data(), static_cast<std::ptrdiff_t>(fed->stride()), fed->width(),
                         count, PixelRows::Order::kRgb};
    };
    return feed;
}

// Cut into bands: the maker decodes the picture an MCU row at a time into the store, which
// hands each band its rows as soon as they are there, and lets them go once read.
RowFeed FeedAlongside(std::shared_ptr<FedImage> fed) {
    FedImage& image = *fed;
    return image.made->FeedAlongside(
        std::move(fed), [&image](std::uint8_t* block, int count) { image.DrawNext(count, block); });
}

// Whether the encoder will cut a picture into bands on `bands`. The runner is asked how wide
// it is now only for a picture large enough to cut.
bool WillBeCut(int width, int height, const BandRunner* bands) {
    return bands && BaselineBandsFor(width, height, bands->width) > 1 &&
           BaselineBandsFor(width, height, bands->Width()) > 1;
}

}  // namespace

RowsInFile GifRowsInFile(LargeBytes& file, const ReadLimits& limits, const BandRunner* bands) {
    const std::optional<FeedPlan> plan = PlanFeed(file, limits);
    if (!plan) return RowsInFile::Left();
    auto fed =
        std::make_shared<FedImage>(std::span<const std::uint8_t>(file.data(), plan->kept), *plan);
    if (!WillBeCut(fed->width(), fed->height(), bands)) return RowsInFile::Fed(FeedInOrder(fed));
    fed->made = std::make_unique<MadeRows>(fed->stride(), fed->width(), fed->height(),
                                           PixelRows::Order::kRgb);
    return RowsInFile::Fed(FeedAlongside(fed));
}

}  // namespace zumbrela
