#include "installer/installlogreport.h"

#include "platform/core/asciitext.h"

bool InstallLogReport::examine(const QString &lastLine)
{
    // Only the drivers' exact first lines start a new run; a trace line that
    // merely contains one of them must not hide an earlier error.
    if (lastLine == QLatin1String("Uninstalling...") || lastLine == QLatin1String("Installing..."))
        m_errorSeen = false;
    const QString upper = asciiUpper(lastLine);
    if (upper.contains(QLatin1String("ERROR")) || upper.contains(QLatin1String("FATAL")))
        m_errorSeen = true;
    return m_errorSeen && lastLine.contains(QLatin1String("Done"));
}
