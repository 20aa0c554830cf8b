/*
 * Calls quiet_log first, then hands the arguments after the program name to the runner.
 */
#include <string>
#include <vector>

#include "common/runtime.hpp"
#include "pagedrift/runner.hpp"

int main(int argc, char** argv) {
    corvane::devcli::quiet_log();
    std::vector<std::string> args(argv + 1, argv + argc);
    return corvane::devcli::pagedrift::main(args);
}
