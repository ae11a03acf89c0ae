// The main window as the property frames' host.

#include "TZAV_MAIN.h"

#include "Globals.h"
#include "LanguageApply.h"
#include "MessageBoxes.h"
#include "chart/ChartCommands.h"

#include <QAction>
#include <QFileDialog>
#include <QToolButton>

#include <exception>

int TZAV_MAIN::FramePageIndex(Frame frame) const
{
    // Any frame other than Channel reads the device frame's index; the enum has just these two
    // values.
    return frame == Frame::Channel ? PageNumbChannel : PageNumbDevice;
}

// The conditional yields a reference to one of the two members, and the assignment writes through
// it.
void TZAV_MAIN::SetFramePageIndex(Frame frame, int index)
{
    (frame == Frame::Channel ? PageNumbChannel : PageNumbDevice) = index;
}

void TZAV_MAIN::SetViewSpan(double days)
{
    ViewSpan = days;
}

// Both values come back through the out parameters, count from NetInterval and unit from
// NetIntervalMeas.
void TZAV_MAIN::NetViewPeriod(int &count, int &unit) const
{
    count = NetInterval;
    unit = NetIntervalMeas;
}

void TZAV_MAIN::SetNetViewPeriod(int count, int unit)
{
    NetInterval = count;
    NetIntervalMeas = unit;
}

void TZAV_MAIN::SetTreeEnableCaption(bool pollingOn)
{
    const QString section = QStringLiteral("TZAV_MAIN");
    NTreeEnable->setText(pollingOn ? LangText(section, QStringLiteral("TreeRequestOn"), QStringLiteral("Опрос включен"))
                                   : LangText(section, QStringLiteral("TreeRequestOff"), QStringLiteral("Опрос выключен")));
}

bool TZAV_MAIN::ChartViewOn() const
{
    return BtnViewChart->isChecked();
}

MainChart *TZAV_MAIN::FrameChart() const
{
    // Null when there is no chart holder, which FrameHost allows callers to expect.
    return Charts ? Charts->Chart() : nullptr;
}

void TZAV_MAIN::ReloadNetwork()
{
    // The step object lives through the whole reload, the error path included.
    const ServingStep step(*this);
    try {
        LoadNetwork();
    } catch (const std::exception &e) {
        // Once closing has been asked, the failure is dropped without a message.
        if (CloseAsked())
            return;
        // The database went away: the window stays, without a network.
        ShowError(QString::fromUtf8(e.what()),
                  LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
    }
}

void TZAV_MAIN::FrameWarning(const QString &text, const QString &title)
{
    ShowMessageBox(this, QMessageBox::Warning, title, text);
}

QString TZAV_MAIN::ChooseOpenFile(const QString &title, const QString &dir, const QString &filter,
                                  const QString &proposed)
{
    QFileDialog dialog(this, title, dir, filter);
    // Only a file that already exists can be chosen.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // An empty proposed name leaves the dialog with no file preselected, opening in dir.
    if (!proposed.isEmpty())
        dialog.selectFile(proposed);
    // A cancel, or an accept with nothing selected, both give an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}
