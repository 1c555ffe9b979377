/*
 * Writes the record of a run as JSON Lines, each object built as one string and passed whole to
 * Put. The constructor chooses the destination: file_ is set for a new file, otherwise lines go to
 * out_. Errors in opening are thrown, while later write errors are kept in failure_, which
 * silences every line after them. The caller therefore has to ask failure(), and Close comes last.
 */
#include "report.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "console.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/text_conversion.h"

namespace zumbrela::cli {
namespace {

// Row puts these names between quotes without escaping, so they must hold no character that JSON
// escapes.
const char* StatusName(RowStatus status) {
    switch (status) {
        case RowStatus::kWritten: return "written";
        case RowStatus::kSkipped: return "skipped";
        case RowStatus::kFailed: return "failed";
    }
    return "failed";
}

// null keeps an unknown size apart from an empty file's 0.
std::string Number(std::optional<std::uint64_t> value) {
    return value ? std::to_string(*value) : "null";
}

// The decimal point follows the C locale, and JSON accepts only '.', so the numeric locale must be
// one that uses it.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Percent of the source saved; negative when the output is larger. Unknown without a source.
std::string Saving(std::uint64_t source, std::uint64_t output) {
    if (source == 0) return "null";
    // 2000 bytes made 1500 give 25.0, and 1000 made 1200 give -20.0. Converting before subtracting
    // matters: the unsigned difference would wrap in the second case.
    return Fixed(100.0 * (static_cast<double>(source) - static_cast<double>(output)) /
                     static_cast<double>(source),
                 1);
}

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    char32_t code = 0;
    return Utf8SequenceLength(text, at, code);
}

}  // namespace

// Moves by whole UTF-8 sequences, so a character of several bytes is copied in one piece.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    char escape[8];
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8Length(text, at);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            out += escape;
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

Report::Report(const std::string& where) : out_(&std::cout) {
    if (where == "-") {
        UseBinaryStandardOutput();
        return;
    }
    try {
        file_ = std::make_unique<AppendFile>(where);
    } catch (const Error&) {
        std::error_code ec;
        // As a u8string the name is read as UTF-8 on every platform. symlink_status does not
        // follow links, so a link to nothing still counts as taken.
        const std::u8string name(where.begin(), where.end());
        // Whatever the name holds (a source, an output, a link, a device) stays as it is.
        if (std::filesystem::symlink_status(std::filesystem::path(name), ec).type() !=
            std::filesystem::file_type::not_found)
            throw Error(where + ": exists; the report is made new and never written over a file");
        throw Error(where + ": cannot be written as the report");
    }
}

// Defined here because the header only declares AppendFile, and unique_ptr needs the whole type to
// delete it.
Report::~Report() = default;

void Report::Put(const std::string& line) {
    // Stopping at the first failure keeps its message and leaves no later lines after a gap.
    if (failure_) return;
    // One write per line, at once: what is in the file is whole lines.
    if (file_) {
        try {
            file_->Append(line);
        } catch (const Error& error) {
            failure_ = error.message();
        }
        return;
    }
    out_->write(line.data(), static_cast<std::streamsize>(line.size()));
    out_->flush();
    // Checked after the flush, since a buffered write may fail only then.
    if (!*out_) failure_ = "standard output: the report cannot be written";
}

void Report::Row(const RowRecord& row) {
    // A row that was not written gets null for output size and saving, whatever the record holds.
    const bool written = row.status == RowStatus::kWritten;
    std::string line = "{\"source\":" + JsonString(row.source) +
                       ",\"target\":" + JsonString(row.target) + ",\"status\":\"" +
                       StatusName(row.status) + "\",\"source_bytes\":" + Number(row.source_bytes) +
                       ",\"output_bytes\":" + Number(written ? row.output_bytes : std::nullopt) +
                       ",\"saving_percent\":" +
                       (written && row.source_bytes && row.output_bytes
                            ? Saving(*row.source_bytes, *row.output_bytes)
                            : std::string("null")) +
                       ",\"message\":" + (row.message.empty() ? "null" : JsonString(row.message)) +
                       ",\"seconds\":" + Fixed(row.seconds, 3) + "}\n";
    Put(line);
}

void Report::Close(const Totals& totals) {
    Put("{\"totals\":true,\"files\":" + std::to_string(totals.files) + ",\"done\":" +
        std::to_string(totals.done()) + ",\"written\":" + std::to_string(totals.written) +
        ",\"skipped\":" + std::to_string(totals.skipped) + ",\"failed\":" +
        std::to_string(totals.failed) + ",\"source_bytes\":" + std::to_string(totals.source_bytes) +
        ",\"output_bytes\":" + std::to_string(totals.output_bytes) +
        ",\"saving_percent\":" + Saving(totals.source_bytes, totals.output_bytes) +
        ",\"seconds\":" + Fixed(totals.seconds, 3) + ",\"ended\":" + JsonString(totals.ended) +
        "}\n");
    // Closing can fail too, so failure() is final only after this. Standard output stays open.
    if (file_ && !failure_) {
        try {
            file_->Close();
        } catch (const Error& error) {
            failure_ = error.message();
        }
    }
}

}  // namespace zumbrela::cli
