#include "app/messagebox.h"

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
