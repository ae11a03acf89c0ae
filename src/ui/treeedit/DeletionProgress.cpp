/*
 * Shows a StoredDataDeletion job's progress and failures to the operator. The constructor connects
 * the job's Progress and Finished signals. progress builds a non-modal progress window on the
 * first report and updates its range on each one. finished closes the window once the job no
 * longer reports busy, and shows an error box only for a Failed outcome. The window is held
 * through a QPointer, so once deleteLater has removed it the next report builds a fresh one.
 */
#include "DeletionProgress.h"

#include "MessageBoxes.h"

#include "Globals.h"

#include <QProgressDialog>

namespace {
const QString kSection = QStringLiteral("TZAV_MAIN");
} // namespace

DeletionProgress::DeletionProgress(StoredDataDeletion &job, QWidget *window)
    : QObject(window), m_job(job), m_window(window)
{
    connect(&job, &StoredDataDeletion::Progress, this,
            [this](int, int done, int total) { progress(done, total); });
    connect(&job, &StoredDataDeletion::Finished, this,
            [this](int, StoredDataDeletion::Outcome outcome, const QString &error) { finished(outcome, error); });
}

QString DeletionProgress::FailureText(const QString &error)
{
    QString text = LangText(kSection, QStringLiteral("MsgDeleteDataError"),
                            QStringLiteral("Данные не удалены из базы данных: удаление отменено целиком, "
                                           "остальные данные не затронуты."));
    // Only a non-blank error adds a second line, in its trimmed form.
    if (!error.trimmed().isEmpty())
        text += QLatin1Char('\n') + error.trimmed();
    return text;
}

void DeletionProgress::progress(int done, int total)
{
    // Every setting below is applied only once, when the window is created; later reports change
    // only its range and value.
    if (!m_dialog) {
        m_dialog = new QProgressDialog(m_window);
        m_dialog->setObjectName(QStringLiteral("DeletionProgress"));
        m_dialog->setWindowModality(Qt::NonModal);
        m_dialog->setCancelButton(nullptr);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        // Quick deletions come and go without a window.
        m_dialog->setMinimumDuration(700);
        m_dialog->setWindowTitle(LangText(QStringLiteral("Common"), QStringLiteral("MsgInformation"),
                                          QStringLiteral("Информация")));
        m_dialog->setLabelText(
            LangText(kSection, QStringLiteral("MsgDeletingData"), QStringLiteral("Удаление данных...")));
    }
    // A total of zero would leave an empty range, so the maximum is at least 1 and done is clamped
    // to it: done 5 of total 3 shows 3 of 3, and 0 of 0 shows 0 of 1.
    m_dialog->setMaximum(std::max(total, 1));
    m_dialog->setValue(std::min(done, std::max(total, 1)));
}

void DeletionProgress::finished(StoredDataDeletion::Outcome outcome, const QString &error)
{
    // While the job still reports busy, the window stays open for the next deletion's progress.
    if (!m_job.IsBusy() && m_dialog) {
        m_dialog->close();
        m_dialog->deleteLater();
    }
    if (outcome != StoredDataDeletion::Failed)
        return;
    ShowMessageBox(m_window, QMessageBox::Critical,
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                   FailureText(error));
}
