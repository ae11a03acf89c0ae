/*
 * Builds a frameless, fixed-size start-up window with a painted logo, product labels and a
 * language menu. It sets up the program paths, applies the stored language and, when TimerWaitBD
 * fires after 3 s, hides itself and creates the main window once. chooseLanguage applies a
 * language file, re-texts the labels, writes the choice back to the settings file and notifies the
 * channels. ShowInfo shows the same window again as the About box, and TimerShowInfo hides it
 * after 5 s.
 */
#include "TSplashScreen.h"

#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "TZAV_MAIN.h"
#include "model/TLChannel.h"

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

namespace {
const QString kLogoText = QStringLiteral("TOLVAN® ZAV");
const QString kVersion = QStringLiteral("4.4");
}

TSplashScreen::TSplashScreen(QWidget *owner, const QString &programFolder)
    : QWidget(owner, Qt::FramelessWindowHint | Qt::Window)
{
    setObjectName(QStringLiteral("SplashScreen"));
    // The children below are placed at absolute positions inside this 613×343 area.
    setFixedSize(613, 343);

    ImageLogo = new QLabel(this);
    ImageLogo->setObjectName(QStringLiteral("ImageLogo"));
    // The logo label covers the whole window and is created first: later siblings stack above it,
    // so the texts draw over the picture.
    ImageLogo->setGeometry(rect());
    ImageLogo->setPixmap(paintLogo(size()));
    ImageLogo->setProperty("keepText", true);

    ZAV_name_full = new QLabel(this);
    ZAV_name_full->setObjectName(QStringLiteral("ZAV_name_full"));
    ZAV_name_full->setGeometry(24, 150, 565, 60);
    ZAV_name_full->setWordWrap(true);
    ZAV_name_full->setStyleSheet(QStringLiteral("color: white; font-size: 18pt;"));

    Logo = new QLabel(this);
    Logo->setObjectName(QStringLiteral("Logo"));
    Logo->setGeometry(24, 40, 565, 80);
    Logo->setStyleSheet(QStringLiteral("color: white; font-size: 36pt; font-weight: bold;"));

    Version = new QLabel(this);
    Version->setObjectName(QStringLiteral("Version"));
    Version->setGeometry(24, 300, 200, 24);
    Version->setStyleSheet(QStringLiteral("color: white;"));
    Version->setProperty("keepText", true);

    RzURLLabelEmail = new QLabel(QStringLiteral("<a href=\"mailto:support@tolvan.example\" style=\"color:white\">support@tolvan.example</a>"), this);
    RzURLLabelEmail->setObjectName(QStringLiteral("RzURLLabelEmail"));
    RzURLLabelEmail->setGeometry(380, 290, 220, 20);
    RzURLLabelEmail->setOpenExternalLinks(true);
    RzURLLabelEmail->setProperty("keepText", true);
    RzURLLabelEmail->hide();

    RzURLLabelWWW = new QLabel(QStringLiteral("<a href=\"https://tolvan.example\" style=\"color:white\">tolvan.example</a>"), this);
    RzURLLabelWWW->setObjectName(QStringLiteral("RzURLLabelWWW"));
    RzURLLabelWWW->setGeometry(380, 312, 220, 20);
    RzURLLabelWWW->setOpenExternalLinks(true);
    RzURLLabelWWW->setProperty("keepText", true);
    RzURLLabelWWW->hide();

    PopupMenuLang = new QMenu(this);
    PopupMenuLang->setObjectName(QStringLiteral("PopupMenuLang"));
    // A QActionGroup is exclusive by default, so checking one language unchecks the other two.
    auto *group = new QActionGroup(this);
    auto makeItem = [&](const char *name, const QString &caption) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        a->setProperty("menuItem", true);
        group->addAction(a);
        PopupMenuLang->addAction(a);
        return a;
    };
    NUkr = makeItem("NUkr", QStringLiteral("Українська"));
    NEng = makeItem("NEng", QStringLiteral("English"));
    NRus = makeItem("NRus", QStringLiteral("Russian"));
    NUkr->setChecked(true);
    connect(NUkr, &QAction::triggered, this, &TSplashScreen::NUkrClick);
    connect(NEng, &QAction::triggered, this, &TSplashScreen::NEngClick);
    connect(NRus, &QAction::triggered, this, &TSplashScreen::NRusClick);

    RzMenuButtonLang = new QToolButton(this);
    RzMenuButtonLang->setObjectName(QStringLiteral("RzMenuButtonLang"));
    RzMenuButtonLang->setText(QStringLiteral("Uk"));
    RzMenuButtonLang->setMenu(PopupMenuLang);
    RzMenuButtonLang->setPopupMode(QToolButton::InstantPopup);
    RzMenuButtonLang->setGeometry(560, 8, 44, 24);
    RzMenuButtonLang->setProperty("keepText", true);  // a menu button has no language keys

    TimerWaitBD = new QTimer(this);
    TimerWaitBD->setObjectName(QStringLiteral("TimerWaitBD"));
    TimerWaitBD->setInterval(3000);
    connect(TimerWaitBD, &QTimer::timeout, this, &TSplashScreen::TimerWaitBDTimer);
    TimerShowInfo = new QTimer(this);
    TimerShowInfo->setObjectName(QStringLiteral("TimerShowInfo"));
    connect(TimerShowInfo, &QTimer::timeout, this, &TSplashScreen::TimerShowInfoTimer);

    // The program folder and every path, then the first language.
    const QString folder = programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder;
    // The paths come first because Globals::SettingsFile, read just below, is set by them.
    Globals::SetupPaths(folder);

    QString language;
    {
        // The block ends the reader before chooseLanguage opens the same file to write the choice.
        IniFile ini(Globals::SettingsFile);
        language = ini.readString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), QStringLiteral("Український"));
    }
    Globals::LanguageFileName = language + QStringLiteral(".lng");
    // Only these two names match exactly. A stored "Deutsch" first sets Deutsch.lng, then falls to
    // NEngClick, which sets English.lng and writes "English" back.
    if (language == QStringLiteral("Русский"))
        NRusClick();
    else if (language == QStringLiteral("Український"))
        NUkrClick();
    else
        NEngClick();

    Version->setText(kVersion);
    TimerWaitBD->start();
    // The language button is hidden at start and again in ShowInfo; only the handlers called above
    // choose the language here.
    RzMenuButtonLang->hide();
    RzURLLabelEmail->show();
    RzURLLabelWWW->show();
    Version->show();

    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
}

TSplashScreen::~TSplashScreen() = default;

TZAV_MAIN *TSplashScreen::mainWindow() const
{
    return m_main;
}

bool TSplashScreen::makingMainWindow() const
{
    return m_makingMain;
}

QString TSplashScreen::ProductName(const QString &languageBaseName)
{
    // Any other base name, "English" included, gets the English text.
    if (languageBaseName == QStringLiteral("Український"))
        return QStringLiteral("Система збору та реєстрації даних");
    if (languageBaseName == QStringLiteral("Русский"))
        return QStringLiteral("Система сбора и регистрации данных");
    return QStringLiteral("Data acquisition and supervisory system");
}

void TSplashScreen::chooseLanguage(const QString &buttonCaption, const QString &baseName, QAction *item)
{
    RzMenuButtonLang->setText(buttonCaption);
    Globals::LanguageFileName = baseName + QStringLiteral(".lng");
    ApplyLanguage(this);
    // These two labels are set after ApplyLanguage, so their texts do not depend on what the
    // language file holds for them.
    ZAV_name_full->setText(ProductName(baseName));
    Logo->setText(kLogoText);
    // Applying a file without the menu's keys would turn the items into
    // separators; the commands themselves keep working.
    item->setChecked(true);
    PopupMenuLang->setDefaultAction(item);

    // The choice is written back on every switch, so the next start reads the language last
    // picked.
    IniFile ini(Globals::SettingsFile);
    ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), baseName);
    TLChannel::LanguageChanged();
}

void TSplashScreen::NUkrClick()
{
    chooseLanguage(QStringLiteral("Uk"), QStringLiteral("Український"), NUkr);
}

void TSplashScreen::NEngClick()
{
    chooseLanguage(QStringLiteral("En"), QStringLiteral("English"), NEng);
}

void TSplashScreen::NRusClick()
{
    chooseLanguage(QStringLiteral("Ru"), QStringLiteral("Русский"), NRus);
}

void TSplashScreen::TimerWaitBDTimer()
{
    // Stopping the timer makes the 3 s hand-over fire once.
    TimerWaitBD->stop();
    Version->show();
    hide();
    // m_makingMain stops a second window while the main window's constructor still serves events;
    // m_main is a QPointer and reads null once that window has deleted itself.
    if (!m_main && !m_makingMain) {
        m_makingMain = true;
        // The splash is passed as the window's splash, not as its parent: the window calls
        // ShowInfo for About and closes the splash when the run ends.
        m_main = new TZAV_MAIN(this);
        m_makingMain = false;
        m_main->show();
    }
}

void TSplashScreen::ShowInfo()
{
    // The language may have changed since the splash was first shown.
    ZAV_name_full->setText(ProductName(LanguageBaseName()));
    // Restarting the timer on each call gives a full 5 s from the latest About.
    TimerShowInfo->setInterval(5000);
    TimerShowInfo->start();
    RzMenuButtonLang->hide();
    RzURLLabelEmail->show();
    RzURLLabelWWW->show();
    Version->show();
    show();
    // raise brings the About view above the main window.
    raise();
}

void TSplashScreen::TimerShowInfoTimer()
{
    TimerShowInfo->stop();
    hide();
}

QPixmap TSplashScreen::paintLogo(const QSize &size)
{
    QPixmap pm(size);
    QPainter p(&pm);
    // The gradient runs from the top-left corner to the bottom-right.
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(0x10, 0x3a, 0x6b));
    g.setColorAt(1, QColor(0x2c, 0x7f, 0xb8));
    p.fillRect(pm.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 60), 2));
    // A faint trend line, the program's trade.
    QPolygon trend;
    for (int x = 0; x <= size.width(); x += 20)
        trend << QPoint(x, 250 - int(40 * std::sin(x / 60.0)) - x / 10);
    p.drawPolyline(trend);
    return pm;
}
