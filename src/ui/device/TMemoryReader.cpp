/*
 * Implements the modal device-memory form around a MemoryReader that the form owns. The reader
 * does the device work and reports through four callbacks set in the constructor: a message line,
 * a state change, serving pending events, and done. Sync copies the reader's public fields into
 * the widgets. Callers run Prepare (open, wait, identify) and then exec. The buttons forward to
 * the reader, with a confirmation box before stopping early and before erasing. closeEvent and
 * reject both go through mayClose: while a read runs the operator is told to stop it first, except
 * during a program close, where the read is stopped and the form closes once StartR has returned.
 */
#include "TMemoryReader.h"

#include "FormTexts.h"
#include "MessageBoxes.h"
#include "NumberField.h"
#include "device/MemoryReader.h"
#include "model/TLDevice.h"
#include "model/lCP.h"

#include "Globals.h"
#include "ProgramClose.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

using FormTexts::Common;
using FormTexts::Named;

// Section of the language file that holds this form's captions and message texts.
const QString FormSection = QStringLiteral("TMemoryReader");

} // namespace

TMemoryReader::TMemoryReader(RunContext &run, QWidget *parent)
    : QDialog(parent), m_reader(std::make_unique<MemoryReader>(run, Globals::SettingsFile))
{
    setObjectName(QStringLiteral("MemoryReader"));
    setWindowTitle(LangText(FormSection, QStringLiteral("Caption"), QStringLiteral("Чтение памяти прибора")));
    // The three captions are kept as prefixes. Sync rebuilds each label as caption plus result, so
    // repeated syncs never stack results onto the text.
    m_idText = FormTexts::Caption(FormSection, "id_pass", "Идентификация прибора...");
    m_muText = FormTexts::Caption(FormSection, "mu_pass", "Общее количество записей...");
    m_mrText = FormTexts::Caption(FormSection, "mr_pass", "Записей доступно для чтения...");
    id_pass = Named(new QLabel(m_idText, this), "id_pass");
    mu_pass = Named(new QLabel(m_muText, this), "mu_pass");
    mr_pass = Named(new QLabel(m_mrText, this), "mr_pass");
    lr_pass = Named(new QLabel(FormTexts::Caption(FormSection, "lr_pass", "Последняя считанная запись..."), this), "lr_pass");
    lr_RecNo = Named(new QLabel(this), "lr_RecNo");
    MemUsage = Named(new QProgressBar(this), "MemUsage");
    MemReaded = Named(new QProgressBar(this), "MemReaded");
    Errors = Named(new QListWidget(this), "Errors");
    RecPerFrm = Named(new IntField(this), "RecPerFrm");
    ReadFirst = Named(new IntField(this), "ReadFirst");
    ReadEnd = Named(new IntField(this), "ReadEnd");
    cbRdMemContinue = Named(new QCheckBox(FormTexts::Caption(FormSection, "cbRdMemContinue", "Продолжить чтение памяти"), this),
                            "cbRdMemContinue");
    RzCheckBox_RdMemClose = Named(
        new QCheckBox(FormTexts::Caption(FormSection, "RzCheckBox_RdMemClose", "Закрыть окно по окончании чтения"), this),
        "RzCheckBox_RdMemClose");
    StartR = Named(new QPushButton(FormTexts::Caption(FormSection, "StartR", "Начать чтение"), this), "StartR");
    StopR = Named(new QPushButton(FormTexts::Caption(FormSection, "StopR", "Остановить чтение"), this), "StopR");
    Erase = Named(new QPushButton(FormTexts::Caption(FormSection, "Erase", "Очистить память"), this), "Erase");
    ExitR = Named(new QPushButton(FormTexts::Caption(FormSection, "ExitR", "Выход"), this), "ExitR");

    auto *grid = new QGridLayout;
    grid->addWidget(id_pass, 0, 0, 1, 2);
    grid->addWidget(mu_pass, 1, 0, 1, 2);
    grid->addWidget(mr_pass, 2, 0);
    grid->addWidget(MemUsage, 2, 1);
    grid->addWidget(lr_pass, 3, 0);
    grid->addWidget(lr_RecNo, 3, 1);
    auto *range = new QHBoxLayout;
    range->addWidget(new QLabel(FormTexts::Caption(FormSection, "LabelRecPerFrm", "Записей в кадре"), this));
    range->addWidget(RecPerFrm);
    range->addWidget(new QLabel(FormTexts::Caption(FormSection, "LabelReadFirst", "С записи"), this));
    range->addWidget(ReadFirst);
    range->addWidget(new QLabel(FormTexts::Caption(FormSection, "LabelReadEnd", "по запись"), this));
    range->addWidget(ReadEnd);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(StartR);
    buttons->addWidget(StopR);
    buttons->addWidget(Erase);
    buttons->addStretch();
    buttons->addWidget(ExitR);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(range);
    layout->addWidget(cbRdMemContinue);
    layout->addWidget(RzCheckBox_RdMemClose);
    layout->addWidget(MemReaded);
    layout->addWidget(Errors, 1);
    layout->addLayout(buttons);
    resize(560, 460);

    // FormCreate.
    MemUsage->setRange(0, 100);
    MemUsage->setValue(0);
    MemReaded->setRange(0, 100);
    MemReaded->setValue(0);
    ReadFirst->setMinimum(1);
    ReadEnd->setMinimum(1);
    // 1..1 holds until Sync applies the reader's RecordsMax.
    RecPerFrm->setRange(1, 1);
    RzCheckBox_RdMemClose->setChecked(false);
    // Start, Erase and Stop stay off until Sync applies the reader's flags after identification.
    StartR->setEnabled(false);
    Erase->setEnabled(false);
    StopR->setEnabled(false);

    // Reader messages land in the list, scrolled to the newest one.
    m_reader->OnLine = [this](const QString &line) { AddLine(line); };
    // Every reported state change is mirrored into the widgets at once.
    m_reader->OnChanged = [this] { Sync(); };
    // Processing pending events lets the form repaint and handle clicks such as Stop while a call
    // into the reader has not yet returned.
    m_reader->ServeEvents = [] { QCoreApplication::processEvents(); };
    // When the reader reports done, the form closes through closeEvent, and so through mayClose.
    m_reader->OnDone = [this] { close(); };

    connect(StartR, &QPushButton::clicked, this, &TMemoryReader::StartRClick);
    connect(StopR, &QPushButton::clicked, this, &TMemoryReader::StopRClick);
    connect(Erase, &QPushButton::clicked, this, &TMemoryReader::EraseClick);
    connect(ExitR, &QPushButton::clicked, this, &TMemoryReader::ExitRClick);
    connect(cbRdMemContinue, &QCheckBox::clicked, this, &TMemoryReader::cbRdMemContinueClick);
    // The close-when-done option reaches the reader as soon as it is toggled, not only when a read
    // starts.
    connect(RzCheckBox_RdMemClose, &QCheckBox::toggled, this,
            [this](bool on) { m_reader->CloseWhenDone = on; });
    connect(RecPerFrm, &IntField::valueChanged, this, &TMemoryReader::RecPerFrmChange);
    connect(ReadFirst, &IntField::valueChanged, this, &TMemoryReader::ReadFirstChange);
    // Both range fields share one handler, which always passes both values to the reader.
    connect(ReadEnd, &IntField::valueChanged, this, &TMemoryReader::ReadFirstChange);
}

TMemoryReader::~TMemoryReader() = default;

bool TMemoryReader::Prepare(TLDevice *device)
{
    const MemoryReader::Failure failure = m_reader->Open(device);
    // A non-empty key marks failure. The box is parented to the caller's widget because this form
    // is not shown yet.
    if (!failure.key.isEmpty()) {
        ShowMessageBox(parentWidget(), QMessageBox::Critical, Common("MsgError", "Ошибка"), failure.text);
        return false;
    }
    // The wait comes before identification, and the sync after it, so the labels show the
    // identification result and the counts.
    m_reader->WaitBeforeSending();
    m_reader->Identify();
    Sync();
    return true;
}

int TMemoryReader::Execute(TLDevice *device)
{
    // 1 tells the caller that no form was shown.
    if (!Prepare(device))
        return 1;
    return exec();
}

void TMemoryReader::AddLine(const QString &text)
{
    Errors->addItem(text);
    Errors->scrollToBottom();
}

void TMemoryReader::Sync()
{
    const MemoryReader &r = *m_reader;
    // Setting ranges and values below emits valueChanged. The flag makes RecPerFrmChange and
    // ReadFirstChange ignore those signals, so values coming from the reader are not sent back to
    // it.
    m_syncing = true;
    // The labels change only once there is something to show: identification done, or counts not
    // negative.
    if (r.Identified)
        id_pass->setText(m_idText + (r.IdentOk ? QStringLiteral("OK") : QStringLiteral("ERROR")));
    if (r.Total >= 0)
        mu_pass->setText(m_muText + QString::number(r.Total));
    if (r.Used >= 0)
        mr_pass->setText(m_mrText + QString::number(r.Used));
    MemUsage->setValue(r.MemUsage);
    lr_RecNo->setText(r.RecNoText);
    // std::max keeps every range non-empty. RecordsMax 0 gives 1..1, and ReadFirstMin 5 with
    // ReadFirstMax 3 gives 5..5.
    RecPerFrm->setRange(1, std::max(1, r.RecordsMax));
    // The value is set after the range, so the field clamps it into that range.
    RecPerFrm->setValue(r.Records);
    ReadFirst->setRange(r.ReadFirstMin, std::max(r.ReadFirstMin, r.ReadFirstMax));
    ReadFirst->setValue(r.ReadFirst);
    ReadEnd->setRange(r.ReadEndMin, std::max(r.ReadEndMin, r.ReadEndMax));
    ReadEnd->setValue(r.ReadEnd);
    cbRdMemContinue->setChecked(r.ContinueRead);
    MemReaded->setValue(r.ProgressPercent());
    StartR->setEnabled(r.StartEnabled);
    StopR->setEnabled(r.StopEnabled);
    Erase->setEnabled(r.EraseEnabled);
    // The range fields, the continue box and Exit are switched on or off together, by RangeEnabled
    // alone.
    for (QWidget *w : {static_cast<QWidget *>(ReadFirst), static_cast<QWidget *>(ReadEnd),
                       static_cast<QWidget *>(RecPerFrm), static_cast<QWidget *>(cbRdMemContinue),
                       static_cast<QWidget *>(ExitR)})
        w->setEnabled(r.RangeEnabled);
    m_syncing = false;
}

void TMemoryReader::StartRClick()
{
    // If NumberField::TakeTyped refuses, no read starts.
    if (!NumberField::TakeTyped(this))
        return;
    // The close option is copied again in case it changed while the reader was not told.
    m_reader->CloseWhenDone = RzCheckBox_RdMemClose->isChecked();
    // StartR returns only after the read is over.
    m_reader->StartR();
    // The read a close without questions stopped has ended: the form goes.
    if (m_closeWhenStopped && isVisible())
        close();
}

void TMemoryReader::StopRClick()
{
    // The question is asked only while records remain. For example, Next 40 with ReadEnd 100 asks
    // first; at or past the end, stop runs without a question.
    if (m_reader->Next < m_reader->ReadEnd &&
        ShowMessageBox(this, QMessageBox::Warning, Common("MsgWarning", "Предупреждение"),
                       MemoryReader::Text(QStringLiteral("MsgStopReadMemoryDevice"),
                                          QStringLiteral("Вы уверены, что хотите остановить чтение памяти?")),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    m_reader->StopR();
}

void TMemoryReader::EraseClick()
{
    if (ShowMessageBox(this, QMessageBox::Warning, Common("MsgWarning", "Предупреждение"),
                       MemoryReader::Text(QStringLiteral("MsgClearMemoryDevice"),
                                          QStringLiteral("Вы уверены, что хотите очистить память данного прибора.\n"
                                                         "Данная операция необратима"))
                           // One line in the language file: its "\n" marks the second.
                           .replace(QStringLiteral("\\n"), QStringLiteral("\n")),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The erase result picks the box: information on success, a no-answer error otherwise.
    if (m_reader->Erase())
        ShowMessageBox(this, QMessageBox::Information, Common("MsgInformation", "Информация"),
                       MemoryReader::Text(QStringLiteral("MsgMemoryCleared"), QStringLiteral("Память очищена")));
    else
        ShowMessageBox(this, QMessageBox::Critical, Common("MsgError", "Ошибка"),
                       MemoryReader::Text(QStringLiteral("MsgNoAnswMemory"), QStringLiteral("Нет ответа от прибора")));
}

void TMemoryReader::ExitRClick()
{
    close();
}

void TMemoryReader::cbRdMemContinueClick()
{
    // The reader receives the box's new checked state.
    m_reader->ContinueClick(cbRdMemContinue->isChecked());
}

void TMemoryReader::RecPerFrmChange()
{
    // Changes made by Sync are not sent back to the reader.
    if (!m_syncing)
        m_reader->RecPerFrmChange(RecPerFrm->value());
}

void TMemoryReader::ReadFirstChange()
{
    if (!m_syncing)
        m_reader->ReadFirstChange(ReadFirst->value(), ReadEnd->value());
}

bool TMemoryReader::mayClose()
{
    // The reader decides whether nothing is left running; if so the form may close.
    if (m_reader->Close())
        return true;
    // During a program close no box is shown. The flag is set and one log line written on the
    // first attempt only, while every attempt asks the reader to stop again.
    if (ProgramClose::Asked()) {
        // Nobody is there to stop it: the read stops at its next request,
        // as Stop does, and the form closes once it has.
        if (!m_closeWhenStopped) {
            m_closeWhenStopped = true;
            ProgramClose::LogStop(QStringLiteral("the device memory read"));
        }
        m_reader->StopR();
        return false;
    }
    // In a normal close the operator is asked to stop the read first, and the form stays open.
    ShowMessageBox(this, QMessageBox::Warning, Common("MsgWarning", "Предупреждение"),
                   MemoryReader::Text(QStringLiteral("MsgWarnStopMemoryDevice"),
                                      QStringLiteral("Сначала остановите чтение памяти")));
    return false;
}

void TMemoryReader::closeEvent(QCloseEvent *event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    // Accepting before the base handler lets the dialog actually close.
    event->accept();
    QDialog::closeEvent(event);
}

void TMemoryReader::reject()
{
    // Escape and the title bar's close go through the same question.
    if (!mayClose())
        return;
    // The base reject runs only when mayClose allows it, so Escape cannot bypass the running-read
    // check.
    QDialog::reject();
}
