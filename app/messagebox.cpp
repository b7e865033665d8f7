/*
 * Shows modal message boxes and turns exceptions into the text the player sees, which error boxes
 * captioned with the application's name then display.
 */
#include "app/messagebox.h"

#include "platform/core/error.h"

#include <QApplication>
#include <QMessageBox>

void showMessage(QWidget *owner, const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

void showDefaultError(const QString &text)
{
    showMessage(QApplication::activeWindow(), QApplication::applicationName(), text);
}

void showDefaultError(const std::exception &error)
{
    showDefaultError(errorMessage(error));
}

QString errorMessage(const std::exception &error)
{
    // A KoxError shows its own message; any other exception shows its what() text decoded as
    // UTF-8.
    if (const auto *kox = dynamic_cast<const KoxError *>(&error))
        return kox->message();
    return QString::fromUtf8(error.what());
}
