#pragma once

#include "poll/RtuLine.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

typedef struct _modbus modbus_t;

// The serial settings of a port slot, as texts of the settings file:
// BaudRate "Custom", "110" ... "256000"; StopBits "1", "1.5", "2"; DataBits
// "5" ... "8"; Parity "None", "Odd", "Even", "Mark", "Space". It only holds
// and converts the settings; it never opens anything.
struct ComPortSettings
{
    QString Port;                                // "COM" + n
    QString BaudRate = QStringLiteral("Custom");
    QString StopBits = QStringLiteral("1.5");
    QString DataBits = QStringLiteral("8");
    QString Parity = QStringLiteral("None");

    static const QStringList &BaudRateTexts();
    static const QStringList &StopBitsTexts();
    static const QStringList &DataBitsTexts();
    static const QStringList &ParityTexts();

    // Conversions to numbers for libmodbus; "Custom" counts as 57600 and
    // "1.5" as 1 stop bit, as the settings load turns them.
    int BaudRateValue() const;
    int DataBitsValue() const;
    int StopBitsValue() const;
    char ParityLetter() const;          // 'N', 'O', 'E', 'M', 'S'
    // Microseconds one character takes on the line (0 without a baud rate).
    int CharTimeUs() const;

    // Empty when Linux and libmodbus can open a port with these settings,
    // else a message for the user saying what cannot be set.
    QString UnsupportedReason() const;
};

// One serial-port slot: slot n serves port "COMn" (slot 0 the devices
// without a COM number). 256 of them live in the RunContext.
//
// Lock: every user of the port (the RTU worker, the scheme's live update,
// the parameter editor, the regulator commands, the memory reader, the device
// search, the add-device identification, OpenDevicePort/CloseDevicePort)
// holds Lock for each exchange and for every change of Context/Opened. A
// worker must not hold it while it waits for the GUI thread.
class lCP
{
public:
    static constexpr int SlotCount = 256;

    lCP() = default;
    ~lCP(); // closes and frees the context
    lCP(const lCP &) = delete;
    lCP &operator=(const lCP &) = delete;

    // Gives the slot its number and its defaults (Custom, 1.5, 8, None, 10 ms
    // delays, closed, nothing owed on the line).
    void Init(int number);
    int GetNumber() const { return Number; }
    QString GetPortName() const { return Port.Port; }

    // Section named after the port ("COM3"). Any failure: one log line.
    void LoadSettings(const QString &settingsFile);
    void SaveSettings(const QString &settingsFile);

    // The device path of the port: key Device of its section, else
    // /dev/ttyS<n-1>.
    QString DevicePath(const QString &settingsFile) const;

    enum : int { OpenOk = 0, OpenNoContext = -2, OpenFailed = -3 };
    // Makes a new RTU context for the device path with the slot's settings,
    // closing any previous one, and connects; Opened := 1. The slave and
    // the time of each exchange are ModbusExchange's. The caller holds Lock.
    // OpenNoContext when the settings cannot be set or libmodbus makes no
    // context, OpenFailed when connecting fails (the context is freed);
    // error then says why.
    int OpenContext(const QString &devicePath, QString *error = nullptr);
    // Closes and frees the context; Opened := 0. The caller holds Lock.
    void CloseContext();

    modbus_t *Context = nullptr;
    ComPortSettings Port;
    quint8 Opened = 0;
    quint8 KeepPortOpen = 0;
    int ASDelay = 10; // ms after an answer
    int BSDelay = 10; // ms before sending
    // What the line owes from an exchange whose answer was not taken; it
    // outlives the context, which is closed after such an exchange.
    RtuLine Line;
    std::mutex Lock;

private:
    int Number = 0;
};

// Names of the machine's serial ports as "COMn". Section COMn key Device of
// the settings file maps a name to a device path; without it COMn is
// /dev/ttyS<n-1>.
namespace ComPorts {
// The path COMn stands for: its section's Device key, else /dev/ttyS<n-1>.
// Empty when a damaged line of the settings file may have held that key: the
// port is then opened by nobody rather than taken for another one.
QString DevicePath(int number, const QString &settingsFile);
// The damaged line of the settings file that may have held COMn's Device
// key, or 0.
int MappingDamageLine(int number, const QString &settingsFile);
// Why COMn has no path (English, for logs and errors).
QString NoPathReason(int number, const QString &settingsFile);
// Gives every present port (device paths) its COM name: the COM section that
// maps to it (the same path, or a link to the same device), else the default
// name of a /dev/ttySk without its own mapping, else the lowest free number,
// which is stored in the settings file. A mapping once written is never
// moved to another number. Ports the operator mapped that the system does
// not detect (a pseudo-terminal, a /dev/serial/by-id link) are listed too
// while their device exists. Returns the names in ascending number order.
QStringList AssignNames(const QStringList &presentPaths, const QString &settingsFile);
// "COMn" for a port name typed in any case and with blanks around it
// ("com3 " gives "COM3"); anything else comes back trimmed.
QString CanonicalName(const QString &typed);
} // namespace ComPorts
