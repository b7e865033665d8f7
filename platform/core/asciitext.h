#pragma once

#include <QByteArray>
#include <QString>

// Case folding and trimming as the game's files expect them: only the ASCII
// letters a-z and A-Z fold, and trimming drops bytes of code 32 or less.
QString asciiUpper(const QString &text);
QByteArray asciiUpper(const QByteArray &text);
QByteArray asciiLower(const QByteArray &text);
bool asciiEqualsIgnoreCase(const QString &a, const QString &b);
QByteArray trimBlanks(const QByteArray &text);
