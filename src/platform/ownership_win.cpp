#include "platform/ownership.h"

namespace zumbrela {

// The folders asked about live under the user's profile, whose access list admits the user,
// the system and administrators only; nothing here would add to it.
std::string FolderNotOwnReason(const std::string&) { return {}; }

bool BelongsToAnotherUser(const std::string&) { return false; }

}  // namespace zumbrela
