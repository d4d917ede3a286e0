#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "core/Interruption.h"

int main(int argc, char** argv) {
    // Ctrl-C, kill or a closed terminal removes the temporary ZIP or extraction folder first.
    wk::interruption::exitCleanlyOnSignals();
    // The environment is read here only; the commands get its values.
    const wk::cli::CliEnvironment environment{wk::fromEnvironment(), wk::environmentHas("WANDERKISTE_DEMO")};
    return wk::cli::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), environment);
}
