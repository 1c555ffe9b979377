/*
 * Turns the command line into a BatchOptions, or into an error text or a request for help or
 * version, and builds the help text. ParseArguments goes over the arguments twice: the first pass
 * looks only for help and version, the second fills the options from left to right and stops at
 * the first argument it cannot take. Rules about the command line as a whole, such as required
 * options, are checked after that. Type names in the help and in errors come from the
 * PictureFormats table, so both follow a change there. No file, folder or list is opened here;
 * paths are only collected, in their order.
 */
#include "options.h"

#include <charconv>

#include "imaging/pass_engine.h"

namespace zumbrela::cli {
namespace {

// Every type by the name the tool prints first: "png|jpg|gif|bmp".
std::string TypeNames() {
    std::string names;
    for (const PictureFormat& format : PictureFormats()) {
        if (!names.empty()) names += '|';
        // front() needs every format in the table to have at least one name.
        names += format.names.front();
    }
    return names;
}

// Every name a type is known by: "png, jpg, jpeg, gif, bmp".
std::string TypeList() {
    std::string names;
    for (const PictureFormat& format : PictureFormats())
        for (std::string_view name : format.names) {
            // Testing the joined text instead of an index puts the separator between two formats
            // as well as between two names of one format.
            if (!names.empty()) names += ", ";
            names += name;
        }
    return names;
}

// @TYPES@ stands for every type's name.
constexpr const char* kUsageText =
    R"(Usage: zumbrela-batch --type @TYPES@ --quality Q --output DIR FILE...
  or:  zumbrela-batch --type T --quality Q --output DIR [OPTION]... [FILE|FOLDER]...

Re-encodes each FILE as a JPEG stream at quality Q (1 to 100) into DIR, under the
file's own name with its extension unchanged, in the order given. A file whose name is
already taken in DIR is skipped: nothing is ever overwritten. The first error stops the
run; the files after it are not touched.

Pictures are decoded and encoded on N threads at once, a few files ahead of the one
being written; files are still checked, written and reported one by one in the order
given, and their bytes are the same whatever N is.

Options:
  --type T           the decoder to use: @TYPES@ (jpeg is jpg too; any case)
  --quality Q        JPEG quality in percent
  --output DIR       the output folder
  --jobs N           worker threads (default: one per processor it may keep busy, its CPU
                     quota counted, at most 64; 1 works on this thread alone)
  --keep-going       a file that fails is reported and the run goes on; the closing line
                     then counts the failed files too
  --files-from LIST  the files named in LIST, one per line (a "\r\n" line end is taken
                     too), at this point of the command line; - reads standard input
  -0, --null         names in a LIST end with a NUL byte instead of a newline, as
                     find -print0 writes them
  --recursive        a folder among the files stands for the pictures of the type inside
                     it and its subfolders (the extension in any case); each folder's
                     entries in the byte order of their names, a subfolder where its name
                     falls; a folder reached again through a link is walked once; with
                     --keep-going a folder that cannot be read fails and the walk goes on
  --shard K/N        only the K-th of N shares of the files (0 <= K < N); a file's share
                     comes from its output name alone, so N runs given the same files
                     write together what one run writes. Only ASCII letters are taken in
                     either case: disks that ignore case fold other letters each by
                     tables of their own, and a share must be the same everywhere
  --report FILE      a JSON Lines report in FILE (- for standard output, which then
                     carries nothing else): one object per file as it is done, and a
                     closing object with the totals. FILE is made new: an existing file
                     or link, or the name an output will take, is refused; a report that
                     cannot be written fails the run
  --quiet            print errors only
  --version          print the version and end
  -h, --help         print this text and end

An option's value may also follow it after '=' (--jobs=4). Every argument after -- is a
file.

Output:
  Standard output has one line per file (converted or skipped) and a closing count. An
  error names the file: 'zumbrela-batch: FILE: MESSAGE' on standard error. Control
  characters in names are printed as \n, \t, \xHH or \u00HH. When standard error is a
  terminal, one line there shows how far the run has come.

Stopping:
  SIGINT, SIGTERM or SIGHUP stops the run once the file at hand is done; that file is
  written whole or not at all, and the closing line and the report then say how far the
  run came, without waiting for files being made ahead. A second signal ends the run at
  once, still leaving no partial file.

Report:
  Each file's object has source, target, status (written, skipped or failed),
  source_bytes, output_bytes, saving_percent, message and seconds. The closing object has
  totals (true), files, done, written, skipped, failed, source_bytes, output_bytes,
  saving_percent, seconds and ended (completed, error, SIGINT or SIGTERM).

Exit status:
  0 when every file was converted or skipped, 1 when a file failed or the report could
  not be written, 2 for bad arguments, a missing output folder, or a list, folder or
  report that cannot be used (nothing is written then), 130 after SIGINT, 143 after
  SIGTERM or SIGHUP.
)";

// Each round searches from the start again, so every placeholder is replaced wherever it stands.
// The loop ends only because no type name contains the placeholder itself.
std::string MakeUsage() {
    std::string usage = kUsageText;
    const std::string names = TypeNames();
    // The 7 in the replace call is the length of "@TYPES@" and must change with it.
    for (auto at = usage.find("@TYPES@"); at != std::string::npos; at = usage.find("@TYPES@"))
        usage.replace(at, 7, names);
    return usage;
}

// True only when the number fills the whole text: "12" gives 12, while "12x" stops at the x and
// fails. "", " 12" and "+12" fail too, since from_chars skips neither spaces nor a plus sign, and
// a number too large for the type fails through ec. On false the value may still have been changed
// ("12x" stores 12), so callers must not use it.
template <typename Number>
bool ParseWhole(const std::string& text, Number& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// ParseArguments asks this before it looks at which option it has, and its last branch takes
// whatever name is left as --shard. A name added here therefore needs its own branch there, or its
// value is parsed as a share.
bool TakesValue(const std::string& name) {
    return name == "--type" || name == "--quality" || name == "--output" || name == "--jobs" ||
           name == "--files-from" || name == "--report" || name == "--shard";
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::string& Usage() {
    static const std::string usage = MakeUsage();
    return usage;
}

// Splits at the first slash: "1/3/5" leaves "3/5" as the count, which ParseWhole refuses. "2/3" is
// the last of three shares, and "3/3" fails because the index must be below the count. "0/0" fails
// as well, so a typed count of zero cannot pass for the default that takes the whole list.
std::optional<Shard> ParseShard(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    Shard shard;
    // from_chars takes a leading '-' for unsigned types as a failure, which is what we want.
    if (!ParseWhole(text.substr(0, slash), shard.index) ||
        !ParseWhole(text.substr(slash + 1), shard.count) || shard.count == 0 ||
        shard.index >= shard.count)
        return std::nullopt;
    return shard;
}

// The request is reset to kRun first, so a caller that gets nullopt can tell by it whether to
// print the error or to answer help or version. An option given twice keeps its last value, though
// a bad earlier value still ends the parse; inputs add up instead.
std::optional<BatchOptions> ParseArguments(const std::vector<std::string>& args, std::string& error,
                                           Request& request) {
    BatchOptions options;
    // Set before the arguments are read, so that --jobs replaces it.
    options.jobs = PassEngine::HardwareWorkers();
    bool have_type = false, have_quality = false, have_output = false;
    request = Request::kRun;
    // --help and --version answer whatever else is wrong, as GNU tools do.
    for (const std::string& arg : args) {
        // What follows -- is a file, so a file named --help does not ask for help. This pass does
        // not know which arguments are values, so "--output -h" does.
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            request = Request::kHelp;
            return std::nullopt;
        }
        if (arg == "--version") {
            request = Request::kVersion;
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A copy, because the name is cut at '=' below while args[i] stays whole for the error
        // message.
        std::string arg = args[i];
        if (arg == "--") {
            for (std::size_t rest = i + 1; rest < args.size(); ++rest)
                options.inputs.push_back({Input::Kind::kPath, args[rest]});
            break;
        }
        // Only arguments with two dashes are split, and at the first '=': --report=a=b gives the
        // value "a=b", and a file named a=b.jpg stays whole. "--output=" attaches an empty value,
        // which differs from no value and so does not take the next argument.
        std::optional<std::string> attached;
        if (const auto equals = arg.find('=');
            arg.starts_with("--") && equals != std::string::npos) {
            attached = arg.substr(equals + 1);
            arg.resize(equals);
        }
        if (TakesValue(arg)) {
            if (!attached && i + 1 >= args.size()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            // The next argument is taken whatever it looks like: "--output --quiet" names a folder
            // "--quiet". Stepping i here keeps the loop from reading the value again as an
            // argument of its own.
            const std::string value = attached ? *attached : args[++i];
            if (arg == "--type") {
                // Only A to Z are changed, without regard to the locale; the error below still
                // shows the value as it was typed.
                std::string lower = value;
                for (char& c : lower)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                const auto type = PictureTypeNamed(lower);
                if (!type) {
                    error = "unknown picture type: " + value + " (the types: " + TypeList() + ")";
                    return std::nullopt;
                }
                options.type = *type;
                have_type = true;
            } else if (arg == "--quality") {
                // A signed type lets "-5" parse, and the range check then refuses it.
                int quality = 0;
                if (!ParseWhole(value, quality) || quality < 1 || quality > 100) {
                    error = "quality must be a whole number from 1 to 100: " + value;
                    return std::nullopt;
                }
                options.quality = quality;
                have_quality = true;
            } else if (arg == "--jobs") {
                unsigned jobs = 0;
                if (!ParseWhole(value, jobs) || jobs < 1 || jobs > kMaxJobs) {
                    error = "jobs must be a whole number from 1 to " + std::to_string(kMaxJobs) +
                            ": " + value;
                    return std::nullopt;
                }
                options.jobs = jobs;
            } else if (arg == "--output") {
                if (value.empty()) {
                    error = "the output folder is empty";
                    return std::nullopt;
                }
                options.output_dir = value;
                have_output = true;
            } else if (arg == "--files-from") {
                if (value.empty()) {
                    error = "--files-from needs a file name (- for standard input)";
                    return std::nullopt;
                }
                // Lists and paths share one vector, so a list keeps its place among the files
                // around it.
                options.inputs.push_back({Input::Kind::kList, value});
            } else if (arg == "--report") {
                if (value.empty()) {
                    error = "--report needs a file name (- for standard output)";
                    return std::nullopt;
                }
                options.report = value;
            } else {
                const auto shard = ParseShard(value);
                if (!shard) {
                    error = "--shard must be K/N with whole numbers 0 <= K < N: " + value;
                    return std::nullopt;
                }
                options.shard = *shard;
            }
            continue;
        }
        // An attached value still here belongs to a name that takes none, known or not: --quiet=1
        // and --other=1 both end here.
        if (attached) {
            error = "option takes no value: " + args[i];
            return std::nullopt;
        }
        if (arg == "--keep-going") {
            options.keep_going = true;
        } else if (arg == "--recursive") {
            options.recursive = true;
        } else if (arg == "-0" || arg == "--null") {
            options.null_separated = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option: " + arg;
            return std::nullopt;
        } else {
            // A lone "-" and an empty argument come here too, as paths; the dash gets no special
            // meaning at this point.
            options.inputs.push_back({Input::Kind::kPath, arg});
        }
    }
    // Flags of their own are needed because the type and quality in BatchOptions have defaults,
    // which would hide a missing option.
    if (!have_type || !have_quality || !have_output) {
        error = "--type, --quality and --output are all required";
        return std::nullopt;
    }
    // A list counts as an input even if it turns out to name nothing.
    if (options.inputs.empty()) {
        error = "no files given";
        return std::nullopt;
    }
    // Reading a list from standard input uses it up, so a second one would find nothing left. Only
    // lists are counted, not a path "-".
    int stdin_lists = 0;
    for (const Input& input : options.inputs)
        if (input.kind == Input::Kind::kList && input.value == "-") ++stdin_lists;
    if (stdin_lists > 1) {
        error = "standard input can be read as a list only once";
        return std::nullopt;
    }
    return options;
}

}  // namespace zumbrela::cli
