#pragma once

#include <QString>
#include <optional>

namespace zumbrela {

// What the production dialog seam does for startDetached: starts `program` on its own, with
// no arguments, without waiting for it; the reason when it did not start, nullopt once it has.
// On Windows the shell starts it, so that a program whose manifest asks for elevation is
// elevated. One file per system; everything else goes through Dialogs().startDetached.
std::optional<QString> StartDetached(const QString& program);
// The same after the system's consent prompt for administrator rights (Windows: the "runas"
// verb; a refused prompt is a reason). Elsewhere there is no such prompt: as StartDetached.
std::optional<QString> StartDetachedAsAdministrator(const QString& program);

}  // namespace zumbrela
