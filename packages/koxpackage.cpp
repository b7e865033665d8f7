/*
 * Extracts one package member by making a reader that loads and indexes the whole package just for
 * this call.
 */
#include "packages/koxpackage.h"

bool ExtractPackageFile(const QString &packagePath, const QString &outPath, const QString &memberName)
{
    return PackageReader(packagePath).extract(outPath, memberName);
}
