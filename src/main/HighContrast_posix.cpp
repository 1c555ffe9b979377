#include <QString>
#include <QtGlobal>

#include "main/Accessibility.h"

namespace zumbrela {

// The desktops that have a high-contrast setting (GNOME's HighContrast and HighContrastInverse
// themes, which a user may also ask for one program at a time) name it in GTK_THEME; a Qt
// palette of its own, from a platform theme, is caught by its colours (SystemColoursWanted).
bool SystemHighContrastOn() {
    return qEnvironmentVariable("GTK_THEME")
        .startsWith(QStringLiteral("HighContrast"), Qt::CaseInsensitive);
}

}  // namespace zumbrela
