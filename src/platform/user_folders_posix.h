#pragma once

#include <string>

namespace zumbrela {

// POSIX only: where the user's lock files live.

// $XDG_RUNTIME_DIR when it names a folder of ours, otherwise PrivateFolder("/tmp"); empty
// when neither is safe to use.
std::string UserLockFolder();

// `parent`/zumbrela-<uid>, created with mode 0700 when missing, and given back only if it is
// a real folder (not a link), ours and closed to everyone else; empty otherwise, since a
// folder someone else prepared could fake or steal the lock.
std::string PrivateFolder(const std::string& parent);

}  // namespace zumbrela
