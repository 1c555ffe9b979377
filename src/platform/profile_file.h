#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// windows.h makes WriteProfileString (the system's, for win.ini) a macro that would rename ours
// wherever it was included first.
#ifdef WriteProfileString
#undef WriteProfileString
#endif

namespace zumbrela {

// config.ini and its kind: INI files of "[section]" lines and "key=value" lines. Windows: the
// system's profile functions. POSIX: our own reader and writer with their behaviour, so a
// file moved between the two builds means the same on both. Every text in and out is UTF-8.
//
// POSIX file encodings: a file that starts with a UTF-16LE byte-order mark is read and
// written as UTF-16LE (the mark kept); a file that starts with a UTF-8 mark keeps it;
// anything else is read as UTF-8, and a new file is written as UTF-8 without a mark, so a
// folder name in any script survives. Windows: a new file is made UTF-16LE with its mark, as
// the system's functions would otherwise write it in the ANSI code page and lose most names.

// A read gives at most this many UTF-16 units, as the Windows read buffer of 2048 would.
inline constexpr std::size_t kProfileValueLimit = 2047;

// The largest config.ini read or rewritten (POSIX): ours holds a few short lines, and a file
// far larger (made by mistake, or to slow the program's start) is read as one that cannot be
// read and is never rewritten.
inline constexpr std::size_t kProfileFileLimit = 1 << 20;

// The value of `key` in `section`, or `default_value` when the file, the section or the key
// is missing or the file cannot be read (or is over kProfileFileLimit); never creates the file.
// Names match without regard to letter case (A-Z); the blanks around the value and one pair of
// matching quotes (" or ') around it are dropped; the value is cut to kProfileValueLimit units,
// never inside a character.
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view default_value = {});

// Sets `key` in `section` to `value`: creates the file, the section and the key as needed,
// or replaces the value in place; every other line, and the line endings, stay as they were.
// POSIX: the file is replaced at once (a temporary file in the same folder, renamed over
// it, with the old file's permissions, owner and group); a link is followed to the file it
// names. A file made read-only, and another user's file that could not be given back to its
// owner, are refused, as the Windows functions refuse a read-only file. A name or value with
// a line break would split its line into other keys and sections: refused.
// Any failure throws Error("Unable to write to <path>") and leaves the file as it was.
void WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace zumbrela
