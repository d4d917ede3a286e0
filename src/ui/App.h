#pragma once

namespace wk::ui {

// Starts the application with its one window and runs it until the window is closed; returns the
// process exit status.
int runApplication(int argc, char** argv);

} // namespace wk::ui
