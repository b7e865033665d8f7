#pragma once

#include <QByteArray>
#include <QString>
#include <array>

// The game's cars that a car mod may replace, with the names that go with
// each, and the rewrite of a car package for the car the player chose.

inline constexpr int CarCount = 87;

// Parallel tables indexed 0 to 86: the model name (lower case, all differ),
// the key of its displayed name in the game's text table, and its identifier
// in the game's handling file.
extern const std::array<const char *, CarCount> CarModel;
extern const std::array<const char *, CarCount> CarGxtKey;
extern const std::array<const char *, CarCount> CarHandlingId;

// -1 where the model is free, 0 where an installed car mod has taken it.
using TCarFree = std::array<qint32, CarCount>;

// Index of the model equal to `name` (case counts), -1 when none is.
int CarIndex(const QString &name);

// `data` (a whole package) with the four car placeholders replaced, in this
// order and ignoring case: %%carname%% by the model, %%carnameingame%% by its
// text key, %%carfilename%% by the model in upper case, %%carhandlingname%%
// by its handling identifier. Member frames carry no lengths, so stored
// members may change length and the package stays valid.
QByteArray ReplaceCarPlaceholders(const QByteArray &data, int carIndex);

// Writes to `copyPath` the package at `packagePath` with the four car
// placeholders replaced as ReplaceCarPlaceholders does, passing over the
// package in pieces so that memory never holds it whole. An empty package
// writes no copy (and leaves a file at `copyPath` alone), as WriteTextFile
// does with an empty text. Throws KoxError: "Cannot open file ..." for the
// package, "Stream read error", and the AtomicFileWriter's errors for the
// copy, which is then not written.
void RewriteCarPackage(const QString &packagePath, const QString &copyPath, int carIndex);

// The whole file as bytes. Throws KoxError: "Cannot open file ..." when it
// cannot be opened, "Stream read error" when reading it fails.
QByteArray ReadTextFile(const QString &fileName);

// Writes `text` as the whole content of `fileName`, replacing the file. An
// empty text writes nothing and leaves an existing file alone. Throws
// KoxError "Cannot create file ..." when the file cannot be written.
void WriteTextFile(const QByteArray &text, const QString &fileName);
