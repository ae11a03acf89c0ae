#pragma once

#include <QMainWindow>

class TSplashScreen;

// The main window. For now a plain window whose closing ends the program;
// the tree, views and polling come with their own work.
class TZAV_MAIN : public QMainWindow
{
    Q_OBJECT
public:
    explicit TZAV_MAIN(TSplashScreen *splash, QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    TSplashScreen *m_splash;
};
