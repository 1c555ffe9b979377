#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zumbrela {

// The publisher's signing tool (zumbrela-sign), without its process around it:
//   keygen PRIVATE.pem        makes a new key (never over an existing file), prints the public hex
//   public PRIVATE.pem        prints the public hex of an existing key
//   sign PRIVATE.pem FILE     appends the signature trailer to FILE
//   verify PUBLICHEX FILE     checks FILE as the program checks a downloaded updater
// `args` excludes the program name. Returns the exit code: 0 done, 1 failed, 2 misused.
int RunSignTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zumbrela
