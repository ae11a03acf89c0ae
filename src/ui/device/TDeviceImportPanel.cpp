/*
 * Builds the import panel of the device frame's connection page as two group boxes stacked in a
 * margin-free vertical layout. The FTP box holds a message list, a progress bar and run and cancel
 * buttons. The FILE box adds a read-only data-file path and a delete checkbox above the same row.
 * addImportRow lays out and resets that row for both boxes, and named gives each child an object
 * name equal to its member name. Both boxes start hidden until the frame calls ShowKind with the
 * shown device's kind.
 */
#include "TDeviceImportPanel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Sets the object name and hands back the same pointer with its own type W, so a widget can be
// created, named and stored in one expression.
template <typename W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The list, the bar and the two buttons of one box.
void addImportRow(QVBoxLayout *box, QListWidget *list, QProgressBar *bar, QPushButton *run, QPushButton *cancel)
{
    // Stretch factor 1 gives the list all spare height in the box, while the bar and the buttons
    // keep their natural size.
    box->addWidget(list, 1);
    box->addWidget(bar);
    auto *buttons = new QHBoxLayout;
    // The stretch placed before the buttons pushes run and cancel to the right edge of the row.
    buttons->addStretch(1);
    buttons->addWidget(run);
    buttons->addWidget(cancel);
    box->addLayout(buttons);
    // A 0..1 range at value 0 shows an empty bar until an import sets its own range and value.
    bar->setRange(0, 1);
    bar->setValue(0);
    // Cancel starts disabled because no import is running when the panel is built.
    cancel->setEnabled(false);
}

} // namespace

TDeviceImportPanel::TDeviceImportPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DeviceImportPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    GroupImportFTP = named(new QGroupBox(this), "GroupImportFTP");
    RzListBox_FTP = named(new QListWidget(GroupImportFTP), "RzListBox_FTP");
    RzProgressBarFTP = named(new QProgressBar(GroupImportFTP), "RzProgressBarFTP");
    BtnImportFTP = named(new QPushButton(GroupImportFTP), "BtnImportFTP");
    BtnImportFTPCancel = named(new QPushButton(GroupImportFTP), "BtnImportFTPCancel");
    auto *ftp = new QVBoxLayout(GroupImportFTP);
    addImportRow(ftp, RzListBox_FTP, RzProgressBarFTP, BtnImportFTP, BtnImportFTPCancel);
    layout->addWidget(GroupImportFTP);

    GroupImportFile = named(new QGroupBox(this), "GroupImportFile");
    LabelFilePathData = named(new QLabel(GroupImportFile), "LabelFilePathData");
    File_PathData = named(new QLineEdit(GroupImportFile), "File_PathData");
    File_PathData->setProperty("labeled", true);
    // The label's mnemonic moves the keyboard focus to the path field.
    LabelFilePathData->setBuddy(File_PathData);
    // The path is the device's setting; the connection editing writes it.
    File_PathData->setReadOnly(true);
    DeleteDataFile = named(new QCheckBox(GroupImportFile), "DeleteDataFile");
    RzListBox_File = named(new QListWidget(GroupImportFile), "RzListBox_File");
    RzProgressBarFILE = named(new QProgressBar(GroupImportFile), "RzProgressBarFILE");
    BtnImportFile = named(new QPushButton(GroupImportFile), "BtnImportFile");
    BtnImportFileCancel = named(new QPushButton(GroupImportFile), "BtnImportFileCancel");
    auto *file = new QVBoxLayout(GroupImportFile);
    auto *path = new QHBoxLayout;
    path->addWidget(LabelFilePathData);
    path->addWidget(File_PathData, 1);
    file->addLayout(path);
    file->addWidget(DeleteDataFile);
    addImportRow(file, RzListBox_File, RzProgressBarFILE, BtnImportFile, BtnImportFileCancel);
    layout->addWidget(GroupImportFile);

    // Both boxes stay hidden until the frame knows whether the shown device is an FTP device, a
    // FILE device or neither.
    ShowKind(false, false);
}

void TDeviceImportPanel::ShowKind(bool ftp, bool file)
{
    GroupImportFTP->setVisible(ftp);
    GroupImportFile->setVisible(file);
}
