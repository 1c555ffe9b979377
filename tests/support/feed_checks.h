#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/band_runner.h"
#include "imaging/read_error.h"

namespace zumbrela::test {

// What a picture gives encoded, drawn whole or fed to the encoder: its stream, or the error.
struct Outcome {
    std::vector<std::uint8_t> stream;
    std::optional<ReadError> error;
};

// A fed picture gives the bytes of the drawn one, or fails as it does.
inline void ExpectSame(const Outcome& fed, const Outcome& drawn) {
    ASSERT_EQ(fed.error.has_value(), drawn.error.has_value()) << (drawn.error ? drawn.error->what()
                                                                  : fed.error ? fed.error->what()
                                                                              : "");
    if (drawn.error) {
        EXPECT_STREQ(fed.error->what(), drawn.error->what());
        EXPECT_EQ(fed.error->check(), drawn.error->check());
        EXPECT_EQ(fed.error->library_code(), drawn.error->library_code());
        EXPECT_EQ(fed.error->library_text(), drawn.error->library_text());
        return;
    }
    ASSERT_FALSE(drawn.stream.empty());
    EXPECT_TRUE(fed.stream == drawn.stream)
        << "fed " << fed.stream.size() << " bytes, drawn " << drawn.stream.size();
}

// A runner that puts every band on a thread of its own (16 wide), so all of them wait for rows
// at once and reach the joins in whatever order they come.
inline BandRunner ThreadForEveryBand() {
    return {
        .width = 16, .width_now = {}, .run = [](int count, const std::function<void(int)>& task) {
            std::vector<std::thread> running;
            for (int i = 0; i < count; ++i) running.emplace_back(task, i);
            for (std::thread& t : running) t.join();
        }};
}

}  // namespace zumbrela::test
