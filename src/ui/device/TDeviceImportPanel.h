#pragma once

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

// The import controls of the device frame's connection page: an FTP box
// (message list, progress bar, import and cancel buttons) and a FILE box
// (the same, the data-file path and "empty the file afterwards"). The frame
// shows the box of the shown device's kind and wires the buttons.
class TDeviceImportPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TDeviceImportPanel(QWidget *parent = nullptr);

    // Shows the FTP box, the FILE box or neither.
    void ShowKind(bool ftp, bool file);

    QGroupBox *GroupImportFTP;
    QListWidget *RzListBox_FTP;
    QProgressBar *RzProgressBarFTP;
    QPushButton *BtnImportFTP;
    QPushButton *BtnImportFTPCancel;

    QGroupBox *GroupImportFile;
    QLabel *LabelFilePathData;
    QLineEdit *File_PathData;
    QCheckBox *DeleteDataFile;
    QListWidget *RzListBox_File;
    QProgressBar *RzProgressBarFILE;
    QPushButton *BtnImportFile;
    QPushButton *BtnImportFileCancel;
};
