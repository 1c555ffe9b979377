#pragma once

#include <string>

#include "platform/error.h"

namespace zumbrela {

// Throws Error("The saved updater is not the file that was checked: <why>"): how every system
// refuses to start a saved updater that is no longer exactly what was checked in memory.
[[noreturn]] inline void ThrowNotTheVerifiedFile(const std::string& why) {
    throw Error("The saved updater is not the file that was checked: " + why);
}

}  // namespace zumbrela
