#pragma once

// Shared by the tree, administrator and polling tests: a main window on a
// copy of the demo databases, SQL on that copy before the window opens,
// and drivers for the modal boxes and the password dialog.

#include "DatabaseSettings.h"
#include "Globals.h"
#include "TFormPwdAdmin.h"
#include "TZAV_MAIN.h"
#include "storage/Database.h"
#include "WindowKit.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace TreeKit {

using WindowKit::Window;

// Answers every modal box and password dialog that shows while it lives:
// boxes are recorded and closed; each password dialog gets the next typed
// text and OK, and Cancel once the texts are used up.
class ModalDriver
{
public:
    explicit ModalDriver(QStringList passwords = {}) : m_passwords(std::move(passwords))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(15);
    }
    QStringList boxTexts;
    QStringList boxCaptions;
    int dialogs = 0;  // password dialogs seen

private:
    void tick()
    {
        if (m_pending)
            return;
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxTexts << box->text();
            boxCaptions << box->windowTitle();
            later([box] { box->reject(); });
            return;
        }
        auto *dialog = qobject_cast<TFormPwdAdmin *>(modal);
        if (!dialog)
            return;
        if (dialog != m_lastDialog) {
            m_lastDialog = dialog;
            ++dialogs;
        }
        if (!m_passwords.isEmpty()) {
            dialog->iPwdInp->setText(m_passwords.takeFirst());
            QPushButton *ok = dialog->RzBitBtn_Ok;
            later([ok] { ok->click(); });
        } else {
            QPushButton *cancel = dialog->RzBitBtn_Cancel;
            later([cancel] { cancel->click(); });
        }
    }
    // A box's or dialog's own loop must not run inside this timer's slot,
    // which would block the timer.
    template <typename F>
    void later(F f)
    {
        m_pending = true;
        QTimer::singleShot(0, [this, f] {
            m_pending = false;
            f();
        });
    }

    QStringList m_passwords;
    QTimer m_timer;
    bool m_pending = false;
    QPointer<TFormPwdAdmin> m_lastDialog;
};

// One statement with bound values on the program's measurement database
// (before the window opens it).
inline void execSql(const QString &sql, const QVariantList &values = {})
{
    fb::Connection c;
    c.attach(DatabaseSettings::Path(), DatabaseSettings::User(), DatabaseSettings::Password());
    fb::Transaction tx(c);
    fb::Statement st(c, tx, sql);
    st.execute(tx, values);
    tx.commit();
}

// The stored values of a channel, oldest first (read by a connection of its
// own, so what the program committed is what is seen).
inline QList<double> logValues(int channelId)
{
    DB().Flush(); // what was queued so far is committed first
    fb::Connection c;
    c.attach(DatabaseSettings::Path(), DatabaseSettings::User(), DatabaseSettings::Password());
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")});
    fb::Statement st(c, tx, QStringLiteral("SELECT LOG_VALUE FROM LOG WHERE CHANNEL_ID = ? ORDER BY LOG_TIME"));
    st.execute(tx, {channelId});
    QList<double> out;
    while (st.next())
        out << st.value(0).toDouble();
    return out;
}

// The rows a query gives on the program's measurement database, read by a
// connection of its own (what the program committed is what is seen).
inline QList<QVariantList> querySql(const QString &sql, const QVariantList &values = {})
{
    DB().Flush();
    fb::Connection c;
    c.attach(DatabaseSettings::Path(), DatabaseSettings::User(), DatabaseSettings::Password());
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")});
    fb::Statement st(c, tx, sql);
    st.execute(tx, values);
    QList<QVariantList> out;
    while (st.next()) {
        QVariantList row;
        for (int i = 0; i < st.columnCount(); ++i)
            row << st.value(i);
        out << row;
    }
    return out;
}

inline void writeSetting(const QString &section, const QString &key, const QString &value)
{
    IniFile ini(Globals::SettingsFile);
    ini.writeString(section, key, value);
}

// A Modbus TCP device of the demo type next to the demo's three (unit unit,
// polled every second), its four channels from firstChannel on, and its
// address 127.0.0.1:port in the device's settings section.
inline void addTcpDemoDevice(int device, int unit, int firstChannel, quint16 port)
{
    execSql(QStringLiteral(
        "INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, "
        "RS_ADDRESS, LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER) "
        "VALUES (?, 1, 'Прибор TCP', 'TCP 1', '', 'TCP-0001', 1000, ?, LOCALTIMESTAMP, 'ETHERNET', 1, 1, 4, 3)"),
            {device, unit});
    const QStringList names = {QStringLiteral("Температура"), QStringLiteral("Давление"), QStringLiteral("Влажность"),
                               QStringLiteral("Состояние")};
    for (int i = 0; i < 4; ++i)
        execSql(QStringLiteral("INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, NAME_SHORT, FACTORY_NUMB, "
                               "DEV_CHANNEL, QUERY_PERIOD, ACCURACY, DIGITIZATION, MEASURE_TYPE, MEASURE_UNIT_ID, "
                               "MEASURE_UNIT, MEASURE_UNIT_DSCR, WORKING_RANGE_HI, WORKING_RANGE_LO, DESCRIPTION, "
                               "TREE_ORDER) VALUES (?, ?, ?, ?, '', ?, 1, 0.5, 0, 'Аналоговый', 1, ' ', ?, 1000, -1000, '', ?)"),
                {firstChannel + i, device, names[i], QStringLiteral("Канал %1").arg(i + 1), i + 1, names[i], i});
    const QString section = QStringLiteral("DEVICE_%1").arg(device);
    writeSetting(section, QStringLiteral("ETH_IP"), QStringLiteral("127.0.0.1"));
    writeSetting(section, QStringLiteral("ETH_Port"), QString::number(port));
}

// The demo network before its window opens, for the import tests: device 1
// an FTP device of factory number 17, device 2 a FILE device of 18, and
// five seconds for each FTP wait (one is tight on a loaded test machine).
// The FILE device's period is an hour, so within a test only its frame's
// button imports it: on a slow machine its own countdown ran out while the
// FTP device was still importing, and took the records first.
inline void useImportDevices()
{
    Globals::PollStopFlag = 0;
    execSql(QStringLiteral("UPDATE DEVICE SET COM_DOMAIN='FTP', FACTORY_NUMB='17' WHERE DEVICE_IDX=1"));
    execSql(QStringLiteral("UPDATE DEVICE SET COM_DOMAIN='FILE', FACTORY_NUMB='18', PERIOD_REQUEST=3600 "
                           "WHERE DEVICE_IDX=2"));
    for (const char *key : {"ConnectTimeout", "ReadTimeout", "TransferTimeout"})
        writeSetting(QStringLiteral("Proxy"), QLatin1String(key), QStringLiteral("5000"));
}

inline TreeNode *networkNode(TZAV_MAIN *w)
{
    return w->Run()->DevicesList.Child(0);
}

inline TLDevice *device(TZAV_MAIN *w, int id)
{
    return w->Run()->PollDispatcher ? w->Run()->PollDispatcher->FindDevice(id) : nullptr;
}

inline TLDomain *domain(TZAV_MAIN *w, int id)
{
    return w->Run()->RootDomain ? w->Run()->RootDomain->FindDomain(id) : nullptr;
}

} // namespace TreeKit
