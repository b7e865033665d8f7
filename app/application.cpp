#include "app/application.h"

#include "app/download/form2.h"
#include "app/form3.h"
#include "app/form4.h"
#include "app/messagebox.h"
#include "installer/ui/carchoice.h"
#include "installer/ui/debug.h"
#include "installer/ui/progresswindow.h"
#include "platform/windowsfonts.h"

#include <QApplication>

namespace {

// Errors that no handler catches end in the default error box, and the
// program goes on.
class KoxApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &error) {
            showDefaultError(error);
        }
        return false;
    }
};

} // namespace

int runKoxManager(int argc, char **argv)
{
    KoxApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KOX Manager"));
    QApplication::setOrganizationName(QStringLiteral("KOX"));
    installWindowsFontSubstitutes();

    // The windows in their order; all live until the program ends.
    TForm3 form3(QCoreApplication::applicationDirPath());
    TForm2 form2(&form3);
    form3.setDownloadDialog(&form2);
    TForm4 form4(&form3);
    Tdebug debug;
    TForm6 form6(form3.library, &form3, &debug);
    TForm7 form7(&form3);
    form3.attachWindows(&form4, &debug, &form6, &form7);
    if (form3.terminateRequested())
        return 0;

    form3.show();
    return app.exec();
}
