// When the measurement writer says in the log that it falls behind and that
// it caught up: the watch's lines for a writer's looks over time.

#include "storage/BacklogWatch.h"

#include <QtTest>

namespace {

// A writer's run as the watch sees it, a look every 200 ms (a group's
// pace): `steps` says, per second, what the writer does that second:
//   'k' keeps up: a group taken every look leaves nothing behind, 100 wait
//   'b' behind: no group leaves nothing behind; 1 000 more wait each second
//   'r' replays: nothing cleared, 1 000 fewer wait each second
//   'u' unreachable: the database is away, 1 000 more wait each second
// The lines come back as "<second>:B" (falling behind) and "<second>:C"
// (caught up).
QStringList run(const QString &steps, qint64 behindMs = 30000, qint64 quietMs = 300000)
{
    BacklogWatch watch(QStringLiteral("Writer"), behindMs, quietMs);
    QStringList lines;
    qint64 now = 1000;
    qint64 cleared = 0;
    quint64 waiting = 100;
    for (int second = 0; second < steps.size(); ++second) {
        const QChar s = steps.at(second);
        for (int look = 0; look < 5; ++look) {
            now += 200;
            if (s == QLatin1Char('k')) {
                cleared = now;
                waiting = 100;
            } else if (s == QLatin1Char('b') || s == QLatin1Char('u')) {
                waiting += 200;
            } else if (s == QLatin1Char('r')) {
                waiting = waiting > 200 ? waiting - 200 : 0;
            }
            const QString line = watch.look(now, s != QLatin1Char('u'), cleared, 100, waiting, 0);
            if (line.contains(QLatin1String("falling behind")))
                lines << QStringLiteral("%1:B").arg(second);
            else if (line.contains(QLatin1String("caught up")))
                lines << QStringLiteral("%1:C").arg(second);
            else if (!line.isEmpty())
                lines << QStringLiteral("%1:? %2").arg(second).arg(line);
        }
    }
    return lines;
}

} // namespace

class TestBacklogWatch : public QObject
{
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void lineSaysWhatWaits();
};

void TestBacklogWatch::lines_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("want");
    const QString k10 = QString(10, QLatin1Char('k'));
    QTest::newRow("keeps up for ten minutes") << QString(600, QLatin1Char('k')) << QStringList();
    QTest::newRow("held 29 s, then keeps up") << k10 + QString(29, QLatin1Char('b')) + k10 << QStringList();
    // Said once the backlog has not cleared for 30 s, not again while it
    // stays behind for minutes; said when it clears.
    QTest::newRow("behind for five minutes, then keeps up")
        << k10 + QString(300, QLatin1Char('b')) + k10 << QStringList{QStringLiteral("39:B"), QStringLiteral("310:C")};
    // A journal replayed after an outage: not cleared for minutes, but
    // shrinking: catching up, nothing to say.
    QTest::newRow("replays for two minutes") << k10 + QString(120, QLatin1Char('r')) + k10 << QStringList();
    // Values wait for an unreachable database: its own lines tell that.
    QTest::newRow("unreachable for two minutes") << k10 + QString(120, QLatin1Char('u')) + k10 << QStringList();
    QTest::newRow("back from an outage, then behind")
        << k10 + QString(60, QLatin1Char('u')) + QString(40, QLatin1Char('b')) + k10
        << QStringList{QStringLiteral("99:B"), QStringLiteral("110:C")};
    // On the edge: behind 40 s, keeping up 5 s, over and over for ten
    // minutes. One pair of lines per quiet spell (five minutes), no more.
    QString edge = k10;
    for (int i = 0; i < 14; ++i)
        edge += QString(40, QLatin1Char('b')) + QString(5, QLatin1Char('k'));
    QTest::newRow("on the edge for ten minutes")
        << edge
        << QStringList{QStringLiteral("39:B"), QStringLiteral("50:C"), QStringLiteral("354:B"),
                       QStringLiteral("365:C")};
}

void TestBacklogWatch::lines()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, want);
    QCOMPARE(run(steps), want);
}

// The lines name the writer, how long the backlog has not cleared, how it
// grew and what the journal holds.
void TestBacklogWatch::lineSaysWhatWaits()
{
    BacklogWatch watch(QStringLiteral("Measurement writer of db"), 30000, 300000);
    QVERIFY(watch.look(1000, true, 1000, 50, 50, 0).isEmpty());
    QVERIFY(watch.look(20000, true, 1000, 50, 4000, 0).isEmpty());
    const QString behind = watch.look(31000, true, 1000, 50, 9000, 2500);
    QCOMPARE(behind, QStringLiteral("Measurement writer of db is falling behind: values come faster than they are "
                                    "stored. Its backlog has not cleared for 30 s and grew from 50 to 9000 value(s) "
                                    "over the last 30 s (2500 in the journal)."));
    QVERIFY(watch.saysBehind());
    QVERIFY(watch.look(50000, true, 1000, 50, 20000, 8000).isEmpty());
    QCOMPARE(watch.look(52000, true, 51500, 20000, 300, 0),
             QStringLiteral("Measurement writer of db caught up: its backlog cleared after 51 s; 300 value(s) "
                            "waiting."));
    QVERIFY(!watch.saysBehind());
}

QTEST_GUILESS_MAIN(TestBacklogWatch)
#include "tst_backlogwatch.moc"
