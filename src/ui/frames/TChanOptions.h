#pragma once

#include "model/ViewInterfaces.h"

#include <QFrame>

#include <cstdint>

class ChannelDataModel;
class ChartSettingsPage;
class FrameHost;
class IntField;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QToolButton;
class RealField;
class TLChannel;
class ViewPeriodGroup;

// The channel's property frame: identity and quantity, polling and storing,
// monitor and chart membership, its stored values, its alarm edges and how
// alarms are announced. One instance for the run in the main window's right
// panel. Every edit goes into the channel and is stored (TLChannel::SaveSettings,
// or the channel's section for the sound files): a text at each key, a number
// once its edit is done (Return, leaving the field), so no alarm edge or
// period half typed ever polls or alarms; only the administrator edits, the
// data page is always open.
//
// A fill writes the controls with their signals blocked, then runs the
// steps that belong to it (quantity, view period, chart page), so it stores
// only what those steps store.
class TChanOptions : public QFrame, public IChannelFrameView
{
    Q_OBJECT
public:
    TChanOptions(FrameHost &host, QWidget *parent = nullptr);
    ~TChanOptions() override;

    // Fills the frame from channel and shows it; nothing without a panel or
    // a channel.
    void ShowChannel(QWidget *panel, TLChannel *channel);
    // Page change: remembers the page, opens or closes the data page's
    // query, applies the administrator rights.
    void PageControlChange(QObject *sender = nullptr);
    // Polling switch of the channel (also the tree popup's, after it toggled
    // ChRequest).
    void ChRequestClick(QObject *sender = nullptr);
    void RefreshChart();
    void SetupChartAxes();

    // Handlers of the information and parameters pages.
    void ChNameChange();
    // The name field left empty: refused, the stored name shown again.
    void ChNameEditingFinished();
    void ChDescrChange();
    void FactoryNameChannelChange();
    void RzEditSerialNumbChChange();
    void DevChannelChange();
    void RzComboBoxParamChange();
    void RzEditUnitChange();
    void EditStateOnChange();
    void EditStateOffChange();
    void WaitAnswerChange();
    void DevRqstIntChange();
    void ChSaveToDBClick();
    void GroupMonitorChange(int item, bool checked);
    void GroupChartChange(int item, bool checked);

    // Handlers of the alarm page.
    void WRHChange();
    void WRLChange();
    void AlarmSoundChnClick();
    void AlarmEmailChnClick();
    void AlarmSMSChnClick();
    void RzMaskEditAlarmEmailChChange();
    void RzMaskEditAlarmSMSChChange();
    void SoundHighChange();
    void SoundLowChange();
    void SoundDamageChange();
    void PlaySoundHighClick();
    void PlaySoundLowClick();
    void PlaySoundDamageClick();
    void btStopPlayHighClick();
    void SoundHighButtonClick();
    void SoundLowButtonClick();
    void SoundDamageButtonClick();

    // A state quantity ("Состояние", "Стан", "State").
    static bool IsStateQuantity(const QString &quantity);

    // IChannelFrameView: what value processing updates while it shows.
    Page ShownPage(const TLChannel *channel) const override;
    void SetLastRequest(const QDateTime &time) override;
    void SetLastSaveToDB(const QDateTime &time) override;
    void RefreshData(TLChannel *channel) override;

    // The channel shown; cleared when the network is rebuilt.
    TLChannel *Channel = nullptr;
    // Set while ShowChannel writes the controls.
    uint8_t Filling = 0;
    // The page panels were enabled by the last fill or page change.
    bool EditingEnabled = false;

    QTabWidget *PageControl;
    QWidget *TabSheetInfo;
    QWidget *TabSheetParams;
    QWidget *TabSheetChart;
    QWidget *TabSheetChData;
    QWidget *TabSheetAlarm;

    // "Информация"
    QFrame *RzPanelInfo;
    QLineEdit *ChName;
    QPlainTextEdit *ChDescr;
    QPlainTextEdit *FactoryNameChannel;
    QLineEdit *RzEditSerialNumbCh;
    IntField *DevChannel;
    QComboBox *RzComboBoxParam;
    QLineEdit *RzEditUnit;
    QLabel *LabelOn;
    RealField *EditStateOn;
    QLabel *LabelOff;
    RealField *EditStateOff;

    // "Параметры"
    QFrame *RzPanel2;
    QCheckBox *ChRequest;
    IntField *RqstPeriod;
    IntField *WaitAnswer;
    QLineEdit *LastRequest;
    QGroupBox *GroupBoxWriteDB;
    QCheckBox *ChSaveToDB;
    QLineEdit *SaveToDBPeriod;
    QLineEdit *LastSaveToDB;
    QGroupBox *GroupMonitor;
    QCheckBox *MonitorItems[4];
    ViewPeriodGroup *ViewPeriod;

    // "График"
    QFrame *RzPanel3;
    QGroupBox *GroupChart;
    QCheckBox *ChartItems[3];
    ChartSettingsPage *ChartPage;

    // "Данные"
    QLabel *LabelDataWait; // shown while the page's read waits for the server
    QTableView *DBGridTableDataChannel;
    ChannelDataModel *DataModel;

    // "Сигнализация"
    QFrame *RzPanelAlarm;
    RealField *WRH;
    RealField *WRL;
    QCheckBox *AlarmSoundChn;
    QLabel *LabelSoundHigh, *LabelSoundLow, *LabelSoundDamage;
    QLineEdit *SoundHigh, *SoundLow, *SoundDamage;
    QToolButton *SoundHighButton, *SoundLowButton, *SoundDamageButton;
    QPushButton *PlaySoundHigh, *PlaySoundLow, *PlaySoundDamage;
    QPushButton *btStopPlayHigh, *btStopPlayLow, *btStopPlayAlarm;
    QCheckBox *AlarmEmailChn;
    QLineEdit *RzMaskEditAlarmEmailCh;
    QCheckBox *AlarmSMSChn;
    QLineEdit *RzMaskEditAlarmSMSCh;

private:
    void buildInfoPage();
    void buildParamsPage();
    void buildChartPage();
    void buildDataPage();
    void buildAlarmPage();
    void applyRights();
    void applyQuantityLook(bool proposeUnit);
    void updateAxisTitle();
    void setSoundControlsEnabled(bool on);
    void storeSoundFile(const char *key, const QString &path);
    void playSound(const QString &path);
    void browseSound(QLineEdit *edit);
    void save();
    // Shows the value the channel took from field (cut to whole numbers).
    void showStored(RealField *field, double stored);
    // The channel and its row now; one the database did not take leaves the
    // fields as stored and tells the operator.
    void store();

    FrameHost &m_host;
};
