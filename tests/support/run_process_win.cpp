/*
 * Runs a program with CreateProcessW, its output and error streams going to files in a temporary
 * folder and its input coming from NUL. Windows hands a process one command line instead of an
 * argument array, so the arguments are quoted and joined first. The files are read after the
 * process has ended, so neither stream can fill up and stall it.
 */
#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/win_text.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

// One argument quoted the way CommandLineToArgvW and the C runtime split it again.
std::wstring Quoted(const std::wstring& arg) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Backslashes are special only before a quote, so they are counted until the next character
    // decides. One backslash and a quote become three backslashes and a quote, while the backslash
    // in C:\dir stays single.
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled; otherwise the last one
    // would escape it.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// An inheritable handle of a new file for the child's output.
HANDLE OutputFile(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Slurp(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args) {
    TempDir dir;
    const std::wstring out_path = (dir.path() / "out").wstring();
    const std::wstring err_path = (dir.path() / "err").wstring();
    HANDLE out = OutputFile(out_path);
    HANDLE err = OutputFile(err_path);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot make the output files");

    // The program's name goes first because the child takes the first item as its argv[0]. The
    // string is not const, since CreateProcessW may write to this buffer.
    std::wstring command_line = Quoted(WideFromUtf8(program));
    for (const std::string& arg : args) command_line += L" " + Quoted(WideFromUtf8(arg));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const BOOL started =
        ::CreateProcessW(WideFromUtf8(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    ::CloseHandle(out);
    ::CloseHandle(err);
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    if (!started) throw std::runtime_error("cannot start " + program);

    ProcessResult result;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    // Codes beyond the range of int turn negative: 0xC0000005 becomes -1073741819.
    if (::GetExitCodeProcess(process.hProcess, &code)) result.exit_code = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    result.out = Slurp(out_path);
    result.err = Slurp(err_path);
    return result;
}

}  // namespace zumbrela::test
