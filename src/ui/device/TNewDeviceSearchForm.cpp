/*
 * Implements the network-scan dialog. The operator picks COM or NET, a port or an address, an
 * address range and the poll settings for devices to be added. On start, the DeviceSearch member
 * opens a probe and a DeviceSearchScan walks the range through it. Each found signal becomes a
 * device under the domain node chosen at start and is passed to the added callback. The finished
 * signal drops the scan and restores the buttons. A timer refills the COM port list every 3000 ms,
 * only while the COM page is shown and no scan runs. Closing during a scan stops it and defers the
 * close until finished arrives.
 */
#include "TNewDeviceSearchForm.h"

#include "FormTexts.h"
#include "MessageBoxes.h"
#include "NumberField.h"
#include "PortCombo.h"
#include "model/TLDispatcher.h"
#include "model/lCP.h"
#include "model/TreeNode.h"
#include "treeedit/TNDAForm.h"

#include "AppLog.h"
#include "Globals.h"
#include "ProgramClose.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using FormTexts::Common;
using FormTexts::Named;

// Section of the language file that holds this form's captions and message texts.
const QString Section = QStringLiteral("TNewDeviceSearchForm");
// Interval of the COM port list refresh, in milliseconds.
constexpr int PortRefreshMs = 3000;

// Keys are read as Latin-1 and defaults as UTF-8, so the Cyrillic default texts keep their
// letters.
QString text(const char *key, const char *def)
{
    return LangText(Section, QString::fromLatin1(key), QString::fromUtf8(def));
}

} // namespace

TNewDeviceSearchForm::TNewDeviceSearchForm(RunContext &run, std::function<TreeNode *()> selected,
                                           std::function<void(TLDevice *)> added, QWidget *parent)
    : QDialog(parent), m_selected(std::move(selected)), m_added(std::move(added)),
      m_search(run, Globals::SettingsFile)
{
    setObjectName(QStringLiteral("NewDeviceSearchForm"));
    setWindowTitle(text("NewDeviceSearchForm", "Сканирование сети"));

    RzComboBoxTypeConnect = Named(new QComboBox(this), "RzComboBoxTypeConnect");
    // Index 0 is COM and 1 is NET; the pages are added in the same order, so the combo index
    // selects the page.
    RzComboBoxTypeConnect->addItems({QStringLiteral("COM"), QStringLiteral("NET")});
    RzPageControlConnect = Named(new QStackedWidget(this), "RzPageControlConnect");
    auto *pageCom = Named(new QWidget(RzPageControlConnect), "TabSheetCOM");
    AddressCOMport = Named(new QComboBox(pageCom), "AddressCOMport");
    // A port may be typed as well as chosen.
    AddressCOMport->setEditable(true);
    // A typed port name is used as typed but is never added to the list, which the timer refills
    // anyway.
    AddressCOMport->setInsertPolicy(QComboBox::NoInsert);
    BtnParamCOM = Named(new QPushButton(FormTexts::Caption(Section, "BtnParamCOM", "Параметры"), pageCom), "BtnParamCOM");
    auto *comLayout = new QHBoxLayout(pageCom);
    comLayout->addWidget(new QLabel(FormTexts::Caption(Section, "LabelCOMport", "Порт"), pageCom));
    comLayout->addWidget(AddressCOMport, 1);
    comLayout->addWidget(BtnParamCOM);
    auto *pageNet = Named(new QWidget(RzPageControlConnect), "TabSheetNET");
    RzEdit_Eth_IP = Named(new QLineEdit(pageNet), "RzEdit_Eth_IP");
    RzEdit_Eth_Port = Named(new QLineEdit(pageNet), "RzEdit_Eth_Port");
    auto *netLayout = new QFormLayout(pageNet);
    netLayout->addRow(FormTexts::Caption(Section, "LabelEthIP", "IP адрес"), RzEdit_Eth_IP);
    netLayout->addRow(FormTexts::Caption(Section, "LabelEthPort", "Порт"), RzEdit_Eth_Port);
    RzPageControlConnect->addWidget(pageCom);
    RzPageControlConnect->addWidget(pageNet);

    // The range is set before the value, so an out-of-range default is clamped into the range.
    const auto spin = [this](const char *name, int min, int max, int value) {
        auto *s = Named(new IntField(this), name);
        s->setRange(min, max);
        s->setValue(value);
        return s;
    };
    // The address fields start at 1..10 and are limited to DeviceSearch's address span.
    StartAdrrDev = spin("StartAdrrDev", DeviceSearch::FirstAddress, DeviceSearch::LastAddress, 1);
    EndAdrrDev = spin("EndAdrrDev", DeviceSearch::FirstAddress, DeviceSearch::LastAddress, 10);
    // The poll period may run from 1 s to 86400 s (one day), and the answer wait from 1 ms to
    // 60000 ms.
    DevRqstInt = spin("DevRqstInt", 1, 86400, 5);
    DevWtInt = spin("DevWtInt", 1, 60000, 1000);
    // The label states the per-address tries and the wait per try, filled in from DeviceSearch's
    // constants.
    LabelSearchTries = Named(new QLabel(text("MsgSearchTries", "Каждый адрес: до %1 попыток, ожидание ответа %2 мс")
                                            .arg(DeviceSearch::Tries)
                                            .arg(DeviceSearch::TryWaitMs),
                                        this),
                             "LabelSearchTries");
    LabelSearchTries->setWordWrap(true);
    GroupAddedDevices = Named(
        new QGroupBox(FormTexts::Caption(Section, "GroupAddedDevices", "Параметры добавляемых приборов"), this),
        "GroupAddedDevices");
    RzProgressStatusSearch = Named(new QProgressBar(this), "RzProgressStatusSearch");
    RzProgressStatusSearch->setRange(0, 100);
    RzProgressStatusSearch->setValue(0);
    RzStatusPaneFound = Named(new QLabel(FormTexts::Caption(Section, "RzStatusPaneFound", "Найдено:"), this), "RzStatusPaneFound");
    RzFoundDev = Named(new QLabel(QStringLiteral("0"), this), "RzFoundDev");
    // The found counter stays hidden until the first search starts.
    RzStatusPaneFound->hide();
    RzFoundDev->hide();
    BtnSearchDevices = Named(new QPushButton(FormTexts::Caption(Section, "BtnSearchDevices", "Поиск"), this), "BtnSearchDevices");
    BtnStopSearch = Named(new QPushButton(FormTexts::Caption(Section, "BtnStopSearch", "Остановить"), this), "BtnStopSearch");
    BtnStopSearch->setEnabled(false);
    TimerRefreshCOM = Named(new QTimer(this), "TimerRefreshCOM");
    TimerRefreshCOM->setInterval(PortRefreshMs);

    auto *form = new QFormLayout;
    form->addRow(FormTexts::Caption(Section, "LabelTypeConnect", "Тип подключения"), RzComboBoxTypeConnect);
    form->addRow(RzPageControlConnect);
    form->addRow(FormTexts::Caption(Section, "LabelStartAdrr", "Начальный адрес"), StartAdrrDev);
    form->addRow(FormTexts::Caption(Section, "LabelEndAdrr", "Конечный адрес"), EndAdrrDev);
    form->addRow(LabelSearchTries);
    auto *addedForm = new QFormLayout(GroupAddedDevices);
    addedForm->addRow(FormTexts::Caption(Section, "LabelRqstInt", "Период опроса, с"), DevRqstInt);
    addedForm->addRow(FormTexts::Caption(Section, "LabelWtInt", "Время ожидания ответа, мс"), DevWtInt);
    auto *status = new QHBoxLayout;
    status->addWidget(RzProgressStatusSearch, 1);
    status->addWidget(RzStatusPaneFound);
    status->addWidget(RzFoundDev);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BtnSearchDevices, 1);
    buttons->addWidget(BtnStopSearch, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(GroupAddedDevices);
    layout->addLayout(status);
    layout->addLayout(buttons);

    connect(RzComboBoxTypeConnect, &QComboBox::currentIndexChanged, this,
            &TNewDeviceSearchForm::RzComboBoxTypeConnectChange);
    connect(TimerRefreshCOM, &QTimer::timeout, this, &TNewDeviceSearchForm::TimerRefreshCOMTimer);
    connect(BtnParamCOM, &QPushButton::clicked, this, &TNewDeviceSearchForm::BtnParamCOMClick);
    connect(BtnSearchDevices, &QPushButton::clicked, this, &TNewDeviceSearchForm::BtnSearchDevicesClick);
    connect(BtnStopSearch, &QPushButton::clicked, this, &TNewDeviceSearchForm::BtnStopSearchClick);

    // Until the serial settings dialog is plugged in it cannot be opened.
    BtnParamCOM->setEnabled(TNDAForm::HasComSettingsEditor());
    // Setting an index that is already current emits no signal, so the page is set and the timer
    // started explicitly here.
    RzComboBoxTypeConnect->setCurrentIndex(0);
    RzPageControlConnect->setCurrentIndex(0);
    TimerRefreshCOM->start();
    // The list is filled at once rather than after the first timer interval.
    FillPorts();
}

int TNewDeviceSearchForm::Execute()
{
    return exec();
}

void TNewDeviceSearchForm::FillPorts()
{
    PortCombo::Refill(AddressCOMport);
}

void TNewDeviceSearchForm::RzComboBoxTypeConnectChange()
{
    const int index = RzComboBoxTypeConnect->currentIndex();
    // std::max turns -1 (no selection) into the COM page.
    RzPageControlConnect->setCurrentIndex(std::max(0, index));
    // The timer runs only on the COM page and only while no scan holds the port.
    if (index == 0 && !m_scan)
        TimerRefreshCOM->start();
    else
        TimerRefreshCOM->stop();
}

void TNewDeviceSearchForm::TimerRefreshCOMTimer()
{
    FillPorts();
}

void TNewDeviceSearchForm::BtnParamCOMClick()
{
    // An empty canonical name means no usable port was chosen or typed.
    const QString port = ComPorts::CanonicalName(AddressCOMport->currentText());
    if (port.isEmpty()) {
        ShowMessageBox(this, QMessageBox::Critical, Common("MsgError", "Ошибка"),
                       text("MsgNoPortSelected", "Не выбран порт"));
        return;
    }
    // The refresh is paused while the settings dialog is open, so the list is not refilled beneath
    // it.
    TimerRefreshCOM->stop();
    TNDAForm::EditPortSettings(port, this);
    TimerRefreshCOM->start();
}

void TNewDeviceSearchForm::BtnSearchDevicesClick()
{
    // A click during a scan, or one whose typed value TakeTyped refuses, starts nothing.
    if (m_scan || !NumberField::TakeTyped(this))
        return;
    TreeNode *node = m_selected ? m_selected() : nullptr;
    // The selected node must exist and have a domain; found devices are added under it.
    if (!node || !node->Domain()) {
        ShowMessageBox(this, QMessageBox::Critical, Common("MsgError", "Ошибка"),
                       text("MsgNoDomainSelected", "Выберите домен, в который добавить найденные приборы"));
        return;
    }
    RzStatusPaneFound->show();
    RzFoundDev->show();
    RzProgressStatusSearch->setValue(0);
    RzFoundDev->setText(QStringLiteral("0"));

    DeviceSearch::Options options;
    options.port = ComPorts::CanonicalName(AddressCOMport->currentText());
    options.first = StartAdrrDev->value();
    options.last = EndAdrrDev->value();
    // Any index other than 1 is treated as COM (0).
    options.connectType = RzComboBoxTypeConnect->currentIndex() == 1 ? 1 : 0;
    options.ethIp = RzEdit_Eth_IP->text();
    options.ethPort = RzEdit_Eth_Port->text();
    options.period = DevRqstInt->value();
    options.waitMs = DevWtInt->value();
    QString why;
    // The probe is opened before any form state changes. On failure the reason is logged, an error
    // box is shown and the form stays idle.
    std::unique_ptr<ISearchProbe> probe = m_search.OpenProbe(options.port, &why);
    if (!probe) {
        AppLog::Write(QStringLiteral("Device search on %1: %2").arg(options.port, why));
        ShowMessageBox(this, QMessageBox::Critical, Common("MsgError", "Ошибка"),
                       LangText(QStringLiteral("TComSettings"), QStringLiteral("MsgErrorOpenCOMport"),
                                QStringLiteral("Ошибка открытия порта")));
        return;
    }
    // The options and the node are kept for Found. Clear resets the search, so the found count
    // restarts for this scan.
    m_options = options;
    m_domainNode = node;
    m_search.Clear();
    TimerRefreshCOM->stop();
    BtnSearchDevices->setEnabled(false);
    BtnParamCOM->setEnabled(false);
    BtnStopSearch->setEnabled(true);
    // The scan takes the probe and the options; its signals update the bar, add devices and end
    // the search.
    m_scan = std::make_unique<DeviceSearchScan>(std::move(probe), options);
    connect(m_scan.get(), &DeviceSearchScan::progress, this, [this](int percent) {
        RzProgressStatusSearch->setValue(percent);
    });
    connect(m_scan.get(), &DeviceSearchScan::found, this, &TNewDeviceSearchForm::Found);
    connect(m_scan.get(), &DeviceSearchScan::finished, this, &TNewDeviceSearchForm::SearchEnded);
    m_scan->Start();
}

void TNewDeviceSearchForm::BtnStopSearchClick()
{
    if (!m_scan)
        return;
    m_scan->Stop();
    BtnStopSearch->setEnabled(false);
}

void TNewDeviceSearchForm::Found(int typeId, int address)
{
    // A scan stopped meanwhile still adds what it found before the stop.
    if (!m_scan || !m_domainNode || !m_domainNode->Domain())
        return;
    // The counter and the added callback follow only a device that Take actually returned.
    if (TLDevice *device = m_search.Take(m_domainNode, m_options, typeId, address)) {
        RzFoundDev->setText(QString::number(m_search.Found()));
        if (m_added)
            m_added(device);
    }
}

void TNewDeviceSearchForm::SearchEnded(int outcome)
{
    // Its answers came before its end: nothing of the scan is left.
    m_scan.reset();
    m_domainNode = nullptr;
    // The refresh timer restarts only if the COM page is still shown.
    if (RzComboBoxTypeConnect->currentIndex() == 0)
        TimerRefreshCOM->start();
    BtnSearchDevices->setEnabled(true);
    // The settings button returns to the state the constructor gave it.
    BtnParamCOM->setEnabled(TNDAForm::HasComSettingsEditor());
    BtnStopSearch->setEnabled(false);
    // A close that was deferred during the scan happens now, with no result box.
    if (m_closeWhenEnded) {
        close();
        return;
    }
    if (DeviceSearch::Outcome(outcome) == DeviceSearch::Outcome::ConnectFailed) {
        ShowMessageBox(this, QMessageBox::Critical, Common("MsgError", "Ошибка"),
                       LangText(QStringLiteral("TComSettings"), QStringLiteral("MsgErrorOpenCOMport"),
                                QStringLiteral("Ошибка открытия порта")));
        return;
    }
    // Also after a stop: what was added before it stays added.
    if (m_search.Found() > 0)
        ShowMessageBox(this, QMessageBox::Information, Common("MsgInformation", "Информация"),
                       text("MsgInfoAddedDev", "Добавлено приборов") + QStringLiteral(": ") +
                           QString::number(m_search.Found()));
}

bool TNewDeviceSearchForm::mayClose()
{
    // With no scan running, the form may close.
    if (!m_scan)
        return true;
    // The first attempt sets the flag and, only during a program close, writes one log line. Every
    // attempt asks the scan to stop, and SearchEnded performs the close.
    if (!m_closeWhenEnded) {
        m_closeWhenEnded = true;
        if (ProgramClose::Asked())
            ProgramClose::LogStop(QStringLiteral("the device search"));
    }
    BtnStopSearchClick();
    return false;
}

void TNewDeviceSearchForm::closeEvent(QCloseEvent *event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    // The refresh timer stops when the form closes, so no refills happen after it has gone.
    TimerRefreshCOM->stop();
    QDialog::closeEvent(event);
}

void TNewDeviceSearchForm::reject()
{
    if (!mayClose())
        return;
    // Escape and the title bar's close follow the same path as closeEvent, including stopping the
    // timer.
    TimerRefreshCOM->stop();
    QDialog::reject();
}
