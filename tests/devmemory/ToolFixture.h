#pragma once

// What the device tools' tests share: the program's folders and databases,
// a device added as the tree's "Добавить" does it, and one number from the
// measurement database.

#include "ComMapping.h"
#include "DbFixture.h"
#include "MemorySeed.h"
#include "ProgramSetup.h"
#include "PtyPair.h"
#include "TestEnv.h"

#include "DatabaseSettings.h"
#include "Globals.h"
#include "edit/NetworkEditor.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "model/RunContext.h"
#include "model/TLDomain.h"
#include "storage/Database.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QVariantList>

namespace ToolFixture {

// Settings, language (none), log, export folder and database paths.
inline bool setupProgram(const TestEnv &env, const DbFixture &db)
{
    QLocale::setDefault(QLocale::c());
    // The database settings are stored in the settings file: named first.
    if (!ProgramSetup::settingsWithBuiltInTexts(env))
        return false;
    ProgramSetup::useDatabases(db);
    Globals::ExportDir = env.root() + QStringLiteral("Export/");
    return QDir().mkpath(Globals::ExportDir);
}

// A device of the first domain; port "COMn" makes a COM device, anything
// else a DEMO one.
inline TLDevice *addDevice(RunContext &run, int type, const QString &port, int slave, int waitMs)
{
    NewDeviceParams params;
    params.connectType = port.startsWith(QLatin1String("COM")) ? NewDeviceParams::Com : NewDeviceParams::Demo;
    params.typeId = type;
    params.comPort = port;
    params.slave = slave;
    params.name = QStringLiteral("Прибор");
    params.waitMs = waitMs;
    NetworkEditor editor(run);
    return editor.AddDevice(run.RootDomain->GetDomain(0), params);
}

// One number of the measurement database, read by a connection of its own.
inline int scalar(const QString &sql, const QVariantList &values = {})
{
    fb::Connection c;
    c.attach(DatabaseSettings::Path(), DatabaseSettings::User(), DatabaseSettings::Password());
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")});
    fb::Statement st(c, tx, sql);
    st.execute(tx, values);
    return st.next() ? st.value(0).toInt() : -1;
}

// A test case's start: the demo databases with the tools' device types, the
// program set up on them, and the pseudo-terminal line the tests talk over.
// Empty, or what failed.
inline QString startCase(const TestEnv &env, std::unique_ptr<DbFixture> &db, PtyPair &line)
{
    if (!env.isValid())
        return QStringLiteral("no test folder");
    db = std::make_unique<DbFixture>(DbCreate::Kind::Demo);
    if (!db->isValid())
        return db->error();
    MemorySeed::addTypes(db->descriptorsPath(), db->user(), db->password());
    if (!setupProgram(env, *db))
        return QStringLiteral("program folders not made");
    if (!line.start())
        return line.errorString();
    return QString();
}

// A test's start: fresh settings with COM port com on the line, and the
// network built from the database. Empty, or what failed.
inline QString newNetwork(std::unique_ptr<RunContext> &run, int com, const QString &lineEnd)
{
    QFile::remove(Globals::SettingsFile);
    if (!MapComPort(Globals::SettingsFile, com, lineEnd))
        return QStringLiteral("COM%1 not mapped").arg(com);
    run = std::make_unique<RunContext>();
    QString error;
    return run->BuildNetwork(&error) ? QString() : error;
}

// A test's end: the network gone, the database open again for the next.
inline bool endTest(std::unique_ptr<RunContext> &run)
{
    run.reset();
    return DB().IsOpen() || DB().Open() == 1;
}

} // namespace ToolFixture
