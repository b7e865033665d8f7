#pragma once

#include <QString>
#include <exception>

class QWidget;

// The program's message boxes: modal, one OK button, no icon.
void showMessage(QWidget *owner, const QString &caption, const QString &text);

// The box that shows an error no handler caught, captioned with the
// application's title; the program goes on afterwards.
void showDefaultError(const QString &text);
void showDefaultError(const std::exception &error);

// The text an error shows the player.
QString errorMessage(const std::exception &error);
