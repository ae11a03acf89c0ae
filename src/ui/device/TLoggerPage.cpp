/*
 * Builds and drives the device frame's logger page. The page lays out the date range, the import
 * and cancel buttons, the progress bar, the message list and the export-file field, and starts a
 * LoggerImport for the shown device. That import is created on the first start and kept for the
 * page's life. It reports back through AddLoggerLine, SetLoggerProgress and LoggerIdle. The page
 * stores those lines and that percent under the imported device's index, so showing another device
 * hides them and returning to that device restores them. The button state is computed from three
 * facts: whether an import runs, whether the shown device is the one being imported, and whether
 * the dates and the device kind allow an import.
 */
#include "TLoggerPage.h"

#include "FormTexts.h"

#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"

#include "Globals.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using FormTexts::Common;
using FormTexts::Named;

// Section of the language file that holds this page's captions and message texts.
const QString Section = QStringLiteral("TDeviceOptions");

} // namespace

TLoggerPage::TLoggerPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RzPanel1"));
    DateTimeEditStart = Named(new QDateEdit(this), "DateTimeEditStart");
    DateTimeEditEnd = Named(new QDateEdit(this), "DateTimeEditEnd");
    for (QDateEdit *edit : {DateTimeEditStart, DateTimeEditEnd})
        edit->setCalendarPopup(true);
    BtnReadLogger = Named(new QPushButton(FormTexts::Caption(Section, "BtnReadLogger", "Импортировать"), this), "BtnReadLogger");
    BtnCancelLogger = Named(new QPushButton(FormTexts::Caption(Section, "BtnCancelLogger", "Отменить"), this), "BtnCancelLogger");
    ProgressBarReadSD = Named(new QProgressBar(this), "ProgressBarReadSD");
    ProgressBarReadSD->setRange(0, 100);
    ProgressBarReadSD->setValue(0);
    Errors = Named(new QListWidget(this), "Errors");
    cbLogerSaveToFile = Named(new QCheckBox(FormTexts::Caption(Section, "cbLogerSaveToFile", "Сохранить в файл"), this),
                              "cbLogerSaveToFile");
    EditPathLoger = Named(new QLineEdit(this), "EditPathLoger");
    // As designed: nothing to start before a device and its dates are shown.
    BtnReadLogger->setEnabled(false);
    BtnCancelLogger->setEnabled(false);
    cbLogerSaveToFile->setChecked(false);
    EditPathLoger->setEnabled(false);

    auto *dates = new QFormLayout;
    dates->addRow(FormTexts::Caption(Section, "LabelLoggerStart", "Начало"), DateTimeEditStart);
    dates->addRow(FormTexts::Caption(Section, "LabelLoggerEnd", "Конец"), DateTimeEditEnd);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BtnReadLogger);
    buttons->addWidget(BtnCancelLogger);
    buttons->addStretch();
    auto *file = new QHBoxLayout;
    file->addWidget(cbLogerSaveToFile);
    file->addWidget(EditPathLoger, 1);
    auto *messages = Named(new QGroupBox(FormTexts::Caption(Section, "GroupLoggerMessages", "Сообщения"), this), "GroupLoggerMessages");
    (new QVBoxLayout(messages))->addWidget(Errors);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(dates);
    layout->addLayout(buttons);
    layout->addWidget(ProgressBarReadSD);
    layout->addLayout(file);
    layout->addWidget(messages, 1);

    connect(BtnReadLogger, &QPushButton::clicked, this, &TLoggerPage::BtnReadLoggerClick);
    connect(BtnCancelLogger, &QPushButton::clicked, this, &TLoggerPage::BtnCancelLoggerClick);
    connect(DateTimeEditStart, &QDateEdit::dateChanged, this, &TLoggerPage::DateTimeEditStartChange);
    // Both date edits share one handler, which checks the range, sets the buttons and rebuilds the
    // export file name from both dates.
    connect(DateTimeEditEnd, &QDateEdit::dateChanged, this, &TLoggerPage::DateTimeEditStartChange);
    connect(cbLogerSaveToFile, &QCheckBox::clicked, this, &TLoggerPage::cbLogerSaveToFileClick);
}

TLoggerPage::~TLoggerPage() = default;

void TLoggerPage::ShowDevice(TLDevice *device)
{
    Device = device;
    // The page is tied to an import by device index, not by pointer. 0 stands for no device, and
    // ShowsImportDevice never treats 0 as a match.
    m_deviceIdx = device ? device->DEVICE_IDX : 0;
    Errors->clear();
    // If the shown device is the one under import (or imported last), its stored lines and percent
    // are shown again. Any other device starts with an empty list and a bar at 0.
    if (ShowsImportDevice()) {
        Errors->addItems(m_importLines);
        Errors->scrollToBottom();
        ProgressBarReadSD->setValue(m_importProgress);
    } else {
        ProgressBarReadSD->setValue(0);
    }
    const QDate today = QDate::currentDate();
    {
        // Only the start edit is blocked. Its change alone would pair the new start with the old
        // end date. The end edit's change and the explicit call below both see the new pair,
        // yesterday and today.
        const QSignalBlocker block(DateTimeEditStart);
        DateTimeEditStart->setDate(today.addDays(-1));
        DateTimeEditEnd->setDate(today);
    }
    DateTimeEditStartChange();
    // Runs after the handler because the handler skips the range check when it enables Read and
    // leaves the buttons untouched on a bad range; SetIdleButtons settles both buttons from the
    // whole state.
    SetIdleButtons();
    QString why;
    // With a device shown, the reason it cannot be imported now is appended: either it is not a
    // COM device, or another device's import is running.
    if (device && !CanImport(&why))
        Errors->addItem(why);
}

bool TLoggerPage::RangeValid() const
{
    const QDate first = DateTimeEditStart->date();
    const QDate last = DateTimeEditEnd->date();
    // An invalid date or a start after the end fails the check. Equal dates pass as a one-day
    // range.
    return first.isValid() && last.isValid() && first <= last;
}

bool TLoggerPage::Running() const
{
    return m_import && m_import->Running();
}

bool TLoggerPage::ShowsImportDevice() const
{
    // m_importIdx stays 0 until the first import starts, so before that this is false for every
    // device.
    return m_importIdx != 0 && m_importIdx == m_deviceIdx;
}

bool TLoggerPage::CanImport(QString *why) const
{
    QString reason;
    // With no device the answer is false and the reason stays empty, so callers add no message.
    if (!Device)
        return false;
    // The kind check comes first, so the busy message only ever names COM devices.
    if (Device->GetKind() != TLDevice::Kind::Com)
        reason = LoggerImport::ComOnlyText();
    else if (Running() && !ShowsImportDevice())
        reason = LangText(Section, QStringLiteral("MsgLoggerBusy"),
                          QStringLiteral("Идёт импорт из логгера другого прибора; дождитесь его окончания"));
    if (why)
        *why = reason;
    return reason.isEmpty();
}

void TLoggerPage::SetIdleButtons()
{
    // While an import runs, Read is always off. Cancel is on only on the importing device's page,
    // so another device's page cannot cancel it.
    if (Running()) {
        BtnReadLogger->setEnabled(false);
        BtnCancelLogger->setEnabled(ShowsImportDevice());
        return;
    }
    BtnReadLogger->setEnabled(RangeValid() && CanImport());
    BtnCancelLogger->setEnabled(false);
}

void TLoggerPage::DateTimeEditStartChange()
{
    // A bad range leaves the buttons and the file name as they were.
    if (!RangeValid())
        return;
    // A date changed during an import leaves the running import alone.
    if (!Running()) {
        BtnReadLogger->setEnabled(CanImport());
        BtnCancelLogger->setEnabled(false);
    }
    // Digits only: a month's name in the interface language makes a file
    // name other programs and other languages stumble over.
    const QString format = QStringLiteral("dd.MM.yyyy");
    // The name is the start date, an underscore, the end date and ".txt", both dates as
    // day.month.four-digit year.
    EditPathLoger->setText(DateTimeEditStart->date().toString(format) + QLatin1Char('_') +
                           DateTimeEditEnd->date().toString(format) + QStringLiteral(".txt"));
}

void TLoggerPage::cbLogerSaveToFileClick()
{
    // The path can be edited only while saving to a file is checked; the checkbox starts unchecked
    // and the field disabled.
    EditPathLoger->setEnabled(cbLogerSaveToFile->isChecked());
}

void TLoggerPage::BtnReadLoggerClick()
{
    RunContext *run = RunContext::current();
    // A second click while an import runs does nothing.
    if (Running())
        return;
    QString why;
    if (!CanImport(&why)) {
        // An empty reason means no device is shown, and no line is added.
        if (!why.isEmpty())
            Errors->addItem(why);
        return;
    }
    // The network may have been rebuilt since the device was shown.
    if (!run || !run->PollDispatcher || run->PollDispatcher->FindDevice(m_deviceIdx) != Device) {
        Device = nullptr;
        Errors->addItem(LangText(Section, QStringLiteral("MsgLoggerDeviceGone"),
                                 QStringLiteral("Прибор больше не в сети; выберите его снова")));
        SetIdleButtons();
        return;
    }
    // One LoggerImport per page, created on the first start from the current run context and kept
    // for later imports.
    if (!m_import)
        m_import = std::make_unique<LoggerImport>(*run, this);
    LoggerImport::Options options;
    options.first = DateTimeEditStart->date();
    options.last = DateTimeEditEnd->date();
    options.saveToFile = cbLogerSaveToFile->isChecked();
    // The field holds a bare file name, and the export directory is put in front of it.
    options.filePath = Globals::ExportDir + EditPathLoger->text();
    // The page keeps the messages of imports of the device it shows.
    if (m_importIdx != m_deviceIdx) {
        m_importIdx = m_deviceIdx;
        m_importLines.clear();
    }
    // The stored percent restarts at 0 for each import; the bar itself follows the import's first
    // SetLoggerProgress.
    m_importProgress = 0;
    BtnReadLogger->setEnabled(false);
    BtnCancelLogger->setEnabled(true);
    // If Start refuses, the buttons are recomputed from the state as it now is.
    if (!m_import->Start(Device, options))
        LoggerIdle();
}

void TLoggerPage::BtnCancelLoggerClick()
{
    // Read is re-enabled at once without the range or device check; Cancel only asks the import to
    // stop.
    BtnReadLogger->setEnabled(true);
    BtnCancelLogger->setEnabled(false);
    if (m_import)
        m_import->Cancel();
}

void TLoggerPage::AddLoggerLine(const QString &text)
{
    // Lines are stored even while another device is shown, so ShowDevice can replay them when the
    // import's device is shown again.
    m_importLines << text;
    if (!ShowsImportDevice())
        return;
    Errors->addItem(text);
    Errors->scrollToBottom();
}

void TLoggerPage::SetLoggerProgress(int percent)
{
    // The percent is kept for the same reason and reaches the bar only on the import's device
    // page.
    m_importProgress = percent;
    if (ShowsImportDevice())
        ProgressBarReadSD->setValue(percent);
}

void TLoggerPage::LoggerIdle()
{
    // Going idle just recomputes both buttons from the current state.
    SetIdleButtons();
}
