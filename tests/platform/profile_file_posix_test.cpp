/*
 * Checks how one key of an INI-style file is read and written through ReadProfileString and
 * WriteProfileString on a POSIX system. Most tests walk a table of rows: put exact bytes into a
 * file in a temporary folder, make the call, then compare the returned value or the whole file.
 * Files are held as byte strings, so UTF-8, UTF-16LE and invalid sequences go through the same
 * helpers. The later tests turn to what surrounds the content: permissions, links, ownership and
 * refused writes. For those, a forked child without root's rights does the writing and sends its
 * outcome back through a pipe.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "platform/error.h"
#include "support/temp_dir.h"

namespace zumbrela {
namespace {

using test::TempDir;

// Copies by iterator range, so the zero bytes in UTF-16LE files are kept instead of ending the
// string.
std::string Bytes(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

void WriteText(const std::string& path, const std::string& bytes) {
    // The length comes from the string's range, not from a terminator, so a UTF-16LE fixture is
    // passed on whole.
    test::WriteBytes(path, {bytes.begin(), bytes.end()});
}

std::string ReadText(const std::string& path) { return Bytes(test::ReadBytes(path)); }

// A UTF-16LE file as Windows Notepad saves one: the mark FF FE, then two bytes per unit, low
// byte first.
std::string Utf16LeFile(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    // Units are copied one by one without checking pairs, which lets a row put a lone surrogate
    // such as D800 into a file.
    for (const char16_t unit : text) {
        // For U+56FE this appends FE, and the next line appends 56.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// It takes four bytes in UTF-8 but two UTF-16 units, so the rows at the limit can tell a count in
// units from a count in bytes.
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units

struct ReadCase {
    const char* name;
    std::string file;
    // An empty string stands both for an empty value and for a key that was not found, because the
    // call below passes no default.
    std::string expected;  // outputdir in cfg
};

TEST(ProfileRead, FindsTheValueAsTheWindowsFunctionsWould) {
    const std::string long_value(3000, 'a');
    // Blanks around the value go first, then one matching pair of quotes, so blanks inside the
    // quotes survive and a lone quote stays. The length limit is 2047 UTF-16 units, whatever the
    // file's encoding: 2045 letters and a surrogate pair make 2047 and come back whole, though
    // they are 2049 bytes in UTF-8. With 2046 letters the pair would end at 2048, so both of its
    // halves are dropped and 2046 letters remain.
    const ReadCase cases[] = {
        {"plain", "[cfg]\noutputdir=/srv/out\n", "/srv/out"},
        {"crlf_lines", "[cfg]\r\noutputdir=/srv/out\r\n", "/srv/out"},
        {"no_final_line_break", "[cfg]\noutputdir=/srv/out", "/srv/out"},
        {"blanks_around_value", "[cfg]\noutputdir =   /srv/out   \n", "/srv/out"},
        {"tabs_around_value", "[cfg]\noutputdir\t=\t/srv/out\t\n", "/srv/out"},
        {"indented_lines", "  [cfg]  \n  outputdir=/srv/out\n", "/srv/out"},
        {"section_in_capitals", "[CFG]\noutputdir=/srv/out\n", "/srv/out"},
        {"key_in_mixed_case", "[Cfg]\nOutputDir=/srv/out\n", "/srv/out"},
        {"no_such_section", "[other]\noutputdir=/srv/out\n", ""},
        {"no_such_key", "[cfg]\nother=/srv/out\n", ""},
        {"key_before_any_section", "outputdir=/srv/out\n[cfg]\n", ""},
        {"key_of_the_next_section", "[cfg]\n[next]\noutputdir=/srv/out\n", ""},
        {"other_section_first", "[other]\noutputdir=/wrong\n[cfg]\noutputdir=/right\n", "/right"},
        {"first_of_two_keys", "[cfg]\noutputdir=/first\noutputdir=/second\n", "/first"},
        {"empty_value", "[cfg]\noutputdir=\n", ""},
        {"key_without_equals", "[cfg]\noutputdir\n", ""},
        {"equals_in_value", "[cfg]\noutputdir=/a=b\n", "/a=b"},
        {"double_quotes_removed", "[cfg]\noutputdir=\"/my pictures\"\n", "/my pictures"},
        {"single_quotes_removed", "[cfg]\noutputdir='/my pictures'\n", "/my pictures"},
        {"blanks_inside_quotes_kept", "[cfg]\noutputdir=\"  /a  \"\n", "  /a  "},
        {"only_one_pair_removed", "[cfg]\noutputdir=\"\"/a\"\"\n", "\"/a\""},
        {"mismatched_quotes_kept", "[cfg]\noutputdir=\"/a'\n", "\"/a'"},
        {"lone_quote_kept", "[cfg]\noutputdir=\"\n", "\""},
        {"chinese_path", "[cfg]\noutputdir=/图片/输出\n", "/图片/输出"},
        {"utf8_mark", "\xEF\xBB\xBF[cfg]\noutputdir=/图片\n", "/图片"},
        {"utf16le_mark", Utf16LeFile(u"[cfg]\r\noutputdir = /图片/输出 \r\n"), "/图片/输出"},
        {"utf16le_other_section", Utf16LeFile(u"[x]\r\noutputdir=/no\r\n"), ""},
        {"long_value_cut", "[cfg]\noutputdir=" + long_value + "\n", long_value.substr(0, 2047)},
        {"value_at_the_limit", "[cfg]\noutputdir=" + long_value.substr(0, 2047) + "\n",
         long_value.substr(0, 2047)},
        // 2045 + 2 units fit; 2046 + 2 do not, and half a character is never given.
        {"pair_fits_at_limit", "[cfg]\noutputdir=" + std::string(2045, 'a') + kSmile + "\n",
         std::string(2045, 'a') + kSmile},
        {"pair_over_limit_dropped", "[cfg]\noutputdir=" + std::string(2046, 'a') + kSmile + "\n",
         std::string(2046, 'a')},
        {"utf16le_pair_over_limit_dropped",
         Utf16LeFile(u"[cfg]\r\noutputdir=" + std::u16string(2046, u'a') + u"\U0001F600\r\n"),
         std::string(2046, 'a')},
        {"utf16le_long_value_cut", Utf16LeFile(u"[cfg]\r\noutputdir=" + std::u16string(3000, u'b')),
         std::string(2047, 'b')},
    };
    TempDir dir;
    // All rows share this one path, so each depends on WriteText replacing the whole content left
    // by the row before.
    const std::string path = dir.file("config.ini");
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path, c.file);
        EXPECT_EQ(ReadProfileString(path, "cfg", "outputdir"), c.expected);
    }
}

TEST(ProfileRead, MissingFileGivesTheDefaultAndIsNotCreated) {
    TempDir dir;
    const std::string path = dir.file("config.ini");
    EXPECT_EQ(ReadProfileString(path, "cfg", "outputdir"), "");
    // An explicit default shows that the empty result above was the default argument and not a
    // value found somewhere.
    EXPECT_EQ(ReadProfileString(path, "cfg", "outputdir", "fallback"), "fallback");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ProfileRead, UnreadableNamesGiveTheDefault) {
    TempDir dir;
    // A folder under the file's name exists but cannot be read as a file, so this fails at another
    // point than a missing name does. The read must still give the default and not throw.
    std::filesystem::create_directory(dir.file("config.ini"));
    EXPECT_EQ(ReadProfileString(dir.file("config.ini"), "cfg", "outputdir", "d"), "d");
    EXPECT_EQ(ReadProfileString(dir.file("no/such/folder/config.ini"), "cfg", "outputdir", "d"),
              "d");
}

TEST(ProfileFile, AFileOverTheLimitIsNeitherReadNorRewritten) {
    // The key is on the first line; the rest is padding of short lines up to the size.
    auto make = [](std::size_t size) {
        // These two lines are 24 bytes long, the smallest size this helper can produce.
        std::string text = "[cfg]\noutputdir=/photos\n";
        while (text.size() + 2 <= size) text += ";\n";
        // Padding grows by two bytes, so an odd remainder needs one more. For a size of 27 the
        // text goes from 24 to 26, stops because 28 would be too long, and this last semicolon
        // makes 27.
        if (text.size() < size) text += ";";
        return text;
    };
    struct Case {
        std::size_t size;
        bool taken;
    };
    // The limit is inclusive: a file of exactly that size is handled, and one byte more is
    // refused.
    for (const Case& c : {Case{kProfileFileLimit, true}, Case{kProfileFileLimit + 1, false}}) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const std::string path = dir.file("config.ini");
        const std::string text = make(c.size);
        // Guards the helper itself, since a text that missed the size by one byte would test the
        // wrong side of the limit.
        ASSERT_EQ(text.size(), c.size);
        test::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
        EXPECT_EQ(ReadProfileString(path, "cfg", "outputdir", "default"),
                  c.taken ? "/photos" : "default");
        if (c.taken) {
            // The new value is one byte shorter than the old, so the rewritten file stays within
            // the limit and can be read back.
            WriteProfileString(path, "cfg", "outputdir", "/other");
            EXPECT_EQ(ReadProfileString(path, "cfg", "outputdir"), "/other");
        } else {
            EXPECT_THROW(WriteProfileString(path, "cfg", "outputdir", "/other"), Error);
            // The refusal must come before any change, so the whole content is compared and not
            // just the key.
            const auto after = test::ReadBytes(path);
            EXPECT_EQ(std::string(after.begin(), after.end()), text);
        }
    }
}

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file yet
    std::string value;
    // The complete file is expected here, so a change to any other line, line ending or encoding
    // mark fails the row.
    std::string after;
};

TEST(ProfileWrite, ChangesOnlyTheKeyLine) {
    // A replaced line keeps the spelling of its key but loses the blanks around it: "  OutputDir =
    // /old  " becomes "OutputDir=/new". A new key goes after the last line of its section that has
    // content, ahead of the blank line that separates the next section. A new section goes at the
    // end, after an unfinished last line has been given its line break. Added lines take the line
    // ending and encoding the file already has, and a new file gets UTF-8 with plain line feeds.
    const WriteCase cases[] = {
        {"new_file", std::nullopt, "/srv/out", "[cfg]\noutputdir=/srv/out\n"},
        {"empty_file", "", "/srv/out", "[cfg]\noutputdir=/srv/out\n"},
        {"chinese_value_in_new_file", std::nullopt, "/图片/输出", "[cfg]\noutputdir=/图片/输出\n"},
        {"value_replaced_in_place",
         "; kept\n[a]\nx=1\n\n[cfg]\nfoo=bar\noutputdir=/old\nzed=1\n\n[b]\ny=2\n", "/new",
         "; kept\n[a]\nx=1\n\n[cfg]\nfoo=bar\noutputdir=/new\nzed=1\n\n[b]\ny=2\n"},
        {"spelling_of_names_kept", "[CFG]\n  OutputDir =  /old  \n", "/new",
         "[CFG]\nOutputDir=/new\n"},
        {"key_added_after_last_line_of_section", "[cfg]\nfoo=1\n\n[b]\ny=2\n", "/new",
         "[cfg]\nfoo=1\noutputdir=/new\n\n[b]\ny=2\n"},
        {"key_added_to_empty_section", "[cfg]\n", "/new", "[cfg]\noutputdir=/new\n"},
        {"key_added_to_section_without_line_break", "[cfg]", "/new", "[cfg]\noutputdir=/new\n"},
        {"section_added_after_last_line", "[a]\nx=1", "/new", "[a]\nx=1\n[cfg]\noutputdir=/new\n"},
        {"crlf_file_stays_crlf", "[a]\r\nx=1\r\n", "/new",
         "[a]\r\nx=1\r\n[cfg]\r\noutputdir=/new\r\n"},
        {"other_bytes_kept_as_they_are", "[a]\nx=\xFF\xFE\x80\n[cfg]\noutputdir=/old\n", "/new",
         "[a]\nx=\xFF\xFE\x80\n[cfg]\noutputdir=/new\n"},
        {"utf8_mark_kept", "\xEF\xBB\xBF[cfg]\noutputdir=/old\n", "/图片",
         "\xEF\xBB\xBF[cfg]\noutputdir=/图片\n"},
        {"utf16le_replaced_in_place",
         Utf16LeFile(u"[x]\r\na=\u00E9\r\n[cfg]\r\noutputdir=/old\r\n"), "/图片/输出",
         Utf16LeFile(u"[x]\r\na=\u00E9\r\n[cfg]\r\noutputdir=/图片/输出\r\n")},
        {"utf16le_section_added", Utf16LeFile(u"[x]\r\na=1\r\n"), "/图片",
         Utf16LeFile(u"[x]\r\na=1\r\n[cfg]\r\noutputdir=/图片\r\n")},
        // A broken surrogate on another line is that line's business: kept unit for unit.
        {"utf16le_lone_surrogate_kept",
         Utf16LeFile(u"[x]\r\na=\xD800\r\n[cfg]\r\noutputdir=/o\r\n"), "/n",
         Utf16LeFile(u"[x]\r\na=\xD800\r\n[cfg]\r\noutputdir=/n\r\n")},
        {"supplementary_character_in_utf16le", Utf16LeFile(u"[cfg]\r\n"), "/" + kSmile,
         Utf16LeFile(u"[cfg]\r\noutputdir=/\U0001F600\r\n")},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("config.ini");
        // Without a starting text no file is made, which keeps creating a file apart from filling
        // one that exists with zero bytes.
        if (c.before) WriteText(path, *c.before);
        WriteProfileString(path, "cfg", "outputdir", c.value);
        EXPECT_EQ(ReadText(path), c.after);
        // Reading trims outer blanks and one pair of quotes, so this round trip holds for the
        // values in the table, which have neither.
        EXPECT_EQ(ReadProfileString(path, "cfg", "outputdir"), c.value);
        // Replaced by renaming: nothing but config.ini is left in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(ProfileWrite, KeepsTheFilesPermissions) {
    TempDir dir;
    const std::string path = dir.file("config.ini");
    WriteText(path, "[cfg]\noutputdir=/old\n");
    // 0640 differs from 0600 and 0644, modes a newly made file commonly gets, so a replacement
    // that did not take over the old mode would show.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    WriteProfileString(path, "cfg", "outputdir", "/new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(ProfileWrite, WritesThroughALink) {
    TempDir dir;
    WriteText(dir.file("real.ini"), "[cfg]\noutputdir=/old\n");
    // The target is relative, so it is resolved from the link's own folder and not from the
    // working directory.
    std::filesystem::create_symlink("real.ini", dir.file("config.ini"));
    WriteProfileString(dir.file("config.ini"), "cfg", "outputdir", "/new");
    // A rename onto the link's name would replace the link with a plain file and leave the real
    // file with its old value. Both checks together rule that out.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("config.ini")));
    EXPECT_EQ(ReadText(dir.file("real.ini")), "[cfg]\noutputdir=/new\n");
}

TEST(ProfileWrite, FailureNamesTheFileAndChangesNothing) {
    struct FailCase {
        const char* name;
        std::string relative_path;
        std::string section, key, value;
    };
    const FailCase cases[] = {
        {"folder_missing", "missing/config.ini", "cfg", "outputdir", "/new"},
        {"name_is_a_folder", "folder.ini", "cfg", "outputdir", "/new"},
        // A line break would turn the rest of the value into lines of their own.
        {"line_break_in_value", "config.ini", "cfg", "outputdir", "/new\n[evil]\nx=1"},
        {"carriage_return_in_value", "config.ini", "cfg", "outputdir", "/new\rx"},
        {"line_break_in_key", "config.ini", "cfg", "output\ndir", "/new"},
        {"line_break_in_section", "config.ini", "c\nfg", "outputdir", "/new"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir.file("folder.ini"));
        const std::string before = "[cfg]\noutputdir=/old\n";
        WriteText(dir.file("config.ini"), before);
        const std::string path = dir.file(c.relative_path);
        try {
            WriteProfileString(path, c.section, c.key, c.value);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            // The message is the same for every cause and holds the path just as the caller gave
            // it.
            EXPECT_EQ(error.message(), "Unable to write to " + path);
        }
        // Checked in the rows that aim at another name too, so a failed write may not touch a
        // neighbouring file either.
        EXPECT_EQ(ReadText(dir.file("config.ini")), before);
        // A write must not create the missing parent folder on its way to failing.
        EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    }
}

// What a write does to a file as a given user sees it: "written", or the error's message.
std::string TryWrite(const std::string& path) {
    // The outcome is turned into text because an exception cannot cross from the child process to
    // the parent, while a string can go through the pipe.
    try {
        WriteProfileString(path, "cfg", "outputdir", "/new");
        return "written";
    } catch (const Error& error) {
        return error.message();
    }
}

constexpr uid_t kNobody = 65534;

// Runs `body` as uid/gid 65534 in a child process and returns what it wrote to its pipe;
// "" when the child could not become that user.
std::string AsNobody(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "";
    // The child gets a copy of the parent's memory, so what `body` captured by reference is still
    // valid there.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // The user id has to go last: once it is given up, the process may no longer change its
        // groups. Clearing the supplementary groups keeps root's group rights from helping the
        // write, and setting the real, effective and saved ids together leaves no way back.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        // The child ends through _exit, so it neither runs the parent's exit handlers nor destroys
        // the parent's temporary folder.
        const std::string result = body();
        // A short write gives exit status 3, so the parent discards a truncated message instead of
        // comparing it.
        const bool written = ::write(pipe_fds[1], result.data(), result.size()) ==
                             static_cast<ssize_t>(result.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string result;
    char buffer[4096];
    ssize_t n = 0;
    // The read returns 0 once no write end is open, which is why the parent closed its own copy
    // first; otherwise this loop would never end. Reading before waiting also keeps the child from
    // blocking on a full pipe.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An empty result equals neither "written" nor an error message, so a child that failed makes
    // its row fail.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "";
}

TEST(ProfileWrite, LeavesAReadOnlyOrForeignFileAlone) {
    // Only root can give files to another user and start a child as one, so this decides which
    // rows can run.
    const bool root = ::geteuid() == 0;
    const std::string before = "[cfg]\noutputdir=/old\n";
    const std::string after = "[cfg]\noutputdir=/new\n";
    struct Case {
        const char* name;
        mode_t mode;
        bool nobody_owns;  // else root (or, without root, the running user) owns it
        bool as_nobody;    // the write runs as uid 65534 (needs root to arrange)
        bool written;
    };
    // With 0464 the group may write, but the system applies the owner's bits to the owner, who may
    // only read. Permission bits do not hold root back, so the refusal in the row
    // "read_only_as_root" has to come from the writing code looking at the mode.
    const Case cases[] = {
        // The user's own file, made read-only: left alone, for any user, root included.
        {"own_read_only_as_user", 0444, true, true, false},
        {"own_read_only_for_owner_only", 0464, true, true, false},
        {"own_writable_as_user", 0644, true, true, true},
        {"read_only_as_root", 0444, false, false, false},
        {"writable_as_root", 0644, false, false, true},
        // Another user's file that everyone may write: a rename would make it the writer's.
        {"foreign_writable_by_all_as_user", 0666, false, true, false},
        // Root can give the new file back to its owner, so nothing is taken over.
        {"foreign_as_root_keeps_its_owner", 0644, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without root, the running user stands for both users of a row in which one user
        // owns the file and writes it; a row with two users cannot be arranged.
        if (!root && c.nobody_owns != c.as_nobody) {
            std::printf("[ skipped row ] %s: another user's file needs root to arrange\n", c.name);
            continue;
        }
        TempDir dir;
        const std::string path = dir.file("config.ini");
        WriteText(path, before);
        // Setting the mode explicitly makes it independent of the umask under which the file was
        // created.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (root) {
            // The folder belongs to the writer, so only the file's own rights can stop it.
            const uid_t writer = c.as_nobody ? kNobody : 0;
            // Replacing a file by renaming needs write permission on the folder, not on the file,
            // so without this the child would fail for the wrong reason.
            ASSERT_EQ(::chown(dir.path().c_str(), writer, writer), 0);
            const uid_t owner = c.nobody_owns ? kNobody : 0;
            ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        }
        // Taken after the mode and owner are arranged and before the write, as the state to
        // compare with afterwards.
        struct stat old {};
        ASSERT_EQ(::stat(path.c_str(), &old), 0);

        // Without root the remaining rows have one user as owner and writer, so the write can run
        // in this process.
        const bool elsewhere = root && c.as_nobody;
        const std::string outcome =
            elsewhere ? AsNobody([&] { return TryWrite(path); }) : TryWrite(path);
        EXPECT_EQ(outcome, c.written ? "written" : "Unable to write to " + path);
        struct stat now {};
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        EXPECT_EQ(ReadText(path), c.written ? after : before);
        EXPECT_EQ(now.st_mode & 07777, c.mode);
        EXPECT_EQ(now.st_uid, old.st_uid);
        EXPECT_EQ(now.st_gid, old.st_gid);
        // A successful write puts a new file in place by renaming, so its inode may differ; a
        // refused one must leave the original, even if a copy would have the same bytes.
        if (!c.written) {
            EXPECT_EQ(now.st_ino, old.st_ino);  // the very same file, not a copy
        }
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

}  // namespace
}  // namespace zumbrela
