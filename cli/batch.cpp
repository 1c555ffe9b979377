#include "batch.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "imaging/pass_engine.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/path_name.h"

namespace zumbrela::cli {

namespace {

// "png|jpg|gif|bmp": the first name of every type.
std::string TypeChoices() {
    std::string text;
    for (const PictureFormat& format : PictureFormats()) {
        if (!text.empty()) text += '|';
        text += format.names.front();
    }
    return text;
}

// "png, jpg (or jpeg), gif or bmp": every name, the later names of a type as its aliases.
std::string TypeNames() {
    const auto formats = PictureFormats();
    std::string text;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (i > 0) text += i + 1 == formats.size() ? " or " : ", ";
        const auto names = formats[i].names;
        text += names.front();
        for (std::size_t alias = 1; alias < names.size(); ++alias)
            text += std::string(alias == 1 ? " (or " : ", ") + std::string(names[alias]);
        if (names.size() > 1) text += ')';
    }
    return text;
}

}  // namespace

std::string Usage() {
    return "Usage: zumbrela-batch --type " + TypeChoices() +
           " --quality Q --output DIR FILE...\n"
           "\n"
           "Re-encodes each FILE as a JPEG stream at quality Q (1 to 100) into DIR, under the\n"
           "file's own name with its extension unchanged, in the order given. A file whose name "
           "is\n"
           "already taken in DIR is skipped: nothing is ever overwritten. The first error stops "
           "the\n"
           "run; the files after it are not touched.\n"
           "\n"
           "Pictures are decoded and encoded on N threads at once, a few files ahead of the one\n"
           "being written; files are still checked, written and reported one by one in the order\n"
           "given, and their bytes are the same whatever N is.\n"
           "\n"
           "  --type T      the decoder to use: " +
           TypeNames() +
           "\n"
           "  --quality Q   JPEG quality in percent\n"
           "  --output DIR  the output folder\n"
           "  --jobs N      worker threads (default: one per hardware thread; 1 works on this\n"
           "                thread alone)\n"
           "  --help        this text\n"
           "\n"
           "Exit status: 0 when every file was converted or skipped, 1 at an error, 2 for bad\n"
           "arguments.\n";
}

std::optional<BatchOptions> ParseArguments(const std::vector<std::string>& args, std::string& error,
                                           bool& help) {
    BatchOptions options;
    options.jobs = PassEngine::HardwareWorkers();
    bool have_type = false, have_quality = false, have_output = false;
    help = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return std::nullopt;
        }
        if (arg == "--") {
            options.files.insert(options.files.end(), args.begin() + static_cast<long>(i) + 1,
                                 args.end());
            break;
        }
        if (arg == "--type" || arg == "--quality" || arg == "--output" || arg == "--jobs") {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            const std::string& value = args[++i];
            if (arg == "--type") {
                const auto type = PictureTypeNamed(value);
                if (!type) {
                    error = "unknown picture type: " + value;
                    return std::nullopt;
                }
                options.type = *type;
                have_type = true;
            } else if (arg == "--quality") {
                int quality = 0;
                const auto [end, ec] =
                    std::from_chars(value.data(), value.data() + value.size(), quality);
                if (ec != std::errc() || end != value.data() + value.size() || quality < 1 ||
                    quality > 100) {
                    error = "quality must be a whole number from 1 to 100: " + value;
                    return std::nullopt;
                }
                options.quality = quality;
                have_quality = true;
            } else if (arg == "--jobs") {
                unsigned jobs = 0;
                const auto [end, ec] =
                    std::from_chars(value.data(), value.data() + value.size(), jobs);
                if (ec != std::errc() || end != value.data() + value.size() || jobs < 1 ||
                    jobs > kMaxJobs) {
                    error = "jobs must be a whole number from 1 to " + std::to_string(kMaxJobs) +
                            ": " + value;
                    return std::nullopt;
                }
                options.jobs = jobs;
            } else {
                if (value.empty()) {
                    error = "the output folder is empty";
                    return std::nullopt;
                }
                options.output_dir = value;
                have_output = true;
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option: " + arg;
            return std::nullopt;
        }
        options.files.push_back(arg);
    }
    if (!have_type || !have_quality || !have_output) {
        error = "--type, --quality and --output are all required";
        return std::nullopt;
    }
    if (options.files.empty()) {
        error = "no files given";
        return std::nullopt;
    }
    return options;
}

int RunBatch(const BatchOptions& options, std::ostream& out, std::ostream& err) {
    int converted = 0;
    int skipped = 0;
    // One job keeps all the work on this thread, each file read when its turn comes.
    PassEngine::Settings settings(options.type, options.quality);
    if (options.jobs == 1)
        settings.OnCallingThread();
    else
        settings.Workers(options.jobs);
    PassSteps steps;
    const auto row_of = [&](std::size_t row) {
        const std::string& source = options.files[row];
        return PassRow{source, options.output_dir + "/" + std::string(FileNameOf(source))};
    };
    steps.turn = row_of;
    steps.peek = row_of;
    steps.skip = [&](std::size_t, const PassRow& row) { return FileExists(row.target); };
    steps.publish = [&](std::size_t, const PassRow& row, std::span<const std::uint8_t> stream) {
        WriteNewFile(row.target, stream);
        ++converted;
        out << "converted " << row.source << " -> " << row.target << "\n";
    };
    steps.skipped = [&](std::size_t, const PassRow& row) {
        ++skipped;
        out << "skipped   " << row.source << " (" << row.target << " exists)\n";
    };
    try {
        PassEngine engine(settings);
        RunPass(engine, options.files.size(), steps);
    } catch (const Error& error) {
        out.flush();
        err << "zumbrela-batch: " << error.message() << "\n";
        return 1;
    }
    out << converted << " converted, " << skipped << " skipped\n";
    return 0;
}

}  // namespace zumbrela::cli
