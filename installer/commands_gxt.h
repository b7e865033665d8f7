#pragma once

// Pieces the GXT key commands share with the car display-name command.

#include "formats/vicegxt.h"
#include "installer/commandhandlers.h"

#include <optional>

// Loads the GXT file at `path` for one command. A file that is no sound text
// table (GxtFormatError) is reported with an "ERROR - " line and gives
// nullopt, so that the command neither records nor writes anything: saving
// it would keep only what could be read of it. A file that cannot be opened
// throws KoxError, which ends the run's command loop.
std::optional<Tvicegxt> loadCommandGxt(CommandContext &context, const QString &path);

// The line logged when AddKey added nothing because a name is too long for
// its 8-byte field.
QString gxtKeyNotAddedLine(const QString &table, const QString &key);

// Writes the file back. When the write fails after `recorded` put an inverse
// command on the uninstall script, that command is taken back before the
// KoxError goes on: the file is still as it was, so there is nothing to undo.
void saveCommandGxt(CommandContext &context, Tvicegxt &gxt, const QString &path, bool recorded);
