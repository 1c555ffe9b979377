#include <windows.h>

#include "main/Accessibility.h"

namespace zumbrela {

// Windows' high-contrast themes set this flag; Qt's palette then holds the theme's colours.
bool SystemHighContrastOn() {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof(contrast);
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace zumbrela
