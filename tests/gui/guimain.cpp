// Entry point of the window tests: a real QApplication (under Xvfb in the
// test command) and GoogleTest on top.
#include "platform/windowsfonts.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KOX Manager"));
    installWindowsFontSubstitutes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
