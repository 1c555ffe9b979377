#include <QFile>

#include "update/UpdaterFile.h"
#include "update/signing/signature.h"

namespace zumbrela {

void VerifyUpdaterFile(const QString& path) {
    VerifySignedFile(QFile::encodeName(path).toStdString(), TrustedUpdateKey());
}

}  // namespace zumbrela
