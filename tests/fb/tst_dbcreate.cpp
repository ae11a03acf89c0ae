// Creation of the databases: the scripts, the script splitter, the refusal
// to overwrite and the zavdb tool.

#include "DbCreate.h"
#include "DbFixture.h"
#include "IniFile.h"
#include "ScriptSplitter.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// All values of the first column of a query, as texts.
QStringList column(fb::Connection& c, const QString& sql, const QVariantList& values = {})
{
    // Each call reads in its own read-committed, read-only transaction, so it sees whatever
    // earlier transactions committed.
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement st(c, tx, sql);
    st.execute(tx, values);
    QStringList out;
    while (st.next())
        out << st.value(0).toString();
    return out;
}

int scalar(fb::Connection& c, const QString& sql, const QVariantList& values = {})
{
    const QStringList v = column(c, sql, values);
    // An empty result gives −1, so "no row" can be told apart from a count of 0.
    return v.isEmpty() ? -1 : v.first().toInt();
}

QStringList tables(fb::Connection& c)
{
    // Only user tables (system flag 0), trimmed because the catalogue pads names, and sorted so
    // lists compare in a fixed order.
    return column(c, QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                    "WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1"));
}

QStringList columnsOf(fb::Connection& c, const QString& table)
{
    // Columns in their declared order. The table name must be the stored upper-case name.
    return column(c, QStringLiteral("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                                    "WHERE RDB$RELATION_NAME = ? ORDER BY RDB$FIELD_POSITION"),
                  {table});
}

QString charset(fb::Connection& c)
{
    // The database's default character set. value(0) gives an empty text when there is no row.
    return column(c, QStringLiteral("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE")).value(0);
}

int insertReturning(fb::Connection& c, const QString& sql, const QVariantList& values)
{
    fb::Transaction tx(c);
    fb::Statement st(c, tx, sql);
    st.execute(tx, values);
    // −1 when the statement returns no row. The transaction is committed either way.
    const int id = st.next() ? st.value(0).toInt() : -1;
    tx.commit();
    return id;
}

QString zavdb()
{
    // The tool is looked up in the folder named by ZAV_BIN_DIR. When that is unset the path
    // becomes "/zavdb".
    return qEnvironmentVariable("ZAV_BIN_DIR") + QStringLiteral("/zavdb");
}

} // namespace

class TestDbCreate : public QObject
{
    Q_OBJECT

private slots:
    void splitScript_data();
    void splitScript();
    void splitScriptRefusesOpenQuoteOrComment();

    void emptyPair();
    void demoPairFitsTheProgram();
    void demoKeysContinueFromTheGenerators();
    void deletingADomainTakesEverythingBelow();
    void legacyDatabaseHasTheOldShapeAndUpgrades();

    void refusesToOverwrite();
    void failedScriptRollsBackAndNamesTheStatement();
    void failedCreationLeavesNoFile();
    void toolCreatesAndRefuses();
    void toolScriptStoresNothingOfAFailingScript_data();
    void toolScriptStoresNothingOfAFailingScript();
    void demoNamedInTheLanguage_data();
    void demoNamedInTheLanguage();
    void toolLanguageAndSettings_data();
    void toolLanguageAndSettings();
};

void TestDbCreate::splitScript_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("statements");

    // Statements are trimmed, and a last statement without a terminator is still returned.
    QTest::newRow("two statements, no final terminator")
        << "CREATE TABLE A (X INT);\n  INSERT INTO A VALUES (1)"
        << QStringList{"CREATE TABLE A (X INT)", "INSERT INTO A VALUES (1)"};
    // Inside single quotes the terminator and a doubled quote '' are plain text, and a double
    // quote does not end the text.
    QTest::newRow("terminator and quotes inside a text")
        << "INSERT INTO A VALUES ('a;b''c;');INSERT INTO A VALUES ('\"')"
        << QStringList{"INSERT INTO A VALUES ('a;b''c;')", "INSERT INTO A VALUES ('\"')"};
    QTest::newRow("quoted identifier with terminator")
        << "SELECT \"X;Y\" FROM A;" << QStringList{"SELECT \"X;Y\" FROM A"};
    // A block comment becomes one space: "SELECT 1 " + " " + " FROM A" gives three spaces. Line
    // comments and a script that is only a comment after the last statement yield nothing.
    QTest::newRow("comments dropped, terminators in them ignored")
        << "-- a; b\nSELECT 1 /* c; d */ FROM A; -- tail;\n/* only a comment; */"
        << QStringList{"SELECT 1   FROM A"};
    QTest::newRow("comment marks inside a text stay")
        << "INSERT INTO A VALUES ('-- x /* y */');"
        << QStringList{"INSERT INTO A VALUES ('-- x /* y */')"};
    // SET TERM ^ switches the terminator, so the semicolons in the trigger body stay in one
    // statement. The SET TERM lines themselves are never returned.
    QTest::newRow("set term for a trigger body")
        << "SET TERM ^ ;\nCREATE TRIGGER T FOR A AS BEGIN X = 1; Y = 2; END^\nSET TERM ; ^\nSELECT 1 FROM A;"
        << QStringList{"CREATE TRIGGER T FOR A AS BEGIN X = 1; Y = 2; END", "SELECT 1 FROM A"};
    // Runs of terminators with only blanks between them produce no statements.
    QTest::newRow("empty statements skipped") << " ; ;\n;" << QStringList{};
}

void TestDbCreate::splitScript()
{
    QFETCH(QString, script);
    QFETCH(QStringList, statements);
    QCOMPARE(DbCreate::splitScript(script), statements);
}

void TestDbCreate::splitScriptRefusesOpenQuoteOrComment()
{
    QVERIFY_THROWS_EXCEPTION(DbCreate::Error, DbCreate::splitScript(QStringLiteral("SELECT 'x;\n")));
    try {
        DbCreate::splitScript(QStringLiteral("SELECT 1;\n\n/* open"));
        QFAIL("accepted an open comment");
    } catch (const DbCreate::Error& e) {
        QVERIFY2(e.message().contains(QLatin1String("line 3")), qPrintable(e.message()));
    }
}

void TestDbCreate::emptyPair()
{
    DbFixture db(DbCreate::Kind::Empty);
    QVERIFY2(db.isValid(), qPrintable(db.error()));

    fb::Connection m;
    m.attach(db.measurementPath(), db.user(), db.password());
    QCOMPARE(charset(m), QStringLiteral("UTF8"));
    // The measurement database has exactly these seven user tables.
    QCOMPARE(tables(m), (QStringList{"CHANNELS", "DEVICE", "DOMAINS", "ERRORS_LOG", "ERR_CODES",
                                     "LOG", "MEASURE_UNIT"}));
    // Four generators feed the keys of domains, devices, channels and units.
    QCOMPARE(column(m, QStringLiteral("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
                                      "WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1")),
             (QStringList{"GEN_CHANNELS_ID", "GEN_DEVICE_ID", "GEN_DOMAINS_ID", "GEN_MEASURE_UNIT_ID"}));
    // The upgrade run at every opening finds these already in place.
    QVERIFY(columnsOf(m, QStringLiteral("DOMAINS")).contains(QStringLiteral("TREE_ORDER")));
    QVERIFY(!columnsOf(m, QStringLiteral("CHANNELS")).contains(QStringLiteral("COORDINATE_X")));
    QCOMPARE(scalar(m, QStringLiteral("SELECT COUNT(*) FROM DOMAINS")), 0);
    QCOMPARE(scalar(m, QStringLiteral("SELECT COUNT(*) FROM DEVICE")), 0);

    // Every code the program writes has its texts in all five columns.
    QList<int> codes;
    // Codes 32752 to 32765 and then 32767 — 15 codes, with 32766 not among them.
    for (int c = 32752; c <= 32765; ++c)
        codes << c;
    codes << 32767;
    fb::Transaction tx(m);
    fb::Statement st(m, tx, QStringLiteral("SELECT * FROM ERR_CODES ORDER BY ERR_CODE"));
    st.execute(tx);
    QList<int> seeded;
    while (st.next()) {
        seeded << st.value(QStringLiteral("ERR_CODE")).toInt();
        // Each of the four text columns has to be non-empty for every code.
        for (const char* col : {"DESCRIPTION", "DESCRIPTION_RU", "DESCRIPTION_UA", "DESCRIPTION_EN"})
            QVERIFY2(!st.value(QString::fromLatin1(col)).toString().isEmpty(), col);
        // DESCRIPTION holds the Russian text in an empty database created without a language.
        QCOMPARE(st.value(QStringLiteral("DESCRIPTION")), st.value(QStringLiteral("DESCRIPTION_RU")));
    }
    QCOMPARE(seeded, codes);
    QCOMPARE(column(m, QStringLiteral("SELECT DESCRIPTION FROM ERR_CODES WHERE ERR_CODE IN "
                                      "(32752, 32763, 32764) ORDER BY ERR_CODE")),
             (QStringList{"Выключен", "Выход за нижнюю границу", "Выход за верхнюю границу"}));
    QCOMPARE(column(m, QStringLiteral("SELECT DESCRIPTION_EN FROM ERR_CODES WHERE ERR_CODE = 32755")),
             QStringList{"Device error Err.3"});

    fb::Connection d;
    d.attach(db.descriptorsPath(), db.user(), db.password());
    QCOMPARE(charset(d), QStringLiteral("UTF8"));
    // The descriptors database has these five tables and no device type in it.
    QCOMPARE(tables(d), (QStringList{"DEVICES", "LISTITEMS", "REGISTERS", "REGISTERSET", "SETS"}));
    QCOMPARE(scalar(d, QStringLiteral("SELECT COUNT(*) FROM DEVICES")), 0);
}

void TestDbCreate::demoPairFitsTheProgram()
{
    DbFixture db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    fb::Connection m;
    m.attach(db.measurementPath(), db.user(), db.password());
    fb::Connection d;
    d.attach(db.descriptorsPath(), db.user(), db.password());

    // The description of the demo type, read as the description model reads it.
    QCOMPARE(column(d, QStringLiteral("select ID_DEVICE,DevDescr,BuffSize,ManualRun from DEVICES "
                                      "where ID_DEVICE=1000")),
             QStringList{"1000"});
    QCOMPARE(column(d, QStringLiteral("SELECT DEVDESCR FROM DEVICES")), QStringList{"Демо-прибор"});
    // Registers of type 1000 in their display order. The set size check below shows no REG_ID
    // appears twice.
    const QStringList addresses = column(d, QStringLiteral(
        "select REG_ID from REGISTERS where INDEX_DEVICE=1000 ORDER BY REG_ORDER ASC"));
    QCOMPARE(QSet<QString>(addresses.begin(), addresses.end()).size(), addresses.size());
    // The demo registers cover stored types 1 to 7 between them.
    QCOMPARE(column(d, QStringLiteral("SELECT DISTINCT STOREDTYPE FROM REGISTERS ORDER BY 1")),
             (QStringList{"1", "2", "3", "4", "5", "6", "7"}));
    // Set types 0, 1 and 2 occur once each for the demo type. Type 3 marks the channel sets.
    for (int type = 0; type <= 2; ++type)
        QCOMPARE(scalar(d, QStringLiteral("SELECT COUNT(*) FROM SETS WHERE INDEX_DEVICE=1000 AND SETTYPE=?"),
                        {type}),
                 1);
    const QStringList channelSets = column(d, QStringLiteral(
        "select ID_SET from SETS where INDEX_DEVICE=1000 AND SETTYPE=3"));
    QCOMPARE(channelSets.size(), 4);
    // Every set member is a register of the type; the first register of a
    // channel set is its value register.
    QCOMPARE(scalar(d, QStringLiteral("SELECT COUNT(*) FROM REGISTERSET S WHERE NOT EXISTS (SELECT 1 "
                                      "FROM REGISTERS R WHERE R.INDEX_DEVICE=1000 AND R.REG_ID=S.REGISTER)")),
             0);
    QStringList firstRegisters;
    for (const QString& set : channelSets)
        firstRegisters << column(d, QStringLiteral("select REGISTER from REGISTERSET where INDEX_SETS=? "
                                                   "ORDER BY ITEM_ORDER ASC"),
                                 {set.toInt()})
                              .value(0);
    // Four channel sets, whose value registers are 100, 110, 120 and 130 in ITEM_ORDER.
    QCOMPARE(firstRegisters, (QStringList{"100", "110", "120", "130"}));
    // List registers have named values, read by the regulator's join too.
    QCOMPARE(column(d, QStringLiteral("select L.ITEM_VALUE,L.description from REGISTERS\t\t"
                                      "INNER JOIN LISTITEMS L ON ID_REGISTER=INDEX_REGISTERS where "
                                      "INDEX_DEVICE=1000 AND REG_ID=2 ORDER BY ITEM_VALUE ASC")),
             (QStringList{"0", "1", "2", "3", "4"}));

    // The demo network: one domain, three DEMO devices of the demo type with
    // as many channels as the type has channel sets.
    QCOMPARE(column(m, QStringLiteral("SELECT DOMAIN_IDX, NAME, DESCRIPTION,TREE_ORDER FROM DOMAINS "
                                      "ORDER BY TREE_ORDER")),
             QStringList{"1"});
    fb::Transaction tx(m);
    // The column list is the one the program's device query reads, so a missing column would fail
    // here.
    fb::Statement devices(m, tx, QStringLiteral(
        "SELECT DESCRIPTION,FACTORY_ID,RS_ADDRESS,COM_DOMAIN,LAST_SESSION,PERIOD_REQUEST,FACTORY_NUMB,\t "
        "NAME, NAME_SHORT, DEVICE_IDX,DOMAIN_ID,TREE_ORDER,NUMB_CHANNEL FROM DEVICE ORDER BY TREE_ORDER"));
    devices.execute(tx);
    int n = 0;
    while (devices.next()) {
        ++n;
        // Devices are numbered 1, 2, 3 in tree order. Each has as many channels as there are
        // channel sets.
        QCOMPARE(devices.value(QStringLiteral("DEVICE_IDX")).toInt(), n);
        QCOMPARE(devices.value(QStringLiteral("DOMAIN_ID")).toInt(), 1);
        QCOMPARE(devices.value(QStringLiteral("FACTORY_ID")).toInt(), 1000);
        QCOMPARE(devices.value(QStringLiteral("COM_DOMAIN")).toString(), QStringLiteral("DEMO"));
        QCOMPARE(devices.value(QStringLiteral("NAME")).toString(), QStringLiteral("Демо-прибор"));
        QCOMPARE(devices.value(QStringLiteral("NAME_SHORT")).toString(), QStringLiteral("Демо %1").arg(n));
        QCOMPARE(devices.value(QStringLiteral("NUMB_CHANNEL")).toInt(), channelSets.size());
        QCOMPARE(column(m, QStringLiteral("SELECT DEV_CHANNEL FROM CHANNELS WHERE DEVICE_ID=? "
                                          "ORDER BY TREE_ORDER,CHANNEL_IDX"),
                        {n}),
                 (QStringList{"1", "2", "3", "4"}));
    }
    QCOMPARE(n, 3);
    // Every channel finds its unit through the channel query's join.
    QCOMPARE(scalar(m, QStringLiteral("SELECT COUNT(*) FROM CHANNELS INNER JOIN MEASURE_UNIT ON "
                                      "(CHANNELS.MEASURE_UNIT_ID=MEASURE_UNIT.MEASURE_UNIT_IDX)")),
             12);
    // Channel keys run on across devices: device 3 holds 9–12.
    QCOMPARE(column(m, QStringLiteral("SELECT CHANNEL_IDX FROM CHANNELS WHERE DEVICE_ID=3 ORDER BY 1")),
             (QStringList{"9", "10", "11", "12"}));
}

void TestDbCreate::demoKeysContinueFromTheGenerators()
{
    DbFixture db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    fb::Connection m;
    m.attach(db.measurementPath(), db.user(), db.password());
    // The demo used domain 1, so the generator gives 2 next.
    QCOMPARE(insertReturning(m, QStringLiteral("INSERT INTO DOMAINS (NAME) VALUES (?) RETURNING DOMAIN_IDX"),
                             {QStringLiteral("Второй")}),
             2);
    // The 0 passed as DEVICE_IDX is replaced by the next generator value, 4, after the three demo
    // devices.
    QCOMPARE(insertReturning(m, QStringLiteral("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME_SHORT) "
                                               "VALUES (0, ?, ?) RETURNING DEVICE_IDX"),
                             {2, QStringLiteral("Новый")}),
             4);
    // Four units are seeded, so the next is 5. CHANNELS likewise continues at 13 after 12.
    QCOMPARE(insertReturning(m, QStringLiteral("INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) "
                                               "VALUES (?, ?) RETURNING MEASURE_UNIT_IDX"),
                             {QStringLiteral("В"), QStringLiteral("Напряжение")}),
             5);
    QCOMPARE(insertReturning(m, QStringLiteral("INSERT INTO CHANNELS (DEVICE_ID, DEV_CHANNEL, MEASURE_UNIT_ID) "
                                               "VALUES (?, ?, ?) RETURNING CHANNEL_IDX"),
                             {4, 1, 5}),
             13);
    // The empty unit of a state channel and a blank one are the same pair.
    QVERIFY_THROWS_EXCEPTION(fb::Error,
                             insertReturning(m, QStringLiteral("INSERT INTO MEASURE_UNIT (MEASURE_UNIT, "
                                                               "MEASURE_UNIT_DSCR) VALUES (?, ?) RETURNING "
                                                               "MEASURE_UNIT_IDX"),
                                             {QString(QLatin1String("")), QStringLiteral("Состояние")}));
}

void TestDbCreate::deletingADomainTakesEverythingBelow()
{
    DbFixture db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    fb::Connection m;
    m.attach(db.measurementPath(), db.user(), db.password());
    fb::Transaction tx(m);
    fb::Statement log(m, tx, QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
    fb::Statement err(m, tx, QStringLiteral(
        "INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, VAL_SET) VALUES (?, ?, NULL, ?, ?)"));
    // Channels 1–12 each get one LOG row and one open ERRORS_LOG entry, in the same transaction as
    // the delete.
    for (int ch = 1; ch <= 12; ++ch) {
        log.execute(tx, {ch, QDateTime::currentDateTime(), ch * 1.5});
        err.execute(tx, {ch, QDateTime::currentDateTime(), 32764, 500.0f});
    }
    // Deleting the domain must remove devices, channels and their LOG and ERRORS_LOG rows with it.
    m.executeImmediate(tx, QStringLiteral("DELETE FROM DOMAINS"));
    tx.commit();
    for (const char* table : {"DEVICE", "CHANNELS", "LOG", "ERRORS_LOG"})
        QCOMPARE(scalar(m, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))), 0);
    // Units hang from no domain, so all four stay.
    QCOMPARE(scalar(m, QStringLiteral("SELECT COUNT(*) FROM MEASURE_UNIT")), 4);
}

void TestDbCreate::legacyDatabaseHasTheOldShapeAndUpgrades()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.fdb"));
    // A legacy measurement database is a single file, not a pair.
    DbCreate::createMeasurement(path, DbCreate::Kind::Legacy);
    fb::Connection m;
    m.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
    // The old shape: WIN1251 text, no TREE_ORDER columns, and the CHANNELS columns the upgrade
    // drops.
    QCOMPARE(charset(m), QStringLiteral("WIN1251"));
    QVERIFY(!columnsOf(m, QStringLiteral("DOMAINS")).contains(QStringLiteral("TREE_ORDER")));
    QVERIFY(!columnsOf(m, QStringLiteral("DEVICE")).contains(QStringLiteral("TREE_ORDER")));
    QVERIFY(columnsOf(m, QStringLiteral("CHANNELS")).contains(QStringLiteral("DIG_ANALOG")));
    // Cyrillic stored as WIN1251 comes back right through the UTF8 connection.
    QCOMPARE(column(m, QStringLiteral("SELECT NAME_SHORT FROM DEVICE")), QStringList{"Прибор котла"});
    QCOMPARE(column(m, QStringLiteral("SELECT DESCRIPTION_UA FROM ERR_CODES WHERE ERR_CODE=32763")),
             QStringList{"Вихід за нижню межу"});

    // The seven statements of the upgrade all succeed on it once.
    const QStringList upgrade{
        "ALTER TABLE DEVICE ALTER NAME_SHORT TYPE CHAR(50)",
        "ALTER TABLE DEVICE ALTER FACTORY_NUMB TYPE CHAR(20)",
        "ALTER TABLE CHANNELS ALTER FACTORY_NUMB TYPE CHAR(20)",
        "ALTER TABLE DOMAINS ADD TREE_ORDER INT",
        "ALTER TABLE DEVICE ADD TREE_ORDER INT",
        "ALTER TABLE CHANNELS DROP COORDINATE_X, DROP COORDINATE_Y, DROP COORDINATE_Z, DROP DIG_ANALOG",
        "ALTER TABLE CHANNELS ADD TREE_ORDER INT"};
    // Each statement runs and commits in its own transaction, so later statements see the table as
    // the earlier ones left it.
    for (const QString& sql : upgrade) {
        fb::Transaction tx(m);
        m.executeImmediate(tx, sql);
        tx.commit();
    }
    // Changing NAME_SHORT to CHAR(50) keeps the Cyrillic text, and the compare shows no padding
    // comes back either.
    QCOMPARE(column(m, QStringLiteral("SELECT NAME_SHORT FROM DEVICE")), QStringList{"Прибор котла"});
    fb::Transaction tx(m);
    fb::Statement st(m, tx, QStringLiteral("SELECT TREE_ORDER, NAME FROM CHANNELS ORDER BY CHANNEL_IDX"));
    st.execute(tx);
    QVERIFY(st.next());
    // TREE_ORDER was added after the rows existed, so they hold NULL, which reads as an invalid
    // variant.
    QVERIFY(!st.value(0).isValid()); // old rows: NULL
    QCOMPARE(st.value(1).toString(), QStringLiteral("Подача"));
}

void TestDbCreate::refusesToOverwrite()
{
    DbFixture db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    // The unchanged modification time shows the refused call never rewrote the file.
    const QDateTime stamp = QFileInfo(db.measurementPath()).lastModified();
    try {
        DbCreate::createPair(db.folder(), DbCreate::Kind::Empty);
        QFAIL("overwrote a pair");
    } catch (const DbCreate::Error& e) {
        QVERIFY2(e.message().contains(QLatin1String("already exists")), qPrintable(e.message()));
    }
    QVERIFY_THROWS_EXCEPTION(DbCreate::Error,
                             DbCreate::createDescriptors(db.descriptorsPath(), DbCreate::Kind::Empty));
    QCOMPARE(QFileInfo(db.measurementPath()).lastModified(), stamp);
    fb::Connection m;
    m.attach(db.measurementPath(), db.user(), db.password());
    // The demo's three devices are still there after both refusals.
    QCOMPARE(scalar(m, QStringLiteral("SELECT COUNT(*) FROM DEVICE")), 3);

    // With only one of the two present nothing is created.
    QTemporaryDir half;
    // An empty file carrying the descriptors name is enough to count as present.
    QFile f(half.filePath(DbCreate::descriptorsFileName()));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY_THROWS_EXCEPTION(DbCreate::Error, DbCreate::createPair(half.path(), DbCreate::Kind::Demo));
    // The refusal happens before the measurement file is made, so no half-pair is left.
    QVERIFY(!QFileInfo::exists(half.filePath(DbCreate::measurementFileName())));
}

void TestDbCreate::failedScriptRollsBackAndNamesTheStatement()
{
    DbFixture db(DbCreate::Kind::Empty);
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    fb::Connection m;
    m.attach(db.measurementPath(), db.user(), db.password());
    try {
        // The first statement succeeds and the second names a table that does not exist.
        DbCreate::runScript(m, QStringLiteral("INSERT INTO DOMAINS (NAME) VALUES ('a');\n"
                                              "INSERT INTO NOWHERE (X) VALUES (1);"),
                            QStringLiteral("broken.sql"));
        QFAIL("a broken script ran");
    } catch (const DbCreate::Error& e) {
        // The error names the script and the 1-based number of the failing statement.
        QVERIFY2(e.message().contains(QLatin1String("broken.sql, statement 2")), qPrintable(e.message()));
        QVERIFY(e.message().contains(QLatin1String("NOWHERE")));
    }
    // The first insert is undone with the second, so no domain is added.
    QCOMPARE(scalar(m, QStringLiteral("SELECT COUNT(*) FROM DOMAINS")), 0);
}

void TestDbCreate::failedCreationLeavesNoFile()
{
    QTemporaryDir dir;
    // The folder does not exist, so the file cannot be created in it.
    const QString folder = dir.filePath(QStringLiteral("no/such"));
    QVERIFY_THROWS_EXCEPTION(DbCreate::Error,
                             DbCreate::createMeasurement(folder + QStringLiteral("/TLDBase.fdb"),
                                                         DbCreate::Kind::Empty));
    // Each call throws in a different way, and none of them leaves a file in the temporary folder.
    QVERIFY_THROWS_EXCEPTION(DbCreate::Error, DbCreate::createDescriptors(dir.filePath(QStringLiteral("x.fdb")),
                                                                          DbCreate::Kind::Legacy));
    QVERIFY_THROWS_EXCEPTION(DbCreate::Error, DbCreate::scriptText(QStringLiteral("nothing.sql")));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void TestDbCreate::toolCreatesAndRefuses()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Data"));
    QProcess p;
    // --demo creates both files in the given folder, creating the folder itself.
    p.start(zavdb(), {QStringLiteral("--demo"), folder});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/TLDBase.fdb")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Descriptors.fdb")));

    p.start(zavdb(), {QStringLiteral("--empty"), folder});
    QVERIFY(p.waitForFinished(60000));
    // Exit code 1 is a refusal (the pair exists). Exit code 2 below is a usage error.
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("already exists"));

    // --legacy takes a file path and not a folder.
    p.start(zavdb(), {QStringLiteral("--legacy"), dir.filePath(QStringLiteral("old.fdb"))});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);

    p.start(zavdb(), {QStringLiteral("--full"), folder});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("usage"));
}

void TestDbCreate::toolScriptStoresNothingOfAFailingScript_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("message");
    // The first two statements succeed and the third fails. Neither of the first two may stay in
    // the database.
    QTest::newRow("unknown column after good rows")
        << QByteArray("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR) VALUES (77, 'A');\n"
                      "INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID) VALUES (7701, 77, 1, 0);\n"
                      "INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAMES, SETTYPE) VALUES (7701, 77, 'x', 3);\n")
        << QStringLiteral("faulty.sql, statement 3");
    // INDEX_DEVICE 78 names no described type, so statement 2 is refused.
    QTest::newRow("register of a type not described")
        << QByteArray("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR) VALUES (77, 'A');\n"
                      "INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID) VALUES (7701, 78, 1, 0);\n")
        << QStringLiteral("faulty.sql, statement 2");
    QTest::newRow("quote left open")
        << QByteArray("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR) VALUES (77, 'A);\n") << QStringLiteral("quote not closed");
    QTest::newRow("Windows-1251 text")
        << QByteArray("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR) VALUES (77, '\xc4\xe5\xec\xee');\n")
        << QStringLiteral("is not UTF-8 text");
}

// zavdb --script on a description database: a script with a fault leaves
// the database as it was and says where the fault is; a database that is
// not there is named, not created.
void TestDbCreate::toolScriptStoresNothingOfAFailingScript()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, message);
    // One database for every row: each row leaves it as it found it.
    static DbFixture db(DbCreate::Kind::Empty);
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("faulty.sql"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(script);
    }
    QProcess p;
    p.start(zavdb(), {QStringLiteral("--script"), db.descriptorsPath(), file});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 1);
    const QString error = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
    fb::Connection c;
    c.attach(db.descriptorsPath(), db.user(), db.password());
    // No device or register of any failing script remains.
    QCOMPARE(scalar(c, QStringLiteral("SELECT COUNT(*) FROM DEVICES")), 0);
    QCOMPARE(scalar(c, QStringLiteral("SELECT COUNT(*) FROM REGISTERS")), 0);
    // Detached so the tool can open the same database in the next row.
    c.detach();

    const QString absent = dir.filePath(QStringLiteral("nowhere/Descriptors.fdb"));
    p.start(zavdb(), {QStringLiteral("--script"), absent, file});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 1);
    const QString missing = QString::fromUtf8(p.readAllStandardError());
    // A missing database is named in the error and is not created in its place.
    QVERIFY2(missing.contains(absent + QStringLiteral(" does not exist")), qPrintable(missing));
    QVERIFY(!QFileInfo::exists(absent));
}

void TestDbCreate::demoNamedInTheLanguage_data()
{
    QTest::addColumn<QString>("language");
    // The English row refuses every Cyrillic letter. The Ukrainian row refuses letters found only
    // in Russian, and the Russian row those found only in Ukrainian.
    QTest::addColumn<QString>("refused");  // letters no text of the language may hold
    QTest::addColumn<QString>("domain");
    // The Ukrainian text has an apostrophe, which must survive the quoting in the scripts.
    QTest::addColumn<QString>("description");  // of every device; a quote inside
    QTest::newRow("English") << "English" << "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюяЁёІіЇїЄєҐґ"
                             << "Demo" << "Simulated device, no link";
    QTest::newRow("Український") << "Український" << "ЫыЭэЪъЁё"
                                 << "Демо" << "Імітований прилад без зв'язку";
    QTest::newRow("Русский") << "Русский" << "ІіЇїЄєҐґ"
                             << "Демо" << "Имитируемый прибор без связи";
}

// Every text of the demo, in both databases, is in the language asked for:
// the names a new operator sees in the tree, tiles, chart legend and the
// parameter editor.
void TestDbCreate::demoNamedInTheLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, refused);
    QFETCH(QString, domain);
    QFETCH(QString, description);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Data"));
    QProcess p;
    p.start(zavdb(), {QStringLiteral("--demo"), folder, QStringLiteral("--language"), language});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);

    fb::Connection m;
    m.attach(folder + QStringLiteral("/TLDBase.fdb"), DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Connection d;
    d.attach(folder + QStringLiteral("/Descriptors.fdb"), DbCreate::defaultUser(), DbCreate::defaultPassword());
    QCOMPARE(column(m, QStringLiteral("SELECT NAME FROM DOMAINS")), QStringList{domain});
    QCOMPARE(column(m, QStringLiteral("SELECT DISTINCT DESCRIPTION FROM DEVICE")), QStringList{description});

    // Every text column of the demo network in the measurement database, concatenated per row so
    // one scan checks them all.
    const QStringList measurementTexts[] = {
        column(m, QStringLiteral("SELECT NAME || DESCRIPTION FROM DOMAINS")),
        column(m, QStringLiteral("SELECT NAME || NAME_SHORT || DESCRIPTION FROM DEVICE")),
        column(m, QStringLiteral("SELECT NAME || NAME_SHORT || MEASURE_TYPE || MEASURE_UNIT || MEASURE_UNIT_DSCR "
                                 "FROM CHANNELS")),
        column(m, QStringLiteral("SELECT MEASURE_UNIT || MEASURE_UNIT_DSCR FROM MEASURE_UNIT")),
    };
    const QStringList descriptionTexts[] = {
        column(d, QStringLiteral("SELECT DEVDESCR FROM DEVICES")),
        column(d, QStringLiteral("SELECT DESCRIPTION FROM REGISTERS")),
        column(d, QStringLiteral("SELECT DESCRIPTION FROM LISTITEMS")),
        column(d, QStringLiteral("SELECT NAME || CAPTION FROM SETS")),
    };
    int texts = 0;
    for (const QStringList& list : measurementTexts)
        for (const QString& text : list) {
            ++texts;
            // Any refused letter in any text fails the row, and the text is printed.
            for (QChar c : refused)
                QVERIFY2(!text.contains(c), qPrintable(text));
        }
    for (const QStringList& list : descriptionTexts)
        for (const QString& text : list) {
            ++texts;
            for (QChar c : refused)
                QVERIFY2(!text.contains(c), qPrintable(text));
        }
    // Guards against the queries returning too few rows for the scan to mean anything.
    QVERIFY(texts > 40);
    // The same network whatever its language: channels find their units.
    QCOMPARE(scalar(m, QStringLiteral("SELECT COUNT(*) FROM CHANNELS C JOIN MEASURE_UNIT U ON "
                                      "C.MEASURE_UNIT_ID = U.MEASURE_UNIT_IDX AND C.MEASURE_UNIT = U.MEASURE_UNIT")),
             12);

    p.start(zavdb(), {QStringLiteral("--demo"), dir.filePath(QStringLiteral("Other")), QStringLiteral("--language"),
                      QStringLiteral("Klingon")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("Other/TLDBase.fdb"))));
}

void TestDbCreate::toolLanguageAndSettings_data()
{
    QTest::addColumn<QStringList>("options");   // after the mode and its folder; "SETTINGS": the settings file
    QTest::addColumn<bool>("settingsThere");    // a Settings.ini exists before
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errorText");     // DESCRIPTION of 32763, the text the error report prints
    QTest::addColumn<QString>("language");      // [TZAV_MAIN] Language written; empty: no settings written
    const QString en = QStringLiteral("Below the lower limit");
    const QString ua = QStringLiteral("Вихід за нижню межу");
    const QString ru = QStringLiteral("Выход за нижнюю границу");
    // Without a language the error texts are Russian. The settings file is written only for --demo
    // with --settings.
    QTest::newRow("empty, English") << QStringList{"--empty", "--language", "English"} << false << 0 << en << "";
    QTest::newRow("empty, Ukrainian") << QStringList{"--empty", "--language", "Український"} << false << 0 << ua << "";
    QTest::newRow("empty, no language") << QStringList{"--empty"} << false << 0 << ru << "";
    QTest::newRow("demo, English, first settings")
        << QStringList{"--demo", "--language", "English", "--settings", "SETTINGS"} << false << 0 << en << "English";
    QTest::newRow("demo, no language, first settings")
        << QStringList{"--demo", "--settings", "SETTINGS"} << false << 0 << ru << "Русский";
    // An existing settings file is left as it was, even though a language is given.
    QTest::newRow("demo, the operator's settings kept")
        << QStringList{"--demo", "--language", "English", "--settings", "SETTINGS"} << true << 0 << en << "";
    // Rows with exit code 2 combine options the tool refuses together or gives twice.
    QTest::newRow("empty takes no settings") << QStringList{"--empty", "--settings", "SETTINGS"} << false << 2 << ""
                                             << "";
    QTest::newRow("legacy takes no language")
        << QStringList{"--legacy", "--language", "English"} << false << 2 << "" << "";
    QTest::newRow("language twice") << QStringList{"--demo", "--language", "English", "--language", "Русский"} << false
                                    << 2 << "" << "";
}

// The language names the error-code texts the error report prints, for an
// empty database too; the demo's first settings come only where none were.
void TestDbCreate::toolLanguageAndSettings()
{
    QFETCH(QStringList, options);
    QFETCH(bool, settingsThere);
    QFETCH(int, exitCode);
    QFETCH(QString, errorText);
    QFETCH(QString, language);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Data"));
    const QString settings = dir.filePath(QStringLiteral("ZAV/Settings.ini"));
    // The operator's own settings, which the tool must leave untouched byte for byte.
    const QByteArray operators = "[TZAV_MAIN]\nLanguage=Український\n";
    if (settingsThere) {
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("ZAV"))));
        QFile f(settings);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(operators);
    }
    // The mode is the first option. --legacy is given a file path and every other mode the Data
    // folder.
    const QString mode = options.takeFirst();
    QStringList args{mode, mode == QLatin1String("--legacy") ? dir.filePath(QStringLiteral("old.fdb")) : folder};
    for (const QString& o : options)
        args << (o == QLatin1String("SETTINGS") ? settings : o);
    QProcess p;
    p.start(zavdb(), args);
    QVERIFY(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(p.exitCode() == exitCode, err.constData());
    if (exitCode != 0) {
        QVERIFY(err.contains("usage"));
        // A usage error creates nothing at all: no Data folder, no file and no settings folder.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        return;
    }
    fb::Connection m;
    m.attach(folder + QStringLiteral("/TLDBase.fdb"), DbCreate::defaultUser(), DbCreate::defaultPassword());
    // The chosen language decides the DESCRIPTION text of code 32763.
    QCOMPARE(column(m, QStringLiteral("SELECT DESCRIPTION FROM ERR_CODES WHERE ERR_CODE = 32763")),
             QStringList{errorText});
    // The settings dialog's three columns stay as they are.
    QCOMPARE(column(m, QStringLiteral("SELECT DESCRIPTION_EN FROM ERR_CODES WHERE ERR_CODE = 32763")),
             QStringList{QStringLiteral("Below the lower limit")});
    // Settings that existed before stay as they were. Without a written language no file appears.
    // Otherwise the tool writes the language, turns on the dispatcher's automatic start and
    // selects the first demo device node.
    if (settingsThere) {
        QFile f(settings);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), operators);
    } else if (language.isEmpty()) {
        QVERIFY(!QFileInfo::exists(settings));
    } else {
        IniFile ini(settings);
        QCOMPARE(ini.readString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language")), language);
        QVERIFY(ini.readBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest")));
        // The default of −1 makes a missing key fail the compare.
        QCOMPARE(ini.readInteger(QStringLiteral("Monitor"), QStringLiteral("TreeNode"), -1),
                 DbCreate::kDemoFirstDeviceNode);
        // The new settings file may not be readable by group or others.
        QCOMPARE(QFileInfo(settings).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }
}

QTEST_GUILESS_MAIN(TestDbCreate)
#include "tst_dbcreate.moc"
