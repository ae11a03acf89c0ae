/*
 * Keeps the administrator password in the registry store as a PBKDF2-HMAC-SHA256 hash, written as
 * the prefix, the iteration count, the base64 salt and the base64 key, separated by "$". Set
 * writes a fresh salted hash, or an empty value meaning no password. Verify checks typed text
 * against what is stored, and Reset deletes the value, which brings back the built-in default. A
 * stored value that is neither empty nor prefixed is taken as clear text and replaced by its hash
 * when IsSet runs, or when Verify has checked it.
 */
#include "AdminPassword.h"

#include "AppLog.h"
#include "RegistryStore.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>

#include <array>

namespace {

const QString kPrefix = QStringLiteral("pbkdf2-sha256$");
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
// Bounds of a stored iteration count: a damaged or hostile value must not
// stall the window for minutes.
constexpr int kMinIterations = 1;
constexpr int kMaxIterations = 10000000;

// HMAC-SHA256 with the key's padded blocks prepared once; PBKDF2 calls it
// once per iteration, so a QMessageAuthenticationCode per call would redo
// the key schedule every time.
class HmacSha256
{
public:
    // Keys longer than the 64-byte SHA-256 block are hashed first, then zero-padded to 64 bytes.
    // The inner and outer pads are the key XORed with 0x36 and 0x5c.
    explicit HmacSha256(QByteArray key)
    {
        if (key.size() > kBlock)
            key = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
        key.resize(kBlock, '\0');
        m_inner = key;
        m_outer = key;
        for (int i = 0; i < kBlock; ++i) {
            m_inner[i] = char(m_inner[i] ^ 0x36);
            m_outer[i] = char(m_outer[i] ^ 0x5c);
        }
    }

    // Returns SHA256(outer pad + SHA256(inner pad + message)), reusing one hash object, so one
    // HmacSha256 must not be used from two threads at once.
    QByteArray mac(QByteArrayView message)
    {
        m_hash.reset();
        m_hash.addData(m_inner);
        m_hash.addData(message);
        const QByteArray inner = m_hash.result();
        m_hash.reset();
        m_hash.addData(m_outer);
        m_hash.addData(inner);
        return m_hash.result();
    }

private:
    static constexpr int kBlock = 64;
    QByteArray m_inner;
    QByteArray m_outer;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // ORs every byte difference together and decides only at the end, so the time taken depends on
    // the length, not on where the first mismatch lies.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray randomSalt()
{
    QByteArray salt(kSaltBytes, '\0');
    QRandomGenerator *rng = QRandomGenerator::system();
    for (int i = 0; i < kSaltBytes; ++i)
        salt[i] = char(rng->bounded(256));
    return salt;
}

struct Parsed
{
    bool ok = false;
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

Parsed parse(const QString &value)
{
    Parsed p;
    if (!value.startsWith(kPrefix))
        return p;
    const QStringList parts = value.mid(kPrefix.size()).split(QLatin1Char('$'));
    if (parts.size() != 3)
        return p;
    bool ok = false;
    p.iterations = parts[0].toInt(&ok);
    // An iteration count outside 1 to 10000000 makes the value unparsable instead of slow to
    // check.
    if (!ok || p.iterations < kMinIterations || p.iterations > kMaxIterations)
        return p;
    // Decoding stops at any character that is not base64. The key must be exactly 32 bytes and the
    // salt must not be empty.
    const auto salt = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.size() != kKeyBytes)
        return p;
    p.salt = salt.decoded;
    p.key = key.decoded;
    p.ok = true;
    return p;
}

bool storeValue(const QString &value)
{
    // A failed write is logged and reported to the caller as false.
    if (RegistryStore::writeString(AdminPassword::KeyPath, AdminPassword::ValueName, value))
        return true;
    AppLog::Write(QStringLiteral("The administrator password could not be stored in %1").arg(RegistryStore::fileName()));
    return false;
}
}

namespace AdminPassword {

QString DefaultPassword()
{
    return QStringLiteral("9706");
}

// Each block is U1 XOR U2 XOR … XOR Uc, where U1 is the HMAC of the salt followed by the block
// number as four big-endian bytes, and each later U is the HMAC of the one before. With one
// iteration a block is U1 alone; with dkLen 32 exactly one block is computed.
QByteArray Pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int dkLen)
{
    if (iterations < 1 || dkLen < 1)
        return QByteArray();
    HmacSha256 prf(password);
    QByteArray out;
    out.reserve(dkLen);
    for (quint32 block = 1; out.size() < dkLen; ++block) {
        QByteArray first = salt;
        const std::array<char, 4> index{char(block >> 24), char(block >> 16), char(block >> 8), char(block)};
        first.append(index.data(), 4);
        QByteArray u = prf.mac(first);
        QByteArray t = u;
        for (int i = 1; i < iterations; ++i) {
            u = prf.mac(u);
            for (qsizetype j = 0; j < t.size(); ++j)
                t[j] = char(t[j] ^ u[j]);
        }
        out.append(t);
    }
    out.truncate(dkLen);
    return out;
}

QString MakeHash(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray key = Pbkdf2Sha256(password.toUtf8(), salt, iterations, kKeyBytes);
    return kPrefix + QString::number(iterations) + QLatin1Char('$') + QString::fromLatin1(salt.toBase64()) +
           QLatin1Char('$') + QString::fromLatin1(key.toBase64());
}

bool IsHash(const QString &value)
{
    return parse(value).ok;
}

bool CheckHash(const QString &password, const QString &value)
{
    const Parsed p = parse(value);
    if (!p.ok)
        return false;
    return constantTimeEqual(Pbkdf2Sha256(password.toUtf8(), p.salt, p.iterations, kKeyBytes), p.key);
}

bool UpgradeStoredValue()
{
    // No stored value means the default password is in force, so there is nothing to upgrade.
    if (!RegistryStore::valueExists(KeyPath, ValueName))
        return true;
    const QString value = RegistryStore::readString(KeyPath, ValueName);
    // Empty: no password. Anything with the hash prefix is a hash, even a
    // damaged one: taking it for clear text would make the damaged text the
    // password.
    if (value.isEmpty() || value.startsWith(kPrefix))
        return true;
    if (!storeValue(MakeHash(value, randomSalt())))
        return false;
    AppLog::WriteAlways(QStringLiteral("The administrator password in %1 was in clear text (an older version); "
                                       "only its hash is kept now")
                            .arg(RegistryStore::fileName()));
    return true;
}

bool IsSet()
{
    // Runs first so that a clear-text value is hashed before it is judged; the upgrade leaves an
    // empty value empty, so the answer is unchanged.
    UpgradeStoredValue();
    if (!RegistryStore::valueExists(KeyPath, ValueName))
        return true;  // the default password
    return !RegistryStore::readString(KeyPath, ValueName).isEmpty();
}

bool Verify(const QString &typed)
{
    // Without a stored value, only the default password matches.
    if (!RegistryStore::valueExists(KeyPath, ValueName))
        return constantTimeEqual(typed.toUtf8(), DefaultPassword().toUtf8());
    const QString value = RegistryStore::readString(KeyPath, ValueName);
    // An empty stored value means no password, so only empty input matches.
    if (value.isEmpty())
        return typed.isEmpty();
    if (value.startsWith(kPrefix)) {
        if (!IsHash(value)) {
            AppLog::Write(QStringLiteral("The stored administrator password is damaged; remove the value %1 of [%2] in %3 "
                                         "to return to the default password")
                              .arg(ValueName, KeyPath, RegistryStore::fileName()));
            return false;
        }
        return CheckHash(typed, value);
    }
    // Clear text of an older version: checked this once, then hashed.
    const bool match = constantTimeEqual(typed.toUtf8(), value.toUtf8());
    UpgradeStoredValue();
    return match;
}

bool Set(const QString &password)
{
    // An empty password is stored as an empty value, not hashed, so Verify then accepts only empty
    // input.
    if (password.isEmpty())
        return storeValue(QString());
    return storeValue(MakeHash(password, randomSalt()));
}

bool Reset()
{
    // Once the value is deleted, Verify accepts only the default password again.
    return RegistryStore::deleteValue(KeyPath, ValueName);
}

} // namespace AdminPassword
