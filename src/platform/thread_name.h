#pragma once

namespace zumbrela {

// Names the calling thread where the system keeps thread names (Linux: up to 15 bytes), so
// that a look from outside (a benchmark, a debugger, top) finds it. Does nothing elsewhere.
void NameThisThread(const char* name) noexcept;

}  // namespace zumbrela
