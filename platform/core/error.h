#pragma once

#include <QString>
#include <stdexcept>

// The one exception type of the program. It carries the texts the player
// sees ("Cannot open file %s", "Stream read error", ...); whoever catches it
// shows what() as it stands.
class KoxError : public std::runtime_error
{
public:
    explicit KoxError(const QString &message);

    QString message() const { return m_message; }

    static KoxError cannotOpen(const QString &path);
    static KoxError cannotCreate(const QString &path);
    static KoxError cannotWrite(const QString &path);
    static KoxError noMemoryToRead(const QString &path);
    static KoxError streamRead();
    static KoxError listIndex(qint64 index);

private:
    QString m_message;
};

// The text of any caught exception: a KoxError's own text, else what() in
// the locale's encoding.
QString exceptionMessage(const std::exception &error);
