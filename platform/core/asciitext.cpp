/*
 * Folds case and trims blanks on ASCII rules only, leaving every other character or byte as it
 * was.
 */
#include "platform/core/asciitext.h"

QString asciiUpper(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        // Subtracting 32 turns a lower-case ASCII letter into its capital, e.g. 'a' (97) into 'A'
        // (65).
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    }
    return result;
}

QByteArray asciiUpper(const QByteArray &text)
{
    QByteArray result = text;
    for (char &c : result) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    }
    return result;
}

QByteArray asciiLower(const QByteArray &text)
{
    QByteArray result = text;
    for (char &c : result) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    return result;
}

bool asciiEqualsIgnoreCase(const QString &a, const QString &b)
{
    return a.size() == b.size() && asciiUpper(a) == asciiUpper(b);
}

QByteArray trimBlanks(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The quint8 cast keeps bytes from 0x80 up, which are negative as char, from counting as
    // blanks; a leading space and a trailing newline around ab are both dropped.
    while (begin < end && quint8(text.at(begin)) <= 32)
        ++begin;
    while (end > begin && quint8(text.at(end - 1)) <= 32)
        --end;
    return text.mid(begin, end - begin);
}
