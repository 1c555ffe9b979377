// Takes MIB mebibytes in huge pages, touches every page and gives them back: run before a
// timed run, so that it finds huge pages as a run just after another finds them.
//   zumbrela-warm-huge-pages MIB
// On the machines we measure on, a huge page that no process has freed lately costs about
// 2 ms a megabyte to touch, and one freed a moment ago about 0.03 ms; two programs timed in
// turns would otherwise each pay for what it needs beyond what the run before it left.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/large_memory.h"

int main(int argc, char** argv) {
    const long mebibytes = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (mebibytes <= 0) {
        std::fprintf(stderr, "usage: %s MIB\n", argv[0]);
        return 2;
    }
    const std::size_t bytes = static_cast<std::size_t>(mebibytes) << 20;
    const zumbrela::LargeBlock block = zumbrela::AllocateLargeBlock(bytes);
    if (!block) {
        std::fprintf(stderr, "%s: cannot have %ld MiB\n", argv[0], mebibytes);
        return 1;
    }
    for (std::size_t at = 0; at < bytes; at += 4096) block[at] = 1;
    return 0;
}
