#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace fb { class Connection; }

// Creation of the program's two databases from the DDL scripts built into the
// library: the measurement database TLDBase.fdb and the device-description
// database Descriptors.fdb. Used by the zavdb tool and by test fixtures.
//
// A plain path creates the file with the embedded engine; "host:/path" asks
// a Firebird server. Nothing is ever overwritten: an existing file is refused.
// A creation that fails removes what it had made, so it can simply be retried.
namespace DbCreate {

enum class Kind {
    Empty,  // tables, keys and the error-code texts only
    Demo,   // plus the demo network (measurement) or demo device type (descriptions)
    Legacy, // measurement only: the shape of an old installation, WIN1251, a few rows
};

class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

QString measurementFileName();  // "TLDBase.fdb"
QString descriptorsFileName();  // "Descriptors.fdb"

// "SYSDBA", and the password from the environment variable ISC_PASSWORD when
// set, else "masterkey". The embedded engine ignores both.
QString defaultUser();
QString defaultPassword();

// demoLanguage names the language of the demo's texts (names of the domain,
// devices, channels, units and of the demo type's registers and sets) and of
// the error-code texts the error report prints (ERR_CODES.DESCRIPTION; the
// table holds all three languages besides) by its language file's base name:
// "English", "Русский" or "Український". Empty or unknown: Russian, the
// scripts' own. An empty database takes it for the error-code texts alone.

// Creates the measurement database at path. Throws DbCreate::Error.
void createMeasurement(const QString& path, Kind kind, const QString& user = defaultUser(),
                       const QString& password = defaultPassword(),
                       const QString& demoLanguage = QString());

// Creates the description database at path (Kind Empty or Demo). Throws
// DbCreate::Error.
void createDescriptors(const QString& path, Kind kind, const QString& user = defaultUser(),
                       const QString& password = defaultPassword(),
                       const QString& demoLanguage = QString());

// Creates both databases in folder (made when missing), Kind Empty or Demo.
// Refuses before creating anything when either file exists; when the second
// fails, the first is removed again. Throws DbCreate::Error.
void createPair(const QString& folder, Kind kind, const QString& user = defaultUser(),
                const QString& password = defaultPassword(),
                const QString& demoLanguage = QString());

// The absolute tree position (the network node being 0) of the demo's first
// device, "Демо 1".
constexpr int kDemoFirstDeviceNode = 2;
// The demo's devices and their channels (ids 1.. in demo_tldbase.sql).
constexpr int kDemoDevices = 3;
constexpr int kDemoChannelsPerDevice = 4;
// The view window the demo's settings give its domain, devices and channels.
constexpr int kDemoViewMinutes = 10;
constexpr int kViewUnitMinutes = 4;  // IntervalMeas: 0 years ... 3 hours, 4 minutes

// The demo's own first settings, as a first start on the demo wants them:
// polling starts at once ([Dispatcher] StartAutoRequest), the interface
// speaks language (its base name, Russian when empty) and the tree opens on
// the demo's first device ([Monitor] TreeNode), so values, tiles and the
// chart move from the start; the demo's views show the last
// kDemoViewMinutes ([DOMAIN_1], [DEVICE_n], [CHANNEL_n] Interval and
// IntervalMeas). Refuses an existing file: an operator's or a
// real network's settings are never touched. Throws DbCreate::Error.
void writeDemoSettings(const QString& file, const QString& language);

// The text of a built-in script ("tldbase.sql", ...). Throws for an unknown name.
QString scriptText(const QString& name);

// Runs the SQL script in the UTF-8 file scriptFile on the existing database
// at path (a plain path or "host:/path"), by runScript's rules: a failing
// statement stores none of the data statements before it that were not yet
// committed. Used to add device descriptions to Descriptors.fdb. Throws
// DbCreate::Error naming the file, the statement and the server's reason.
void runScriptFile(const QString& path, const QString& scriptFile, const QString& user = defaultUser(),
                   const QString& password = defaultPassword());

// Runs a script on an attached database. Each DDL statement is committed at
// once (later statements use its objects); data statements are committed
// together at the end or at the next DDL statement. An explicit COMMIT in the
// script commits. On error the open work is rolled back and DbCreate::Error
// names the script, the statement number and the server's text.
void runScript(fb::Connection& connection, const QString& script, const QString& scriptName);

} // namespace DbCreate
