#pragma once

#include <QDialog>

#include <map>
#include <memory>
#include <vector>

class DeviceLink;
class ILampView;
class IMessageView;
class ParamEditor;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class RegulatorController;
class Register;
class TLDevice;

// The device parameter editor: a modal form over ParamEditor (reads, writes,
// the regulator query, closing), ParamCodec (value texts, the key filter)
// and ParamFile (parameter files) for one device. The form only shows and
// forwards; the logic lives in those classes.
class TADForm : public QDialog
{
    Q_OBJECT
public:
    TADForm(IMessageView *messages, ILampView *lamps, RegulatorController *regulator, QWidget *parent = nullptr);
    ~TADForm() override;

    // Opens the device's connection, checks its type and shows the form
    // modally. 2: no device; -1: the device cannot be edited (a box said
    // why); else the dialog's result.
    int Execute(TLDevice *device);
    // Everything up to showing the form (tests drive the form from there).
    int Prepare(TLDevice *device);

    void BuildGroupTree();
    void BuildGroupEditors();
    void ButtonMonitorClick();
    void BtnPauseClick();
    void BtnCancelClick();
    void BtnApplyClick();
    void ReadRegulatorState();
    void BtnStartClick();
    void BtnStopClick();
    void ButtonSaveClick();
    void ButtonOpenClick();

    // Tests: the file the dialogs would return (empty: cancelled).
    QString FileForTests;
    bool UseFileForTests = false;

    ParamEditor *Editor() const { return m_editor.get(); }

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int SelectedGroup() const;
    void OnDPControlChange(int index);
    void UpdateEdited();
    void UpdateButtons();
    void SetStatus(const QString &text);
    QString ChooseFile(bool save);
    void RzCheckTreeDevChange(QTreeWidgetItem *item);
    std::vector<bool> CheckedGroups() const;

    IMessageView *m_messages;
    ILampView *m_lamps;
    RegulatorController *m_regulator;
    TLDevice *m_device = nullptr;
    bool m_demo = false;
    std::unique_ptr<DeviceLink> m_link;
    std::unique_ptr<ParamEditor> m_editor;
    QString m_lastFile;

    QTreeWidget *RzCheckTreeDev;
    QScrollArea *m_scroll;
    QWidget *RzPanel4;
    QLabel *m_panelCaption;
    std::vector<QComboBox *> m_controls;
    std::vector<QLabel *> m_labels;
    QPushButton *BtnUpdate, *BtnApply, *BtnPause, *BtnCancel, *BtnStart, *BtnStop, *BtnOpenConfig, *BtnSaveConfig;
    QProgressBar *OpProgress;
    QLabel *RzLabel1;
    QLabel *RzStatusPane1;
    bool m_building = false;
    // Fields whose text was refused, with the reason: the write names them
    // instead of writing the values they still show.
    std::map<const Register *, QString> m_refused;
};
