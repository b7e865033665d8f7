#include "app/application.h"

#include "app/form3.h"
#include "app/form4.h"
#include "app/messagebox.h"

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
            showDefaultError(QString::fromStdString(error.what()));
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

    TForm3 form3(QCoreApplication::applicationDirPath());
    TForm4 form4(&form3);
    form3.setAboutBox(&form4);
    if (form3.terminateRequested())
        return 0;

    form3.show();
    return app.exec();
}
