/*
 * Builds and drives the five-tab property frame for one channel: info, polling parameters, chart,
 * stored data and alarm settings. ShowChannel fills every control from a TLChannel while the
 * Filling flag is set and a FillBlocker silences the handlers. After that, each control's handler
 * writes its value into Channel and calls store. store saves the channel's settings; if the save
 * fails, it puts the stored values back into the fields and warns through the host. Every handler
 * needs Channel set by ShowChannel first and does nothing while Filling is nonzero. The host
 * supplies the run context, the chart, the remembered tab and the dialogs.
 */
#include "TChanOptions.h"

#include "SmsNumbersField.h"

#include "ChannelDataModel.h"
#include "DisplayFormat.h"
#include "FrameHost.h"
#include "FrameWidgets.h"
#include "TextLimit.h"

#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "NumberField.h"
#include "SmsNumbersField.h"
#include "chart/ChartSettingsPage.h"
#include "chart/MainChart.h"
#include "chart/SeriesBuilder.h"
#include "chart/ViewPeriodGroup.h"
#include "client/ChannelQueries.h"
#include "client/MonitorText.h"
#include "edit/NetworkEditor.h"
#include "edit/NewEntryChecks.h"
#include "edit/PollingSwitch.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TreeNode.h"
#include "storage/Database.h"
#include "storage/TreeColumns.h"
#include "values/AlarmNotifiers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

using FrameWidgets::Named;

namespace {

// This name serves two purposes: it is the language section for this frame's own messages, and the
// constructor sets it as the frame's langSection property.
const QString kSection = QStringLiteral("TChanOptions");

QString timeText(const QDateTime &t)
{
    return DisplayFormat::DateTime(t, InterfaceLocale());
}

// The height caps stop the multi-line edits from filling the info page; the description gets 80
// pixels and the factory name 50.
QPlainTextEdit *memo(QWidget *parent, const char *name, int height)
{
    auto *m = Named(new QPlainTextEdit(parent), name);
    m->setMaximumHeight(height);
    return m;
}

} // namespace

TChanOptions::TChanOptions(FrameHost &host, QWidget *parent) : QFrame(parent), m_host(host)
{
    setObjectName(QStringLiteral("ChanOptions"));
    setProperty("langSection", kSection);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControl = Named(new QTabWidget(this), "PageControl");
    layout->addWidget(PageControl);
    TabSheetInfo = FrameWidgets::Page(PageControl, "TabSheetInfo", "Информация");
    TabSheetParams = FrameWidgets::Page(PageControl, "TabSheetParams", "Параметры");
    TabSheetChart = FrameWidgets::Page(PageControl, "TabSheetChart", "График");
    TabSheetChData = FrameWidgets::Page(PageControl, "TabSheetChData", "Данные");
    TabSheetAlarm = FrameWidgets::Page(PageControl, "TabSheetAlarm", "Сигнализация");
    buildInfoPage();
    buildParamsPage();
    // buildChartPage hands ChartPage to ViewPeriod, and ViewPeriod is created in buildParamsPage,
    // so the params page has to be built before the chart page.
    buildChartPage();
    buildDataPage();
    buildAlarmPage();
    // Each tab change stores the index in the host and opens or closes the data query. PageControl
    // is passed as the sender argument, which the handler does not use.
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(PageControl); });
    FrameWidgets::LetRowsWrap(this);
}

TChanOptions::~TChanOptions() = default;

void TChanOptions::buildInfoPage()
{
    auto *outer = new QVBoxLayout(TabSheetInfo);
    RzPanelInfo = Named(new QFrame(TabSheetInfo), "RzPanelInfo");
    outer->addWidget(RzPanelInfo);
    outer->addStretch();
    auto *form = new QFormLayout(RzPanelInfo);
    ChName = Named(new QLineEdit(RzPanelInfo), "ChName");
    TextLimit::Apply(ChName, TreeColumns::ChannelName);
    FrameWidgets::Row(form, "LabelChName", "Наименование", ChName);
    ChDescr = memo(RzPanelInfo, "ChDescr", 80);
    TextLimit::Apply(ChDescr, TreeColumns::ChannelDescription);
    FrameWidgets::Row(form, "LabelChDescr", "Описание", ChDescr);
    FactoryNameChannel = memo(RzPanelInfo, "FactoryNameChannel", 50);
    TextLimit::Apply(FactoryNameChannel, TreeColumns::ChannelFactoryName);
    FrameWidgets::Row(form, "LabelFactoryName", "Заводское наименование", FactoryNameChannel);
    RzEditSerialNumbCh = Named(new QLineEdit(RzPanelInfo), "RzEditSerialNumbCh");
    TextLimit::Apply(RzEditSerialNumbCh, TreeColumns::ChannelSerial);
    FrameWidgets::Row(form, "LabelSerialNumbCh", "Заводской номер датчика", RzEditSerialNumbCh);
    DevChannel = Named(new IntField(RzPanelInfo), "DevChannel");
    DevChannel->setRange(1, 86400);
    // The channel number is shown, not typed: the field is read-only and has no spin buttons. Its
    // valueChanged handler still exists and stays silent only because the fill is blocked.
    DevChannel->setReadOnly(true);
    DevChannel->setButtonSymbols(QAbstractSpinBox::NoButtons);
    FrameWidgets::Row(form, "LabelDevChannel", "Номер канала", DevChannel);
    RzComboBoxParam = Named(new QComboBox(RzPanelInfo), "RzComboBoxParam");
    // The combo is editable so a quantity missing from the list can be typed. NoInsert keeps typed
    // text out of the list, which ShowChannel rebuilds from QuantityKinds each time.
    RzComboBoxParam->setEditable(true);
    RzComboBoxParam->setMaxVisibleItems(10);
    RzComboBoxParam->setInsertPolicy(QComboBox::NoInsert);
    TextLimit::Apply(RzComboBoxParam, TreeColumns::ChannelQuantity);
    FrameWidgets::Row(form, "LabelParam", "Измеряемая величина", RzComboBoxParam);
    RzEditUnit = Named(new QLineEdit(RzPanelInfo), "RzEditUnit");
    TextLimit::Apply(RzEditUnit, TreeColumns::ChannelUnit);
    FrameWidgets::Row(form, "LabelUnit", "Единица измерения", RzEditUnit);
    EditStateOn = Named(new RealField(RzPanelInfo), "EditStateOn");
    EditStateOn->setDecimals(2);
    EditStateOn->setRange(-1e9, 1e9);
    // The label pointers are kept because applyQuantityLook shows or hides these two rows together
    // with their fields, and only for state quantities.
    LabelOn = FrameWidgets::Row(form, "LabelOn", "Состояние On =", EditStateOn);
    EditStateOff = Named(new RealField(RzPanelInfo), "EditStateOff");
    EditStateOff->setDecimals(2);
    EditStateOff->setRange(-1e9, 1e9);
    LabelOff = FrameWidgets::Row(form, "LabelOff", "Состояние Off =", EditStateOff);

    connect(ChName, &QLineEdit::textChanged, this, [this] { ChNameChange(); });
    connect(ChName, &QLineEdit::editingFinished, this, [this] { ChNameEditingFinished(); });
    connect(ChDescr, &QPlainTextEdit::textChanged, this, [this] { ChDescrChange(); });
    connect(FactoryNameChannel, &QPlainTextEdit::textChanged, this, [this] { FactoryNameChannelChange(); });
    connect(RzEditSerialNumbCh, &QLineEdit::textChanged, this, [this] { RzEditSerialNumbChChange(); });
    connect(DevChannel, &IntField::valueChanged, this, [this] { DevChannelChange(); });
    connect(RzComboBoxParam, &QComboBox::currentTextChanged, this, [this] { RzComboBoxParamChange(); });
    connect(RzEditUnit, &QLineEdit::textChanged, this, [this] { RzEditUnitChange(); });
    connect(EditStateOn, &RealField::valueChanged, this, [this] { EditStateOnChange(); });
    connect(EditStateOff, &RealField::valueChanged, this, [this] { EditStateOffChange(); });
}

void TChanOptions::buildParamsPage()
{
    auto *outer = new QVBoxLayout(TabSheetParams);
    RzPanel2 = Named(new QFrame(TabSheetParams), "RzPanel2");
    outer->addWidget(RzPanel2);
    outer->addStretch();
    auto *layout = new QVBoxLayout(RzPanel2);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    ChRequest = Named(new QCheckBox(QStringLiteral("Опрашивать канал"), RzPanel2), "ChRequest");
    form->addRow(ChRequest);
    RqstPeriod = Named(new IntField(RzPanel2), "RqstPeriod");
    RqstPeriod->setRange(1, 10000000);
    FrameWidgets::Row(form, "LabelRqstPeriod", "Период опроса, сек", RqstPeriod);
    WaitAnswer = Named(new IntField(RzPanel2), "WaitAnswer");
    WaitAnswer->setRange(0, 10000);
    FrameWidgets::Row(form, "LabelWaitAnswer", "Ожидание ответа, мс", WaitAnswer);
    LastRequest = Named(new QLineEdit(RzPanel2), "LastRequest");
    // The field is disabled because it only displays a value; ShowChannel and SetLastRequest write
    // into it.
    LastRequest->setEnabled(false);
    FrameWidgets::Row(form, "LabelLastRequest", "Последний опрос", LastRequest);

    GroupBoxWriteDB = Named(new QGroupBox(QStringLiteral("Запись в БД"), RzPanel2), "GroupBoxWriteDB");
    auto *db = new QFormLayout(GroupBoxWriteDB);
    ChSaveToDB = Named(new QCheckBox(QStringLiteral("Вести запись в БД"), GroupBoxWriteDB), "ChSaveToDB");
    // The box is checked by default; ShowChannel then overwrites it with the channel's SaveToDB.
    ChSaveToDB->setChecked(true);
    db->addRow(ChSaveToDB);
    SaveToDBPeriod = Named(new QLineEdit(GroupBoxWriteDB), "SaveToDBPeriod");
    // The field only displays RequestInterval; ShowChannel and DevRqstIntChange keep it in step.
    SaveToDBPeriod->setEnabled(false);
    FrameWidgets::Row(db, "LabelSaveToDBPeriod", "Период записи, сек", SaveToDBPeriod);
    LastSaveToDB = Named(new QLineEdit(GroupBoxWriteDB), "LastSaveToDB");
    LastSaveToDB->setEnabled(false);
    FrameWidgets::Row(db, "LabelLastSaveToDB", "Последняя запись", LastSaveToDB);
    layout->addWidget(GroupBoxWriteDB);

    GroupMonitor = Named(new QGroupBox(QStringLiteral("Канал на панели мониторов"), RzPanel2), "GroupMonitor");
    GroupMonitor->setProperty("itemGroup", true);
    auto *monitor = new QVBoxLayout(GroupMonitor);
    const char *monitorItems[4] = {"глобальной сети", "родительского домена", "родительского прибора",
                                   "каналов текущего прибора"};
    // Index i is the position of the channel's flag in GroupMonitorChange and ShowChannel: 0 is
    // MonitorNet, 1 MonitorDom, 2 MonitorDev and 3 MonitorCh. The captions must stay in this same
    // order.
    for (int i = 0; i < 4; ++i) {
        MonitorItems[i] = new QCheckBox(QString::fromUtf8(monitorItems[i]), GroupMonitor);
        monitor->addWidget(MonitorItems[i]);
        connect(MonitorItems[i], &QCheckBox::toggled, this, [this, i](bool on) { GroupMonitorChange(i, on); });
    }
    layout->addWidget(GroupMonitor);

    ViewPeriod = new ViewPeriodGroup(ChartSettings::Channel, RzPanel2);
    // ViewPeriodGroup reports a span in days, and this callback forwards it to the host unchanged.
    ViewPeriod->SetViewSpan = [this](double days) { m_host.SetViewSpan(days); };
    layout->addWidget(ViewPeriod);

    connect(ChRequest, &QCheckBox::clicked, this, [this] { ChRequestClick(ChRequest); });
    connect(RqstPeriod, &IntField::valueChanged, this, [this] { DevRqstIntChange(); });
    connect(WaitAnswer, &IntField::valueChanged, this, [this] { WaitAnswerChange(); });
    connect(ChSaveToDB, &QCheckBox::clicked, this, [this] { ChSaveToDBClick(); });
}

void TChanOptions::buildChartPage()
{
    auto *outer = new QVBoxLayout(TabSheetChart);
    RzPanel3 = Named(new QFrame(TabSheetChart), "RzPanel3");
    outer->addWidget(RzPanel3);
    auto *layout = new QVBoxLayout(RzPanel3);
    layout->setContentsMargins(0, 0, 0, 0);
    GroupChart = Named(new QGroupBox(QStringLiteral("Канал на графике"), RzPanel3), "GroupChart");
    GroupChart->setProperty("itemGroup", true);
    auto *chart = new QVBoxLayout(GroupChart);
    const char *chartItems[3] = {"глобальной сети", "родительского домена", "родительского прибора"};
    // The same index rule as the monitor boxes applies here, with three flags: 0 is ChartNet, 1
    // ChartDom and 2 ChartDev.
    for (int i = 0; i < 3; ++i) {
        ChartItems[i] = new QCheckBox(QString::fromUtf8(chartItems[i]), GroupChart);
        chart->addWidget(ChartItems[i]);
        connect(ChartItems[i], &QCheckBox::toggled, this, [this, i](bool on) { GroupChartChange(i, on); });
    }
    layout->addWidget(GroupChart);
    ChartPage = new ChartSettingsPage(ChartSettings::Channel, RzPanel3);
    // Stretch factor 1 gives the chart settings page all the height the GroupChart box leaves
    // over.
    layout->addWidget(ChartPage, 1);
    ViewPeriod->SetPage(ChartPage);
}

void TChanOptions::buildDataPage()
{
    auto *layout = new QVBoxLayout(TabSheetChData);
    LabelDataWait = Named(new QLabel(QStringLiteral("Ожидание ответа сервера БД..."), TabSheetChData), "LabelDataWait");
    LabelDataWait->setWordWrap(true);
    LabelDataWait->hide();
    layout->addWidget(LabelDataWait);
    DBGridTableDataChannel = Named(new QTableView(TabSheetChData), "DBGridTableDataChannel");
    DataModel = new ChannelDataModel(this);
    // The model's ServerWait signal shows the waiting label while the database server has not yet
    // answered and hides it afterwards.
    connect(DataModel, &ChannelDataModel::ServerWait, LabelDataWait, &QWidget::setVisible);
    DBGridTableDataChannel->setModel(DataModel);
    DBGridTableDataChannel->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The grid is read-only with whole-row selection; its rows come only from the query that
    // DataModel opens.
    DBGridTableDataChannel->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridTableDataChannel->verticalHeader()->hide();
    DBGridTableDataChannel->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(DBGridTableDataChannel);
}

void TChanOptions::buildAlarmPage()
{
    auto *outer = new QVBoxLayout(TabSheetAlarm);
    RzPanelAlarm = Named(new QFrame(TabSheetAlarm), "RzPanelAlarm");
    outer->addWidget(RzPanelAlarm);
    outer->addStretch();
    auto *layout = new QVBoxLayout(RzPanelAlarm);
    auto *edges = new QFormLayout;
    layout->addLayout(edges);
    auto edge = [this](const char *name) {
        auto *e = Named(new RealField(RzPanelAlarm), name);
        e->setDecimals(2);
        // The limits stay just inside the signed 32-bit bounds of ±2147483647; WRHChange and
        // WRLChange store whole numbers.
        e->setRange(-2147483000.0, 2147483000.0);
        return e;
    };
    WRH = edge("WRH");
    FrameWidgets::Row(edges, "LabelWRH", "Верхняя граница рабочего диапазона", WRH);
    WRL = edge("WRL");
    FrameWidgets::Row(edges, "LabelWRL", "Нижняя граница рабочего диапазона", WRL);

    AlarmSoundChn = Named(new QCheckBox(QStringLiteral("Звуковое оповещение"), RzPanelAlarm), "AlarmSoundChn");
    layout->addWidget(AlarmSoundChn);
    auto *sounds = new QGridLayout;
    layout->addLayout(sounds);
    // Each sound row takes two grid rows. The caption spans all four columns on grid row 2*row,
    // and the file edit, browse, play and stop controls sit on 2*row+1. For example, row 2 (sensor
    // failure) puts its caption on grid row 4 and its controls on row 5.
    auto soundRow = [&](int row, const char *labelName, const char *caption, const char *editName,
                        const char *browseName, const char *playName, const char *stopName, QLabel *&label,
                        QLineEdit *&edit, QToolButton *&browse, QPushButton *&play, QPushButton *&stop) {
        edit = Named(new QLineEdit(RzPanelAlarm), editName);
        // Room for a file name: the grid gives the spare width to the field,
        // not to the captions and buttons around it.
        edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 18);
        label = Named(new QLabel(QString::fromUtf8(caption), RzPanelAlarm), labelName);
        label->setBuddy(edit);
        browse = Named(new QToolButton(RzPanelAlarm), browseName);
        browse->setText(QStringLiteral("..."));
        play = Named(new QPushButton(QStringLiteral("Играть"), RzPanelAlarm), playName);
        stop = Named(new QPushButton(QStringLiteral("Стоп"), RzPanelAlarm), stopName);
        // The caption over its file and buttons: side by side they would
        // widen the properties pane past the chart's share of a small screen.
        sounds->addWidget(label, 2 * row, 0, 1, 4);
        sounds->addWidget(edit, 2 * row + 1, 0);
        sounds->addWidget(browse, 2 * row + 1, 1);
        sounds->addWidget(play, 2 * row + 1, 2);
        sounds->addWidget(stop, 2 * row + 1, 3);
    };
    soundRow(0, "LabelSoundHigh", "Превышение верхней границы", "SoundHigh", "SoundHighButton", "PlaySoundHigh",
             "btStopPlayHigh", LabelSoundHigh, SoundHigh, SoundHighButton, PlaySoundHigh, btStopPlayHigh);
    soundRow(1, "LabelSoundLow", "Превышение нижней границы", "SoundLow", "SoundLowButton", "PlaySoundLow",
             "btStopPlayLow", LabelSoundLow, SoundLow, SoundLowButton, PlaySoundLow, btStopPlayLow);
    soundRow(2, "LabelSoundDamage", "Авария датчика", "SoundDamage", "SoundDamageButton", "PlaySoundDamage",
             "btStopPlayAlarm", LabelSoundDamage, SoundDamage, SoundDamageButton, PlaySoundDamage, btStopPlayAlarm);
    // Column 0 holds the file edits; giving it the stretch leaves the buttons at their natural
    // width.
    sounds->setColumnStretch(0, 1);

    auto *notify = new QFormLayout;
    layout->addLayout(notify);
    AlarmEmailChn = Named(new QCheckBox(QStringLiteral("Оповещение по e-mail"), RzPanelAlarm), "AlarmEmailChn");
    RzMaskEditAlarmEmailCh = Named(new QLineEdit(RzPanelAlarm), "RzMaskEditAlarmEmailCh");
    notify->addRow(AlarmEmailChn, RzMaskEditAlarmEmailCh);
    AlarmSMSChn = Named(new QCheckBox(QStringLiteral("СМС-оповещение"), RzPanelAlarm), "AlarmSMSChn");
    RzMaskEditAlarmSMSCh = Named(new QLineEdit(RzPanelAlarm), "RzMaskEditAlarmSMSCh");
    notify->addRow(AlarmSMSChn, RzMaskEditAlarmSMSCh);
    auto *smsHint = Named(new QLabel(RzPanelAlarm), "LabelAlarmSMSChHint");
    // An empty label makes the hint sit under the SMS edit, in the field column.
    notify->addRow(QString(), smsHint);
    // The helper is parented to this frame, so Qt deletes it with the frame and no pointer to it
    // is kept. Its callback ignores the text it receives and calls RzMaskEditAlarmSMSChChange,
    // which rereads the edit. The e-mail edit stores on every change; the SMS numbers are stored
    // only when the field is left with every number usable.
    new SmsNumbersField(RzMaskEditAlarmSMSCh, smsHint, [this](const QString &) { RzMaskEditAlarmSMSChChange(); }, this);

    connect(WRH, &RealField::valueChanged, this, [this] { WRHChange(); });
    connect(WRL, &RealField::valueChanged, this, [this] { WRLChange(); });
    connect(AlarmSoundChn, &QCheckBox::clicked, this, [this] { AlarmSoundChnClick(); });
    connect(AlarmEmailChn, &QCheckBox::clicked, this, [this] { AlarmEmailChnClick(); });
    connect(AlarmSMSChn, &QCheckBox::clicked, this, [this] { AlarmSMSChnClick(); });
    connect(RzMaskEditAlarmEmailCh, &QLineEdit::textChanged, this, [this] { RzMaskEditAlarmEmailChChange(); });
    connect(SoundHigh, &QLineEdit::textChanged, this, [this] { SoundHighChange(); });
    connect(SoundLow, &QLineEdit::textChanged, this, [this] { SoundLowChange(); });
    connect(SoundDamage, &QLineEdit::textChanged, this, [this] { SoundDamageChange(); });
    connect(PlaySoundHigh, &QPushButton::clicked, this, [this] { PlaySoundHighClick(); });
    connect(PlaySoundLow, &QPushButton::clicked, this, [this] { PlaySoundLowClick(); });
    connect(PlaySoundDamage, &QPushButton::clicked, this, [this] { PlaySoundDamageClick(); });
    // All three stop buttons are connected to btStopPlayHighClick, which calls StopAll. Any stop
    // button therefore silences whatever is playing, not only its own row's sound.
    for (QPushButton *stop : {btStopPlayHigh, btStopPlayLow, btStopPlayAlarm})
        connect(stop, &QPushButton::clicked, this, [this] { btStopPlayHighClick(); });
    connect(SoundHighButton, &QToolButton::clicked, this, [this] { SoundHighButtonClick(); });
    connect(SoundLowButton, &QToolButton::clicked, this, [this] { SoundLowButtonClick(); });
    connect(SoundDamageButton, &QToolButton::clicked, this, [this] { SoundDamageButtonClick(); });
}

bool TChanOptions::IsStateQuantity(const QString &quantity)
{
    // This is a thin wrapper: the rule for which quantities are state quantities lives entirely in
    // MonitorText.
    return MonitorText::IsStateQuantity(quantity);
}

void TChanOptions::save()
{
    // RzComboBoxParamChange also runs during a fill, and this guard keeps the fill from storing
    // the quantity it has just shown.
    if (Channel && !Filling)
        store();
}

void TChanOptions::showStored(RealField *field, double stored)
{
    // Edges are whole numbers: the field says what the channel holds now.
    const QSignalBlocker block(field);
    field->setValue(stored);
}

void TChanOptions::store()
{
    // A successful SaveSettings returns here. Only a failed save goes on to refill the fields,
    // refresh the monitor tiles and axis title, and warn.
    if (!Channel || Channel->SaveSettings())
        return;
    // The channel is back as its row holds it: so are the fields.
    {
        // The empty exception list means every control is blocked, so filling the fields back in
        // cannot start another store.
        FrameWidgets::FillBlocker block(this, {});
        ChName->setText(Channel->GetName());
        ChDescr->setPlainText(Channel->GetDescription());
        FactoryNameChannel->setPlainText(Channel->GetFactoryName());
        RzEditSerialNumbCh->setText(Channel->FACTORY_NUMB);
        DevChannel->setValue(Channel->DEV_CHANNEL);
        EditStateOn->setValue(Channel->ACCURACY);
        EditStateOff->setValue(Channel->DIGITIZATION);
        WRH->setValue(Channel->WORKING_RANGE_HI);
        WRL->setValue(Channel->WORKING_RANGE_LO);
        // Clearing the index first keeps a list entry from being selected, so the edit text shows
        // the stored quantity even when that quantity is not in the list.
        RzComboBoxParam->setCurrentIndex(-1);
        RzComboBoxParam->setEditText(Channel->GetQuantity());
        RzEditUnit->setText(Channel->GetUnit());
    }
    RunContext *run = m_host.FrameRun();
    if (run && run->Monitor)
        run->Monitor->SetTileTexts(Channel);
    updateAxisTitle();
    // The warning text is built from the database's last row write error, so the operator sees why
    // the change was not kept.
    m_host.FrameWarning(NetworkEditor::ChangeNotStoredText(DB().LastRowWriteError()),
                        LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
}

// ---------------------------------------------------------------------------
// Fill

void TChanOptions::ShowChannel(QWidget *panel, TLChannel *channel)
{
    // With a null panel or channel, the frame keeps showing whatever it showed before; Channel is
    // not replaced.
    if (!panel || !channel)
        return;
    Channel = channel;
    // Filling stays nonzero through every step below, up to the point before ChartPage->Fill. Each
    // handler that checks it returns without storing.
    Filling = 1;
    TLDevice *device = channel->GetDevice();
    // When the device has MassRequest set, ChRequest is shown checked whatever DoRequest holds.
    // applyRights also disables the per-channel polling fields, and their handlers leave the
    // intervals alone.
    const bool whole = device && device->MassRequest;
    {
        // Every control at once, without its handler: what the fill stores
        // is what the steps below store.
        FrameWidgets::FillBlocker block(this, {ChartPage, ViewPeriod});

        // The unit lists are loaded before the combo is refilled. applyQuantityLook later reads
        // UnitNames using the same index that QuantityKinds gives a quantity.
        TLDispatcher::LoadUnitLists();
        RzComboBoxParam->clear();
        RzComboBoxParam->addItems(QuantityKinds);

        FactoryNameChannel->setPlainText(channel->GetFactoryName());
        ChName->setText(channel->GetName());
        ChDescr->setPlainText(channel->GetDescription());
        DevChannel->setValue(channel->DEV_CHANNEL);
        WRH->setValue(channel->WORKING_RANGE_HI);
        WRL->setValue(channel->WORKING_RANGE_LO);
        AlarmSoundChn->setChecked(channel->AlarmNotificationSound);
        AlarmEmailChn->setChecked(channel->AlarmNotificationEmail);
        AlarmSMSChn->setChecked(channel->AlarmNotificationSMS);
        RzMaskEditAlarmEmailCh->setText(channel->AlarmNotificationAddrEmail);
        RzMaskEditAlarmSMSCh->setText(channel->AlarmNotificationAddrSMS);
        // Enabling follows the stored notification flags, the same rule the three click handlers
        // apply when the operator changes a box.
        setSoundControlsEnabled(channel->AlarmNotificationSound);
        RzMaskEditAlarmEmailCh->setEnabled(channel->AlarmNotificationEmail);
        RzMaskEditAlarmSMSCh->setEnabled(channel->AlarmNotificationSMS);
        RzEditSerialNumbCh->setText(channel->FACTORY_NUMB);
        EditStateOn->setValue(channel->ACCURACY);
        EditStateOff->setValue(channel->DIGITIZATION);

        ChRequest->setChecked(whole || channel->DoRequest);
        // This uses the channel's own DoRequest, not the forced check from MassRequest, matching
        // what ChRequestClick sets after a switch.
        GroupBoxWriteDB->setEnabled(channel->DoRequest);
        ChSaveToDB->setChecked(channel->SaveToDB);
        const bool monitor[4] = {channel->MonitorNet, channel->MonitorDom, channel->MonitorDev, channel->MonitorCh};
        for (int i = 0; i < 4; ++i)
            MonitorItems[i]->setChecked(monitor[i]);
        const bool chart[3] = {channel->ChartNet, channel->ChartDom, channel->ChartDev};
        for (int i = 0; i < 3; ++i)
            ChartItems[i]->setChecked(chart[i]);
        RqstPeriod->setValue(channel->RequestInterval);
        WaitAnswer->setValue(channel->WaitInterval);
        SaveToDBPeriod->setText(QString::number(channel->RequestInterval));
        LastRequest->setText(timeText(channel->LastRequestTime));
        LastSaveToDB->setText(timeText(channel->LastSaveToDB));
        DataModel->SetTitles(LangText(QStringLiteral("Common"), QStringLiteral("MsgDate"), QStringLiteral("Дата")),
                             LangText(QStringLiteral("Common"), QStringLiteral("MsgValue"), QStringLiteral("Значение")));
        {
            // Selecting the remembered tab must not run PageControlChange during the fill. A
            // missing or out-of-range index, such as -1 or 7 with five tabs, falls back to the
            // first tab.
            const QSignalBlocker pageBlock(PageControl);
            const int index = m_host.FramePageIndex(FrameHost::Frame::Channel);
            PageControl->setCurrentIndex(index >= 0 && index < PageControl->count() ? index : 0);
        }

        RzComboBoxParam->setCurrentIndex(-1);
        RzComboBoxParam->setEditText(channel->GetQuantity());
        // The sound file names live in the settings file, under the channel's own section. The
        // keys are the same ones storeSoundFile writes.
        const IniFile ini(Globals::SettingsFile);
        const QString section = channel->SettingsSection();
        SoundHigh->setText(ini.readString(section, QStringLiteral("AlarmHigh")));
        SoundLow->setText(ini.readString(section, QStringLiteral("AlarmLow")));
        SoundDamage->setText(ini.readString(section, QStringLiteral("AlarmDamage")));
        // The stored unit is shown; a quantity chosen by the operator proposes
        // its standard unit.
        RzEditUnit->setText(channel->GetUnit());
    }
    // The quantity step runs while filling too (tile texts, axis title).
    RzComboBoxParamChange();
    // Rights are applied after the fill because the enabling of the polling fields depends on the
    // device of the newly shown channel.
    applyRights();
    // The measurement grid is queried only when the data tab is the one showing; otherwise the
    // grid is closed, so it never shows the previous channel's rows.
    if (PageControl->currentWidget() == TabSheetChData)
        DataModel->Open(ChannelQueries::MeasurementsOfPeriod(*channel));
    else
        DataModel->Close();
    ViewPeriod->Fill(channel->GetNode());
    // The chart page reads its keys, applies the theme and the scale (which
    // stores ChartAxesYAuto once the guard is off).
    Filling = 0;
    ChartPage->Fill(channel->GetNode());
    updateAxisTitle();
    show();
    update();
}

void TChanOptions::applyRights()
{
    // A nonzero AdminFlag enables all five panels, including the chart page's graph panel. Without
    // it, every setting is visible but disabled.
    const bool admin = Globals::AdminFlag != 0;
    EditingEnabled = admin;
    for (QWidget *p : {static_cast<QWidget *>(RzPanelInfo), static_cast<QWidget *>(RzPanel2),
                       static_cast<QWidget *>(RzPanel3), static_cast<QWidget *>(RzPanelAlarm),
                       static_cast<QWidget *>(ChartPage->RzPanelGraph)})
        p->setEnabled(admin);
    TLDevice *device = Channel ? Channel->GetDevice() : nullptr;
    // The polling check box and intervals can be edited only by an administrator, and only when
    // the device has no MassRequest. With no channel there is no device, so admin rights alone
    // decide.
    const bool perChannel = admin && !(device && device->MassRequest);
    for (QWidget *w : {static_cast<QWidget *>(ChRequest), static_cast<QWidget *>(RqstPeriod),
                       static_cast<QWidget *>(WaitAnswer)})
        w->setEnabled(perChannel);
}

void TChanOptions::PageControlChange(QObject *sender)
{
    Q_UNUSED(sender);
    m_host.SetFramePageIndex(FrameHost::Frame::Channel, PageControl->currentIndex());
    if (Channel) {
        if (PageControl->currentWidget() == TabSheetChData) {
            // Entering the data tab builds the period query, applies it to the channel and opens
            // the grid with it.
            const ChannelQuery q = ChannelQueries::MeasurementsOfPeriod(*Channel);
            q.ApplyTo(Channel);
            DataModel->Open(q);
        } else {
            DataModel->Close();
            // Leaving the data tab always closes the grid. The channel's own query is closed as
            // well unless the chart view is on, in which case the chart still uses it.
            if (!m_host.ChartViewOn())
                Channel->CloseQuery();
        }
    }
    applyRights();
}

// ---------------------------------------------------------------------------
// Quantity, name, unit and the plain edits

void TChanOptions::applyQuantityLook(bool proposeUnit)
{
    const QString quantity = RzComboBoxParam->currentText();
    const bool state = IsStateQuantity(quantity);
    // proposeUnit is false during a fill, so the stored unit is kept. When the operator picks a
    // quantity, for example the one at index 3 of QuantityKinds, the unit edit gets UnitNames[3].
    // A quantity not in the list gives an empty unit.
    if (proposeUnit) {
        const int at = TLDispatcher::QuantityKindIndex(quantity);
        RzEditUnit->setText(at >= 0 ? UnitNames.value(at) : QString()); // stored by its handler
    }
    // State quantities have no unit: the unit edit is disabled, and when a unit is proposed it is
    // cleared, which stores the empty unit.
    if (state) {
        RzEditUnit->setEnabled(false);
        if (proposeUnit)
            RzEditUnit->clear();
    } else {
        RzEditUnit->setEnabled(true);
    }
    for (QWidget *w : {static_cast<QWidget *>(EditStateOn), static_cast<QWidget *>(EditStateOff),
                       static_cast<QWidget *>(LabelOn), static_cast<QWidget *>(LabelOff)})
        w->setVisible(state);
}

void TChanOptions::updateAxisTitle()
{
    MainChart *chart = m_host.FrameChart();
    if (!chart || !Channel)
        return;
    const QString quantity = Channel->GetQuantity().trimmed();
    const QString unit = Channel->GetUnit().trimmed();
    // The title joins quantity and unit. For example, quantity "Temperature" with unit "°C" gives
    // "Temperature, °C"; an empty unit gives just "Temperature". An empty quantity gives an empty
    // title even when a unit is set.
    chart->SetLeftTitle(quantity.isEmpty() ? QString()
                                           : unit.isEmpty() ? quantity : quantity + QStringLiteral(", ") + unit);
}

void TChanOptions::RzComboBoxParamChange()
{
    if (!Channel)
        return;
    // This handler has no Filling guard, so the quantity is written to the channel during a fill
    // as well; storing it is left to save().
    Channel->SetQuantity(RzComboBoxParam->currentText());
    RunContext *run = m_host.FrameRun();
    IMonitorView *monitor = run ? run->Monitor : nullptr;
    // The tiles are refreshed twice: once with the new quantity, and again after
    // applyQuantityLook, because the proposed unit may have changed the unit in between.
    if (monitor)
        monitor->SetTileTexts(Channel);
    applyQuantityLook(!Filling);
    updateAxisTitle();
    if (monitor)
        monitor->SetTileTexts(Channel);
    save();
}

void TChanOptions::ChNameChange()
{
    // The field is empty for a moment while a new name is typed over the
    // old one: a channel is never stored without a name.
    if (!Channel || Filling || !NewEntryChecks::NameGiven(ChName->text()))
        return;
    // The name is set only once it is non-empty, so the channel keeps its previous name while the
    // field is briefly cleared.
    Channel->SetName(ChName->text());
    RunContext *run = m_host.FrameRun();
    if (run && run->Monitor)
        run->Monitor->SetTileTexts(Channel);
    store();
    MainChart *chart = m_host.FrameChart();
    // The series name combines the device's short name and the channel name. For example, "D1" and
    // "Pressure" give "D1: Pressure"; with no device the result is ": Pressure".
    if (chart && m_host.ChartViewOn() && chart->IsShown(Channel)) {
        const TLDevice *device = Channel->GetDevice();
        chart->FindSeries(Channel)->setName((device ? device->NAME_SHORT : QString()) + QStringLiteral(": ") +
                                            Channel->GetName());
    }
}

void TChanOptions::ChNameEditingFinished()
{
    // This runs only when the field is left empty; a non-empty name has already been stored by
    // ChNameChange.
    if (!Channel || Filling || NewEntryChecks::NameGiven(ChName->text()))
        return;
    // Left without a name: refused as the add-domain form refuses one, and
    // the field shows the name the channel keeps.
    {
        // The blocker stops ChNameChange from running while the kept name is put back.
        const QSignalBlocker block(ChName);
        ChName->setText(Channel->GetName());
    }
    m_host.FrameWarning(LangText(kSection, QStringLiteral("MsgEnterChannelName"), QStringLiteral("Введите наименование канала")),
                        LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
}

void TChanOptions::RzEditUnitChange()
{
    if (!Channel || Filling)
        return;
    Channel->SetUnit(RzEditUnit->text());
    RunContext *run = m_host.FrameRun();
    if (run && run->Monitor)
        run->Monitor->SetTileTexts(Channel);
    updateAxisTitle();
    store();
}

void TChanOptions::ChDescrChange()
{
    if (!Channel || Filling)
        return;
    Channel->SetDescription(ChDescr->toPlainText());
    store();
}

void TChanOptions::FactoryNameChannelChange()
{
    if (!Channel || Filling)
        return;
    Channel->SetFactoryName(FactoryNameChannel->toPlainText());
    store();
}

void TChanOptions::RzEditSerialNumbChChange()
{
    if (!Channel || Filling)
        return;
    Channel->SetSerialNumber(RzEditSerialNumbCh->text());
    store();
}

void TChanOptions::DevChannelChange()
{
    if (!Channel || Filling)
        return;
    Channel->DEV_CHANNEL = qint16(DevChannel->value());
    store();
}

void TChanOptions::EditStateOnChange()
{
    if (!Channel || Filling)
        return;
    // ACCURACY is a float. showStored then shows the value converted back from that float, not the
    // double that was typed.
    Channel->ACCURACY = float(EditStateOn->value());
    store();
    showStored(EditStateOn, Channel->ACCURACY);
}

void TChanOptions::EditStateOffChange()
{
    if (!Channel || Filling)
        return;
    // The Off state is kept as a whole number, and showStored puts that whole number back into the
    // field.
    Channel->DIGITIZATION = FrameWidgets::TruncInt(EditStateOff->value());
    store();
    showStored(EditStateOff, Channel->DIGITIZATION);
}

void TChanOptions::ChSaveToDBClick()
{
    if (!Channel || Filling)
        return;
    Channel->SetSaveToDb(ChSaveToDB->isChecked());
    store();
}

void TChanOptions::WaitAnswerChange()
{
    if (!Channel || Filling)
        return;
    TLDevice *device = Channel->GetDevice();
    // With MassRequest set, the typed wait interval is not written to the channel, although store
    // still runs.
    if (!(device && device->MassRequest))
        Channel->WaitInterval = WaitAnswer->value();
    store();
}

void TChanOptions::DevRqstIntChange()
{
    if (!Channel || Filling)
        return;
    TLDevice *device = Channel->GetDevice();
    if (!(device && device->MassRequest)) {
        Channel->RequestInterval = RqstPeriod->value();
        // Countdown restarts at the new interval, so the next poll follows the new period. The DB
        // period field is updated to show the same number.
        Channel->Countdown = RqstPeriod->value();
        SaveToDBPeriod->setText(QString::number(Channel->RequestInterval));
    }
    store();
}

void TChanOptions::ChRequestClick(QObject *sender)
{
    Q_UNUSED(sender);
    if (!Channel || Filling)
        return;
    const bool on = ChRequest->isChecked();
    // PollingSwitch decides the channel's DoRequest. The write-to-DB group then reads DoRequest
    // back, so it follows what the switch actually set rather than the check box.
    PollingSwitch::SwitchChannel(Channel, on);
    m_host.SetTreeEnableCaption(on);
    GroupBoxWriteDB->setEnabled(Channel->DoRequest);
}

void TChanOptions::GroupMonitorChange(int item, bool checked)
{
    // An index outside 0..3 is ignored. The flag is written before the Filling check; storing,
    // rebuilding the monitor panel and reshowing the selection happen only outside a fill.
    if (!Channel || item < 0 || item > 3)
        return;
    bool *flags[4] = {&Channel->MonitorNet, &Channel->MonitorDom, &Channel->MonitorDev, &Channel->MonitorCh};
    *flags[item] = checked;
    if (Filling)
        return;
    store();
    m_host.RebuildMonitor();
    m_host.ReshowSelection();
}

void TChanOptions::GroupChartChange(int item, bool checked)
{
    // An index outside 0..2 is ignored. As with the monitor boxes, the flag is written first and
    // stored only outside a fill.
    if (!Channel || item < 0 || item > 2)
        return;
    bool *flags[3] = {&Channel->ChartNet, &Channel->ChartDom, &Channel->ChartDev};
    *flags[item] = checked;
    if (!Filling)
        store();
}

// ---------------------------------------------------------------------------
// Chart

void TChanOptions::RefreshChart()
{
    // These two calls do nothing when the chart page has no series builder.
    if (SeriesBuilder *b = ChartPage->Builder())
        b->RefreshChart();
}

void TChanOptions::SetupChartAxes()
{
    if (SeriesBuilder *b = ChartPage->Builder())
        b->SetupChartAxes();
}

// ---------------------------------------------------------------------------
// Alarm page

void TChanOptions::WRHChange()
{
    if (!Channel || Filling)
        return;
    // The upper edge is stored as a whole number via TruncInt, and showStored then shows the value
    // the channel keeps.
    Channel->WORKING_RANGE_HI = FrameWidgets::TruncInt(WRH->value());
    store();
    showStored(WRH, Channel->WORKING_RANGE_HI);
}

void TChanOptions::WRLChange()
{
    if (!Channel || Filling)
        return;
    // The lower edge follows the same rule as WRHChange.
    Channel->WORKING_RANGE_LO = FrameWidgets::TruncInt(WRL->value());
    store();
    showStored(WRL, Channel->WORKING_RANGE_LO);
}

void TChanOptions::setSoundControlsEnabled(bool on)
{
    // The list holds all 15 sound controls: five for each of the high, low and sensor-failure
    // rows.
    for (QWidget *w : std::initializer_list<QWidget *>{LabelSoundHigh, SoundHigh, SoundHighButton, PlaySoundHigh,
                                                       btStopPlayHigh, LabelSoundLow, SoundLow, SoundLowButton,
                                                       PlaySoundLow, btStopPlayLow, LabelSoundDamage, SoundDamage,
                                                       SoundDamageButton, PlaySoundDamage, btStopPlayAlarm})
        w->setEnabled(on);
}

void TChanOptions::AlarmSoundChnClick()
{
    // Enabling runs before the guard, so the sound controls follow the box even when no channel is
    // shown.
    setSoundControlsEnabled(AlarmSoundChn->isChecked());
    if (!Channel || Filling)
        return;
    Channel->AlarmNotificationSound = AlarmSoundChn->isChecked();
    store();
}

void TChanOptions::AlarmEmailChnClick()
{
    // Enabling runs before the guard, as in AlarmSoundChnClick.
    RzMaskEditAlarmEmailCh->setEnabled(AlarmEmailChn->isChecked());
    if (!Channel || Filling)
        return;
    Channel->AlarmNotificationEmail = AlarmEmailChn->isChecked();
    store();
}

void TChanOptions::AlarmSMSChnClick()
{
    RzMaskEditAlarmSMSCh->setEnabled(AlarmSMSChn->isChecked());
    if (!Channel || Filling)
        return;
    Channel->AlarmNotificationSMS = AlarmSMSChn->isChecked();
    store();
}

void TChanOptions::RzMaskEditAlarmEmailChChange()
{
    if (!Channel || Filling)
        return;
    Channel->SetAlarmEmail(RzMaskEditAlarmEmailCh->text());
    store();
}

void TChanOptions::RzMaskEditAlarmSMSChChange()
{
    // Called for an accepted text only (SmsNumbersField).
    const QString text = RzMaskEditAlarmSMSCh->text().trimmed();
    // editingFinished fires on every Enter and focus loss. Comparing the trimmed text with the
    // stored value avoids a save when the numbers did not change.
    if (!Channel || Filling || text == Channel->AlarmNotificationAddrSMS)
        return;
    Channel->SetAlarmSms(text);
    store();
}

void TChanOptions::storeSoundFile(const char *key, const QString &path)
{
    if (!Channel || Filling)
        return;
    // Sound file names go straight to the settings file, not through store or SaveSettings.
    // Because textChanged drives this, each keystroke writes the current text, an empty one
    // included.
    IniFile ini(Globals::SettingsFile);
    ini.writeString(Channel->SettingsSection(), QString::fromLatin1(key), path);
}

void TChanOptions::SoundHighChange()
{
    storeSoundFile("AlarmHigh", SoundHigh->text());
}

void TChanOptions::SoundLowChange()
{
    storeSoundFile("AlarmLow", SoundLow->text());
}

void TChanOptions::SoundDamageChange()
{
    storeSoundFile("AlarmDamage", SoundDamage->text());
}

void TChanOptions::playSound(const QString &file)
{
    RunContext *run = m_host.FrameRun();
    ISoundOutput *sound = run ? run->Sound : nullptr;
    if (!sound)
        return;
    // With no sound output in the run context, nothing plays. An empty name, or a path that is not
    // an existing file, gives a beep of ChannelBeepMs at BeepFrequency instead of the wave.
    const QString path = file.isEmpty() ? QString() : AlarmNotifiers::WavePath(file);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        sound->Beep(AlarmNotifiers::BeepFrequency, AlarmNotifiers::ChannelBeepMs);
    else
        sound->PlayWave(path);
}

void TChanOptions::PlaySoundHighClick()
{
    playSound(SoundHigh->text());
}

void TChanOptions::PlaySoundLowClick()
{
    playSound(SoundLow->text());
}

void TChanOptions::PlaySoundDamageClick()
{
    playSound(SoundDamage->text());
}

void TChanOptions::btStopPlayHighClick()
{
    RunContext *run = m_host.FrameRun();
    if (run && run->Sound)
        run->Sound->StopAll();
}

void TChanOptions::browseSound(QLineEdit *edit)
{
    // The dialog opens in SoundsDir with a wav filter and an all-files filter. Cancelling returns
    // an empty name, which leaves the field as it was.
    const QString file = m_host.ChooseOpenFile(
        LangText(kSection, QStringLiteral("MsgChooseSound"), QStringLiteral("Выберите звуковой файл")),
        Globals::SoundsDir,
        LangText(kSection, QStringLiteral("MsgSoundFilter"), QStringLiteral("Звуковые файлы (wav)")) +
            QStringLiteral(" (*.wav);;") + LangText(kSection, QStringLiteral("MsgAllFiles"), QStringLiteral("Все файлы")) +
            QStringLiteral(" (*)"),
        QString());
    if (!file.isEmpty())
        edit->setText(file); // stored by its change handler
}

void TChanOptions::SoundHighButtonClick()
{
    browseSound(SoundHigh);
}

void TChanOptions::SoundLowButtonClick()
{
    browseSound(SoundLow);
}

void TChanOptions::SoundDamageButtonClick()
{
    browseSound(SoundDamage);
}

// ---------------------------------------------------------------------------
// IChannelFrameView

IChannelFrameView::Page TChanOptions::ShownPage(const TLChannel *channel) const
{
    // OtherPage is returned for a null channel, for a channel other than the one shown, or while
    // the frame is hidden. Only the params and data tabs are told apart.
    if (!channel || channel != Channel || isHidden())
        return OtherPage;
    if (PageControl->currentWidget() == TabSheetParams)
        return ParamsPage;
    if (PageControl->currentWidget() == TabSheetChData)
        return DataPage;
    return OtherPage;
}

void TChanOptions::SetLastRequest(const QDateTime &time)
{
    // Times are formatted with the interface locale, as ShowChannel formats them.
    LastRequest->setText(timeText(time));
}

void TChanOptions::SetLastSaveToDB(const QDateTime &time)
{
    LastSaveToDB->setText(timeText(time));
}

void TChanOptions::RefreshData(TLChannel *channel)
{
    // The query is re-run only for the channel being shown and only while the grid is open. The
    // period query is rebuilt, so new rows come in.
    if (channel == Channel && DataModel->IsOpen())
        DataModel->Open(ChannelQueries::MeasurementsOfPeriod(*channel));
}
