#pragma once

#include <chrono>
#include <functional>

#include <QString>

#include "ui/LaunchEnvironment.h"

class QWidget;

namespace wk::ui {

// How the process ends after a snapshot; the real one leaves the event loop with the status.
using ExitFunction = std::function<void(int status)>;

struct SnapshotDelays {
    std::chrono::milliseconds settle{500};   // from launch to resizing the window
    std::chrono::milliseconds capture{2500}; // from resizing to the picture
};

// The dark palette and the Fusion style for the whole application.
void applyDarkAppearance();

// Runs once the event loop has started: dark appearance, and the scheduled snapshot.
void applyLaunchAutomation(const LaunchEnvironment& environment, ExitFunction exit,
                           SnapshotDelays delays = {});

// Grabs the window's content at full pixel density and writes it as PNG. Returns the exit status:
// 1 when no image could be taken, otherwise 0 (also when the file could not be written).
int writeWindowSnapshot(QWidget* window, const QString& path);

} // namespace wk::ui
