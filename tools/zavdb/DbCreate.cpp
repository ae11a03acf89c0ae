#include "DbCreate.h"

#include "ScriptSplitter.h"

#include "IniFile.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Transaction.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace DbCreate {

namespace {

// The local file behind a database path, or empty when it names another
// host: "host:/path" is local only for localhost.
QString localFile(const QString& path)
{
    static const QRegularExpression remote(QStringLiteral("^([^/\\\\:]{2,}):(.*)$"));
    const QRegularExpressionMatch m = remote.match(path);
    if (!m.hasMatch())
        return path;
    const QString host = m.captured(1).toLower();
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1"))
        return m.captured(2);
    return QString();
}

void refuseExisting(const QString& path)
{
    const QString file = localFile(path);
    if (!file.isEmpty() && QFileInfo::exists(file))
        throw Error(QStringLiteral("%1 already exists; it is not overwritten").arg(file));
}

bool isDdl(const QString& statement)
{
    static const QRegularExpression ddl(
        QStringLiteral("^(CREATE|ALTER|DROP|RECREATE|SET\\s+GENERATOR|COMMENT|GRANT|REVOKE|DECLARE)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return ddl.match(statement).hasMatch();
}

bool isCommit(const QString& statement)
{
    static const QRegularExpression commit(QStringLiteral("^COMMIT(\\s+WORK)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return commit.match(statement).hasMatch();
}

// Page size of new databases. The measurement database takes the largest
// this engine offers: every commit writes each index leaf page it touched,
// and LOG's indexes keyed by channel spread a group's rows over many leaves,
// so fewer, fuller leaves mean fewer synchronous page writes per value.
// Existing files keep the page size they were created with.
constexpr int kMeasurementPageSize = 16384;
constexpr int kPageSize = 8192;

// The demo's texts for one interface language, Russian text -> that
// language's, from the built-in table. Russian (the scripts' own) and unknown
// languages give an empty table.
QHash<QString, QString> demoNames(const QString& language)
{
    static const QStringList columns{QStringLiteral("Русский"), QStringLiteral("English"),
                                     QStringLiteral("Український")};
    const int column = columns.indexOf(language);
    QHash<QString, QString> names;
    if (column <= 0)
        return names;
    const QStringList lines = scriptText(QStringLiteral("demo_names.tsv")).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList texts = line.split(QLatin1Char('\t'));
        if (texts.size() == columns.size())
            names.insert(texts.first(), texts.at(column));
    }
    return names;
}

// The script with every string literal found in names replaced by its
// translation; comments and other literals stay as they are.
QString withNames(const QString& script, const QHash<QString, QString>& names)
{
    if (names.isEmpty())
        return script;
    QString out;
    out.reserve(script.size());
    int i = 0;
    const int n = script.size();
    while (i < n) {
        const QChar c = script.at(i);
        if (c == QLatin1Char('-') && i + 1 < n && script.at(i + 1) == QLatin1Char('-')) {
            const int end = script.indexOf(QLatin1Char('\n'), i);
            const int stop = end < 0 ? n : end;
            out += QStringView(script).mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char('/') && i + 1 < n && script.at(i + 1) == QLatin1Char('*')) {
            const int end = script.indexOf(QStringLiteral("*/"), i + 2);
            const int stop = end < 0 ? n : end + 2;
            out += QStringView(script).mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char('\'')) {
            QString text;
            int j = i + 1;
            for (; j < n; ++j) {
                if (script.at(j) != QLatin1Char('\''))
                    text += script.at(j);
                else if (j + 1 < n && script.at(j + 1) == QLatin1Char('\''))
                    text += script.at(++j);
                else
                    break;
            }
            const auto found = names.constFind(text);
            if (found == names.constEnd() || j >= n) {
                out += QStringView(script).mid(i, std::min(j + 1, n) - i);
            } else {
                QString quoted = found.value();
                quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
                out += QLatin1Char('\'') + quoted + QLatin1Char('\'');
            }
            i = j + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The statement that makes DESCRIPTION, the one text of a code that the
// error report prints, the language's own text; empty for Russian (the
// script's own) and unknown languages.
QString errorTextsIn(const QString& language)
{
    if (language == QStringLiteral("English"))
        return QStringLiteral("UPDATE ERR_CODES SET DESCRIPTION = DESCRIPTION_EN;");
    if (language == QStringLiteral("Український"))
        return QStringLiteral("UPDATE ERR_CODES SET DESCRIPTION = DESCRIPTION_UA;");
    return QString();
}

// Creates a database and runs the scripts on it, then the statements of
// epilogue; on any failure the new database is dropped again.
void createWithScripts(const QString& path, const QString& charset, const QStringList& scripts,
                       const QString& user, const QString& password, int pageSize = kPageSize,
                       const QHash<QString, QString>& names = {}, const QString& epilogue = QString())
{
    refuseExisting(path);
    fb::Connection connection;
    try {
        connection = fb::Connection::createDatabase(path, user, password, pageSize, charset);
    } catch (const fb::Error& e) {
        throw Error(QStringLiteral("cannot create %1: %2").arg(path, e.serverText().isEmpty()
                                                                          ? e.message()
                                                                          : e.serverText()));
    }
    try {
        for (const QString& name : scripts)
            runScript(connection,
                      name.startsWith(QLatin1String("demo_")) ? withNames(scriptText(name), names)
                                                               : scriptText(name),
                      name);
        if (!epilogue.isEmpty())
            runScript(connection, epilogue, QStringLiteral("error texts"));
    } catch (...) {
        try {
            connection.dropDatabase();
        } catch (const fb::Error&) {
            // Keep the first error; the half-made file stays and is named there.
        }
        throw;
    }
    connection.detach();
}

void removeDatabase(const QString& path, const QString& user, const QString& password)
{
    try {
        fb::Connection c;
        c.attach(path, user, password);
        c.dropDatabase();
    } catch (const fb::Error&) {
        // Best effort: the caller reports the error that made it clean up.
    }
}

} // namespace

QString measurementFileName()
{
    return QStringLiteral("TLDBase.fdb");
}

QString descriptorsFileName()
{
    return QStringLiteral("Descriptors.fdb");
}

QString defaultUser()
{
    return QStringLiteral("SYSDBA");
}

QString defaultPassword()
{
    const QString env = qEnvironmentVariable("ISC_PASSWORD");
    return env.isEmpty() ? QStringLiteral("masterkey") : env;
}

QString scriptText(const QString& name)
{
    QFile file(QStringLiteral(":/sql/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("built-in script %1 not found").arg(name));
    return QString::fromUtf8(file.readAll());
}

void runScript(fb::Connection& connection, const QString& script, const QString& scriptName)
{
    const QStringList statements = splitScript(script);
    fb::Transaction tx(connection);
    for (int i = 0; i < statements.size(); ++i) {
        const QString& sql = statements.at(i);
        try {
            if (isCommit(sql)) {
                if (tx.isActive())
                    tx.commit();
                continue;
            }
            connection.executeImmediate(tx, sql);
            if (isDdl(sql))
                tx.commit();
        } catch (const fb::Error& e) {
            tx.rollback();
            throw Error(QStringLiteral("%1, statement %2 (%3): %4")
                            .arg(scriptName)
                            .arg(i + 1)
                            .arg(sql.simplified().left(80), e.message()));
        }
    }
    try {
        if (tx.isActive())
            tx.commit();
    } catch (const fb::Error& e) {
        throw Error(QStringLiteral("%1, final commit: %2").arg(scriptName, e.message()));
    }
}

void runScriptFile(const QString& path, const QString& scriptFile, const QString& user,
                   const QString& password)
{
    // The engine would create nothing here, but its message for a missing
    // file is an I/O error in several lines.
    const QString local = localFile(path);
    if (!local.isEmpty() && !QFileInfo::exists(local))
        throw Error(QStringLiteral("%1 does not exist (zavdb --empty creates it)").arg(local));
    QFile file(scriptFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read %1: %2").arg(scriptFile, file.errorString()));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString script = utf8.decode(file.readAll());
    // Names written in another code page would be stored as garbage.
    if (utf8.hasError())
        throw Error(QStringLiteral("%1 is not UTF-8 text").arg(scriptFile));
    fb::Connection connection;
    try {
        connection.attach(path, user, password);
    } catch (const fb::Error& e) {
        throw Error(QStringLiteral("cannot open %1: %2").arg(path, e.serverText().isEmpty() ? e.message()
                                                                                             : e.serverText()));
    }
    runScript(connection, script, QFileInfo(scriptFile).fileName());
    connection.detach();
}

void createMeasurement(const QString& path, Kind kind, const QString& user,
                       const QString& password, const QString& demoLanguage)
{
    switch (kind) {
    case Kind::Empty:
        createWithScripts(path, QStringLiteral("UTF8"),
                          {QStringLiteral("tldbase.sql"), QStringLiteral("errcodes.sql")}, user,
                          password, kMeasurementPageSize, {}, errorTextsIn(demoLanguage));
        break;
    case Kind::Demo:
        createWithScripts(path, QStringLiteral("UTF8"),
                          {QStringLiteral("tldbase.sql"), QStringLiteral("errcodes.sql"),
                           QStringLiteral("demo_tldbase.sql")},
                          user, password, kMeasurementPageSize, demoNames(demoLanguage),
                          errorTextsIn(demoLanguage));
        break;
    case Kind::Legacy:
        createWithScripts(path, QStringLiteral("WIN1251"),
                          {QStringLiteral("legacy_tldbase.sql"), QStringLiteral("errcodes.sql")},
                          user, password);
        break;
    }
}

void createDescriptors(const QString& path, Kind kind, const QString& user,
                       const QString& password, const QString& demoLanguage)
{
    switch (kind) {
    case Kind::Empty:
        createWithScripts(path, QStringLiteral("UTF8"), {QStringLiteral("descriptors.sql")}, user,
                          password);
        break;
    case Kind::Demo:
        createWithScripts(path, QStringLiteral("UTF8"),
                          {QStringLiteral("descriptors.sql"), QStringLiteral("demo_descriptors.sql")},
                          user, password, kPageSize, demoNames(demoLanguage));
        break;
    case Kind::Legacy:
        throw Error(QStringLiteral("there is no legacy description database"));
    }
}

void createPair(const QString& folder, Kind kind, const QString& user, const QString& password,
                const QString& demoLanguage)
{
    if (kind == Kind::Legacy)
        throw Error(QStringLiteral("a legacy database is made alone, not as a pair"));
    const QString measurement = QDir(folder).filePath(measurementFileName());
    const QString descriptors = QDir(folder).filePath(descriptorsFileName());
    refuseExisting(measurement);
    refuseExisting(descriptors);
    const QString local = localFile(folder);
    if (!local.isEmpty() && !QDir().mkpath(local))
        throw Error(QStringLiteral("cannot create the folder %1").arg(local));
    createMeasurement(measurement, kind, user, password, demoLanguage);
    try {
        createDescriptors(descriptors, kind, user, password, demoLanguage);
    } catch (...) {
        removeDatabase(measurement, user, password);
        throw;
    }
}

void writeDemoSettings(const QString& file, const QString& language)
{
    if (QFileInfo::exists(file))
        throw Error(QStringLiteral("%1 already exists; it is not overwritten").arg(file));
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw Error(QStringLiteral("cannot create the folder %1").arg(QFileInfo(file).absolutePath()));
    IniFile ini(file);
    ini.writeBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), true);
    ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"),
                    language.isEmpty() ? QStringLiteral("Русский") : language);
    // The tree in the order of demo_tldbase.sql: the network (0), the domain
    // (1), its first device (2).
    ini.writeInteger(QStringLiteral("Monitor"), QStringLiteral("TreeNode"), kDemoFirstDeviceNode);
    // A new demo has no stored history: over the default window of a day its
    // readings would be a few pixels at the right edge. Its domain, devices
    // and channels (the ids of demo_tldbase.sql) show a short window instead,
    // which the operator can change like any other.
    const auto shortWindow = [&ini](const QString& section) {
        ini.writeInteger(section, QStringLiteral("Interval"), kDemoViewMinutes);
        ini.writeInteger(section, QStringLiteral("IntervalMeas"), kViewUnitMinutes);
    };
    shortWindow(QStringLiteral("DOMAIN_1"));
    for (int device = 1; device <= kDemoDevices; ++device)
        shortWindow(QStringLiteral("DEVICE_%1").arg(device));
    for (int channel = 1; channel <= kDemoDevices * kDemoChannelsPerDevice; ++channel)
        shortWindow(QStringLiteral("CHANNEL_%1").arg(channel));
    if (!ini.flush())
        throw Error(QStringLiteral("cannot write %1").arg(file));
}

} // namespace DbCreate
