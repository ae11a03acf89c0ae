/*
 * Tests the administrator password store and its password dialog: the PBKDF2-HMAC-SHA256
 * derivation against fixed vectors, the "pbkdf2-sha256$iterations$..." hash form, setting,
 * resetting and verifying stored values, the single hashing of a clear-text value, and the
 * dialog's behaviour and texts. init gives each test function its own TestEnv with paths set and
 * the Russian language file open, and cleanup drops it. Dialog tests go through runDialog, which
 * drives the modal TFormPwdAdmin from a 10 ms timer: it types each attempt, presses OK or Cancel,
 * and records and accepts every error box. storedValue and registryBytes read the store back, the
 * latter as raw file bytes so clear text can be searched for.
 */
#include "AdminPassword.h"
#include "Globals.h"
#include "IniFile.h"
#include "RegistryStore.h"
#include "TFormPwdAdmin.h"
#include "TestEnv.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Types each attempt into an open password dialog and presses OK; after the
// last attempt (when the dialog is still open) presses Cancel. Error boxes
// are recorded and closed.
struct DialogRun
{
    // Set from dlg.Execute() and compared with QDialog::Accepted or QDialog::Rejected.
    int result = -1;
    // Filled in the order the boxes appeared; entry i here and entry i of boxCaptions belong to
    // the same box.
    QStringList boxTexts;
    QStringList boxCaptions;
    // Equals attempts.size() only if the dialog stayed open for every attempt.
    int attemptsMade = 0;
};

// With an empty list the first tick that finds the dialog presses Cancel straight away, so no box
// appears.
DialogRun runDialog(const QStringList &attempts)
{
    DialogRun run;
    TFormPwdAdmin dlg;
    int next = 0;
    // While a click is queued the driver does nothing; otherwise a tick could type the next
    // attempt or queue a second click before the first one ran.
    bool clickPending = false;
    // The click runs outside the driver's slot: the error box's own loop
    // must not run inside it, which would block the timer.
    auto clickLater = [&](QPushButton *button) {
        clickPending = true;
        // Using the button as context drops the click if the button is gone before the queued call
        // runs.
        QTimer::singleShot(0, button, [&clickPending, button] {
            clickPending = false;
            button->click();
        });
    };
    QTimer driver;
    // Each tick looks at the active modal widget: an error box is recorded and accepted first, and
    // any modal other than the password dialog is left alone.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (clickPending)
            return;
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            run.boxTexts << box->text();
            run.boxCaptions << box->windowTitle();
            box->accept();
            return;
        }
        if (modal != &dlg)
            return;
        // Example: {"1234", def} types "1234" and clicks OK; a later tick records and accepts the
        // error box; the next types def and clicks OK, the dialog accepts, and attemptsMade is 2.
        if (next < attempts.size()) {
            dlg.iPwdInp->setText(attempts[next++]);
            run.attemptsMade = next;
            clickLater(dlg.RzBitBtn_Ok);
        } else {
            clickLater(dlg.RzBitBtn_Cancel);
        }
    });
    // The timer keeps firing inside Execute's own event loop, which is what lets it drive the
    // modal dialog.
    driver.start(10);
    run.result = dlg.Execute();
    // No tick may run after Execute returns, since dlg and run are about to leave scope.
    driver.stop();
    return run;
}

QByteArray registryBytes()
{
    QFile f(RegistryStore::fileName());
    // A file that cannot be opened yields an empty array, so every contains() check on it is
    // false.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString storedValue()
{
    return RegistryStore::readString(AdminPassword::KeyPath, AdminPassword::ValueName, QStringLiteral("<none>"));
}
}

class TestPwdAdmin : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pbkdf2Vectors_data();
    void pbkdf2Vectors();
    void hashForm();
    void dialog_data();
    void dialog();
    void clearTextUpgradedOnce_data();
    void clearTextUpgradedOnce();
    void emptyValueMeansNoPassword();
    void damagedHashLocksOut();
    void dialogTexts_data();
    void dialogTexts();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestPwdAdmin::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    // Paths must be set before the language file is opened; Russian is the language dialog()
    // expects for its box text and caption.
    Globals::SetupPaths(m_env->programFolder());
    Globals::LanguageFileName = QStringLiteral("Русский.lng");
    Globals::OpenLanguageFile();
}

void TestPwdAdmin::cleanup()
{
    m_env.reset();
}

void TestPwdAdmin::pbkdf2Vectors_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expected");
    // Published PBKDF2-HMAC-SHA256 vectors (64-byte keys: two blocks).
    QTest::newRow("one iteration") << QByteArray("passwd") << QByteArray("salt") << 1
                                   << QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                                          "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    QTest::newRow("80000 iterations") << QByteArray("Password") << QByteArray("NaCl") << 80000
                                      << QByteArray::fromHex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                                                             "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    // A key longer than the hash block is hashed first.
    QTest::newRow("long password") << QByteArray(100, 'k') << QByteArray("0123456789abcdef") << 3
                                   << QByteArray::fromHex("c2e505b38045fae9855ae60fe528bc2e3933801fae8813918cefbe25c608116f");
}

void TestPwdAdmin::pbkdf2Vectors()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    // The derived length is taken from the expected value, and both are compared as hex so a
    // mismatch prints readable bytes.
    QCOMPARE(AdminPassword::Pbkdf2Sha256(password, salt, iterations, int(expected.size())).toHex(), expected.toHex());
}

void TestPwdAdmin::hashForm()
{
    const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    // A fixed salt and 1000 iterations; the iteration count appears in the hash's prefix.
    const QString h = AdminPassword::MakeHash(QStringLiteral("Пароль"), salt, 1000);
    QVERIFY(h.startsWith(QStringLiteral("pbkdf2-sha256$1000$")));
    QVERIFY(AdminPassword::IsHash(h));
    QVERIFY(AdminPassword::CheckHash(QStringLiteral("Пароль"), h));
    // Only the case of the first letter differs, and the check fails: comparison is exact.
    QVERIFY(!AdminPassword::CheckHash(QStringLiteral("пароль"), h));
    // A value without the hash prefix is not taken for a hash.
    QVERIFY(!AdminPassword::IsHash(QStringLiteral("9706")));
    // Out-of-range iteration counts are not a hash: nothing runs for hours.
    QVERIFY(!AdminPassword::IsHash(QString(h).replace(QStringLiteral("$1000$"), QStringLiteral("$2000000000$"))));

    // Setting stores a hash with a fresh salt each time, never the text.
    QVERIFY(AdminPassword::Set(QStringLiteral("Geheim-1")));
    const QString first = storedValue();
    QVERIFY(AdminPassword::IsHash(first));
    QVERIFY(AdminPassword::Set(QStringLiteral("Geheim-1")));
    // The same password set twice gives different stored values, because the salt changes.
    QVERIFY(storedValue() != first);
    // Searches the raw store file, so the text cannot hide in any value or key.
    QVERIFY(!registryBytes().contains("Geheim-1"));
    QVERIFY(AdminPassword::Verify(QStringLiteral("Geheim-1")));
    QVERIFY(AdminPassword::Reset());
    QCOMPARE(storedValue(), QStringLiteral("<none>"));
    // After Reset the value is absent and the default password verifies again.
    QVERIFY(AdminPassword::Verify(AdminPassword::DefaultPassword()));
}

void TestPwdAdmin::dialog_data()
{
    QTest::addColumn<QString>("stored");  // "<none>": no value; "hash:x": the hash of x
    QTest::addColumn<QStringList>("attempts");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("wrongBoxes");

    const QString none = QStringLiteral("<none>");
    const QString def = AdminPassword::DefaultPassword();
    QTest::newRow("default accepted") << none << QStringList{def} << int(QDialog::Accepted) << 0;
    QTest::newRow("default: empty is wrong") << none << QStringList{QString()} << int(QDialog::Rejected) << 1;
    QTest::newRow("default: wrong, then right") << none << QStringList{QStringLiteral("1234"), def}
                                                << int(QDialog::Accepted) << 1;
    QTest::newRow("stored hash accepted") << QStringLiteral("hash:Tolvan-7") << QStringList{QStringLiteral("Tolvan-7")}
                                          << int(QDialog::Accepted) << 0;
    QTest::newRow("stored hash: case differs") << QStringLiteral("hash:Tolvan-7") << QStringList{QStringLiteral("tolvan-7")}
                                               << int(QDialog::Rejected) << 1;
    // Two wrong attempts give two boxes; the trailing space alone makes the second one wrong.
    QTest::newRow("stored hash: default no longer holds")
        << QStringLiteral("hash:Tolvan-7") << QStringList{def, QStringLiteral("Tolvan-7 ")} << int(QDialog::Rejected) << 2;
    QTest::newRow("cancel at once") << none << QStringList{} << int(QDialog::Rejected) << 0;
}

void TestPwdAdmin::dialog()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, attempts);
    QFETCH(int, result);
    QFETCH(int, wrongBoxes);
    // mid(5) strips the "hash:" prefix, leaving the password to set.
    if (stored.startsWith(QStringLiteral("hash:")))
        QVERIFY(AdminPassword::Set(stored.mid(5)));

    const DialogRun run = runDialog(attempts);
    QCOMPARE(run.result, result);
    QCOMPARE(run.boxTexts.size(), wrongBoxes);
    for (int i = 0; i < wrongBoxes; ++i) {
        QCOMPARE(run.boxTexts[i], QStringLiteral("Неверный пароль"));
        QCOMPARE(run.boxCaptions[i], QStringLiteral("Ошибка"));
    }
    // Every attempt was checked: the dialog stayed open after a wrong one.
    QCOMPARE(run.attemptsMade, int(attempts.size()));
}

void TestPwdAdmin::clearTextUpgradedOnce_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right password") << QStringLiteral("Öl-Straße 42") << true;
    QTest::newRow("wrong password") << QStringLiteral("öl-straße 42") << false;
}

void TestPwdAdmin::clearTextUpgradedOnce()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    const QString old = QStringLiteral("Öl-Straße 42");
    // As an older version left it: the password in clear text.
    QVERIFY(RegistryStore::writeString(AdminPassword::KeyPath, AdminPassword::ValueName, old));

    const DialogRun run = runDialog({typed});
    // The dialog's answer depends on what was typed, but the checks below hold in both rows.
    QCOMPARE(run.result, int(accepted ? QDialog::Accepted : QDialog::Rejected));
    // Whatever was typed, the clear text is gone from the store for good and
    // its hash holds the same password.
    QVERIFY(AdminPassword::IsHash(storedValue()));
    QVERIFY(!registryBytes().contains(old.toUtf8()));
    QVERIFY(AdminPassword::Verify(old));
    // Once a value is stored, the default password no longer verifies.
    QVERIFY(!AdminPassword::Verify(AdminPassword::DefaultPassword()));
    const QString hash = storedValue();
    // A second Verify must leave the stored hash unchanged, which shows the upgrade ran only once.
    QVERIFY(AdminPassword::Verify(old));
    QCOMPARE(storedValue(), hash);  // hashed once, not on every check
}

void TestPwdAdmin::emptyValueMeansNoPassword()
{
    QVERIFY(AdminPassword::IsSet());  // the default password
    QVERIFY(AdminPassword::Set(QString()));
    // An empty string is stored, not an absent value, and it means no password at all.
    QCOMPARE(storedValue(), QString());
    QVERIFY(!AdminPassword::IsSet());
    QVERIFY(AdminPassword::Set(QStringLiteral("x")));
    QVERIFY(AdminPassword::IsSet());
    // A clear-text value read by the emptiness check is hashed right away.
    QVERIFY(RegistryStore::writeString(AdminPassword::KeyPath, AdminPassword::ValueName, QStringLiteral("plain")));
    // The emptiness check alone is enough to replace the clear text with its hash.
    QVERIFY(AdminPassword::IsSet());
    QVERIFY(AdminPassword::IsHash(storedValue()));
}

void TestPwdAdmin::damagedHashLocksOut()
{
    // A damaged hash is never taken for a clear-text password, which would
    // make the damaged text itself the password.
    const QString damaged = QStringLiteral("pbkdf2-sha256$1000$AAAA");
    QVERIFY(RegistryStore::writeString(AdminPassword::KeyPath, AdminPassword::ValueName, damaged));
    // Neither the damaged text nor the default password verifies.
    QVERIFY(!AdminPassword::Verify(damaged));
    QVERIFY(!AdminPassword::Verify(AdminPassword::DefaultPassword()));
    // The damaged value stays untouched, and IsSet still reports a password.
    QCOMPARE(storedValue(), damaged);
    QVERIFY(AdminPassword::IsSet());
}

void TestPwdAdmin::dialogTexts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("caption");
    QTest::newRow("ru") << QStringLiteral("Русский") << QStringLiteral("Администратор");
    QTest::newRow("uk") << QStringLiteral("Український") << QStringLiteral("Адміністратор");
    QTest::newRow("en") << QStringLiteral("English") << QStringLiteral("Administrator");
}

void TestPwdAdmin::dialogTexts()
{
    QFETCH(QString, language);
    QFETCH(QString, caption);
    // The language file name is the language name plus ".lng".
    Globals::LanguageFileName = language + QStringLiteral(".lng");
    Globals::OpenLanguageFile();
    TFormPwdAdmin dlg;
    QCOMPARE(dlg.windowTitle(), caption);
    QCOMPARE(dlg.iPwdInp->echoMode(), QLineEdit::Password);
    QVERIFY(dlg.RzBitBtn_Ok->isDefault());
    IniFile lang(Globals::LangDir + Globals::LanguageFileName);
    // Expected captions are read straight from the language file that was opened.
    QCOMPARE(dlg.Label_PwdAdmin1->text(), lang.readString(QStringLiteral("TFormPwdAdmin"), QStringLiteral("Label_PwdAdmin1.Caption")));
    QCOMPARE(dlg.RzBitBtn_Cancel->text(), lang.readString(QStringLiteral("TFormPwdAdmin"), QStringLiteral("RzBitBtn_Cancel.Caption")));
    QVERIFY(!dlg.Label_PwdAdmin2->text().isEmpty());
    // The dialog never tells the default password.
    for (QWidget *w : dlg.findChildren<QWidget *>()) {
        // Only labels, push buttons and line edits contribute text; any other widget is checked by
        // its tooltip alone.
        QString text;
        if (auto *l = qobject_cast<QLabel *>(w))
            text = l->text();
        else if (auto *b = qobject_cast<QPushButton *>(w))
            text = b->text();
        else if (auto *e = qobject_cast<QLineEdit *>(w))
            text = e->text() + e->placeholderText();
        QVERIFY2(!text.contains(AdminPassword::DefaultPassword()), qPrintable(w->objectName()));
        QVERIFY(!w->toolTip().contains(AdminPassword::DefaultPassword()));
    }
    QVERIFY(!dlg.windowTitle().contains(AdminPassword::DefaultPassword()));
}

// QTEST_MAIN creates the application object the dialogs and message boxes need.
QTEST_MAIN(TestPwdAdmin)
#include "tst_pwdadmin.moc"
