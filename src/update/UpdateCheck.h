#pragma once

class QObject;

namespace zumbrela {

// Asks the configured update-check address once, in the background, whether a newer version
// exists, and posts an update notice to `window` when one does. Does nothing when no address
// is configured.
void StartUpdateCheck(QObject* window);

}  // namespace zumbrela
