#pragma once

#include <QString>

// Decides when the install log must tell the player that a run went wrong.
// It is fed the log's newest line after every change of the log and keeps
// one flag: an error word seen since the latest run started.
class InstallLogReport
{
public:
    // Examines the newest line; true when the error box must show now.
    bool examine(const QString &lastLine);

    bool errorSeen() const { return m_errorSeen; }

private:
    bool m_errorSeen = false;
};
