// A restore from a copy and a clean of old data, taken through the settings
// dialog of the real window while the program holds the database in every
// way it can: a device's chart filled (the fill keeps its attachment), a
// client read's attachment kept, and the demo devices polled and stored.
// Afterwards every value reported committed must be in the file the program
// shows, and nothing may hold the file that was replaced. A close while a
// restore runs long stops it and leaves the database in place as it was.

#include "AdminKit.h"
#include "WindowKit.h"

#include "TZAV_MAIN.h"
#include "admin/ExitController.h"
#include "chart/ChartCommands.h"
#include "chart/MainChart.h"
#include "client/ClientReadJob.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"
#include "settings/TAppOptions.h"
#include "storage/Database.h"
#include "storage/DatabaseCopies.h"
#include "storage/WorkerAttachment.h"

#include "Globals.h"
#include "IniFile.h"
#include "TestEnv.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using WindowKit::Window;

namespace {

constexpr int WaitMs = 30000;

TreeNode *firstDeviceNode(TZAV_MAIN *w)
{
    TreeNode *node = w->Run()->DevicesList.ChildCount() ? w->Run()->DevicesList.Child(0) : nullptr;
    for (int l = 0; node && l < 2; ++l)
        node = node->ChildCount() ? node->Child(0) : nullptr;
    return node;
}

// Database files this process holds although they were deleted.
QStringList deletedFilesHeld()
{
    QStringList out;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.startsWith(Globals::DataDir) && target.endsWith(QLatin1String(" (deleted)")))
            out << target;
    }
    return out;
}

// Selects the copy in the dialog's list of copies.
void selectCopy(TAppOptions *dialog, const QString &copy)
{
    for (int i = 0; i < dialog->RzShellBackupList->count(); ++i)
        dialog->RzShellBackupList->item(i)->setSelected(dialog->RzShellBackupList->item(i)->data(Qt::UserRole).toString() ==
                                                        copy);
}

// LOG rows newer than since in the measurement database file in place,
// read on an attachment of the test's own once the program holds none.
int rowsSince(const QDateTime &since)
{
    fb::Connection c;
    c.attach(Globals::DataDir + QStringLiteral("TLDBase.fdb"), QStringLiteral("SYSDBA"), QStringLiteral("masterkey"));
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
    tx.start();
    fb::Statement s(c, tx, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_TIME > ?"));
    s.execute(tx, {since});
    const int n = s.next() ? s.value(0).toInt() : -1;
    tx.commit();
    return n;
}

} // namespace

class TestDbSwap : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void swapWithReadersAndPolling_data();
    void swapWithReadersAndPolling();
    void closeDuringARestore();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestDbSwap::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env);
    IniFile(Globals::SettingsFile).writeBool(QStringLiteral("RestoreDB"), QStringLiteral("RestorePointOnStart"), false);
}

void TestDbSwap::cleanup()
{
    WindowKit::flushDeletes();
    m_env.reset();
}

void TestDbSwap::swapWithReadersAndPolling_data()
{
    QTest::addColumn<bool>("restore");
    QTest::newRow("restore from a copy") << true;
    QTest::newRow("clean with a device selected") << false;
}

void TestDbSwap::swapWithReadersAndPolling()
{
    QFETCH(bool, restore);
    const QString copies = Globals::DataDir + QStringLiteral("BACKUP/");
    QString copy;
    if (restore) {
        const DatabaseCopies::Result made = DatabaseCopies(copies).Backup(
            Globals::DataDir + QStringLiteral("TLDBase.fdb"), QStringLiteral("SYSDBA"), QStringLiteral("masterkey"));
        QVERIFY2(made.Ok, qPrintable(made.Error));
        copy = made.File;
    }
    Window w;
    Globals::AdminFlag = 1;
    // The device's chart filled: the fill keeps its attachment.
    TreeNode *deviceNode = firstDeviceNode(w.get());
    QVERIFY(deviceNode && deviceNode->Device());
    w->SelectNode(deviceNode);
    MainChart *chart = w->Charts->Chart();
    QTRY_VERIFY_WITH_TIMEOUT(!chart->IsFilling(), WaitMs);
    // A client read done, its attachment kept.
    ClientReadJob client;
    QList<int> ids;
    for (int c = 0; c < deviceNode->Device()->GetChannelCount(); ++c)
        ids << deviceNode->Device()->GetChannel(c)->CHANNEL_ID;
    client.Start(DB().Attachment(), ids, QDateTime::currentDateTime().addDays(-1));
    QTRY_VERIFY_WITH_TIMEOUT(!client.IsBusy(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(WorkerAttachment::Held() >= 2, WaitMs);
    // Polling stores values.
    w->StartAutoRequest->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(DB().Writer() && DB().Writer()->CommittedLogValues() > 0, WaitMs);

    // Through the dialog, as the operator: Yes to the question(s), No to a
    // copy before the restore, then the outcome.
    AdminKit::Answerer answer(QMessageBox::Yes);
    if (restore)
        answer.answers = {QMessageBox::Yes, QMessageBox::No};
    bool done = false;
    answer.onDialog = [&](QDialog *d) {
        if (done)
            return; // shown again between the boxes; the first call closes it
        if (auto *dialog = qobject_cast<TAppOptions *>(d)) {
            // Marked first: the command's own waits serve events, and the
            // dialog must not be clicked again from within them.
            done = true;
            if (restore) {
                selectCopy(dialog, copy);
                dialog->BtnRestoreBackupClick();
            } else {
                dialog->BtnCleanDataClick();
            }
        }
        d->reject();
    };
    w->ChaneOptions->trigger();
    QVERIFY(done);
    const QString doneText = restore
        ? LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgRestoreOk"), QStringLiteral("Операция завершена"))
        : LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgRestartProgram"), QStringLiteral("Операция завершена"));
    QVERIFY2(!answer.boxTexts.isEmpty() && answer.boxTexts.last() == doneText, qPrintable(answer.boxTexts.join(" | ")));
    const QDateTime after = QDateTime::currentDateTime();

    // Polling goes on into the file in place; the readers come back to it.
    const quint64 before = DB().Writer()->CommittedLogValues();
    QTRY_VERIFY_WITH_TIMEOUT(DB().Writer()->CommittedLogValues() >= before + 10, WaitMs);
    client.Start(DB().Attachment(), ids, QDateTime::currentDateTime().addDays(-1));
    QTRY_VERIFY_WITH_TIMEOUT(!client.IsBusy(), WaitMs);
    QCOMPARE(deletedFilesHeld(), QStringList());

    w->StopAutoRequest->trigger();
    QVERIFY(DB().Flush(WaitMs));
    const quint64 committed = DB().Writer()->CommittedLogValues() - before;
    w.close();
    client.Cancel();
    QCOMPARE(WorkerAttachment::Held(), 0);
    QVERIFY2(quint64(rowsSince(after)) >= committed,
             qPrintable(QStringLiteral("%1 rows after, %2 committed").arg(rowsSince(after)).arg(committed)));
}

// The program's close (a termination signal's road) while a restore through
// the settings dialog runs long (its gbak takes its time, as across a slow
// link): the restore's tool is stopped, nothing more is asked or opened, the
// window closes at once, and the database in place is the one it was.
void TestDbSwap::closeDuringARestore()
{
    const DatabaseCopies::Result made = DatabaseCopies(Globals::DataDir + QStringLiteral("BACKUP/"))
                                            .Backup(Globals::DataDir + QStringLiteral("TLDBase.fdb"),
                                                    QStringLiteral("SYSDBA"), QStringLiteral("masterkey"));
    QVERIFY2(made.Ok, qPrintable(made.Error));
    const int rows = rowsSince(QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
    QTemporaryDir tools;
    QFile gbak(tools.filePath(QStringLiteral("gbak")));
    QVERIFY(gbak.open(QIODevice::WriteOnly));
    gbak.write("#!/bin/sh\nexec sleep 60\n");
    gbak.close();
    QVERIFY(gbak.setPermissions(gbak.permissions() | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tools.path()) + ':' + path);
    const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });

    Window w;
    QPointer<TZAV_MAIN> window(w.get());
    Globals::AdminFlag = 1;
    AdminKit::Answerer answer(QMessageBox::Yes);
    answer.answers = {QMessageBox::Yes, QMessageBox::No};  // no copy before the restore
    bool clicked = false;
    QElapsedTimer sinceClose;
    answer.onDialog = [&](QDialog *d) {
        if (clicked)
            return;
        if (auto *dialog = qobject_cast<TAppOptions *>(d)) {
            clicked = true;
            selectCopy(dialog, made.File);
            QTimer::singleShot(1000, window, [&sinceClose, window] {
                sinceClose.start();
                window->ExitCommands->CloseWithoutQuestions();
            });
            dialog->BtnRestoreBackupClick();
        }
        d->reject();
    };
    w->ChaneOptions->trigger();
    QVERIFY(clicked);
    QTRY_VERIFY_WITH_TIMEOUT(Globals::ClosingFlag != 0, WaitMs);
    const qint64 took = sinceClose.elapsed();
    WindowKit::flushDeletes();
    QVERIFY(!window);
    Globals::ClosingFlag = 0;
    QVERIFY2(took < 3000, qPrintable(QString::number(took)));
    QCOMPARE(answer.boxTexts.size(), 2);  // the two questions; no outcome while closing
    QCOMPARE(QDir(Globals::DataDir).entryList({QStringLiteral("*.fdb")}, QDir::Files),
             (QStringList{QStringLiteral("Descriptors.fdb"), QStringLiteral("TLDBase.fdb")}));
    QCOMPARE(rowsSince(QDateTime(QDate(1900, 1, 1), QTime(0, 0))), rows);
}

QTEST_MAIN(TestDbSwap)
#include "tst_dbswap.moc"
