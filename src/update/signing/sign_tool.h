#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zumbrela {

// The publisher's signing tool (zumbrela-sign), without its process around it:
//   keygen PRIVATE.pem        makes a new key (a new 0600 file, never over another or through
//                             a link), prints the public hex
//   public PRIVATE.pem        prints the public hex of an existing key
//   sign PRIVATE.pem VERSION FILE   appends the signature trailer for VERSION to FILE
//   verify PUBLICHEX FILE     checks FILE's signature and prints the version it was signed for
// `args` excludes the program name. Returns the exit code: 0 done, 1 failed, 2 misused.
int RunSignTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zumbrela
