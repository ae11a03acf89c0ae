#pragma once

#include <QByteArray>
#include <QString>

// The administrator password, kept in the registry store (key
// "Software\TOLVAN\ZAV\Admin", value "Password") only as a salted PBKDF2-
// HMAC-SHA256 hash:
//
//   pbkdf2-sha256$<iterations>$<salt, base64>$<derived key, base64>
//
// No value at all means the built-in default password (DefaultPassword());
// an empty value means "no password": administrator mode opens without a
// dialog. A value in any other form is a clear-text password written by an
// older version: the first read hashes it and writes the hash back, so the
// clear text never stays in the store.
namespace AdminPassword {

inline const QString KeyPath = QStringLiteral("Software\\TOLVAN\\ZAV\\Admin");
inline const QString ValueName = QStringLiteral("Password");

// The password that holds until one is set. Documented for the operator;
// never shown by the program.
QString DefaultPassword();

// True when administrator mode needs a password (anything but an empty
// stored value). Upgrades a clear-text value.
bool IsSet();

// Checks a typed password against the stored one (or the default when none
// is stored): exact and case-sensitive, the comparison in constant time.
// Upgrades a clear-text value.
bool Verify(const QString &typed);

// Stores the hash of password with a fresh random salt; an empty password
// stores an empty value (no password). False when the store cannot be
// written.
bool Set(const QString &password);

// Removes the stored value: the default password holds again.
bool Reset();

// The stored value upgraded: a clear-text value is replaced by its hash.
// Called by IsSet and Verify; false only when a needed write failed.
bool UpgradeStoredValue();

// --- Building blocks (public for their tests) ----------------------------

inline constexpr int DefaultIterations = 120000;

// PBKDF2 with HMAC-SHA256 (RFC 8018), dkLen bytes.
QByteArray Pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int dkLen);
// The stored form of password with the given salt and iterations.
QString MakeHash(const QString &password, const QByteArray &salt, int iterations = DefaultIterations);
// True when value has the stored hash form.
bool IsHash(const QString &value);
// Checks password against a value of the stored hash form; false for any
// other value.
bool CheckHash(const QString &password, const QString &value);

} // namespace AdminPassword
