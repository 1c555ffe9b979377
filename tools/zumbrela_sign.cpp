/*
 * Exits with whatever RunSignTool returns for the command line.
 */
#include <iostream>
#include <string>
#include <vector>

#include "update/signing/sign_tool.h"

int main(int argc, char** argv) {
    // Starts past argv[0], the program's name.
    return zumbrela::RunSignTool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                 std::cerr);
}
