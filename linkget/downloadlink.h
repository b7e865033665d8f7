#pragma once

#include <QString>
#include <optional>

// The package id of a "KOX://DOWNLOAD/<id>" link (prefix in any case, id in
// its own case, at most 2000 characters). No id for another link, nor for
// one that would name a folder or lead out of the package folder.
std::optional<QString> packageIdFromLink(const QString &link);

// The web server's download request for `id`, the id percent-encoded byte by
// byte (UTF-8).
QString downloadUrl(const QString &webServer, const QString &id);
