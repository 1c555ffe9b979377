// The pass engine and a named pipe, which only POSIX systems make.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "imaging/pass_engine.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

TEST(PassEngineReadAhead, PipeIsNeverReadAheadOfItsTurn) {
    TempDir folder;
    const std::string fifo = folder.file("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PassEngine engine(PassEngine::Settings(ptBMP, 70).Workers(2));
    // A pipe can be read only once, and its row may yet be skipped.
    EXPECT_FALSE(engine.Request(1, fifo));
    EXPECT_FALSE(engine.Busy());
}

}  // namespace
}  // namespace zumbrela::test
