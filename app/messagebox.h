#pragma once

#include <QString>

class QWidget;

// The program's message boxes: modal, one OK button, no icon.
void showMessage(QWidget *owner, const QString &caption, const QString &text);

// The box that shows an error no handler caught, captioned with the
// application's title; the program goes on afterwards.
void showDefaultError(const QString &text);
