#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zumbrela::test {

// The user a test becomes when it must not be root (uid and gid 65534).
inline constexpr uid_t kNobody = 65534;

// Root passes every permission check, so a test about another user's files or a folder the
// user may not write must run as someone else. Run as root, this runs the current test again,
// alone, in a new process of the same executable as kNobody (without XDG_RUNTIME_DIR, which is
// root's, and with `extra_environment` entries "NAME=value" added), expects it to pass, and
// returns true: the caller then returns at once. Run as anyone else it returns false, and the
// caller is itself the test.
bool RerunAsNobody(const std::vector<std::string>& extra_environment = {});

}  // namespace zumbrela::test
