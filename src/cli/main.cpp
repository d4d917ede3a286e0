#include <string>
#include <vector>

#include "cli/CliCommands.h"

int main(int argc, char** argv) {
    // The environment is read here only; the commands get its values.
    const wk::cli::CliEnvironment environment{wk::fromEnvironment(), wk::environmentHas("WANDERKISTE_DEMO")};
    return wk::cli::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), environment);
}
