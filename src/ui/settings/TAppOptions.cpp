/*
 * Runs the modal settings dialog: pages for the main options, the dispatcher, the database and its
 * copies, the monitor tiles, the error codes, the ports, the proxy, e-mail and SMS. Execute fills
 * every field from GlobalOptions, DatabaseSettings, the administrator password, the host's skin
 * and Settings.ini (through OptionsValues) with m_filling set, then runs exec. An edit of a stored
 * field only enables Apply through ApplyAndNoRestart; Apply (and the e-mail test) take typed
 * numbers first, then SaveSettings writes everything back and tells the host. A few handlers act
 * at once: auto-start, logging, skin, copy count. Maintenance runs through MaintenanceSteps with
 * an AsideHost that runs the file work off the GUI thread; closing asks while changes or a new
 * error code remain unsaved.
 */
#include "TAppOptions.h"

#include "IAppOptionsHost.h"
#include "treeedit/TNDAForm.h"

#include "LanguageApply.h"
#include "MessageBoxes.h"
#include "NumberField.h"
#include "ScreenFit.h"
#include "Skin.h"
#include "admin/OffGuiCall.h"
#include "monitor/TChViz.h"

#include "maintenance/DatabaseMaintenance.h"
#include "ErrorCodesNavigator.h"
#include "maintenance/ErrorCodesModel.h"
#include "maintenance/PortList.h"
#include "model/RunContext.h"
#include "model/TLDispatcher.h"
#include "model/ViewInterfaces.h"
#include "model/lCP.h"
#include "storage/Database.h"
#include "storage/DatabaseCopies.h"

#include "AdminPassword.h"
#include "SmtpCleartext.h"
#include "AppLog.h"
#include "DatabaseSettings.h"
#include "AppSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "PluralForms.h"
#include "ProgramClose.h"
#include "RegistryStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDateEdit>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {
// The section this dialog's texts are read from; also set as the dialog's langSection property.
const QString kSection = QStringLiteral("TAppOptions");
// The Ports page's list is rebuilt every 3 s while that page is shown.
constexpr int PortRefreshMs = 3000;

// Returns the same pointer, so creating, naming and storing a widget fit one expression.
template <typename W>
W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A text of this dialog's section; common takes one from "Common". The Russian default is what
// shows when the language file has no such key.
QString text(const QString &key, const QString &def)
{
    return LangText(kSection, key, def);
}

QString common(const QString &key, const QString &def)
{
    return LangText(QStringLiteral("Common"), key, def);
}

// A named integer field with its allowed range, used for every numeric setting below.
IntField *spin(QWidget *parent, const char *name, int lo, int hi)
{
    auto *s = named(new IntField(parent), name);
    s->setRange(lo, hi);
    return s;
}

// The code column of the error-code grid on silver, as the old grid had it.
class ErrorCodesLook : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Only the background of column 0 is changed; every other role and column passes through to
    // the error-code model untouched.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::BackgroundRole && index.column() == 0)
            return QColor(0xC0, 0xC0, 0xC0);
        return QIdentityProxyModel::data(index, role);
    }
};

QLabel *label(QWidget *parent, const char *name, const QString &caption)
{
    return named(new QLabel(caption, parent), name);
}

// The six text rows of a monitor tile and their keys of GlobalOptions.
struct MonitorKeys
{
    // Object name of the row's caption label, then its caption text.
    const char *label;
    const char *caption;
    // Object names of the row's font box, size field, colour box and shown check box; shown is
    // null where the row has no check box.
    const char *font, *size, *colour, *shown;
    // Upper bound of the row's size field (lower bound is 4).
    int maxSize;
    // Member pointers into MonitorLook: Fill reads GlobalOptions.Monitor through them and
    // SaveSettings writes back through them, so each row needs no code of its own; active is null
    // where shown is.
    QString MonitorLook::*name;
    int MonitorLook::*fontSize;
    int MonitorLook::*fontColour;
    bool MonitorLook::*active;
};

// The device and value rows allow sizes up to 100, the other four up to 40; the value row, third,
// is the only one with no shown check box.
const MonitorKeys kRows[6] = {
    {"LabelMonitorDev", "Прибор", "MonitorFontDev", "MonitorFontSizeDev", "MonitorColorDev", "MonitorActiveDev", 100,
     &MonitorLook::FontNameDev, &MonitorLook::FontSizeDev, &MonitorLook::FontColorDev, &MonitorLook::ActiveDev},
    {"LabelMonitorChn", "Канал", "MonitorFontChn", "MonitorFontSizeChn", "MonitorColorChn", "MonitorActiveChn", 40,
     &MonitorLook::FontTitleName, &MonitorLook::FontTitleSize, &MonitorLook::FontTitleColor, &MonitorLook::ActiveChn},
    {"LabelMonitorValue", "Значение", "MonitorFontValue", "MonitorFontSizeValue", "MonitorColorValue", nullptr, 100,
     &MonitorLook::FontValueName, &MonitorLook::FontValueSize, &MonitorLook::FontValueColor, nullptr},
    {"LabelMonitorParam", "Параметр", "MonitorFontParam", "MonitorFontSizeParam", "MonitorColorParam",
     "MonitorActiveParam", 40, &MonitorLook::FontNameParam, &MonitorLook::FontSizeParam, &MonitorLook::FontColorParam,
     &MonitorLook::ActiveParam},
    {"LabelMonitorMeas", "Единицы измерения", "MonitorFontMeas", "MonitorFontSizeMeas", "MonitorColorMeas",
     "MonitorActiveMeas", 40, &MonitorLook::FontMeasName, &MonitorLook::FontMeasSize, &MonitorLook::FontMeasColor,
     &MonitorLook::ActiveMeas},
    {"LabelMonitorMeasTime", "Время измерения", "MonitorFontMeasTime", "MonitorFontSizeMeasTime",
     "MonitorColorMeasTime", "MonitorActiveMeasTime", 40, &MonitorLook::FontMeasTimeName,
     &MonitorLook::FontMeasTimeSize, &MonitorLook::FontMeasTimeColor, &MonitorLook::ActiveMeasTime},
};
} // namespace

// ---------------------------------------------------------------------------

ColourBox::ColourBox(QWidget *parent) : QToolButton(parent)
{
    setProperty("keepText", true);
    setProperty("swatch", true);  // shows its colour, not a word
    setMinimumWidth(48);
    connect(this, &QToolButton::clicked, this, &ColourBox::pick);
    // Starts at 0 so the swatch is painted before Fill sets the stored colour.
    SetValue(0);
}

void ColourBox::SetValue(int value)
{
    // Sets the value without emitting Changed: only a pick by the user marks the dialog changed,
    // so Fill does not.
    m_value = value;
    const QColor c = ColourFromSetting(value);
    setStyleSheet(QStringLiteral("background-color: %1;").arg(c.name()));
}

void ColourBox::pick()
{
    const QColor c = QColorDialog::getColor(ColourFromSetting(m_value), this);
    // Cancelling the colour dialog returns an invalid colour: nothing changes and nothing is
    // marked.
    if (!c.isValid())
        return;
    // Red in the low byte, green in the next, blue in the third: red 255, green 128, blue 0 gives
    // 255 + 128 * 256 = 33023.
    SetValue(c.red() | (c.green() << 8) | (c.blue() << 16));
    emit Changed();
}

void DropDownBox::showPopup()
{
    // Emitted before the list opens, so a handler can refill the items the popup then shows.
    emit DropDown();
    QComboBox::showPopup();
}

// ---------------------------------------------------------------------------

TAppOptions::TAppOptions(IAppOptionsHost &host, QWidget *parent)
    : QDialog(parent ? parent : QApplication::activeWindow(),
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_host(host), m_ports(new PortList)
{
    setObjectName(QStringLiteral("AppOptions"));
    setProperty("langSection", kSection);
    // Modal, and with no parent given, the active window is its parent.
    setModal(true);
    // The widgets must all exist before connectMarks connects them, and before ApplyLanguage
    // re-texts them.
    buildForm();
    connectMarks();
    setWindowTitle(text(QStringLiteral("MsgWindowAppOptions"), QStringLiteral("Настройки")));
    ApplyLanguage(this);
}

TAppOptions::~TAppOptions()
{
    // The port list is a raw pointer owned by the dialog; it is no QObject child, so it is deleted
    // here.
    delete m_ports;
}

void TAppOptions::buildForm()
{
    auto *layout = new QVBoxLayout(this);
    RzPageControl1 = named(new QTabWidget(this), "RzPageControl1");
    layout->addWidget(RzPageControl1);
    // Each page is a named widget added as a tab; the tab order is the order of these calls.
    auto page = [this](const char *name, const QString &caption) {
        auto *w = named(new QWidget(RzPageControl1), name);
        RzPageControl1->addTab(w, caption);
        return w;
    };

    // --- Основные ---
    TabSheetMain = page("TabSheetMain", QStringLiteral("Основные"));
    {
        auto *form = new QFormLayout(TabSheetMain);
        iPwdInp = named(new QLineEdit(TabSheetMain), "iPwdInp");
        iPwdInp->setEchoMode(QLineEdit::Password);
        form->addRow(label(TabSheetMain, "LabelPassword", QStringLiteral("Пароль для доступа в режиме Администратор:")),
                     iPwdInp);
        NoPassword = named(new QCheckBox(QStringLiteral("Без пароля"), TabSheetMain), "NoPassword");
        form->addRow(NoPassword);
        Logging = named(new QCheckBox(QStringLiteral("Журнал системных сообщений"), TabSheetMain), "Logging");
        Logging->setToolTip(QStringLiteral("В режиме отладки записываются системные сообщения в файл Log.txt"));
        NAutoStart = named(new QCheckBox(QStringLiteral("Автозапуск программы"), TabSheetMain), "NAutoStart");
        CheckBoxExitCommit = named(new QCheckBox(QStringLiteral("Подтверждать завершение программы"), TabSheetMain),
                                   "CheckBoxExitCommit");
        CheckBoxCloseTray = named(new QCheckBox(QStringLiteral("Сворачивать в трей"), TabSheetMain), "CheckBoxCloseTray");
        CheckBoxExitOnlyAdmin = named(
            new QCheckBox(QStringLiteral("Управлять и завершать программу может только администратор"), TabSheetMain),
            "CheckBoxExitOnlyAdmin");
        for (QCheckBox *box : {Logging, NAutoStart, CheckBoxExitCommit, CheckBoxCloseTray, CheckBoxExitOnlyAdmin})
            form->addRow(box);
        sSkinSelector = named(new QComboBox(TabSheetMain), "sSkinSelector");
        // The program's own look first (the default, no skin), then each of
        // Qt's styles here; an item's data is the style stored as the skin.
        const QStringList styles = Skin::Available();
        // The own style's name is taken in the casing Qt lists it ("fusion" becomes "Fusion"), so
        // the first item's caption matches the items below it.
        QString own = Skin::OwnStyle();
        for (const QString &key : styles)
            if (key.compare(own, Qt::CaseInsensitive) == 0)
                own = key;
        // Empty data marks the program's own look: sSkinSelectorChange turns an empty name into
        // "skin off".
        sSkinSelector->addItem(text(QStringLiteral("MsgSkinOwn"), QStringLiteral("Стиль программы (%1)")).arg(own),
                               QString());
        for (const QString &key : styles)
            sSkinSelector->addItem(key, key);
        form->addRow(label(TabSheetMain, "LabelSkin", QStringLiteral("Стиль:")), sSkinSelector);
    }

    // --- Диспетчер ---
    TabSheet1 = page("TabSheet1", QStringLiteral("Диспетчер"));
    {
        auto *form = new QFormLayout(TabSheet1);
        RzGlobalCountReplyAnswer = spin(TabSheet1, "RzGlobalCountReplyAnswer", 1, 99);
        RzGlobalIntervalReplyAnswer = spin(TabSheet1, "RzGlobalIntervalReplyAnswer", 1, 999);
        EditRefreshDB = spin(TabSheet1, "EditRefreshDB", 3, 100000);
        EditRefreshScheme = spin(TabSheet1, "EditRefreshScheme", 1, 100000);
        form->addRow(label(TabSheet1, "LabelCountReplyAnswer", QStringLiteral("Количество повторных опросов канала:")),
                     RzGlobalCountReplyAnswer);
        form->addRow(label(TabSheet1, "LabelIntervalReplyAnswer",
                           QStringLiteral("Интервал повторных опросов, с (мин. - для FTP):")),
                     RzGlobalIntervalReplyAnswer);
        form->addRow(label(TabSheet1, "LabelRefreshDB", QStringLiteral("Период сканирования БД в клиентском режиме, с:")),
                     EditRefreshDB);
        form->addRow(label(TabSheet1, "LabelRefreshScheme", QStringLiteral("Период обновления данных мнемосхемы, с:")),
                     EditRefreshScheme);
        ClientRegimeCheckBox = named(new QCheckBox(QStringLiteral("Клиентский режим"), TabSheet1), "ClientRegimeCheckBox");
        ClientRegimeCheckBox->setToolTip(QStringLiteral("удаленное подключение к БД"));
        form->addRow(ClientRegimeCheckBox);
        // Hidden: it carries the dispatcher's WaitInterval from Fill to SaveSettings, with no way
        // for the user to change it.
        RzNumericEdit1 = spin(TabSheet1, "RzNumericEdit1", 0, 2147483647);
        RzNumericEdit1->hide();
    }

    // --- База данных ---
    TabSheet2 = page("TabSheet2", QStringLiteral("База данных"));
    {
        auto *v = new QVBoxLayout(TabSheet2);
        QLabel *pathLabel = label(TabSheet2, "LabelPathDB", QStringLiteral("Путь к базе данных (БД)"));
        v->addWidget(pathLabel);
        auto *pathRow = new QHBoxLayout;
        RzEditPathDB = named(new QLineEdit(TabSheet2), "RzEditPathDB");
        pathLabel->setBuddy(RzEditPathDB);
        RzBitBtn1 = named(new QPushButton(QStringLiteral("..."), TabSheet2), "RzBitBtn1");
        RzBitBtn2 = named(new QPushButton(QStringLiteral("Проверить"), TabSheet2), "RzBitBtn2");
        pathRow->addWidget(RzEditPathDB, 1);
        pathRow->addWidget(RzBitBtn1);
        pathRow->addWidget(RzBitBtn2);
        v->addLayout(pathRow);
        // Hidden until the check button reports a result; its text is set by the code, not by the
        // language file.
        StatusDB = named(new QLabel(TabSheet2), "StatusDB");
        StatusDB->setProperty("keepText", true);
        StatusDB->hide();
        v->addWidget(StatusDB);

        auto *form = new QFormLayout;
        // Ranges taken from OptionsValues, the same ones load clamps the stored values to.
        EditPeriodReservationDB = spin(TabSheet2, "EditPeriodReservationDB", 0, OptionsValues::MaxCopyPeriodHours);
        EditCountCopiesReservationDB = spin(TabSheet2, "EditCountCopiesReservationDB", 0, OptionsValues::MaxCopyCount);
        form->addRow(label(TabSheet2, "LabelPeriodReservationDB", QStringLiteral("Период резервирования, ч (0 - отключено)")),
                     EditPeriodReservationDB);
        form->addRow(label(TabSheet2, "LabelCountCopiesReservationDB", QStringLiteral("Количество копий")),
                     EditCountCopiesReservationDB);
        CheckBoxRestorePointOnStart = named(new QCheckBox(QStringLiteral("Копия при запуске"), TabSheet2),
                                            "CheckBoxRestorePointOnStart");
        form->addRow(CheckBoxRestorePointOnStart);
        v->addLayout(form);

        QLabel *copiesLabel = label(TabSheet2, "LabelBackupList", QStringLiteral("Доступные точки восстановления"));
        v->addWidget(copiesLabel);
        RzShellBackupList = named(new QListWidget(TabSheet2), "RzShellBackupList");
        copiesLabel->setBuddy(RzShellBackupList);
        RzShellBackupList->setSelectionMode(QAbstractItemView::ExtendedSelection);
        v->addWidget(RzShellBackupList, 1);
        auto *copyRow = new QHBoxLayout;
        BtnCreateBackup = named(new QPushButton(QStringLiteral("Создать"), TabSheet2), "BtnCreateBackup");
        BtnRestoreBackup = named(new QPushButton(QStringLiteral("Восстановить"), TabSheet2), "BtnRestoreBackup");
        BtnRestoreBackup->setToolTip(QStringLiteral("Восстановить БД из резервной копии"));
        BtnDelOldFiles = named(new QPushButton(QStringLiteral("Очистить"), TabSheet2), "BtnDelOldFiles");
        copyRow->addWidget(BtnCreateBackup);
        copyRow->addWidget(BtnRestoreBackup);
        copyRow->addWidget(BtnDelOldFiles);
        copyRow->addStretch(1);
        v->addLayout(copyRow);

        auto *group = named(new QGroupBox(QStringLiteral("Очистка БД"), TabSheet2), "GroupCleanDB");
        auto *g = new QHBoxLayout(group);
        QLabel *cleanLabel = label(group, "LabelCleanBefore", QStringLiteral("Удалить данные до:"));
        g->addWidget(cleanLabel);
        RzDateTimeEditDiap = named(new QDateEdit(QDate(2002, 10, 30), group), "RzDateTimeEditDiap");
        cleanLabel->setBuddy(RzDateTimeEditDiap);
        RzDateTimeEditDiap->setCalendarPopup(true);
        g->addWidget(RzDateTimeEditDiap);
        BtnCleanData = named(new QPushButton(QStringLiteral("Очистить"), group), "BtnCleanData");
        BtnClearAll = named(new QPushButton(QStringLiteral("Полная очистка"), group), "BtnClearAll");
        g->addWidget(BtnCleanData);
        g->addWidget(BtnClearAll);
        v->addWidget(group);
    }

    // --- Монитор ---
    TabSheet4 = page("TabSheet4", QStringLiteral("Монитор"));
    {
        auto *v = new QVBoxLayout(TabSheet4);
        auto *top = new QFormLayout;
        RzCountColMonitor = spin(TabSheet4, "RzCountColMonitor", 1, 40);
        top->addRow(label(TabSheet4, "LabelCountColMonitor", QStringLiteral("Количество столбцов мониторов:")),
                    RzCountColMonitor);
        v->addLayout(top);
        auto *group = named(new QGroupBox(QStringLiteral(" Индикатор "), TabSheet4), "GroupIndicator");
        auto *grid = new QGridLayout(group);
        // Six rows from kRows: caption, font, size, colour and, where kRows names one, the shown
        // check box, in grid columns 0 to 4.
        for (int i = 0; i < 6; ++i) {
            const MonitorKeys &k = kRows[i];
            MonitorRow &row = MonitorRows[i];
            QLabel *rowLabel = label(group, k.label, QString::fromUtf8(k.caption));
            grid->addWidget(rowLabel, i, 0);
            row.Font = named(new QFontComboBox(group), k.font);
            rowLabel->setBuddy(row.Font);
            row.Size = spin(group, k.size, 4, k.maxSize);
            row.Colour = named(new ColourBox(group), k.colour);
            row.Shown = k.shown ? named(new QCheckBox(group), k.shown) : nullptr;
            if (row.Shown)
                row.Shown->setProperty("keepText", true);
            grid->addWidget(row.Font, i, 1);
            grid->addWidget(row.Size, i, 2);
            grid->addWidget(row.Colour, i, 3);
            if (row.Shown)
                grid->addWidget(row.Shown, i, 4);
        }
        v->addWidget(group);
        auto *form = new QFormLayout;
        ChMonitorDigit = spin(TabSheet4, "ChMonitorDigit", 0, 8);
        form->addRow(label(TabSheet4, "LabelMonitorDigit", QStringLiteral("Цифр после запятой")), ChMonitorDigit);
        ChMonitorStartColor = named(new ColourBox(TabSheet4), "ChMonitorStartColor");
        ChMonitorMidColor = named(new ColourBox(TabSheet4), "ChMonitorMidColor");
        ChMonitorEndColor = named(new ColourBox(TabSheet4), "ChMonitorEndColor");
        LabelMidColor = label(TabSheet4, "LabelMidColor", QStringLiteral("Середина"));
        LabelEndColor = label(TabSheet4, "LabelEndColor", QStringLiteral("Низ"));
        form->addRow(label(TabSheet4, "LabelBackground", QStringLiteral("Фон")));
        form->addRow(label(TabSheet4, "LabelStartColor", QStringLiteral("Верх")), ChMonitorStartColor);
        form->addRow(LabelMidColor, ChMonitorMidColor);
        form->addRow(LabelEndColor, ChMonitorEndColor);
        ChMonitorGradient = named(new QCheckBox(QStringLiteral("Градиент фона"), TabSheet4), "ChMonitorGradient");
        ChMonitorShowSecond = named(new QCheckBox(QStringLiteral("Показывать секунды"), TabSheet4), "ChMonitorShowSecond");
        form->addRow(ChMonitorGradient);
        form->addRow(ChMonitorShowSecond);
        v->addLayout(form);
        v->addStretch(1);
    }

    // --- Коды ошибок ---
    TabSheetError = page("TabSheetError", QStringLiteral("Коды ошибок"));
    {
        auto *v = new QVBoxLayout(TabSheetError);
        DBGridErrorCode = named(new QTableView(TabSheetError), "DBGridErrorCode");
        // The grid sees the model through ErrorCodesLook; the navigator is given the model itself,
        // so row numbers are the same on both sides.
        DataSource1 = new ErrorCodesModel(this);
        DataSource1->setObjectName(QStringLiteral("DataSource1"));
        auto *look = new ErrorCodesLook(this);
        look->setSourceModel(DataSource1);
        DBGridErrorCode->setModel(look);
        DBGridErrorCode->verticalHeader()->hide();
        DBGridErrorCode->setStyleSheet(QStringLiteral("QTableView { gridline-color: #808080; }"));
        v->addWidget(DBGridErrorCode);
        DBNavigator1 = new ErrorCodesNavigator(DBGridErrorCode, DataSource1, TabSheetError);
        v->addWidget(DBNavigator1);
    }

    // --- Порты ---
    TabSheetPorts = page("TabSheetPorts", QStringLiteral("Порты"));
    {
        auto *v = new QVBoxLayout(TabSheetPorts);
        PortListBox = named(new QListWidget(TabSheetPorts), "PortList");
        // Top-to-bottom flow with wrapping lays the ports out in columns that follow the page's
        // width.
        PortListBox->setFlow(QListView::TopToBottom);
        PortListBox->setWrapping(true);
        PortListBox->setResizeMode(QListView::Adjust);
        v->addWidget(PortListBox, 1);
        BtnParamCOM = named(new QPushButton(QStringLiteral("Параметры"), TabSheetPorts), "BtnParamCOM");
        BtnParamCOM->setToolTip(QStringLiteral("Параметры СОМ-порта"));
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(BtnParamCOM);
        v->addLayout(row);
        // Not started here: RzPageControl1Change starts it only while the Ports page is shown.
        TimerRefreshCOM = new QTimer(this);
        TimerRefreshCOM->setObjectName(QStringLiteral("TimerRefreshCOM"));
        TimerRefreshCOM->setInterval(PortRefreshMs);
    }

    // --- Прокси ---
    TabSheetProxy = page("TabSheetProxy", QStringLiteral("Прокси"));
    {
        auto *form = new QFormLayout(TabSheetProxy);
        ProxyType = named(new QComboBox(TabSheetProxy), "ProxyType");
        // The combo's index is OptionsValues::ProxyType as it stands, so Fill and SaveSettings
        // move the index without translation.
        ProxyType->addItems(OptionsValues::ProxyTypes());
        ProxyHost = named(new QLineEdit(TabSheetProxy), "ProxyHost");
        ProxyPort = spin(TabSheetProxy, "ProxyPort", 0, 65535);
        ProxyUserName = named(new QLineEdit(TabSheetProxy), "ProxyUserName");
        ProxyPassword = named(new QLineEdit(TabSheetProxy), "ProxyPassword");
        ProxyPassword->setEchoMode(QLineEdit::Password);
        form->addRow(label(TabSheetProxy, "LabelProxyType", QStringLiteral("Тип соединения")), ProxyType);
        form->addRow(label(TabSheetProxy, "LabelProxyHost", QStringLiteral("Адрес")), ProxyHost);
        form->addRow(label(TabSheetProxy, "LabelProxyPort", QStringLiteral("Порт")), ProxyPort);
        form->addRow(label(TabSheetProxy, "LabelProxyUserName", QStringLiteral("Имя входа")), ProxyUserName);
        form->addRow(label(TabSheetProxy, "LabelProxyPassword", QStringLiteral("Пароль")), ProxyPassword);
        auto *group = named(new QGroupBox(QStringLiteral(" Таймауты "), TabSheetProxy), "GroupTimeouts");
        auto *g = new QFormLayout(group);
        ReadTimeout = spin(group, "ReadTimeout", 0, 2147483647);
        TransferTimeout = spin(group, "TransferTimeout", 0, 2147483647);
        ConnectTimeout = spin(group, "ConnectTimeout", 0, 2147483647);
        g->addRow(label(group, "LabelReadTimeout", QStringLiteral("Прием, мс")), ReadTimeout);
        g->addRow(label(group, "LabelTransferTimeout", QStringLiteral("Передача, мс")), TransferTimeout);
        g->addRow(label(group, "LabelConnectTimeout", QStringLiteral("Подключение, мс")), ConnectTimeout);
        form->addRow(group);
    }

    // --- E-mail ---
    TabSheetEmail = page("TabSheetEmail", QStringLiteral("E-mail"));
    {
        auto *form = new QFormLayout(TabSheetEmail);
        eSMTP = named(new QLineEdit(TabSheetEmail), "eSMTP");
        ePort = spin(TabSheetEmail, "ePort", 0, 65535);
        eSender = named(new QLineEdit(TabSheetEmail), "eSender");
        eUser = named(new QLineEdit(TabSheetEmail), "eUser");
        ePassword = named(new QLineEdit(TabSheetEmail), "ePassword");
        ePassword->setEchoMode(QLineEdit::Password);
        eSSL = named(new QCheckBox(QStringLiteral("SSL"), TabSheetEmail), "eSSL");
        form->addRow(label(TabSheetEmail, "LabelSMTP", QStringLiteral("SMTP-сервер")), eSMTP);
        form->addRow(label(TabSheetEmail, "LabelEmailPort", QStringLiteral("Порт")), ePort);
        form->addRow(label(TabSheetEmail, "LabelSender", QStringLiteral("Адрес отправителя")), eSender);
        form->addRow(label(TabSheetEmail, "LabelEmailUser", QStringLiteral("Имя пользователя")), eUser);
        form->addRow(label(TabSheetEmail, "LabelEmailPassword", QStringLiteral("Пароль")), ePassword);
        form->addRow(eSSL);
        eCleartext = named(new QLabel(TabSheetEmail), "eCleartext");
        eCleartext->setProperty("keepText", true); // set from the fields, in the language of the moment
        eCleartext->setWordWrap(true);
        eCleartext->setStyleSheet(QStringLiteral("color: #b00000;"));
        form->addRow(eCleartext);
        auto *group = named(new QGroupBox(QStringLiteral("Отправить тестовое сообщение"), TabSheetEmail), "GroupTestEmail");
        auto *g = new QFormLayout(group);
        eRecipient = named(new QPlainTextEdit(group), "eRecipient");
        eSubjects = named(new QPlainTextEdit(group), "eSubjects");
        eLetter = named(new QPlainTextEdit(group), "eLetter");
        eRecipient->setMaximumHeight(48);
        eSubjects->setMaximumHeight(48);
        g->addRow(label(group, "LabelRecipient", QStringLiteral("Получатель")), eRecipient);
        g->addRow(label(group, "LabelSubjects", QStringLiteral("Тема письма")), eSubjects);
        g->addRow(label(group, "LabelLetter", QStringLiteral("Сообщение")), eLetter);
        btnSenTestEmail = named(new QPushButton(QStringLiteral("Отправить"), group), "btnSenTestEmail");
        g->addRow(btnSenTestEmail);
        form->addRow(group);
    }

    // --- SMS ---
    TabSheetSMS = page("TabSheetSMS", QStringLiteral("SMS"));
    {
        auto *form = new QFormLayout(TabSheetSMS);
        AddressCOMportSMS = named(new DropDownBox(TabSheetSMS), "AddressCOMportSMS");
        AddressCOMportSMS->setToolTip(QStringLiteral("Адрес COM-порта к которому подключен прибор"));
        TimeOutCOMportSMS = spin(TabSheetSMS, "TimeOutCOMportSMS", 1, OptionsValues::MaxSmsTimeOut);
        form->addRow(label(TabSheetSMS, "LabelCOMportSMS", QStringLiteral("Адрес порта модема")), AddressCOMportSMS);
        form->addRow(label(TabSheetSMS, "LabelTimeOutSMS", QStringLiteral("Время ожидания")), TimeOutCOMportSMS);
        auto *group = named(new QGroupBox(QStringLiteral("Отправить тестовое сообщение"), TabSheetSMS), "GroupTestSMS");
        auto *g = new QFormLayout(group);
        EditAlarmSMS = named(new QLineEdit(group), "EditAlarmSMS");
        // The phone number field takes only digits in the mask's places.
        EditAlarmSMS->setInputMask(QStringLiteral("+99(999)999-9999"));
        BodySMS = named(new QLineEdit(group), "BodySMS");
        g->addRow(label(group, "LabelPhoneSMS", QStringLiteral("Номер телефона")), EditAlarmSMS);
        g->addRow(label(group, "LabelBodySMS", QStringLiteral("Сообщение (49 символов)")), BodySMS);
        RzBitBtnTestSMS = named(new QPushButton(QStringLiteral("Отправить"), group), "RzBitBtnTestSMS");
        g->addRow(RzBitBtnTestSMS);
        form->addRow(group);
    }

    // Every field is named by its caption, for screen readers and for the
    // messages that name a field.
    for (QFormLayout *form : findChildren<QFormLayout *>())
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *caption = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole);
            auto *l = caption ? qobject_cast<QLabel *>(caption->widget()) : nullptr;
            if (l && !l->buddy() && field && field->widget())
                l->setBuddy(field->widget());
        }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnApply = named(new QPushButton(QStringLiteral("Применить"), this), "BtnApply");
    // Not an auto-default button, so Enter in a field does not press Apply.
    BtnApply->setAutoDefault(false);
    buttons->addWidget(BtnApply);
    layout->addLayout(buttons);

    connect(BtnApply, &QPushButton::clicked, this, &TAppOptions::BtnApplyClick);
    connect(RzBitBtn1, &QPushButton::clicked, this, &TAppOptions::RzBitBtn1Click);
    connect(RzBitBtn2, &QPushButton::clicked, this, &TAppOptions::RzBitBtn2Click);
    connect(Logging, &QCheckBox::clicked, this, &TAppOptions::LoggingClick);
    // Connected to toggled, so Fill's setChecked also reaches the handler; it returns while
    // m_filling is set.
    connect(NAutoStart, &QCheckBox::toggled, this, &TAppOptions::NAutoStartClick);
    connect(ProxyType, &QComboBox::currentIndexChanged, this, &TAppOptions::ProxyTypeChange);
    connect(ChMonitorGradient, &QCheckBox::toggled, this, &TAppOptions::ChMonitorGradientClick);
    // Copy count changes go to the host at once, not only on Apply.
    connect(EditCountCopiesReservationDB, &IntField::valueChanged, this, &TAppOptions::EditCountCopiesReservationDBChange);
    connect(sSkinSelector, &QComboBox::currentIndexChanged, this, &TAppOptions::sSkinSelectorChange);
    connect(RzPageControl1, &QTabWidget::currentChanged, this, &TAppOptions::RzPageControl1Change);
    connect(TimerRefreshCOM, &QTimer::timeout, this, &TAppOptions::TimerRefreshCOMTimer);
    connect(PortListBox, &QListWidget::itemDoubleClicked, this, &TAppOptions::PortListDblClick);
    // The button and a double-click on a port open the same editor.
    connect(BtnParamCOM, &QPushButton::clicked, this, &TAppOptions::PortListDblClick);
    connect(btnSenTestEmail, &QPushButton::clicked, this, &TAppOptions::btnSenTestEmailClick);
    // The clear-text warning follows both the password and the SSL box as they change.
    connect(ePassword, &QLineEdit::textChanged, this, &TAppOptions::ShowCleartextWarning);
    connect(eSSL, &QCheckBox::toggled, this, &TAppOptions::ShowCleartextWarning);
    connect(RzBitBtnTestSMS, &QPushButton::clicked, this, &TAppOptions::RzBitBtnTestSMSClick);
    connect(AddressCOMportSMS, &DropDownBox::DropDown, this, &TAppOptions::AddressCOMportSMSDropDown);
    connect(BtnCleanData, &QPushButton::clicked, this, &TAppOptions::BtnCleanDataClick);
    connect(BtnClearAll, &QPushButton::clicked, this, &TAppOptions::BtnClearAllClick);
    connect(BtnCreateBackup, &QPushButton::clicked, this, &TAppOptions::BtnCreateBackupClick);
    connect(BtnRestoreBackup, &QPushButton::clicked, this, &TAppOptions::BtnRestoreBackupClick);
    connect(RzShellBackupList, &QListWidget::itemSelectionChanged, this, &TAppOptions::RzShellBackupListClick);
    connect(RzShellBackupList, &QListWidget::itemDoubleClicked, this, &TAppOptions::BtnRestoreBackupClick);
    connect(BtnDelOldFiles, &QPushButton::clicked, this, &TAppOptions::BtnDelOldFilesClick);
    // A failed error-code change is shown at once; the dialog is not marked changed.
    connect(DataSource1, &ErrorCodesModel::Failed, this, [this](const QString &reason) {
        showError(QStringLiteral("MsgErrorCodeNotSaved"), QStringLiteral("Изменение кода ошибки не сохранено"), reason);
    });

    // The copies folder is watched: the list follows copies made or pruned.
    auto *watcher = new QFileSystemWatcher(this);
    // The folder is made first: a path that does not exist cannot be watched.
    QDir().mkpath(m_host.CopiesFolder());
    watcher->addPath(m_host.CopiesFolder());
    // Each change in the copies folder rebuilds the copies list.
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &TAppOptions::fillCopies);
}

void TAppOptions::connectMarks()
{
    // Every stored field marks the dialog changed, the three multi-line
    // e-mail fields aside (they only hold the test message).
    auto mark = [this] { ApplyAndNoRestart(); };
    for (QLineEdit *e : {iPwdInp, RzEditPathDB, ProxyHost, ProxyUserName, ProxyPassword, eSMTP, eSender, eUser, ePassword})
        connect(e, &QLineEdit::textEdited, this, mark);
    for (IntField *s : {RzGlobalCountReplyAnswer, RzGlobalIntervalReplyAnswer, EditRefreshDB, EditRefreshScheme,
                        EditPeriodReservationDB, RzCountColMonitor, ChMonitorDigit, ProxyPort, ReadTimeout,
                        TransferTimeout, ConnectTimeout, ePort, TimeOutCOMportSMS}) {
        connect(s, &IntField::valueChanged, this, mark);
        connect(s, &NumberField::TextEdited, this, mark); // Apply takes the number typed
    }
    for (QCheckBox *c : {NoPassword, CheckBoxExitCommit, CheckBoxCloseTray, CheckBoxExitOnlyAdmin, ClientRegimeCheckBox,
                         CheckBoxRestorePointOnStart, ChMonitorShowSecond, eSSL})
        connect(c, &QCheckBox::toggled, this, mark);
    for (ColourBox *c : {ChMonitorStartColor, ChMonitorMidColor, ChMonitorEndColor})
        connect(c, &ColourBox::Changed, this, mark);
    for (MonitorRow &row : MonitorRows) {
        connect(row.Font, &QFontComboBox::currentFontChanged, this, mark);
        connect(row.Size, &IntField::valueChanged, this, mark);
        connect(row.Size, &NumberField::TextEdited, this, mark);
        connect(row.Colour, &ColourBox::Changed, this, mark);
        if (row.Shown)
            connect(row.Shown, &QCheckBox::toggled, this, mark);
    }
    // Refilling the port list on drop-down blocks this signal, so only the user's pick marks a
    // change.
    connect(AddressCOMportSMS, &QComboBox::currentIndexChanged, this, mark);
}

void TAppOptions::ApplyAndNoRestart()
{
    // Filling is not a change: Fill ends by disabling Apply, so the enabled button means something
    // unsaved.
    if (!m_filling)
        BtnApply->setEnabled(true);
}

// ---------------------------------------------------------------------------
// Loading and saving

int TAppOptions::Execute(TLDispatcher *dispatcher)
{
    // Filled, then sized to the filled content, then run modally; the return is exec's result.
    Fill(dispatcher);
    openWide();
    return exec();
}

void TAppOptions::openWide()
{
    // A tab widget asks for no more than 200 px while its tabs can scroll:
    // the dialog asks for its whole tab row, and the screen has the last word.
    layout()->activate();
    const QSize hint = sizeHint();
    const QMargins margins = layout()->contentsMargins();
    const int frame = 2 * RzPageControl1->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, RzPageControl1);
    // Tab row plus margins, the frame on both sides and 8 px: a 700 px tab row with 9 px margins
    // and a 1 px frame asks 700 + 18 + 2 + 8 = 728 px.
    const int tabs = RzPageControl1->tabBar()->sizeHint().width() + margins.left() + margins.right() + frame + 8;
    ResizeWithinScreen(this, QSize(std::max(hint.width(), tabs), hint.height()));
}

void TAppOptions::Fill(TLDispatcher *dispatcher)
{
    // Filling is no change: no handler runs auto-start or marks the dialog.
    m_filling = true;
    m_dispatcher = dispatcher;
    // Without a dispatcher the hidden field keeps whatever value it had.
    if (dispatcher)
        RzNumericEdit1->setValue(dispatcher->WaitInterval);

    const AppSettings &o = GlobalOptions;
    RzEditPathDB->setText(DatabaseSettings::Path());
    RzGlobalCountReplyAnswer->setValue(o.CountReplyAnswer);
    RzGlobalIntervalReplyAnswer->setValue(o.IntervalReplyAnswer);
    RzCountColMonitor->setValue(o.CountColMonitor);
    {
        // Signals blocked while the stored logging flag is set.
        const QSignalBlocker block(Logging);
        Logging->setChecked(Globals::LogEventsFlag != 0);
    }
    CheckBoxExitCommit->setChecked(o.ExitCommit);
    CheckBoxExitOnlyAdmin->setChecked(o.ExitOnlyAdmin);
    CheckBoxCloseTray->setChecked(o.CloseTray);
    for (int i = 0; i < 6; ++i) {
        const MonitorKeys &k = kRows[i];
        MonitorRow &row = MonitorRows[i];
        // Through the member pointers of kRows, one loop fills the six rows.
        row.Colour->SetValue(o.Monitor.*k.fontColour);
        row.Font->setCurrentFont(QFont(o.Monitor.*k.name));
        row.Size->setValue(o.Monitor.*k.fontSize);
        if (row.Shown)
            row.Shown->setChecked(o.Monitor.*k.active);
    }
    ChMonitorStartColor->SetValue(o.Monitor.MonitorStartColor);
    ChMonitorMidColor->SetValue(o.Monitor.MonitorMidColor);
    ChMonitorEndColor->SetValue(o.Monitor.MonitorEndColor);
    ChMonitorGradient->setChecked(o.Monitor.MonitorGradient);
    // Called directly: setChecked emits nothing when the state does not change, and the middle and
    // end colours must still follow the box.
    ChMonitorGradientClick();
    ChMonitorShowSecond->setChecked(o.Monitor.MonitorShowSecond);
    ChMonitorDigit->setValue(o.Monitor.MonitorDigit);
    EditRefreshDB->setValue(o.RefreshDB);
    EditRefreshScheme->setValue(o.RefreshScheme);

    {
        IniFile ini(Globals::SettingsFile);
        // The ini file is closed at the end of this block, before the fields are set.
        m_values.load(ini);
    }
    const OptionsValues &v = m_values;
    // load has already brought the index into the list's range.
    ProxyType->setCurrentIndex(v.ProxyType);
    ProxyHost->setText(v.ProxyHost);
    ProxyPort->setValue(v.ProxyPort);
    ProxyUserName->setText(v.ProxyUserName);
    ProxyPassword->setText(v.ProxyPassword);
    TransferTimeout->setValue(v.ProxyTransferTimeout);
    ReadTimeout->setValue(v.ProxyReadTimeout);
    ConnectTimeout->setValue(v.ProxyConnectTimeout);
    NAutoStart->setChecked(v.AutoStart);
    eSMTP->setText(v.SMTP);
    ePort->setValue(v.EmailPort);
    eUser->setText(v.EmailUserName);
    ePassword->setText(v.EmailPassword);
    eSender->setText(v.EmailSender);
    eRecipient->setPlainText(v.EmailRecipient);
    eSubjects->setPlainText(v.EmailSubjects);
    eLetter->setPlainText(v.EmailLetter);
    eSSL->setChecked(v.SSL);
    // Called once after both the password and the SSL box are set.
    ShowCleartextWarning();
    AddressCOMportSMS->clear();
    if (!v.SmsPort.isEmpty())
        AddressCOMportSMS->addItem(v.SmsPort);
    // Until dropped down, the combo holds only the stored port; an empty stored port leaves no
    // item and index -1.
    AddressCOMportSMS->setCurrentIndex(AddressCOMportSMS->findText(v.SmsPort));
    TimeOutCOMportSMS->setValue(v.SmsTimeOut);
    ClientRegimeCheckBox->setChecked(v.AutoRefresh);
    CheckBoxRestorePointOnStart->setChecked(v.RestorePointOnStart);
    EditPeriodReservationDB->setValue(v.PeriodReservationDB);
    EditCountCopiesReservationDB->setValue(v.CountCopiesReservationDB);

    // The stored password is never shown: the field starts empty.
    iPwdInp->clear();
    iPwdInp->setPlaceholderText(QString());
    // Remembered so SaveSettings can tell a change of the "no password" box from one left alone.
    m_hadNoPassword = !AdminPassword::IsSet();
    NoPassword->setChecked(m_hadNoPassword);

    sSkinSelector->setCurrentIndex(
        m_host.SkinEnabled() ? std::max(0, sSkinSelector->findData(m_host.SkinName(), Qt::UserRole, Qt::MatchFixedString)) : 0);
    // Called directly so the proxy fields' enabled state follows the stored type even when the
    // index did not change.
    ProxyTypeChange();

    BtnRestoreBackup->setEnabled(false);
    // Switching to page 0 runs the page handler through the signal; when page 0 is already shown
    // no signal comes, so it is called directly.
    if (RzPageControl1->currentIndex() != 0)
        RzPageControl1->setCurrentIndex(0);
    else
        RzPageControl1Change();
    // m_filling is cleared only after every handler above has run, then Apply is disabled.
    m_filling = false;
    BtnApply->setEnabled(false);
}

void TAppOptions::ShowCleartextWarning()
{
    // StartTLS is only read from the file; the password and SSL come from the fields as they are
    // now.
    const bool cleartext = SmtpCleartext::Applies(ePassword->text(), eSSL->isChecked(), m_values.StartTLS);
    eCleartext->setText(cleartext ? SmtpCleartext::Warning() : QString());
    eCleartext->setVisible(cleartext);
}

void TAppOptions::SaveSettings()
{
    AppSettings &o = GlobalOptions;
    // The path is taken only once the settings file holds it; a file that
    // cannot be written is reported by the write and the old path stays.
    if (RzEditPathDB->text() != DatabaseSettings::Path())
        DatabaseSettings::SavePath(RzEditPathDB->text());
    // GlobalOptions first, so SaveMainSettings below writes the values just taken.
    o.RefreshDB = EditRefreshDB->value();
    o.RefreshScheme = EditRefreshScheme->value();
    o.CountReplyAnswer = RzGlobalCountReplyAnswer->value();
    o.IntervalReplyAnswer = RzGlobalIntervalReplyAnswer->value();
    o.CountColMonitor = RzCountColMonitor->value();
    for (int i = 0; i < 6; ++i) {
        const MonitorKeys &k = kRows[i];
        const MonitorRow &row = MonitorRows[i];
        o.Monitor.*k.fontColour = row.Colour->Value();
        o.Monitor.*k.name = row.Font->currentFont().family();
        o.Monitor.*k.fontSize = row.Size->value();
        if (row.Shown)
            o.Monitor.*k.active = row.Shown->isChecked();
    }
    o.Monitor.MonitorStartColor = ChMonitorStartColor->Value();
    o.Monitor.MonitorMidColor = ChMonitorMidColor->Value();
    o.Monitor.MonitorEndColor = ChMonitorEndColor->Value();
    o.Monitor.MonitorGradient = ChMonitorGradient->isChecked();
    o.Monitor.MonitorShowSecond = ChMonitorShowSecond->isChecked();
    o.Monitor.MonitorDigit = ChMonitorDigit->value();
    // Written here too, although LoggingClick already set it when the box was clicked.
    Globals::LogEventsFlag = Logging->isChecked() ? 1 : 0;
    o.ExitCommit = CheckBoxExitCommit->isChecked();
    o.ExitOnlyAdmin = CheckBoxExitOnlyAdmin->isChecked();
    o.CloseTray = CheckBoxCloseTray->isChecked();

    // The new periods go to the running refresh and scheme timers without a restart.
    m_host.SetRefreshPeriods(o.RefreshDB, o.RefreshScheme);
    if (m_dispatcher)
        m_dispatcher->WaitInterval = RzNumericEdit1->value();
    m_host.SaveMainSettings();

    // Assembled over m_values, so StartTLS keeps the value loaded by Fill.
    OptionsValues &v = m_values;
    v.ProxyType = ProxyType->currentIndex();
    v.ProxyHost = ProxyHost->text();
    v.ProxyPort = ProxyPort->value();
    v.ProxyUserName = ProxyUserName->text();
    v.ProxyPassword = ProxyPassword->text();
    v.ProxyTransferTimeout = TransferTimeout->value();
    v.ProxyReadTimeout = ReadTimeout->value();
    v.ProxyConnectTimeout = ConnectTimeout->value();
    v.AutoStart = NAutoStart->isChecked();
    v.AutoRefresh = ClientRegimeCheckBox->isChecked();
    v.SMTP = eSMTP->text();
    v.EmailPort = ePort->value();
    v.EmailUserName = eUser->text();
    v.EmailPassword = ePassword->text();
    v.EmailSender = eSender->text();
    v.EmailRecipient = eRecipient->toPlainText();
    v.EmailSubjects = eSubjects->toPlainText();
    v.EmailLetter = eLetter->toPlainText();
    v.SSL = eSSL->isChecked();
    v.SmsPort = AddressCOMportSMS->currentText();
    v.SmsTimeOut = TimeOutCOMportSMS->value();
    v.RestorePointOnStart = CheckBoxRestorePointOnStart->isChecked();
    v.PeriodReservationDB = EditPeriodReservationDB->value();
    v.CountCopiesReservationDB = EditCountCopiesReservationDB->value();
    {
        IniFile ini(Globals::SettingsFile);
        v.save(ini);
        // A failed write is only logged; the fields and GlobalOptions already hold the new values.
        if (!ini.flush())
            AppLog::Write(QStringLiteral("Saving the settings to %1 failed: %2").arg(ini.fileName(), ini.lastError()));
    }
    SmtpCleartext::LogIfApplies(Globals::SettingsFile);
    // Client mode changes only after the file holds it.
    m_host.SetClientMode(v.AutoRefresh);

    // The password: a typed one is stored (as its hash), "no password" an
    // empty value; untouched, the stored one stays.
    bool stored = true;
    if (NoPassword->isChecked()) {
        if (!m_hadNoPassword || !iPwdInp->text().isEmpty())
            stored = AdminPassword::Set(QString());
    } else if (!iPwdInp->text().isEmpty()) {
        stored = AdminPassword::Set(iPwdInp->text());
    } else if (m_hadNoPassword) {
        // "No password" taken back without a new one: the default holds again.
        stored = AdminPassword::Reset();
    }
    if (!stored)
        AppLog::WriteAlways(QStringLiteral("Storing the administrator password failed"));
    // Updated so a second Apply does not store the same choice again.
    m_hadNoPassword = NoPassword->isChecked();
    iPwdInp->clear();

    // Count, then a copy now when the restore-point box is checked, then the period, which
    // restarts the host's copy schedule.
    m_host.SetCopyCount(v.CountCopiesReservationDB);
    if (v.RestorePointOnStart)
        m_host.CopyAndPrune();
    m_host.SetCopyPeriod(v.PeriodReservationDB);
}

bool TAppOptions::numbersTaken()
{
    // The callback gets the field that refused its typed text and shows the page that holds it.
    return NumberField::TakeTyped(this, [this](NumberField *refused) {
        for (int i = 0; i < RzPageControl1->count(); ++i)
            if (RzPageControl1->widget(i)->isAncestorOf(refused))
                RzPageControl1->setCurrentIndex(i);
    });
}

void TAppOptions::BtnApplyClick()
{
    // A number still typed is taken first; one refused stores nothing.
    if (!numbersTaken())
        return;
    // Compared before SaveSettings, which stores the new path: afterwards both would be equal.
    if (RzEditPathDB->text() != DatabaseSettings::Path())
        ShowMessageBox(this, QMessageBox::Warning, common(QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                       text(QStringLiteral("MsgOnlyAfterRestarted"), QStringLiteral("Перезапустите программу!!!")));
    SaveSettings();
    const QString path = DatabaseSettings::Path();
    const QString user = DatabaseSettings::User();
    const QString password = DatabaseSettings::Password();
    // Tested off the GUI thread with the path as now stored; only a result of 1 counts as passed.
    ConnectionTestPassed = RunOffGui([=] { return Database::TestConnection(path, user, password); }) == 1;
    BtnApply->setEnabled(false);
    // A start without a reachable database loads the network once the new settings reach it.
    if (!m_host.NetworkLoaded() && ConnectionTestPassed)
        m_host.LoadNetworkAndLeaveAdmin();
    m_host.RefreshView();
}

// ---------------------------------------------------------------------------
// Immediate handlers

void TAppOptions::RzBitBtn1Click()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The Qt dialog, with hidden entries listed, lets a path that does not exist yet be chosen.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const QFileInfo current(RzEditPathDB->text());
    if (current.isFile())
        dialog.selectFile(current.absoluteFilePath());
    // Cancel leaves the path as it was, wherever the dialog had gone.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    // An empty choice or the same path changes nothing and marks nothing.
    if (!chosen.isEmpty() && !chosen.first().isEmpty() && chosen.first() != RzEditPathDB->text()) {
        RzEditPathDB->setText(chosen.first());
        ApplyAndNoRestart();
    }
}

void TAppOptions::RzBitBtn2Click()
{
    StatusDB->show();
    const QString path = RzEditPathDB->text();
    const QString user = DatabaseSettings::User();
    const QString password = DatabaseSettings::Password();
    // Tests the path as typed, not the stored one, with the stored user and password.
    ConnectionTestPassed = RunOffGui([=] { return Database::TestConnection(path, user, password); }) == 1;
    if (ConnectionTestPassed) {
        StatusDB->setText(text(QStringLiteral("MsgDbFound"), QStringLiteral("БД найдена")));
        StatusDB->setStyleSheet(QStringLiteral("color: green;"));
    } else {
        StatusDB->setText(text(QStringLiteral("MsgDbNotFound"), QStringLiteral("БД не найдена. Проверьте настройки")));
        StatusDB->setStyleSheet(QStringLiteral("color: red;"));
    }
}

void TAppOptions::LoggingClick()
{
    // Logging changes at once, before Apply.
    Globals::LogEventsFlag = Logging->isChecked() ? 1 : 0;
    ApplyAndNoRestart();
}

void TAppOptions::NAutoStartClick()
{
    // Fill's setChecked reaches here through toggled; filling must not write the registry.
    if (m_filling)
        return;
    const bool on = NAutoStart->isChecked();
    // Written at once; on failure the box is set back with its signal blocked, so this handler
    // does not run again.
    if (!RegistryStore::setAutoStart(on, QCoreApplication::applicationFilePath())) {
        const QSignalBlocker block(NAutoStart);
        NAutoStart->setChecked(!on);
        ShowMessageBox(this, QMessageBox::NoIcon, QString(),
                       text(QStringLiteral("MsgAutoStartFailed"),
                            QStringLiteral("Run the program as Administrator to change the settings 'AutoStart programm'")));
    }
    ApplyAndNoRestart();
}

void TAppOptions::ProxyTypeChange()
{
    // Index 0 is "None": the host, port, user and password fields are off for it.
    const bool on = ProxyType->currentIndex() != 0;
    for (QWidget *w : std::initializer_list<QWidget *>{ProxyHost, ProxyPort, ProxyUserName, ProxyPassword})
        w->setEnabled(on);
    ApplyAndNoRestart();
}

void TAppOptions::ChMonitorGradientClick()
{
    const bool on = ChMonitorGradient->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{ChMonitorMidColor, ChMonitorEndColor, LabelMidColor, LabelEndColor})
        w->setEnabled(on);
    ApplyAndNoRestart();
}

void TAppOptions::EditCountCopiesReservationDBChange()
{
    if (m_filling)
        return;
    // Not while filling: Fill's setValue must not tell the host a count it already has.
    m_host.SetCopyCount(EditCountCopiesReservationDB->value());
    ApplyAndNoRestart();
}

void TAppOptions::sSkinSelectorChange()
{
    if (m_filling)
        return;
    // Empty data (the first item) turns the skin off; any other name turns it on with that style.
    const QString name = sSkinSelector->currentData().toString();
    m_host.SetSkin(!name.isEmpty(), name);
    ApplyAndNoRestart();
}

// ---------------------------------------------------------------------------
// Closing

bool TAppOptions::mayClose()
{
    // Unsaved: a change Apply would store, a number typed and not yet
    // taken, a new error code not yet posted with its "✓".
    QStringList unsaved;
    // A number typed and not yet taken counts as unsaved even with Apply disabled.
    if (BtnApply->isEnabled() || NumberField::AnyTyped(this))
        unsaved << QStringLiteral("the settings dialog's changes (Apply was not pressed)");
    if (DataSource1->HasPending())
        unsaved << newCodeText();
    if (unsaved.isEmpty())
        return true;
    // When ProgramClose::DropsEdit accepts the list, the dialog closes without a question.
    if (ProgramClose::DropsEdit(unsaved.join(QStringLiteral(" and "))))
        return true;
    return ShowMessageBox(this, QMessageBox::Warning, common(QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                          text(QStringLiteral("MsgTADFormClose"), QStringLiteral("Параметры не сохранены. Выйти?")),
                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TAppOptions::closeEvent(QCloseEvent *event)
{
    // An answer already given is not asked for again on a later close path.
    if (!m_closeAnswered && !mayClose()) {
        event->ignore();
        return;
    }
    m_closeAnswered = true;
    // Closing stops the port refresh and closes the error-code model, whichever way the dialog
    // ends.
    TimerRefreshCOM->stop();
    DataSource1->Close();
    QDialog::closeEvent(event);
}

void TAppOptions::reject()
{
    // Escape and the caption's close box alike; safe mode is left alone.
    if (!m_closeAnswered && !mayClose())
        return;
    m_closeAnswered = true;
    TimerRefreshCOM->stop();
    DataSource1->Close();
    QDialog::reject();
    // Cleared after the dialog is done, so the next opening asks again.
    m_closeAnswered = false;
}

// ---------------------------------------------------------------------------
// Pages: ports, error codes, copies

QString TAppOptions::newCodeText() const
{
    // Names the pending row's code, for the close question and for ProgramClose.
    return QStringLiteral("the settings dialog's new error code %1 (not posted)")
        .arg(DataSource1->CodeAt(DataSource1->PendingRow()));
}

bool TAppOptions::mayDropNewCode()
{
    // No pending code, or ProgramClose accepting the drop, lets the page go without a question.
    if (!DataSource1->HasPending() || ProgramClose::DropsEdit(newCodeText()))
        return true;
    return ShowMessageBox(this, QMessageBox::Warning, common(QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                          text(QStringLiteral("MsgErrorCodeNotPosted"),
                               QStringLiteral("Новый код ошибки %1 не сохранён. Отказаться от него?"))
                              .arg(DataSource1->CodeAt(DataSource1->PendingRow())),
                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TAppOptions::RzPageControl1Change()
{
    QWidget *current = RzPageControl1->currentWidget();
    // Leaving the error codes with a new one not posted: asked, and on "No"
    // the page stays.
    if (m_shownPage == TabSheetError && current != TabSheetError && !m_filling && !mayDropNewCode()) {
        const QSignalBlocker block(RzPageControl1);
        // Signals blocked so turning the page back does not run this handler again.
        RzPageControl1->setCurrentWidget(TabSheetError);
        return;
    }
    m_shownPage = current;
    // The model is closed on every page change and opened again only on the error page, so each
    // visit reads the codes afresh.
    DataSource1->Close();
    if (current == TabSheetPorts) {
        // One refresh at once, so the list is not empty for the first 3 s.
        TimerRefreshCOMTimer();
        TimerRefreshCOM->start();
    } else {
        TimerRefreshCOM->stop();
    }
    // The copies list is rebuilt on each page change as well as on folder changes.
    fillCopies();
    if (current != TabSheetError)
        return;
    const QString path = DatabaseSettings::Path();
    const QString user = DatabaseSettings::User();
    const QString password = DatabaseSettings::Password();
    // The stored path must answer a test off the GUI thread and the program's own database must be
    // connected before the codes are read.
    const bool reachable = RunOffGui([=] { return Database::TestConnection(path, user, password); }) == 1;
    QString error;
    if (!reachable || !DB().IsConnected()) {
        showError(QStringLiteral("MsgCanNotConnectToDb"), QStringLiteral("Невозможно подключение к базе данных"));
        return;
    }
    QString language;
    {
        IniFile ini(Globals::SettingsFile);
        // The language the codes' descriptions are read in; the default applies when Settings.ini
        // names none.
        language = ini.readString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), QStringLiteral("Український"));
    }
    // The attachment the model uses to look for codes still in use.
    DataSource1->SetScanSource(DB().Attachment());
    if (!DataSource1->Open(DB().MainConnection(), language, &error)) {
        showError(QStringLiteral("MsgCanNotConnectToDb"), QStringLiteral("Невозможно подключение к базе данных"), error);
        return;
    }
    DataSource1->SetTitles(text(QStringLiteral("MsgErrorCode"), QStringLiteral("Код ошибки")),
                           text(QStringLiteral("MsgDescription"), QStringLiteral("Описание")));
    // Set after Open, when the model has its columns.
    DBGridErrorCode->setColumnWidth(1, 350);
}

void TAppOptions::TimerRefreshCOMTimer()
{
    // The live state of ports comes from the run context and the settings file; the run may be
    // null.
    m_ports->Refresh(PortList::Live(m_host.Run(), Globals::SettingsFile));
    // The selection is kept by name across the rebuild.
    const QString selected = PortListBox->currentItem() ? PortListBox->currentItem()->text() : QString();
    PortListBox->clear();
    for (const PortList::Entry &e : m_ports->Entries()) {
        auto *item = new QListWidgetItem(e.Name, PortListBox);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Three states: Checked, Unchecked and the rest shown as partially checked, Grayed ones
        // also in the disabled text colour.
        item->setCheckState(e.Check == PortList::Checked     ? Qt::Checked
                            : e.Check == PortList::Unchecked ? Qt::Unchecked
                                                             : Qt::PartiallyChecked);
        if (e.Check == PortList::Grayed)
            item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
        if (e.Name == selected)
            PortListBox->setCurrentItem(item);
    }
}

void TAppOptions::PortListDblClick()
{
    QListWidgetItem *item = PortListBox->currentItem();
    if (!item) {
        showError(QStringLiteral("MsgNoPortSelected"), QStringLiteral("Не выбран порт"));
        return;
    }
    // Stopped so the list is not rebuilt under the current item while the editor is open;
    // restarted only if the Ports page is still shown.
    TimerRefreshCOM->stop();
    // A name that does not read as COMn opens nothing.
    TNDAForm::EditPortSettings(item->text().trimmed(), this);
    if (RzPageControl1->currentWidget() == TabSheetPorts)
        TimerRefreshCOM->start();
    ApplyAndNoRestart();
}

void TAppOptions::fillCopies()
{
    // Selected names are kept so a rebuild from the folder watcher leaves the user's selection.
    const QStringList selected = [this] {
        QStringList s;
        for (QListWidgetItem *i : RzShellBackupList->selectedItems())
            s << i->text();
        return s;
    }();
    RzShellBackupList->clear();
    const QStringList copies = DatabaseCopies(m_host.CopiesFolder()).Copies();
    for (const QString &file : copies) {
        auto *item = new QListWidgetItem(QFileInfo(file).fileName(), RzShellBackupList);
        // The list shows file names; the full path in UserRole is what a restore uses.
        item->setData(Qt::UserRole, file);
        item->setSelected(selected.contains(item->text()));
    }
    // The restore button follows the selection just rebuilt.
    RzShellBackupListClick();
}

void TAppOptions::RzShellBackupListClick()
{
    // A restore takes exactly one copy: none or several disable it.
    BtnRestoreBackup->setEnabled(RzShellBackupList->selectedItems().size() == 1);
}

// ---------------------------------------------------------------------------
// Notification tests

namespace {
// Hands a message to a sender and waits, bounded, for its report. The GUI
// keeps painting; user input waits.
struct Awaited
{
    // taken: what the sender returned when handed the message; reported: the report came; outcome:
    // the report itself, meaningful only when reported.
    bool taken = false;
    bool reported = false;
    AlarmSendOutcome outcome;
};

template <typename Send>
Awaited awaitReport(int boundMs, Send send)
{
    // State and loop are shared: a report that comes after the bound ran out still writes into
    // live state.
    auto state = std::make_shared<Awaited>();
    auto loop = std::make_shared<QEventLoop>();
    // The report callback holds only this guard, not the loop: once awaitReport has returned and
    // the loop is destroyed, a late report finds it null and quits nothing.
    QPointer<QEventLoop> guard(loop.get());
    state->taken = send([state, guard](const AlarmSendOutcome &o) {
        state->reported = true;
        state->outcome = o;
        if (guard)
            guard->quit();
    });
    // A report given during send itself needs no waiting: the loop never runs.
    if (!state->reported) {
        // The timer has the loop as context, so it dies with it instead of firing later.
        QTimer::singleShot(boundMs, loop.get(), &QEventLoop::quit);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Paint and timers go on; clicks and keys wait until the report or the bound ends the
        // loop.
        loop->exec(QEventLoop::ExcludeUserInputEvents);
        QApplication::restoreOverrideCursor();
    }
    return *state;
}
} // namespace

void TAppOptions::testSend(const std::function<bool(IAlarmSender &, AlarmSendReport)> &send)
{
    RunContext *run = m_host.Run();
    // No run context or no alarm sender is reported at once as not sent.
    IAlarmSender *sender = run ? run->AlarmSender : nullptr;
    Awaited a;
    if (sender) {
        a = awaitReport(TestSendBoundMs, [&](AlarmSendReport report) { return send(*sender, report); });
    } else {
        a.reported = true;
        a.outcome = {false, QStringLiteral("no sender")};
    }
    if (a.reported && a.outcome.Sent) {
        ShowMessageBox(this, QMessageBox::Information, common(QStringLiteral("MsgInformation"), QStringLiteral("Информация")),
                       text(QStringLiteral("MsgTestMessageSent"), QStringLiteral("Тестовое сообщение отправлено")));
        return;
    }
    const QString why = a.reported ? a.outcome.Reason
                                   : text(QStringLiteral("MsgTestNoAnswer"), QStringLiteral("нет ответа за %1 с"))
                                         .arg((TestSendBoundMs + 999) / 1000);
    ShowMessageBox(this, QMessageBox::Critical, common(QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                   text(QStringLiteral("MsgTestMessageNotSent"), QStringLiteral("Тестовое сообщение не отправлено")) +
                       (why.isEmpty() ? QString() : QStringLiteral("\n") + why));
}

void TAppOptions::btnSenTestEmailClick()
{
    if (!numbersTaken())
        return;
    // Saved first, so the sender works with the server fields as they are on the page.
    SaveSettings();
    const QString recipients = eRecipient->toPlainText();
    const QString subject = eSubjects->toPlainText();
    // The letter goes as lines, split at line feeds.
    const QStringList body = eLetter->toPlainText().split(QLatin1Char('\n'));
    testSend([&](IAlarmSender &sender, AlarmSendReport report) {
        return sender.SendAlarmEmail(0, recipients, subject, body, report);
    });
}

void TAppOptions::RzBitBtnTestSMSClick()
{
    // Nothing is saved: the modem port and time-out are the stored ones.
    const QString phone = EditAlarmSMS->text();
    const QString body = BodySMS->text();
    testSend([&](IAlarmSender &sender, AlarmSendReport report) { return sender.SendAlarmSms(phone, body, report); });
}

void TAppOptions::AddressCOMportSMSDropDown()
{
    const QString current = AddressCOMportSMS->currentText();
    QStringList ports;
    // The combo is refilled from the ports present now, each time it drops down.
    TLDispatcher::EnumComPorts(ports);
    // Blocked so the refill and the reselection below mark nothing.
    const QSignalBlocker block(AddressCOMportSMS);
    AddressCOMportSMS->clear();
    AddressCOMportSMS->addItems(ports);
    // The stored port stays in the field, present or not.
    if (!current.isEmpty() && AddressCOMportSMS->findText(current) < 0)
        AddressCOMportSMS->addItem(current);
    // The typed or stored text is selected again; an empty one leaves index -1.
    AddressCOMportSMS->setCurrentIndex(AddressCOMportSMS->findText(current));
}

// ---------------------------------------------------------------------------
// Maintenance

void TAppOptions::showError(const QString &key, const QString &def, const QString &detail)
{
    // The text is looked up in this dialog's section; a detail, when given, follows on its own
    // line.
    ShowMessageBox(this, QMessageBox::Critical, common(QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                   text(key, def) + (detail.isEmpty() ? QString() : QStringLiteral("\n") + detail));
}

QString TAppOptions::gbakPath()
{
    // A gbak chosen before is reused while the file still exists; otherwise the tools found on the
    // system; only then the user is asked.
    if (!m_gbak.isEmpty() && QFileInfo(m_gbak).isFile())
        return m_gbak;
    const DatabaseMaintenance::Tools tools = DatabaseMaintenance::FindTools();
    if (!tools.Gbak.isEmpty())
        return tools.Gbak;
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("gbak (gbak*)"),
                                                        nullptr, QFileDialog::DontUseNativeDialog);
    // No file chosen, or one that is not a file: a box says the installation was not found and an
    // empty path is returned.
    if (chosen.isEmpty() || !QFileInfo(chosen).isFile()) {
        ShowMessageBox(this, QMessageBox::Warning, text(QStringLiteral("MsgGarbageCleanDB"), QStringLiteral("Очистка мусора БД")),
                       text(QStringLiteral("MsgKeyNotFound"), QStringLiteral("Инсталляцию Firebird не найдено")));
        return QString();
    }
    m_gbak = chosen;
    return chosen;
}

namespace {
// The database in use: a path changed on this dialog counts from the next
// start, so maintenance works on the file the program has open.
QString workingPath()
{
    return DB().IsOpen() ? DB().ConnectedPath() : DatabaseSettings::Path();
}

// The host's polling and network with the file work off the GUI thread.
class AsideHost : public IMaintenanceHost
{
public:
    explicit AsideHost(IMaintenanceHost &host) : m_host(host) {}
    bool IsPollingOn() const override { return m_host.IsPollingOn(); }
    void StopPolling() override { m_host.StopPolling(); }
    void StartPolling() override { m_host.StartPolling(); }
    void ReloadNetwork() override { m_host.ReloadNetwork(); }
    DatabaseMaintenance::Result RunAside(const std::function<DatabaseMaintenance::Result()> &work) override
    {
        // The wait cursor shows while the work runs off the GUI thread.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        DatabaseMaintenance::Result r = RunOffGui(work);
        QApplication::restoreOverrideCursor();
        return r;
    }
    bool Closing() const override { return m_host.Closing(); }

private:
    IMaintenanceHost &m_host;
};
} // namespace

void TAppOptions::showOutcome(const MaintenanceSteps::Outcome &outcome, const QString &doneKey, const QString &failTitle)
{
    // Three cases: files replaced but the database not reopened (warning with the open error),
    // done (information), failed (warning with the error and its detail).
    const DatabaseMaintenance::Result &r = outcome.Files;
    if (r.Ok && !outcome.Reopened)
        ShowMessageBox(this, QMessageBox::Warning, failTitle,
                       text(QStringLiteral("MsgReopenFailed"),
                            QStringLiteral("Файл базы данных заменен, но база данных не открылась снова: %1"))
                           .arg(DB().OpenError()));
    else if (r.Ok)
        ShowMessageBox(this, QMessageBox::Information, text(QStringLiteral("MsgMessage"), QStringLiteral("Сообщение")),
                       text(doneKey, QStringLiteral("Операция завершена")));
    else
        ShowMessageBox(this, QMessageBox::Warning, failTitle,
                       r.Error + (r.Detail.isEmpty() ? QString() : QStringLiteral("\n") + r.Detail));
}

void TAppOptions::cleanData(bool all)
{
    // Both buttons share this question; "No" leaves the dialog open and nothing deleted.
    if (ShowMessageBox(this, QMessageBox::Warning, common(QStringLiteral("MsgConfirmation"), QStringLiteral("Подтверждение")),
                       text(QStringLiteral("MsgAllDataLost"), QStringLiteral("Все данные будут утеряны. Продолжить удаление?")),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return; // only the deletion is off; the dialog stays
    // May be empty when no gbak is found or chosen; the maintenance object gets it as it is.
    const QString gbak = gbakPath();
    DatabaseMaintenance::Tools tools = DatabaseMaintenance::FindTools(gbak);
    DatabaseMaintenance files(tools, workingPath(), DatabaseSettings::User(), DatabaseSettings::Password(),
                              m_host.CopiesFolder());
    AsideHost host(m_host);
    // A full clean passes a null date-time; otherwise the start of the chosen day: 30.10.2002
    // gives 2002-10-30 00:00.
    const QDateTime before = all ? QDateTime() : RzDateTimeEditDiap->date().startOfDay();
    const MaintenanceSteps::Outcome outcome = MaintenanceSteps::CleanData(host, files, before);
    if (m_host.Closing())
        return;  // nobody is asked while the program closes
    showOutcome(outcome, QStringLiteral("MsgRestartProgram"),
                text(QStringLiteral("MsgGarbageCleanDB"), QStringLiteral("Очистка мусора БД")));
    // Data not deleted gets its own box, after the outcome's box.
    if (!outcome.Deleted)
        showError(QStringLiteral("MsgDeleteFailed"), QStringLiteral("Данные не удалены"));
    // A clean may make copies: the list is rebuilt.
    fillCopies();
}

void TAppOptions::BtnCleanDataClick()
{
    cleanData(false);
}

void TAppOptions::BtnClearAllClick()
{
    cleanData(true);
}

void TAppOptions::BtnCreateBackupClick()
{
    m_host.BackupNow();
}

void TAppOptions::BtnRestoreBackupClick()
{
    const QList<QListWidgetItem *> selected = RzShellBackupList->selectedItems();
    // Guards a double-click or a click with no single selection.
    if (selected.size() != 1) {
        BtnRestoreBackup->setEnabled(false);
        return;
    }
    const QString copy = selected.first()->data(Qt::UserRole).toString();
    const QString warning = text(QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение"));
    if (ShowMessageBox(this, QMessageBox::Warning, warning,
                       text(QStringLiteral("MsgRestoreDB"), QStringLiteral("Восстановить БД из резервной копии?")),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // "Yes" makes a copy of the current database before the restore begins; "No" restores without
    // one.
    if (ShowMessageBox(this, QMessageBox::Warning, warning,
                       text(QStringLiteral("MsgCreateRestorePoint"),
                            QStringLiteral("Создать резервную копию текущей БД перед восстановлением?")),
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        // The copy of the current database is made in full before the restore.
        const QString path = Database::NetworkPathToRemote(workingPath());
        const QString user = DatabaseSettings::User();
        const QString password = DatabaseSettings::Password();
        const QString folder = m_host.CopiesFolder();
        const DatabaseCopies::Result made =
            RunOffGui([=] { return DatabaseCopies(folder).Backup(path, user, password); });
        if (m_host.Closing())
            return;  // the program closes: no restore begins
        // A failed copy is logged and reported, and no restore is attempted.
        if (!made.Ok) {
            AppLog::WriteAlways(QStringLiteral("Database copy failed: ") + made.Error);
            showError(QStringLiteral("MsgCopyBeforeRestoreFailed"),
                      QStringLiteral("Копия текущей БД не создана; восстановление отменено"), made.Error);
            return;
        }
    }
    // A copy ending in .fdb is restored with no gbak sought; any other one asks gbakPath, which
    // may open a file dialog.
    DatabaseMaintenance::Tools tools = DatabaseMaintenance::FindTools(
        copy.endsWith(QLatin1String(".fdb"), Qt::CaseInsensitive) ? QString() : gbakPath());
    DatabaseMaintenance files(tools, workingPath(), DatabaseSettings::User(), DatabaseSettings::Password(),
                              m_host.CopiesFolder());
    AsideHost host(m_host);
    const MaintenanceSteps::Outcome outcome = MaintenanceSteps::RestoreCopy(host, files, copy);
    if (m_host.Closing())
        return;
    // Success, failure or a database not reopened, each with the warning title.
    showOutcome(outcome, QStringLiteral("MsgRestoreOk"), warning);
    fillCopies();
}

void TAppOptions::BtnDelOldFilesClick()
{
    // The copies the pruning leaves: the newest ones up to the count kept
    // (the newest always), so never more than there are now; in the
    // language's own plural form ("1 copy", "5 копий").
    const int left = int(DatabaseCopies(m_host.CopiesFolder()).LeftKeepingNewest(EditCountCopiesReservationDB->value()));
    // The question's three |-separated forms are chosen from by the count and the interface
    // locale.
    const QString question = PluralForms::Choose(
        text(QStringLiteral("MsgCopiesLeft"),
             QStringLiteral("После очистки останется %1 резервная копия. Продолжить?|После очистки останутся %1 "
                            "резервные копии. Продолжить?|После очистки останется %1 резервных копий. Продолжить?")),
        left, InterfaceLocale());
    if (ShowMessageBox(this, QMessageBox::Warning, text(QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                       question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Pruning runs through the host with the count the host already holds, then the list is
    // rebuilt.
    m_host.PruneCopies();
    fillCopies();
}
