#pragma once

#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class TZAV_MAIN;

// The start-up form: sets up the paths and the first language, shows the
// product's logo, and three seconds later hands over to the main window.
// It stays, hidden, for the whole run and doubles as the About box.
class TSplashScreen : public QWidget
{
    Q_OBJECT
public:
    // programFolder: the folder of the executable (tests pass their own).
    explicit TSplashScreen(QWidget *owner = nullptr, const QString &programFolder = QString());
    ~TSplashScreen() override;

    void ShowInfo();
    TZAV_MAIN *mainWindow() const;
    // True while the main window is being made: its constructor loads the
    // network and lets events through, so a close asked meanwhile waits
    // until the window is whole.
    bool makingMainWindow() const;

    // Full product name shown on the splash for a language file's base name.
    static QString ProductName(const QString &languageBaseName);

public slots:
    void NUkrClick();
    void NEngClick();
    void NRusClick();
    void TimerWaitBDTimer();
    void TimerShowInfoTimer();

private:
    void chooseLanguage(const QString &buttonCaption, const QString &baseName, QAction *item);
    static QPixmap paintLogo(const QSize &size);

    QLabel *ImageLogo;
    QLabel *ZAV_name_full;
    QLabel *Logo;
    QLabel *Version;
    QLabel *RzURLLabelEmail;
    QLabel *RzURLLabelWWW;
    QToolButton *RzMenuButtonLang;
    QMenu *PopupMenuLang;
    QAction *NUkr;
    QAction *NEng;
    QAction *NRus;
    QTimer *TimerWaitBD;
    QTimer *TimerShowInfo;
    QPointer<TZAV_MAIN> m_main;  // the window deletes itself when it closes
    bool m_makingMain = false;
};
