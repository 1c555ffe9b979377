#pragma once

#include <exception>
#include <string>

#include "imaging/pass_engine.h"
#include "imaging/picture_reencoder.h"
#include "platform/error.h"
#include "platform/large_memory.h"

namespace zumbrela::test {

// The stream a lone re-encoder makes of `source` on the calling thread: what a pass must give
// for it, however many workers and bands shared it.
inline LargeBytes OneThreadStream(PictureType type, const std::string& source, int quality) {
    PictureReencoder reencoder(type);
    const auto stream = reencoder.Encode(source, quality);
    return {stream.begin(), stream.end()};
}

// The message of the error that stopped a job, or "no error".
inline std::string ErrorOf(const PassOutput& output) {
    if (!output.error) return "no error";
    try {
        std::rethrow_exception(output.error);
    } catch (const Error& error) {
        return error.message();
    }
}

}  // namespace zumbrela::test
