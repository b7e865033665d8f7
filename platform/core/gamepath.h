#pragma once

#include <QString>
#include <optional>

// Joins a Windows-style path from a script or a setting ("\data\handling.cfg")
// to a folder on this machine. Separators may be "\" or "/"; every part that
// exists is matched ignoring ASCII case, as the game's own file system would;
// parts that do not exist yet are kept as written. A path that would leave
// the folder (a ".." step above it, a drive or a colon) gives no result.
// An empty path, or one of separators only, names the folder itself.
[[nodiscard]] std::optional<QString> joinGamePath(const QString &folder, const QString &windowsPath);

// ASCII-only case folding, as every case-insensitive comparison here uses.
QString asciiUpper(const QString &text);
QByteArray asciiUpper(const QByteArray &text);
bool asciiEqualsIgnoreCase(const QString &a, const QString &b);
