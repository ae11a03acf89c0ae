/*
 * Tests two maintenance pieces: ErrorCodesModel, which edits the ERR_CODES table, and
 * CopySchedule, which decides when periodic copies come due. Each model case builds a DbFixture
 * database and attaches a Connection. Some cases reshape ERR_CODES first, then open the model in
 * an interface language and check what it shows. readDescription then checks, from a separate
 * attachment, what was committed after edits, inserts, posts and removals. The Edited and Failed
 * signals are counted with QSignalSpy, and in-use answers are awaited with qWaitFor because they
 * arrive later through the event loop.
 */
#include "maintenance/CopySchedule.h"
#include "maintenance/ErrorCodesModel.h"

#include "DbFixture.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QSignalSpy>
#include <QtTest>

#include <climits>

namespace {

QString readDescription(const DbFixture &db, const QString &column, int code)
{
    // Another attachment, as a second instance of the program would have.
    fb::Connection other;
    other.attach(db.measurementPath(), db.user(), db.password());
    fb::Transaction tx(other, {QStringLiteral("read_committed"), QStringLiteral("read")});
    tx.start();
    fb::Statement st(other, tx, QStringLiteral("SELECT %1 FROM ERR_CODES WHERE ERR_CODE = ?").arg(column));
    st.execute(tx, {code});
    return st.next() ? st.value(0).toString() : QStringLiteral("<none>");
}

} // namespace

class TestErrorCodes : public QObject
{
    Q_OBJECT
private slots:
    void suffix_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("suffix");
        // Each row maps the ERR_CODES column count and the language to a suffix. With five columns
        // the three known languages each get their own suffix; Deutsch falls back to _EN; two
        // columns give no suffix, meaning plain DESCRIPTION.
        QTest::newRow("russian") << 5 << QStringLiteral("Русский") << "_RU";
        QTest::newRow("ukrainian") << 5 << QStringLiteral("Український") << "_UA";
        QTest::newRow("english") << 5 << "English" << "_EN";
        QTest::newRow("other") << 4 << "Deutsch" << "_EN";
        QTest::newRow("two columns") << 2 << "English" << "";
    }
    void suffix()
    {
        QFETCH(int, columns);
        QFETCH(QString, language);
        QFETCH(QString, suffix);
        QCOMPARE(ErrorCodesModel::Suffix(columns, language), suffix);
    }

    // The table in the interface language; an edit is committed at once and
    // another connection sees it; a failed write is shown and rolled back.
    void languagesAndEdits_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("twoColumns");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("blankDescription");
        // DESCRIPTION after the edit: it copies the Russian column, and a
        // blank one takes any language's text.
        QTest::addColumn<QString>("description");
        const QString russian = QStringLiteral("Прибор не отвечает");
        const QString silent = QStringLiteral("Silent");
        // Each row gives the language, whether the three language columns are dropped first, the
        // column the model edits, the text shown for code 32765, and whether DESCRIPTION is nulled
        // first. In the english row, DESCRIPTION_EN becomes Silent and DESCRIPTION keeps the
        // Russian text; in the russian row, DESCRIPTION follows to Silent.
        QTest::newRow("english") << "English" << false << "DESCRIPTION_EN" << "No answer from the device" << false
                                 << russian;
        QTest::newRow("russian") << QStringLiteral("Русский") << false << "DESCRIPTION_RU" << russian << false
                                 << silent;
        QTest::newRow("no key: ukrainian") << QStringLiteral("Український") << false << "DESCRIPTION_UA"
                                           << QStringLiteral("Прилад не відповідає") << false << russian;
        QTest::newRow("english, blank description")
            << "English" << false << "DESCRIPTION_EN" << "No answer from the device" << true << silent;
        QTest::newRow("two columns") << "English" << true << "DESCRIPTION" << russian << false << silent;
    }
    void languagesAndEdits()
    {
        QFETCH(QString, language);
        QFETCH(bool, twoColumns);
        QFETCH(QString, column);
        QFETCH(QString, shown);
        QFETCH(bool, blankDescription);
        QFETCH(QString, description);
        DbFixture db;
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        fb::Connection c;
        c.attach(db.measurementPath(), db.user(), db.password());
        if (twoColumns) {
            fb::Transaction tx(c);
            tx.start();
            // All three drops run in one transaction and are committed together, leaving the
            // two-column table.
            for (const char *drop : {"DESCRIPTION_RU", "DESCRIPTION_UA", "DESCRIPTION_EN"}) {
                fb::Statement st(c, tx, QStringLiteral("ALTER TABLE ERR_CODES DROP %1").arg(QLatin1String(drop)));
                st.execute(tx);
            }
            tx.commit();
        }
        if (blankDescription) {
            fb::Transaction tx(c);
            tx.start();
            fb::Statement st(c, tx, QStringLiteral("UPDATE ERR_CODES SET DESCRIPTION = NULL WHERE ERR_CODE = 32765"));
            st.execute(tx);
            tx.commit();
        }
        ErrorCodesModel model;
        QString error;
        QVERIFY2(model.Open(c, language, &error), qPrintable(error));
        // In every row the model shows two columns, the code and one description, whatever the
        // table's width.
        QCOMPARE(model.columnCount(), 2);
        QCOMPARE(model.DescriptionColumn(), column);
        // Scans for code 32765; -1 stays if it is absent.
        int row = -1;
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.data(model.index(r, 0)).toInt() == 32765)
                row = r;
        QVERIFY(row >= 0);
        QCOMPARE(model.data(model.index(row, 1)).toString(), shown);
        // Stored codes are not editable; only the description is.
        QVERIFY(!(model.flags(model.index(row, 0)) & Qt::ItemIsEditable));

        QSignalSpy edited(&model, &ErrorCodesModel::Edited);
        // The edit is committed at once: Edited fires once, and the separate attachment already
        // reads Silent.
        QVERIFY(model.setData(model.index(row, 1), QStringLiteral("Silent")));
        QCOMPARE(edited.count(), 1);
        QCOMPARE(readDescription(db, column, 32765), QStringLiteral("Silent"));
        QCOMPARE(readDescription(db, QStringLiteral("DESCRIPTION"), 32765), description);

        // Too long for the column: refused by the server, reported, nothing kept.
        QSignalSpy failed(&model, &ErrorCodesModel::Failed);
        // 5000 characters exceed the column, so setData returns false, Failed fires once, and both
        // the model and the database keep Silent.
        QVERIFY(!model.setData(model.index(row, 1), QString(5000, QLatin1Char('x'))));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(model.data(model.index(row, 1)).toString(), QStringLiteral("Silent"));
        QCOMPARE(readDescription(db, column, 32765), QStringLiteral("Silent"));
        QCOMPARE(readDescription(db, QStringLiteral("DESCRIPTION"), 32765), description);
    }

    // New rows wait in the model until posted; a code stored meanwhile by
    // another attachment is a duplicate too; a new code of a five-column
    // table gets the report's DESCRIPTION as well; whether stored error
    // events use a code is asked of the journal.
    void newRowsAndDeletes()
    {
        DbFixture db;
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        fb::Connection c;
        c.attach(db.measurementPath(), db.user(), db.password());
        ErrorCodesModel model;
        QVERIFY(model.Open(c, QStringLiteral("English")));
        const int stored = model.rowCount();
        // With no new row, posting has nothing to do.
        QCOMPARE(model.PostPending(), ErrorCodesModel::Post::Nothing);

        // Insert appends after the stored rows and returns that index; a second Insert while one
        // is pending returns -1.
        const int row = model.Insert();
        QCOMPARE(row, stored);
        QCOMPARE(model.Insert(), -1); // one at a time
        QVERIFY(model.flags(model.index(row, 0)) & Qt::ItemIsEditable);
        // The new row's code is editable but must be an integer, so "12a" is refused.
        QVERIFY(!model.setData(model.index(row, 0), QStringLiteral("12a")));
        QVERIFY(model.setData(model.index(row, 0), 600));
        QVERIFY(model.setData(model.index(row, 1), QStringLiteral("Overheat")));
        // Nothing reaches the database before the row is posted.
        QCOMPARE(readDescription(db, QStringLiteral("DESCRIPTION_EN"), 600), QStringLiteral("<none>"));

        {
            // A second attachment commits code 600 meanwhile, so posting meets a duplicate the
            // model never loaded, and the row stays pending for correction.
            fb::Connection other;
            other.attach(db.measurementPath(), db.user(), db.password());
            fb::Transaction tx(other);
            tx.start();
            fb::Statement st(other, tx, QStringLiteral("INSERT INTO ERR_CODES (ERR_CODE) VALUES (600)"));
            st.execute(tx);
            tx.commit();
        }
        QCOMPARE(model.PostPending(), ErrorCodesModel::Post::Duplicate);
        QVERIFY(model.HasPending());
        QVERIFY(model.setData(model.index(row, 0), 601));
        QSignalSpy edited(&model, &ErrorCodesModel::Edited);
        // Once the code is changed to 601, posting stores it, fires Edited once and clears the
        // pending row. In the five-column table the text lands in both DESCRIPTION_EN and
        // DESCRIPTION.
        QCOMPARE(model.PostPending(), ErrorCodesModel::Post::Stored);
        QCOMPARE(edited.count(), 1);
        QVERIFY(!model.HasPending());
        QCOMPARE(readDescription(db, QStringLiteral("DESCRIPTION_EN"), 601), QStringLiteral("Overheat"));
        QCOMPARE(readDescription(db, QStringLiteral("DESCRIPTION"), 601), QStringLiteral("Overheat"));
        // In code order, as the table is read.
        const int at = model.RowOfCode(601);
        QVERIFY(at >= 0 && at + 1 < model.rowCount());
        QVERIFY((at == 0 || model.CodeAt(at - 1) < 601) && model.CodeAt(at + 1) > 601);

        // Whether stored events use a code: asked off this thread, answered
        // on it (1 used, 0 not, -1 the database could not say).
        model.SetScanSource({db.measurementPath(), db.user(), db.password()});
        auto inUse = [&model](int code) {
            // -2 means no answer yet and -3 means 20 s passed without one; the callback maps ok
            // and used onto 1, 0 or -1.
            int answer = -2;
            model.AskInUse(code, [&answer](bool ok, bool used, const QString &) { answer = ok ? int(used) : -1; });
            return QTest::qWaitFor([&answer] { return answer != -2; }, 20000) ? answer : -3;
        };
        QCOMPARE(inUse(601), 0);
        {
            fb::Connection other;
            other.attach(db.measurementPath(), db.user(), db.password());
            fb::Transaction tx(other);
            tx.start();
            // An ERRORS_LOG row committed elsewhere with ERR_CODE_ID 601 makes the code count as
            // used.
            fb::Statement st(other, tx, QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_CODE_ID) "
                                                       "VALUES (1, LOCALTIMESTAMP, 601)"));
            st.execute(tx);
            tx.commit();
        }
        QCOMPARE(inUse(601), 1);
        // After the answer, no ask is under way.
        QVERIFY(!model.IsAskingInUse());
        // A newer ask replaces one under way, whose answer never comes.
        int first = -2;
        int second = -2;
        // Two asks back to back: only the later one, for 32752, is answered.
        model.AskInUse(601, [&first](bool ok, bool used, const QString &) { first = ok ? int(used) : -1; });
        model.AskInUse(32752, [&second](bool ok, bool used, const QString &) { second = ok ? int(used) : -1; });
        QVERIFY(QTest::qWaitFor([&second] { return second != -2; }, 20000));
        QCOMPARE(second, 0);
        // A short wait gives a late first answer time to arrive; first must still read -2.
        QTest::qWait(50);
        QCOMPARE(first, -2);
        // Removing a stored row deletes it from the model and from the database.
        QVERIFY(model.Remove(at));
        QCOMPARE(model.RowOfCode(601), -1);
        QCOMPARE(readDescription(db, QStringLiteral("DESCRIPTION_EN"), 601), QStringLiteral("<none>"));

        // A new row cancelled or deleted leaves nothing.
        model.Insert();
        // Cancelling a new row, or removing the index Insert returned, restores the stored row
        // count.
        model.CancelPending();
        QCOMPARE(model.rowCount(), stored);
        QVERIFY(model.Remove(model.Insert()));
        QCOMPARE(model.rowCount(), stored);
    }

    // Copy periods beyond a timer's int milliseconds still come due on time.
    void copySchedule()
    {
        const QDateTime start(QDate(2026, 1, 1), QTime(0, 0));
        CopySchedule s;
        // With zero hours the schedule is inactive and never due, even 100 days later.
        s.Start(0, start);
        QVERIFY(!s.Active());
        QVERIFY(!s.Tick(start.addDays(100)));

        // With 24 hours the tick is 86,400,000 ms, which fits in an int; the copy is not due after
        // one hour but is due at 24 hours.
        s.Start(24, start);
        QCOMPARE(s.TickMs(), 24 * 3600 * 1000);
        QVERIFY(!s.Tick(start.addSecs(3600)));
        QVERIFY(s.Tick(start.addSecs(24 * 3600)));

        // 1000 hours is 3,600,000,000 ms, above INT_MAX (2,147,483,647), so the tick must stay a
        // positive int shorter than the period.
        s.Start(1000, start);
        QVERIFY(s.TickMs() > 0 && s.TickMs() <= INT_MAX);
        int copies = 0;
        QDateTime now = start;
        // Time advances by exactly one tick per step, as a timer would, and each due Tick counts
        // one copy.
        for (int i = 0; i < 100; ++i) {
            now = now.addMSecs(s.TickMs());
            copies += s.Tick(now) ? 1 : 0;
        }
        // 100 ticks of 24 h: 2400 h, two copies of a 1000 h period.
        QCOMPARE(copies, 2);
        // After the last copy the next one is still ahead of the final time.
        QVERIFY(s.NextDue() > now);
    }
};

// No widgets are needed, but an event loop still runs for qWaitFor and qWait.
QTEST_GUILESS_MAIN(TestErrorCodes)
#include "tst_errorcodes.moc"
