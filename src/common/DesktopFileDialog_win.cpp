#include "common/DesktopFileDialog.h"

namespace zumbrela {

// Qt's file dialog on Windows is the system's own.
DesktopPick PickInDesktopDialog(QWidget*, const QString&, const QStringList&) { return {}; }

}  // namespace zumbrela
