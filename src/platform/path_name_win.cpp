/*
 * Makes the Windows delimiters the default for FileNameOf in this build.
 */
#include "platform/path_name.h"

namespace zumbrela {

PathStyle NativePathStyle() noexcept { return PathStyle::kWindows; }

}  // namespace zumbrela
