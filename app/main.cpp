/*
 * Hands the command line to runApplication and exits with its result.
 */
#include "ui/App.h"

int main(int argc, char** argv) {
    return wk::ui::runApplication(argc, argv);
}
