// A count in the interface language's grammar: the form each count takes in
// English (one, other) and in Russian and Ukrainian (one, few, many), and
// the language files' counted texts giving every form their language has.

#include "DisplayFormat.h"
#include "IniFile.h"
#include "PluralForms.h"
#include "TestEnv.h"

#include <QDir>
#include <QtTest>

class TestPluralForms : public QObject
{
    Q_OBJECT
private slots:
    void formOfACount_data();
    void formOfACount();
    void languageFilesGiveEveryForm_data();
    void languageFilesGiveEveryForm();
};

void TestPluralForms::formOfACount_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QList<qint64>>("counts");
    QTest::addColumn<int>("form");
    QTest::newRow("en one") << "English" << QList<qint64>{1, -1} << 0;
    QTest::newRow("en other") << "English" << QList<qint64>{0, 2, 5, 11, 21, 101} << 1;
    for (const char *language : {"Русский", "Український"}) {
        const QByteArray l(language);
        QTest::newRow(l + " one") << QString::fromUtf8(language) << QList<qint64>{1, 21, 101, 1001, -21} << 0;
        QTest::newRow(l + " few") << QString::fromUtf8(language) << QList<qint64>{2, 3, 4, 22, 34, 102, 1004} << 1;
        QTest::newRow(l + " many") << QString::fromUtf8(language)
                                   << QList<qint64>{0, 5, 9, 10, 11, 12, 13, 14, 15, 20, 25, 100, 111, 112, 114, 1000} << 2;
    }
}

void TestPluralForms::formOfACount()
{
    QFETCH(QString, language);
    QFETCH(QList<qint64>, counts);
    QFETCH(int, form);
    const QLocale locale = DisplayFormat::LocaleOf(language);
    for (const qint64 n : counts) {
        QVERIFY2(PluralForms::FormIndex(n, locale) == form, qPrintable(QString::number(n)));
        const QStringList names{QStringLiteral("one"), QStringLiteral("few"), QStringLiteral("many")};
        QCOMPARE(PluralForms::Choose(QStringLiteral("one %1|few %1|many %1"), n, locale),
                 names.at(form) + QLatin1Char(' ') + QString::number(n));
    }
    // A value with fewer forms than the language has gives its last one.
    QCOMPARE(PluralForms::Choose(QStringLiteral("%1 x"), 5, locale), QStringLiteral("5 x"));
}

void TestPluralForms::languageFilesGiveEveryForm_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("forms");
    QTest::newRow("English") << "English" << 2;
    QTest::newRow("Русский") << "Русский" << 3;
    QTest::newRow("Український") << "Український" << 3;
}

// Every counted text of a language file ("|"-separated) has as many forms
// as its language, each naming the count.
void TestPluralForms::languageFilesGiveEveryForm()
{
    QFETCH(QString, language);
    QFETCH(int, forms);
    const IniFile lang(TestEnv::sourceDir() + QStringLiteral("resources/lang/") + language + QStringLiteral(".lng"));
    const QStringList counted{QStringLiteral("TAppOptions/MsgCopiesLeft"), QStringLiteral("ReportPreview/MsgManyPages"),
                              QStringLiteral("ReportPreview/MsgManyRows")};
    for (const QString &key : counted) {
        const QString value = lang.readString(key.section(QLatin1Char('/'), 0, 0), key.section(QLatin1Char('/'), 1), QString());
        const QStringList all = value.split(QLatin1Char('|'));
        QVERIFY2(all.size() == forms, qPrintable(key + QStringLiteral(": ") + value));
        for (const QString &form : all)
            QVERIFY2(form.contains(QLatin1String("%1")), qPrintable(form));
    }
}

QTEST_GUILESS_MAIN(TestPluralForms)
#include "tst_pluralforms.moc"
