#include "platform/profile_file.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/text_conversion.h"

namespace zumbrela {
namespace {

enum class Encoding { kUtf8, kUtf8WithMark, kUtf16LeWithMark };

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// ---- Text in the file's own code units, so lines we do not change keep every byte.

template <typename Unit>
using Text = std::basic_string<Unit>;
template <typename Unit>
using View = std::basic_string_view<Unit>;

template <typename Unit>
Text<Unit> FromUtf8(std::string_view text) {
    if constexpr (sizeof(Unit) == 1) {
        // Bytes pass through unchecked here, while the UTF-16 branch turns invalid UTF-8 into
        // U+FFFD.
        return Text<Unit>(text);
    } else {
        return Utf16FromUtf8(text);
    }
}

// The profile functions' blank: space and the controls tab to carriage return.
template <typename Unit>
bool IsBlank(Unit c) {
    return c == Unit(' ') || (c >= Unit('\t') && c <= Unit('\r'));
}

template <typename Unit>
View<Unit> Trim(View<Unit> text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Bytes of a multi-byte UTF-8 character lie outside a-z, so folding cannot alter them.
template <typename Unit>
Unit FoldCase(Unit c) {
    return (c >= Unit('a') && c <= Unit('z')) ? Unit(c - ('a' - 'A')) : c;
}

template <typename Unit>
bool SameName(View<Unit> a, View<Unit> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

template <typename Unit>
struct Line {
    Text<Unit> body;    // without its line ending
    Text<Unit> ending;  // "\r\n", "\n" or nothing (the last line)
};

enum class LineKind { kBlank, kSection, kKey };

// The views point into the body that was parsed and are invalid once it is changed or destroyed.
template <typename Unit>
struct ParsedLine {
    LineKind kind = LineKind::kBlank;
    View<Unit> name;   // the section's or the key's name
    View<Unit> value;  // a key's value, blanks dropped
};

template <typename Unit>
ParsedLine<Unit> ParseView(View<Unit> body) {
    const View<Unit> text = Trim(body);
    if (text.empty()) return {};
    if (text.front() == Unit('[')) {
        View<Unit> name = text.substr(1);
        const auto close = name.rfind(Unit(']'));
        if (close != View<Unit>::npos) name = name.substr(0, close);
        return {LineKind::kSection, name, {}};
    }
    const auto equals = text.find(Unit('='));
    if (equals == View<Unit>::npos) return {LineKind::kKey, text, {}};
    return {LineKind::kKey, Trim(text.substr(0, equals)), Trim(text.substr(equals + 1))};
}

template <typename Unit>
ParsedLine<Unit> Parse(const Text<Unit>& body) {
    return ParseView<Unit>(body);
}

// Joining every body and ending again gives exactly the input. Empty text gives no lines, and a
// final newline adds no empty line after it.
template <typename Unit>
std::vector<Line<Unit>> SplitLines(View<Unit> text) {
    std::vector<Line<Unit>> lines;
    while (!text.empty()) {
        const auto newline = text.find(Unit('\n'));
        Line<Unit> line;
        if (newline == View<Unit>::npos) {
            line.body = Text<Unit>(text);
            text = {};
        } else {
            std::size_t end = newline;
            // For "a=1\r\n" the newline is at 4 and end becomes 3, so the ending takes both units.
            // A '\r' elsewhere stays in the body.
            if (end > 0 && text[end - 1] == Unit('\r')) --end;
            line.body = Text<Unit>(text.substr(0, end));
            line.ending = Text<Unit>(text.substr(end, newline + 1 - end));
            text.remove_prefix(newline + 1);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Line numbers count from 0. Without key_line, section_end tells whether the section exists at
// all; it may equal the number of lines.
struct Position {
    std::optional<std::size_t> key_line;     // the key's line
    std::optional<std::size_t> section_end;  // the line after the section's last non-blank one
};

// The first key of that name in any section of that name; the key is added to the first
// such section when no section holds it.
template <typename Unit>
Position Find(const std::vector<Line<Unit>>& lines, View<Unit> section, View<Unit> key) {
    Position found;
    bool inside = false;    // in a section of that name
    bool in_first = false;  // in the first of them, where a new key goes
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine<Unit> line = Parse(lines[i].body);
        if (line.kind == LineKind::kSection) {
            inside = SameName(line.name, section);
            // section_end is still unset only at the first matching header, so later sections of
            // the same name can supply an existing key but never move the place for a new one.
            in_first = inside && !found.section_end;
            if (in_first) found.section_end = i + 1;
        } else if (line.kind == LineKind::kKey && inside) {
            if (SameName(line.name, key)) {
                found.key_line = i;
                return found;
            }
            // Blank lines do not get here, so those that end a section stay below a new key: for
            // "[a]", "x=1", "", "[b]" section_end is 2.
            if (in_first) found.section_end = i + 1;
        }
    }
    return found;
}

// Drops one pair of matching quotes, then cuts to the read limit in UTF-16 units without
// splitting a character.
template <typename Unit>
std::string ValueForReader(View<Unit> value) {
    // The size check keeps a value that is a single quote mark from counting as its own pair.
    if (value.size() >= 2 && (value.front() == Unit('"') || value.front() == Unit('\'')) &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    if constexpr (sizeof(Unit) == 1) {
        std::size_t units = 0;
        std::size_t at = 0;
        while (at < value.size()) {
            char32_t code = 0;
            const std::size_t length = Utf8SequenceLength(value, at, code);
            // Four UTF-8 bytes make a surrogate pair, two units: after 2046 units such a character
            // would reach 2048 and is left out whole. An invalid byte counts as one unit and is
            // kept.
            const std::size_t width = (length == 4) ? 2 : 1;
            if (units + width > kProfileValueLimit) break;
            units += width;
            at += length == 0 ? 1 : length;
        }
        return std::string(value.substr(0, at));
    } else {
        std::size_t keep = std::min(value.size(), kProfileValueLimit);
        // The cut would part a surrogate pair if the last unit kept is a high one, so that unit
        // goes too.
        if (keep < value.size() && value[keep - 1] >= 0xD800 && value[keep - 1] <= 0xDBFF) --keep;
        return Utf8FromUtf16(value.substr(0, keep));
    }
}

// ---- Bytes of the file.

struct Document {
    // The defaults are what a write to a missing file starts from: no mark, no bytes.
    Encoding encoding = Encoding::kUtf8;
    std::string bytes;  // without the byte-order mark
};

Document Decode(std::string bytes) {
    Document document;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        document.encoding = Encoding::kUtf16LeWithMark;
        bytes.erase(0, 2);
    } else if (bytes.compare(0, 3, kUtf8Mark) == 0) {
        document.encoding = Encoding::kUtf8WithMark;
        bytes.erase(0, 3);
    }
    document.bytes = std::move(bytes);
    return document;
}

std::u16string Utf16LeUnits(const std::string& bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Without the casts to unsigned char, bytes from 0x80 up could be sign-extended and spoil
        // the other half of the unit.
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return units;
}

// Shifts rather than a memory copy fix the low byte first, whatever the machine's own byte order.
std::string Utf16LeBytes(const std::u16string& units) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

template <typename Unit>
std::string ReadIn(View<Unit> text, std::string_view section, std::string_view key,
                   std::string_view default_value) {
    // Line by line where the lines lie, as Find takes them: nothing is copied but the value.
    const Text<Unit> wanted_section = FromUtf8<Unit>(section);
    const Text<Unit> wanted_key = FromUtf8<Unit>(key);
    bool inside = false;
    while (!text.empty()) {
        const auto newline = text.find(Unit('\n'));
        View<Unit> body = text.substr(0, newline);
        text.remove_prefix(newline == View<Unit>::npos ? text.size() : newline + 1);
        if (newline != View<Unit>::npos && !body.empty() && body.back() == Unit('\r'))
            body.remove_suffix(1);
        const ParsedLine<Unit> line = ParseView<Unit>(body);
        if (line.kind == LineKind::kSection)
            inside = SameName(line.name, View<Unit>(wanted_section));
        else if (line.kind == LineKind::kKey && inside &&
                 SameName(line.name, View<Unit>(wanted_key)))
            return ValueForReader(line.value);
    }
    return std::string(default_value);
}

template <typename Unit>
Text<Unit> WriteIn(View<Unit> text, std::string_view section, std::string_view key,
                   std::string_view value) {
    auto lines = SplitLines(text);
    const Text<Unit> wanted_section = FromUtf8<Unit>(section);
    const Text<Unit> wanted_key = FromUtf8<Unit>(key);
    const Position found = Find<Unit>(lines, wanted_section, wanted_key);

    // New lines take the ending the file already uses.
    Text<Unit> ending = FromUtf8<Unit>("\n");
    // In a file with mixed endings the first one found decides; a file without any gets "\n".
    for (const auto& line : lines) {
        if (!line.ending.empty()) {
            ending = line.ending;
            break;
        }
    }

    if (found.key_line) {
        Line<Unit>& line = lines[*found.key_line];
        // The right side is complete before the assignment, which matters because the parsed name
        // is a view into this same body. The name keeps the file's spelling but loses the blanks
        // around it: "Key = 1" set to 2 becomes "Key=2".
        line.body = Text<Unit>(Parse(line.body).name) + Unit('=') + FromUtf8<Unit>(value);
    } else {
        Line<Unit> key_line{wanted_key + Unit('=') + FromUtf8<Unit>(value), ending};
        if (found.section_end) {
            auto before = lines.begin() + static_cast<std::ptrdiff_t>(*found.section_end);
            // A last line without an ending would run into the new key, "x=1" and "y=2" becoming
            // "x=1y=2". Changing the element leaves `before` valid for the insert.
            if (before == lines.end() && lines.back().ending.empty()) lines.back().ending = ending;
            lines.insert(before, std::move(key_line));
        } else {
            // Likewise, the new header must start on a line of its own.
            if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = ending;
            lines.push_back({Unit('[') + wanted_section + Unit(']'), ending});
            lines.push_back(std::move(key_line));
        }
    }

    Text<Unit> out;
    for (const auto& line : lines) out += line.body + line.ending;
    return out;
}

[[noreturn]] void ThrowUnableToWrite(const std::string& path) {
    throw Error("Unable to write to " + path);
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view default_value) {
    std::optional<std::string> bytes = ReadRegularFile(path, kProfileFileLimit);
    if (!bytes) return std::string(default_value);
    const Document document = Decode(std::move(*bytes));
    if (document.encoding == Encoding::kUtf16LeWithMark) {
        const std::u16string units = Utf16LeUnits(document.bytes);
        return ReadIn<char16_t>(units, section, key, default_value);
    }
    return ReadIn<char>(document.bytes, section, key, default_value);
}

void WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) ThrowUnableToWrite(path);

    Document document;
    switch (KindOfPath(path)) {
        case PathKind::kMissing: break;
        case PathKind::kFile: {
            std::optional<std::string> bytes = ReadRegularFile(path, kProfileFileLimit);
            if (!bytes) ThrowUnableToWrite(path);
            document = Decode(std::move(*bytes));
            break;
        }
        case PathKind::kOther: ThrowUnableToWrite(path);
    }

    std::string out;
    switch (document.encoding) {
        case Encoding::kUtf16LeWithMark:
            out = "\xFF\xFE" + Utf16LeBytes(WriteIn<char16_t>(Utf16LeUnits(document.bytes), section,
                                                              key, value));
            break;
        case Encoding::kUtf8WithMark:
            out = kUtf8Mark + WriteIn<char>(document.bytes, section, key, value);
            break;
        case Encoding::kUtf8: out = WriteIn<char>(document.bytes, section, key, value); break;
    }
    if (!ReplaceFile(path, out)) ThrowUnableToWrite(path);
}

}  // namespace zumbrela
