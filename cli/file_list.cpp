#include "file_list.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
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
    // Greedy match with one point to return to. For "*.jpg" against "a.b.jpg", the '*' first
    // stands for nothing, then "a"; the first '.' matches but 'b' is not 'j', so it grows to "a."
    // and "a.b", after which ".jpg" matches to the end.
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
            // Let the last '*' take one more character and try the rest of the pattern again.
            // Earlier stars need no second try, as the last one can take up any extra text.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // With the name used up, only stars may be left over in the pattern.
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
        std::vector<std::uint8_t> bytes;
        if (!ReadList(input.value, bytes)) return false;
        return AddList(input.value == "-" ? "standard input" : input.value, bytes);
    }

    FileList Take() { return {std::move(files_), std::move(unreadable_)}; }

private:
    bool Fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool ReadList(const std::string& name, std::vector<std::uint8_t>& bytes) {
        if (name != "-") {
            try {
                ReadWholeFile(name, bytes);
            } catch (const Error& error) {
                return Fail(name + ": " + error.message());
            }
            return true;
        }
        char chunk[65536];
        for (;;) {
            const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
            bytes.insert(bytes.end(), chunk, chunk + n);
            // A short count means the end or a read error; ferror below tells which.
            if (n < sizeof chunk) break;
        }
        if (std::ferror(stdin)) return Fail("standard input: cannot be read");
        return true;
    }

    bool AddList(const std::string& list, const std::vector<std::uint8_t>& bytes) {
        const char end = options_.null_separated ? '\0' : '\n';
        const char* unit = options_.null_separated ? "name " : "line ";
        std::size_t number = 0;
        for (std::size_t at = 0; at < bytes.size();) {
            ++number;
            const auto stop = std::find(bytes.begin() + static_cast<long>(at), bytes.end(),
                                        static_cast<std::uint8_t>(end));
            const std::string name(bytes.begin() + static_cast<long>(at), stop);
            const std::string where = list + ": " + unit + std::to_string(number);
            if (name.empty()) return Fail(where + " is empty");
            if (name.find('\0') != std::string::npos)
                return Fail(where + " holds a NUL byte (-0 reads NUL-separated names)");
            if (!AddPath(name)) return false;
            // Step over the separator. When none was found, this lands one past the size and the
            // loop ends.
            at = static_cast<std::size_t>(stop - bytes.begin()) + 1;
        }
        return true;
    }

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

// The count must not be 0, as it divides the hash; GatherFiles calls this only for a count above
// 0.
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
