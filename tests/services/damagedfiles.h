#pragma once

// Packages and containers whose compressed member is cut short, for the
// tests of a rebuild that meets them.

#include "testsupport.h"

namespace damagedfiles {

// A package whose compressed manifest ends early.
inline QByteArray package()
{
    return "!KOX.XML!1sf" + testsupport::zlibCompress("<info/>").left(5) + "!KOX.XML!ef";
}

// A container whose compressed uninstall script ends early.
inline QByteArray container()
{
    return testsupport::containerFile("|YIL.XML|1sf" + testsupport::zlibCompress("<x/>").left(4) +
                                      "|YIL.XML|ef");
}

} // namespace damagedfiles
