#include "main/size_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zumbrela {
namespace {

struct SizeCase {
    std::uint64_t bytes;
    const char* text;
};

TEST(KilobyteText, OneDecimalRoundedHalfAwayFromZero) {
    const SizeCase cases[] = {
        {0, "0.0"},
        {51, "0.0"},    // 0.0498... stays down
        {52, "0.1"},    // 0.0508... goes up
        {256, "0.3"},   // exactly 0.25: the half goes away from zero
        {255, "0.2"},   // 0.249...: just under the half
        {1000, "1.0"},  // 0.9765625 carries into the whole kilobytes
        {1023, "1.0"},
        {1024, "1.0"},
        {1536, "1.5"},
        {1075, "1.0"},  // 1.0498...
        {1076, "1.1"},  // 1.0507...
        {1048576, "1024.0"},
        {1048575, "1024.0"},
        {10239999, "10000.0"},  // 9999.9990...: the carry adds a digit
        // Files past the 32-bit byte count keep their true size.
        {4294967295ull, "4194304.0"},
        {4294967296ull + 1536, "4194305.5"},
        {std::numeric_limits<std::uint64_t>::max(), "18014398509481984.0"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(KilobyteText(c.bytes), c.text);
    }
}

TEST(KilobyteText, UsesTheGivenDecimalSeparatorAndNoGroupSeparators) {
    EXPECT_EQ(KilobyteText(1536, ","), "1,5");
    EXPECT_EQ(KilobyteText(1048576 * 1024ull, ","), "1048576,0");
    // A separator of more than one byte (Arabic decimal separator in UTF-8).
    EXPECT_EQ(KilobyteText(256, "\xd9\xab"),
              "0\xd9\xab"
              "3");
}

}  // namespace
}  // namespace zumbrela
