// Qt's file dialog in a session whose locale is C (LANG=C, as a bare service
// or remote session has it) speaks the interface language all the same: its
// type column (folders, files), sizes, dates (day first, in a column wide
// enough for them) and Qt's own words.

#include "FileDialogTexts.h"
#include "Globals.h"
#include "LanguageApply.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QStyle>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

class TestFileDialogTexts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void columns_data();
    void columns();

private:
    QTemporaryDir m_dir;
};

void TestFileDialogTexts::initTestCase()
{
    QCOMPARE(QLocale::system().name(), QStringLiteral("C"));
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("sub")));
    const QDateTime stamp(QDate(2002, 10, 30), QTime(13, 5));
    for (const auto &[name, size] : {std::pair{"data.lng", 1500}, std::pair{"notes.txt", 10}}) {
        QFile f(m_dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
        QVERIFY(f.flush());
        QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
}

void TestFileDialogTexts::columns_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name"); // empty: the column's header
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::newRow("uk folder") << "Український" << "sub" << 2 << "Тека";
    QTest::newRow("uk unknown file") << "Український" << "data.lng" << 2 << "невідомо";
    QTest::newRow("uk text file") << "Український" << "notes.txt" << 2 << "звичайний текстовий документ";
    QTest::newRow("uk date") << "Український" << "notes.txt" << 3 << "30.10.2002 13:05";
    QTest::newRow("uk size") << "Український" << "data.lng" << 1 << "1,46 KiB";
    QTest::newRow("uk header") << "Український" << "" << 3 << "Дата зміни";
    QTest::newRow("ru folder") << "Русский" << "sub" << 2 << "Папка";
    QTest::newRow("ru unknown file") << "Русский" << "data.lng" << 2 << "Неизвестно";
    QTest::newRow("ru date") << "Русский" << "data.lng" << 3 << "30.10.2002 13:05";
    QTest::newRow("ru small size") << "Русский" << "notes.txt" << 1 << "10 байты";
    QTest::newRow("en folder") << "English" << "sub" << 2 << "Folder";
    QTest::newRow("en unknown file") << "English" << "data.lng" << 2 << "unknown";
    QTest::newRow("en date") << "English" << "notes.txt" << 3 << "30/10/2002 13:05";
    QTest::newRow("en folder has no size") << "English" << "sub" << 1 << "";
}

void TestFileDialogTexts::columns()
{
    QFETCH(QString, language);
    QFETCH(QString, name);
    QFETCH(int, column);
    QFETCH(QString, text);
    Globals::LanguageFileName = language + QStringLiteral(".lng");
    FollowLanguageInQt();

    QFileDialog dialog(nullptr, QString(), m_dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    QTreeView *view = nullptr;
    for (QTreeView *v : dialog.findChildren<QTreeView *>())
        if (qobject_cast<QFileSystemModel *>(v->model()))
            view = v;
    QVERIFY(view);
    auto *model = static_cast<QFileSystemModel *>(view->model());
    if (name.isEmpty()) {
        QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), text);
        return;
    }
    const QString path = m_dir.filePath(name);
    QTRY_VERIFY(model->index(path).isValid() && model->lastModified(model->index(path)).isValid());
    const QModelIndex index = model->index(path, column);
    // The dialog's view shows the column through the interface's texts.
    QVERIFY(qobject_cast<FileDialogTexts::Delegate *>(view->itemDelegateForIndex(index)));
    QCOMPARE(FileDialogTexts::Delegate::ShownText(index, InterfaceLocale()), text);
    if (column == 3) {
        // The date shows whole: Qt's column, sized for "10/29/81 02:02PM",
        // would cut it in its middle.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const int room = view->header()->sectionSize(3) - 2 * margin;
        QVERIFY2(room >= view->fontMetrics().horizontalAdvance(text),
                 qPrintable(QStringLiteral("%1 px for %2").arg(room).arg(text)));
    }
    dialog.close();
}

int main(int argc, char *argv[])
{
    // The locale of a bare session, before Qt first reads it.
    qputenv("LANG", "C");
    for (const char *v : {"LC_ALL", "LC_MESSAGES", "LC_TIME", "LC_NUMERIC", "LANGUAGE"})
        qunsetenv(v);
    QApplication app(argc, argv);
    TestFileDialogTexts test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_filedialogtexts.moc"
