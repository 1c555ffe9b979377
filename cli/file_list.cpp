#include "file_list.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/folder_walk.h"
#include "platform/path_name.h"

namespace zumbrela::cli {
namespace {

namespace fs = std::filesystem;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` matches `pattern` ('*': any run of characters, '?': any one), ASCII letters
// in any case.
bool MatchesAnyCase(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    // Where the last '*' was, and the name position it now stands for the text up to.
    std::size_t star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The file dialog's patterns of the type, letters in any case.
bool IsOfType(std::string_view name, PictureType type) {
    return std::ranges::any_of(FormatOf(type).patterns, [&](std::string_view pattern) {
        return MatchesAnyCase(pattern, name);
    });
}

// Our paths are UTF-8 everywhere; the file system library wants them said so on Windows.
fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

class Gatherer {
public:
    Gatherer(const BatchOptions& options, std::string& error) : options_(options), error_(error) {}

    bool Add(const Input& input) {
        if (input.kind == Input::Kind::kPath) return AddPath(input.value);
        ListParser parser(*this, input.value == "-" ? "standard input" : input.value);
        if (input.value != "-" && KindOfPath(input.value) == PathKind::kOther &&
            !DirectoryExists(input.value)) {
            // A pipe (`--files-from <(find ...)`) or a device may never end: streamed as
            // standard input is.
            std::ifstream stream(PathOf(input.value), std::ios::binary);
            if (stream) {
                std::vector<char> chunk(65536);
                for (;;) {
                    stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                    const auto n = static_cast<std::size_t>(stream.gcount());
                    if (!parser.Feed({reinterpret_cast<const std::uint8_t*>(chunk.data()), n}))
                        return false;
                    if (n < chunk.size()) break;
                }
                if (stream.bad()) return Fail(input.value + ": cannot be read");
                return parser.Finish();
            }
        }
        if (input.value != "-") {
            // A list file is as large as it says; standard input may never end.
            std::vector<std::uint8_t> bytes;
            try {
                ReadWholeFile(input.value, bytes);
            } catch (const Error& error) {
                return Fail(input.value + ": " + error.message());
            }
            return parser.Feed(bytes) && parser.Finish();
        }
        // Taken name by name as it comes: what is held is one name, never all of the input.
        std::vector<std::uint8_t> chunk(65536);
        for (;;) {
            const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), stdin);
            if (!parser.Feed({chunk.data(), n})) return false;
            if (n < chunk.size()) break;
        }
        if (std::ferror(stdin)) return Fail("standard input: cannot be read");
        return parser.Finish();
    }

    FileList Take() { return {std::move(files_), std::move(unreadable_)}; }

private:
    bool Fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // The names of one list, fed in pieces as they are read.
    class ListParser {
    public:
        ListParser(Gatherer& gatherer, std::string list)
            : gatherer_(gatherer),
              list_(std::move(list)),
              end_(gatherer.options_.null_separated ? '\0' : '\n'),
              unit_(gatherer.options_.null_separated ? "name " : "line ") {}

        bool Feed(std::span<const std::uint8_t> bytes) {
            for (std::size_t at = 0; at < bytes.size();) {
                const auto* begin = bytes.data() + at;
                const auto* stop =
                    std::find(begin, bytes.data() + bytes.size(), static_cast<std::uint8_t>(end_));
                // In a newline list a NUL byte is refused where it stands, so that binary
                // input (`< /dev/zero`) fails at once.
                if (end_ == '\n') {
                    const auto* nul = std::find(begin, stop, std::uint8_t{0});
                    if (nul != stop)
                        return gatherer_.Fail(Where(1) +
                                              " holds a NUL byte (-0 reads NUL-separated names)");
                }
                const auto piece = static_cast<std::size_t>(stop - begin);
                if (name_.size() + piece > kMaxName)
                    return gatherer_.Fail(Where(1) + " is longer than " + std::to_string(kMaxName) +
                                          " bytes");
                name_.append(reinterpret_cast<const char*>(begin), piece);
                at += piece;
                if (at == bytes.size()) break;  // the name goes on in the next piece
                ++at;
                if (!Take()) return false;
            }
            return true;
        }

        // The last name, when the list does not end with a separator.
        bool Finish() { return name_.empty() || Take(); }

    private:
        // Names, folders and files in lists are paths, and no system takes a path this long
        // (Windows' longest is 32767 UTF-16 units, at most three bytes each in UTF-8).
        static constexpr std::size_t kMaxName = 98304;

        std::string Where(std::size_t ahead) const {
            return list_ + ": " + unit_ + std::to_string(number_ + ahead);
        }

        bool Take() {
            // A list written on Windows ends its lines with "\r\n"; the '\r' is invisible in
            // every message, and no one means it as part of a name.
            if (end_ == '\n' && !name_.empty() && name_.back() == '\r') name_.pop_back();
            if (name_.empty()) return gatherer_.Fail(Where(1) + " is empty");
            ++number_;
            std::string name = std::move(name_);
            name_.clear();
            return gatherer_.AddPath(name);
        }

        Gatherer& gatherer_;
        const std::string list_;
        const char end_;
        const char* unit_;
        std::string name_;  // the name read so far
        std::size_t number_ = 0;
    };

    bool AddPath(const std::string& path) {
        std::error_code ec;
        const fs::file_status status = fs::status(PathOf(path), ec);
        if (!fs::is_directory(status)) {
            // Missing, a file, or anything else: it is the file's turn that tells.
            files_.push_back(path);
            return true;
        }
        if (!options_.recursive)
            return Fail(path + ": is a folder (--recursive takes the pictures inside it)");
        return Walk(path);
    }

    bool Walk(const std::string& folder) { return walk_.Walk(folder) == WalkStep::kGoOn; }

    WalkStep Found(const std::string& path, std::string_view name) {
        if (IsOfType(name, options_.type)) files_.push_back(path);
        return WalkStep::kGoOn;
    }

    WalkStep Unreadable(const std::string& path, const std::string& message) {
        if (!options_.keep_going) {
            Fail(path + ": " + message);
            return WalkStep::kStop;
        }
        unreadable_.push_back({path, message});
        return WalkStep::kGoOn;
    }

    const BatchOptions& options_;
    std::string& error_;
    std::vector<std::string> files_;
    std::vector<UnreadableFolder> unreadable_;
    FolderWalk walk_{
        [this](const std::string& path, std::string_view name) { return Found(path, name); },
        [this](const std::string& path, const std::string& message) {
            return Unreadable(path, message);
        }};
};

}  // namespace

unsigned ShareOf(std::string_view name, unsigned count) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(LowerAscii(c));
        hash *= 0x100000001b3ull;
    }
    return static_cast<unsigned>(hash % count);
}

std::optional<FileList> GatherFiles(const BatchOptions& options, std::string& error) {
    Gatherer gatherer(options, error);
    for (const Input& input : options.inputs)
        if (!gatherer.Add(input)) return std::nullopt;
    FileList list = gatherer.Take();
    if (options.shard.count > 0)
        std::erase_if(list.files, [&](const std::string& file) {
            return ShareOf(zumbrela::FileNameOf(file), options.shard.count) != options.shard.index;
        });
    return list;
}

}  // namespace zumbrela::cli
