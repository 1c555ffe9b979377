#pragma once

#include <string>

namespace zumbrela {

// Whether a folder or file may be trusted as the user's own: what the program later starts
// from a folder, or reads as its settings, must be something nobody else could have put
// there or can change.

// POSIX: why the folder `path` (links followed) is not the user's alone: "it is not a folder",
// "it belongs to another user" (another than the effective user), "others may write to it"
// (its group or everyone); empty when it is a folder of the user's own that nobody else may
// change, and for a path that does not exist (what is made there is the user's). Windows:
// always empty; a user's own folders are closed to other users by their access lists.
std::string FolderNotOwnReason(const std::string& path);

// POSIX: true when `path` (links followed) exists and belongs to another user than the
// effective one. Windows: always false.
bool BelongsToAnotherUser(const std::string& path);

}  // namespace zumbrela
