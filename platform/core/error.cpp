/*
 * Builds the program's one exception type with its fixed player-facing messages, and turns any
 * caught exception back into text.
 */
#include "platform/core/error.h"

// The text is kept twice: as UTF-8 for std::runtime_error's what() and as the QString that
// message() returns.
KoxError::KoxError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

KoxError KoxError::cannotOpen(const QString &path)
{
    return KoxError(QStringLiteral("Cannot open file %1").arg(path));
}

KoxError KoxError::cannotCreate(const QString &path)
{
    return KoxError(QStringLiteral("Cannot create file %1").arg(path));
}

KoxError KoxError::cannotWrite(const QString &path)
{
    return KoxError(QStringLiteral("Cannot write file %1").arg(path));
}

KoxError KoxError::noMemoryToRead(const QString &path)
{
    return KoxError(QStringLiteral("Not enough memory to read file %1").arg(path));
}

KoxError KoxError::streamRead()
{
    return KoxError(QStringLiteral("Stream read error"));
}

KoxError KoxError::listIndex(qint64 index)
{
    return KoxError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

QString exceptionMessage(const std::exception &error)
{
    // A KoxError gives its stored QString, skipping the round trip through what().
    if (const auto *kox = dynamic_cast<const KoxError *>(&error))
        return kox->message();
    return QString::fromLocal8Bit(error.what());
}
