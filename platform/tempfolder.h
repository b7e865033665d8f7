#pragma once

#include <QString>

// The program's temporary folder: a private folder (mode 0700) below the
// system's temporary folder, made on first use and removed when the program
// ends. Returned with a trailing "/".
QString GetTempDir(); // throws KoxError when the folder cannot be made
