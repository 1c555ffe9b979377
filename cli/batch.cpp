#include "batch.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <ostream>

#include "imaging/pass_engine.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace zumbrela::cli {

const char* const kUsage =
    "Usage: zumbrela-batch --type png|jpg|gif|bmp --quality Q --output DIR FILE...\n"
    "\n"
    "Re-encodes each FILE as a JPEG stream at quality Q (1 to 100) into DIR, under the\n"
    "file's own name with its extension unchanged, in the order given. A file whose name is\n"
    "already taken in DIR is skipped: nothing is ever overwritten. The first error stops the\n"
    "run; the files after it are not touched.\n"
    "\n"
    "Pictures are decoded and encoded on N threads at once, a few files ahead of the one\n"
    "being written; files are still checked, written and reported one by one in the order\n"
    "given, and their bytes are the same whatever N is.\n"
    "\n"
    "  --type T      the decoder to use: png, jpg (or jpeg), gif or bmp\n"
    "  --quality Q   JPEG quality in percent\n"
    "  --output DIR  the output folder\n"
    "  --jobs N      worker threads (default: one per hardware thread; 1 works on this\n"
    "                thread alone)\n"
    "  --help        this text\n"
    "\n"
    "Exit status: 0 when every file was converted or skipped, 1 at an error, 2 for bad\n"
    "arguments.\n";

namespace {

// Windows takes either slash as a separator.
#ifdef _WIN32
constexpr char kSeparators[] = "/\\";
#else
constexpr char kSeparators[] = "/";
#endif

// The name after the last separator; the whole text when there is none.
std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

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

namespace {

// Today's path: one re-encoder on this thread, every file read when its turn comes.
void RunInOrder(const BatchOptions& options, std::ostream& out, int& converted, int& skipped) {
    PictureReencoder reencoder(options.type);
    for (const std::string& source : options.files) {
        const std::string target = options.output_dir + "/" + FileNameOf(source);
        if (FileExists(target)) {
            ++skipped;
            out << "skipped   " << source << " (" << target << " exists)\n";
            continue;
        }
        reencoder.Reencode(source, target, options.quality);
        ++converted;
        out << "converted " << source << " -> " << target << "\n";
    }
}

// The same walk with the decoding and encoding done ahead on the workers. The skip test and
// the write stay here, at each file's turn, so the lines, the skips and the stop at the first
// error are those of the walk above.
void RunAhead(const BatchOptions& options, std::ostream& out, int& converted, int& skipped) {
    PassEngine engine(PassEngine::Settings(options.type, options.quality).Workers(options.jobs));
    const std::vector<std::string>& files = options.files;
    auto target_of = [&](std::size_t i) { return options.output_dir + "/" + FileNameOf(files[i]); };
    for (std::size_t i = 0; i < files.size(); ++i) {
        engine.Forget(i);
        const std::string target = target_of(i);
        if (FileExists(target)) {
            ++skipped;
            out << "skipped   " << files[i] << " (" << target << " exists)\n";
            continue;
        }
        // Files whose names are taken now will most likely be skipped: not worth decoding.
        const std::size_t end = std::min(files.size(), i + engine.look_ahead());
        for (std::size_t ahead = i; ahead < end; ++ahead)
            if (!FileExists(target_of(ahead))) engine.Request(ahead, files[ahead]);
        PassOutput output = engine.Wait(i, files[i]);
        if (output.error) std::rethrow_exception(output.error);
        WriteNewFile(target, output.stream);
        ++converted;
        out << "converted " << files[i] << " -> " << target << "\n";
    }
}

}  // namespace

int RunBatch(const BatchOptions& options, std::ostream& out, std::ostream& err) {
    int converted = 0;
    int skipped = 0;
    try {
        if (options.jobs == 1)
            RunInOrder(options, out, converted, skipped);
        else
            RunAhead(options, out, converted, skipped);
    } catch (const Error& error) {
        out.flush();
        err << "zumbrela-batch: " << error.message() << "\n";
        return 1;
    }
    out << converted << " converted, " << skipped << " skipped\n";
    return 0;
}

}  // namespace zumbrela::cli
