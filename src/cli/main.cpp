#include <string>
#include <vector>

#include "cli/CliCommands.h"

int main(int argc, char** argv) {
    return wk::cli::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
