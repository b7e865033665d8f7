#pragma once

#include <QString>
#include <optional>

#include "platform/core/asciitext.h"

// Joins a Windows-style path from a script or a setting ("\data\handling.cfg")
// to a folder on this machine. Separators may be "\" or "/"; every part that
// exists is matched ignoring ASCII case, as the game's own file system would;
// parts that do not exist yet are kept as written. A path that would leave
// the folder (a ".." step above it, a drive or a colon) gives no result.
// An empty path, or one of separators only, names the folder itself; an
// empty folder gives no result.
[[nodiscard]] std::optional<QString> joinGamePath(const QString &folder, const QString &windowsPath);
