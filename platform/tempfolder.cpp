#include "platform/tempfolder.h"

#include "platform/core/error.h"

#include <QDir>
#include <QTemporaryDir>

QString GetTempDir()
{
    // A fresh folder of our own (made with mode 0700) rather than fixed
    // names in the shared temporary folder, where another local user could
    // plant links. The static's destructor removes it when the program ends.
    static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/KOX-XXXXXX"));
    if (!folder.isValid())
        throw KoxError::cannotCreate(QDir::tempPath() + QStringLiteral("/KOX-XXXXXX"));
    return folder.path() + u'/';
}
