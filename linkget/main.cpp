#include "app/download/form2.h"
#include "linkget/linkjob.h"
#include "platform/windowsfonts.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KoxGet"));
    installWindowsFontSubstitutes();
    // Closing the window during the download does not end the job; the job
    // ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    TForm2 window;
    window.makeMainWindow(QStringLiteral("KOXGet - Please Wait..."));
    window.service()->setUserAgent(QStringLiteral("KOX Get"));
    LinkJob job(window, QCoreApplication::arguments().value(1), QCoreApplication::applicationDirPath());
    window.show();
    QTimer::singleShot(1, &job, &LinkJob::run);
    return app.exec();
}
