#include "update/signing/signature.h"

#include "platform/error.h"

namespace zumbrela {

void VerifySignedFile(const std::string&, std::string_view) {
    throw Error("signature checking is not built yet");
}

}  // namespace zumbrela
