#pragma once

#include "packages/memberreader.h"

#include <QString>

// KOX packages: members framed with "!". A package is only ever read.

// Reads a package once for a whole install run; see MemberReader.
class PackageReader : public MemberReader
{
public:
    explicit PackageReader(const QString &packagePath) : MemberReader(packagePath, '!') {}
};

// Writes the member `memberName` (any case) of the package at `packagePath` to
// `outPath`, inflated when compressed. A missing member writes nothing and
// raises nothing (returns false). Errors as MemberReader gives them.
bool ExtractPackageFile(const QString &packagePath, const QString &outPath, const QString &memberName);
