#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Protection of a secret for the current user, backed by the desktop's
// Secret Service. protectSecret() keeps the secret in the user's keyring and
// returns the bytes to store in the settings in its place; those bytes never
// contain the secret. unprotectSecret() gives the secret back for such bytes,
// or nothing when they name no entry of this user's keyring (another
// account's bytes, an entry that is gone); it throws KoxError when the
// keyring cannot be read (not running, locked and the unlock dismissed), so
// that a caller never takes a failed read for a missing password.
// The bytes name a keyring entry (service "KOX"); each distinct secret has
// one entry, so protecting the same secret again gives the same bytes and
// adds nothing to the keyring. Both wait for the keyring, whose jobs run on
// a thread of their own, without running the caller's events; they need the
// application object. A locked keyring waits for the user to unlock it, so
// windows call these through a thread of their own (services/settings.h).
QByteArray protectSecret(const QString &secret); // throws KoxError when the keyring refuses
std::optional<QString> unprotectSecret(const QByteArray &protectedBytes); // throws KoxError, see above
