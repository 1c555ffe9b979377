#pragma once

#include <functional>

namespace zumbrela {

// Runs band tasks for the encoder on threads of its own: `run(count, task)` calls task(0) ..
// task(count - 1), each exactly once, on any threads, and returns only when every call has
// returned. They start in the order of their numbers, so a task may wait for one before it
// (never for one after it). `width` is how many it can run at once, or, when `width_now` is
// set, what it returns as a picture's encoding starts; the encoder cuts a picture into up to
// three bands for each (bands of one picture take unequal times, and a thread that ends its
// band early takes another). A task never throws.
struct BandRunner {
    int width = 1;
    std::function<int()> width_now;
    std::function<void(int count, const std::function<void(int)>& task)> run;

    int Width() const { return width_now ? width_now() : width; }
};

}  // namespace zumbrela
