#include "update/UpdateCheck.h"

namespace zumbrela {

void StartUpdateCheck(QObject*) {}

}  // namespace zumbrela
