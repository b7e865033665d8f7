#include "platform/core/error.h"

KoxError::KoxError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

KoxError KoxError::cannotOpen(const QString &path)
{
    return KoxError(QStringLiteral("Cannot open file %1").arg(path));
}

KoxError KoxError::cannotCreate(const QString &path)
{
    return KoxError(QStringLiteral("Cannot create file %1").arg(path));
}

KoxError KoxError::streamRead()
{
    return KoxError(QStringLiteral("Stream read error"));
}

KoxError KoxError::listIndex(qint64 index)
{
    return KoxError(QStringLiteral("List index out of bounds (%1)").arg(index));
}
