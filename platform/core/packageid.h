#pragma once

#include <QString>

// A package id names the file id + ".kox" in the package folder only when it
// cannot lead anywhere else: not empty, "." or "..", and without "/", "\",
// ":" or NUL.
bool isSafePackageId(const QString &id);
