#include "app/application.h"

#include <QApplication>

int runKoxManager(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KOX Manager"));
    return 0;
}
