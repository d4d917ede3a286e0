#include "ui/App.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

#include "core/Interruption.h"
#include "core/Version.h"
#include "ui/Dialogs.h"
#include "ui/LaunchAutomation.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"

namespace wk::ui {

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wanderkiste"));
    QApplication::setApplicationVersion(QString::fromUtf8(kVersion));
    QApplication::setDesktopFileName(QString::fromUtf8(kApplicationId));
    QApplication::setWindowIcon(applicationIcon());

    // The program speaks German; Qt's own buttons and panels should too.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTexts);
    }

    QtDialogs dialogs;
    const LaunchEnvironment& environment = LaunchEnvironment::process();
    // The data locations are read from the environment here, once; the screens get the values.
    MainWindow window(UiServices{&dialogs, environment, {}, {}, fromEnvironment()});
    window.show();

    QTimer::singleShot(0, &app, [&environment] {
        applyLaunchAutomation(environment, [](int status) { QCoreApplication::exit(status); });
    });
    const int status = QApplication::exec();
    // Whatever temporary files work still holds (an extraction folder) goes with the program.
    interruption::removeRegistered();
    return status;
}

} // namespace wk::ui
