// Reads one line of a JSON Lines report strictly: a flat object of strings, numbers, true,
// false and null, as the report writes them. Anything else (a cut line, a stray comma, a bad
// escape) is not an object, so a broken report fails the test that reads it.
#pragma once

#include <cctype>
#include <cstdlib>
#include <locale>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zumbrela::test {

// `kind` tells which of the other members means something; the rest keep their defaults. A fresh
// value is already null, which Value() relies on when it reads null.
struct JsonValue {
    enum class Kind { kString, kNumber, kBool, kNull } kind = Kind::kNull;
    std::string text;  // a string's bytes (\udcXX back to the byte XX), or a number as written
    double number = 0;
    bool flag = false;
    bool is_null() const { return kind == Kind::kNull; }
};
using JsonObject = std::map<std::string, JsonValue>;

// A parser that moves `at_` forward through one line, each method consuming what it accepts. No
// method skips spaces, so {"a": 1} with a space after the colon is refused. Make a new reader for
// each line, as the position is not reset.
class JsonLineReader {
public:
    explicit JsonLineReader(const std::string& line) : s_(line) {}

    std::optional<JsonObject> Object() {
        JsonObject object;
        if (!Eat('{')) return std::nullopt;
        if (Eat('}')) return End(object);
        do {
            std::string key;
            JsonValue value;
            // After a comma the loop demands another key, so {"a":1,} fails here.
            if (!String(key) || !Eat(':') || !Value(value)) return std::nullopt;
            // emplace does not insert a key that is already there, so a repeated key makes the
            // line invalid.
            if (!object.emplace(key, value).second) return std::nullopt;
        } while (Eat(','));
        if (!Eat('}')) return std::nullopt;
        return End(object);
    }

private:
    std::optional<JsonObject> End(const JsonObject& object) {
        // Nothing may follow the closing brace, not even a carriage return.
        return at_ == s_.size() ? std::optional(object) : std::nullopt;
    }
    bool Eat(char c) {
        if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
        return false;
    }
    // Near the end of the line compare sees fewer characters and reports a difference, so a cut
    // word such as "tru" does not match and `at_` stays put.
    bool Word(const char* word) {
        const std::string w = word;
        if (s_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    static void PutUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool String(std::string& out) {
        if (!Eat('"')) return false;
        while (at_ < s_.size() && s_[at_] != '"') {
            const unsigned char c = static_cast<unsigned char>(s_[at_++]);
            // JSON requires control characters to be escaped, so a raw one makes the line invalid.
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash as the last character has nothing to escape.
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (at_ + 4 > s_.size()) return false;
                    char* end = nullptr;
                    const std::string hex = s_.substr(at_, 4);
                    const unsigned code =
                        static_cast<unsigned>(std::strtoul(hex.c_str(), &end, 16));
                    // strtoul stops at the first character that is not a hex digit, so an `end`
                    // short of four means a bad escape.
                    if (end != hex.c_str() + 4) return false;
                    at_ += 4;
                    if (code >= 0xDC80 && code <= 0xDCFF)
                        out += static_cast<char>(code - 0xDC00);  // a byte that was not UTF-8
                    else
                        PutUtf8(out, code);
                    break;
                }
                default: return false;
            }
        }
        // The loop also ends when the line runs out, and then this fails because there is no
        // closing quote.
        return Eat('"');
    }
    bool Value(JsonValue& value) {
        if (at_ < s_.size() && s_[at_] == '"') {
            value.kind = JsonValue::Kind::kString;
            return String(value.text);
        }
        if (Word("true") || Word("false")) {
            value.kind = JsonValue::Kind::kBool;
            // Both words end in e; the letter before it is u in "true" and s in "false".
            value.flag = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
            return true;
        }
        if (Word("null")) return true;
        const std::size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        // Counts what follows the sign, so a lone "-" is not a number.
        std::size_t digits = 0;
        while (at_ < s_.size() &&
               (std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == '.' ||
                s_[at_] == 'e' || s_[at_] == 'E' || s_[at_] == '+' || s_[at_] == '-'))
            ++at_, ++digits;
        if (digits == 0) return false;
        value.kind = JsonValue::Kind::kNumber;
        value.text = s_.substr(start, at_ - start);
        std::istringstream in(value.text);
        // The classic locale keeps the decimal point a dot whatever the global locale is.
        in.imbue(std::locale::classic());
        in >> value.number;
        // The scan above only gathers characters a number may contain; eof() here makes sure the
        // conversion used them all, so 1.2.3 is refused.
        return !in.fail() && in.eof();
    }

    // A reference, not a copy: the line must outlive the reader.
    const std::string& s_;
    std::size_t at_ = 0;
};

// Every line of `report` as an object; nullopt when any line is not one, or the text does not
// end with a newline.
inline std::optional<std::vector<JsonObject>> ReadJsonLines(const std::string& report) {
    // An empty report gives an empty list, not nullopt. A blank line inside a report is refused,
    // since it has no opening brace.
    std::vector<JsonObject> objects;
    std::size_t at = 0;
    while (at < report.size()) {
        const auto end = report.find('\n', at);
        // Text after the last newline means the final line was cut, so "{}\n{}" is refused
        // although both halves are objects.
        if (end == std::string::npos) return std::nullopt;
        const std::string line = report.substr(at, end - at);
        auto object = JsonLineReader(line).Object();
        if (!object) return std::nullopt;
        objects.push_back(std::move(*object));
        at = end + 1;
    }
    return objects;
}

}  // namespace zumbrela::test
