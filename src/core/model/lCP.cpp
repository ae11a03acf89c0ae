/*
 * Keeps one serial port's line settings as texts from the dialog's lists and turns them into the
 * numbers a libmodbus RTU context needs. lCP loads and saves them in the port's COMn section of an
 * ini file. Before creating and connecting the context, OpenContext refuses settings the Linux
 * port cannot do. ComPorts maps COMn numbers to device paths: an explicit Device key, or
 * /dev/ttyS(n-1) by default. It refuses a number whose key may sit in a damaged ini line.
 * AssignNames gives numbers to the devices present and writes Device keys for new ones.
 */
#include "lCP.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace {

// The match ignores case and returns the list's own spelling: "even" gives "Even". Text not in the
// list gives fallback.
QString canonical(const QStringList &texts, const QString &text, const QString &fallback)
{
    for (const QString &t : texts)
        if (t.compare(text, Qt::CaseInsensitive) == 0)
            return t;
    return fallback;
}

// The rates the Linux termios speeds offered through libmodbus cover; others
// would silently become 9600 inside libmodbus.
bool linuxBaudRate(int baud)
{
    // 14400, 56000, 128000, 153600, 250000 and 256000 from BaudRateTexts are missing here, so
    // UnsupportedReason refuses them.
    static const int rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    return std::find(std::begin(rates), std::end(rates), baud) != std::end(rates);
}

QString comSection(int number)
{
    // comSection(3) gives "COM3".
    return QStringLiteral("COM") + QString::number(number);
}

} // namespace

const QStringList &ComPortSettings::BaudRateTexts()
{
    static const QStringList texts = {
        QStringLiteral("Custom"), QStringLiteral("110"),    QStringLiteral("300"),    QStringLiteral("600"),
        QStringLiteral("1200"),   QStringLiteral("2400"),   QStringLiteral("4800"),   QStringLiteral("9600"),
        QStringLiteral("14400"),  QStringLiteral("19200"),  QStringLiteral("38400"),  QStringLiteral("56000"),
        QStringLiteral("57600"),  QStringLiteral("115200"), QStringLiteral("128000"), QStringLiteral("153600"),
        QStringLiteral("230400"), QStringLiteral("250000"), QStringLiteral("256000")};
    return texts;
}

const QStringList &ComPortSettings::StopBitsTexts()
{
    static const QStringList texts = {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};
    return texts;
}

const QStringList &ComPortSettings::DataBitsTexts()
{
    static const QStringList texts = {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                                      QStringLiteral("8")};
    return texts;
}

const QStringList &ComPortSettings::ParityTexts()
{
    static const QStringList texts = {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"),
                                      QStringLiteral("Mark"), QStringLiteral("Space")};
    return texts;
}

int ComPortSettings::BaudRateValue() const
{
    // "Custom" is read as 57600. Text that is not a number gives 9600.
    if (BaudRate.compare(QStringLiteral("Custom"), Qt::CaseInsensitive) == 0)
        return 57600;
    bool ok = false;
    const int value = BaudRate.toInt(&ok);
    return ok ? value : 9600;
}

int ComPortSettings::DataBitsValue() const
{
    bool ok = false;
    const int value = DataBits.toInt(&ok);
    // An unparsable value, or one outside 5 to 8, gives 8.
    return ok && value >= 5 && value <= 8 ? value : 8;
}

int ComPortSettings::StopBitsValue() const
{
    // Anything but "2" counts as one stop bit, "1.5" included.
    return StopBits == QLatin1String("2") ? 2 : 1;
}

char ComPortSettings::ParityLetter() const
{
    const QString p = canonical(ParityTexts(), Parity, QStringLiteral("None"));
    // Yields the first letter of the list's spelling: None N, Odd O, Even E, Mark M, Space S.
    return p.at(0).toLatin1();
}

int ComPortSettings::CharTimeUs() const
{
    // Start bit, data bits, parity bit and stop bits at the baud rate.
    const int baud = BaudRateValue();
    if (baud <= 0)
        return 0;
    // For 9600 baud 8N1: bits = 1 + 8 + 0 + 1 = 10, and 10 * 1000000 / 9600 = 1041 after
    // truncation. Adding 1 gives 1042 µs.
    const int bits = 1 + DataBitsValue() + (ParityLetter() == 'N' ? 0 : 1) + StopBitsValue();
    return int(qint64(bits) * 1000000 / baud) + 1;
}

QString ComPortSettings::UnsupportedReason() const
{
    const int baud = BaudRateValue();
    // The rate is checked as BaudRateValue resolves it, so "Custom" is tested as 57600.
    if (!linuxBaudRate(baud))
        return LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgPortBaudUnsupported"),
                        QStringLiteral("Скорость %1 бод не поддерживается портом %2"))
            .arg(baud)
            .arg(Port);
    const char parity = ParityLetter();
    // libmodbus takes only N, O or E, so Mark and Space are refused here.
    if (parity != 'N' && parity != 'O' && parity != 'E')
        return LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgPortParityUnsupported"),
                        QStringLiteral("Чётность %1 не поддерживается портом %2"))
            .arg(Parity, Port);
    // An empty reason means OpenContext may go on.
    return QString();
}

lCP::~lCP()
{
    // The close waits for whoever holds Lock on this port.
    std::lock_guard<std::mutex> guard(Lock);
    CloseContext();
}

void lCP::Init(int number)
{
    Number = number;
    // Every setting goes back to the ComPortSettings defaults. Only the section name is set, from
    // the port number.
    Port = ComPortSettings();
    Port.Port = comSection(number);
    Opened = 0;
    KeepPortOpen = 0;
    ASDelay = 10;
    BSDelay = 10;
    Line.Clear();
}

void lCP::LoadSettings(const QString &settingsFile)
{
    try {
        IniFile ini(settingsFile);
        const QString section = Port.Port;
        QString baud = ini.readString(section, QStringLiteral("BaudRate"), Port.BaudRate);
        // A stored "Custom" becomes 57600, the same rate BaudRateValue gives it.
        if (baud.compare(QStringLiteral("Custom"), Qt::CaseInsensitive) == 0)
            baud = QStringLiteral("57600");
        // A rate not in the list, such as "19201", is stored as 9600.
        Port.BaudRate = canonical(ComPortSettings::BaudRateTexts(), baud, QStringLiteral("9600"));

        QString stop = ini.readString(section, QStringLiteral("StopBits"), Port.StopBits);
        // A stored 1.5 is read as 1. Any other value but "2" also becomes "1".
        if (stop == QLatin1String("1.5"))
            stop = QStringLiteral("1");
        Port.StopBits = stop == QLatin1String("2") ? stop : QStringLiteral("1");

        Port.DataBits = canonical(ComPortSettings::DataBitsTexts(),
                                  ini.readString(section, QStringLiteral("DataBits"), Port.DataBits),
                                  QStringLiteral("8"));
        Port.Parity = canonical(ComPortSettings::ParityTexts(),
                                ini.readString(section, QStringLiteral("Parity"), Port.Parity),
                                QStringLiteral("None"));
        KeepPortOpen = ini.readBool(section, QStringLiteral("KeepPortOpen"), KeepPortOpen != 0) ? 1 : 0;
        ASDelay = ini.readInteger(section, QStringLiteral("ASDelay"), ASDelay);
        BSDelay = ini.readInteger(section, QStringLiteral("BSDelay"), BSDelay);
    } catch (...) {
        AppLog::Write(QStringLiteral("lCP::LoadSettings(). Unknown error."));
    }
}

void lCP::SaveSettings(const QString &settingsFile)
{
    try {
        IniFile ini(settingsFile);
        const QString section = Port.Port;
        ini.writeString(section, QStringLiteral("BaudRate"), Port.BaudRate);
        ini.writeString(section, QStringLiteral("StopBits"), Port.StopBits);
        ini.writeString(section, QStringLiteral("DataBits"), Port.DataBits);
        ini.writeString(section, QStringLiteral("Parity"), Port.Parity);
        ini.writeBool(section, QStringLiteral("KeepPortOpen"), KeepPortOpen != 0);
        ini.writeInteger(section, QStringLiteral("ASDelay"), ASDelay);
        ini.writeInteger(section, QStringLiteral("BSDelay"), BSDelay);
        // A failed write to disk is logged with the same message as an exception.
        if (!ini.flush())
            AppLog::Write(QStringLiteral("lCP::SaveSettings(). Unknown error."));
    } catch (...) {
        AppLog::Write(QStringLiteral("lCP::SaveSettings(). Unknown error."));
    }
}

QString lCP::DevicePath(const QString &settingsFile) const
{
    return ComPorts::DevicePath(Number, settingsFile);
}

int lCP::OpenContext(const QString &devicePath, QString *error)
{
    // Any old context is closed first, so a failed open leaves the port closed.
    Opened = 0;
    CloseContext();

    // Unsupported settings are refused before libmodbus sees them.
    const QString reason = Port.UnsupportedReason();
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return OpenNoContext;
    }
    const QByteArray path = devicePath.toLocal8Bit();
    Context = modbus_new_rtu(path.constData(), Port.BaudRateValue(), Port.ParityLetter(), Port.DataBitsValue(),
                             Port.StopBitsValue());
    // Creation failed: no context exists, and errno gives the reason as OpenNoContext.
    if (!Context) {
        if (error)
            *error = QStringLiteral("%1 (%2): %3").arg(Port.Port, devicePath, QString::fromLocal8Bit(strerror(errno)));
        return OpenNoContext;
    }
    // The connect failed: the context is freed again, and OpenFailed tells this case apart from a
    // creation failure.
    if (modbus_connect(Context) == -1) {
        if (error)
            *error = QStringLiteral("%1 (%2): %3")
                         .arg(Port.Port, devicePath, QString::fromLocal8Bit(modbus_strerror(errno)));
        modbus_free(Context);
        Context = nullptr;
        return OpenFailed;
    }
    Opened = 1;
    return OpenOk;
}

void lCP::CloseContext()
{
    // Without a context this only clears Opened, so repeated calls do nothing more.
    if (Context) {
        modbus_close(Context);
        modbus_free(Context);
        Context = nullptr;
    }
    Opened = 0;
}

namespace {
// The Device key of COMn in ini, weighed against every other port's section
// (a port without one stands for its /dev/ttyS default).
IniFile::Damage mappingDamage(const IniFile &ini, int number)
{
    // Built once: COM1 up to COM(SlotCount-1).
    static const QStringList everyPort = [] {
        QStringList names;
        for (int n = 1; n < lCP::SlotCount; ++n)
            names << comSection(n);
        return names;
    }();
    return ini.damage(comSection(number), QStringLiteral("Device"), everyPort);
}
}

QString ComPorts::DevicePath(int number, const QString &settingsFile)
{
    // Numbers outside 1 to SlotCount-1 have no path.
    if (number < 1 || number >= lCP::SlotCount)
        return QString();
    IniFile ini(settingsFile);
    // Its own mapping lost, the default would be another port.
    if (mappingDamage(ini, number).state == IniFile::Damage::Lost)
        return QString();
    const QString mapped = ini.readString(comSection(number), QStringLiteral("Device"));
    // Without a Device key, COM1 is /dev/ttyS0 and COM4 is /dev/ttyS3.
    return mapped.isEmpty() ? QStringLiteral("/dev/ttyS%1").arg(number - 1) : mapped;
}

int ComPorts::MappingDamageLine(int number, const QString &settingsFile)
{
    if (number < 1 || number >= lCP::SlotCount)
        return 0;
    const IniFile::Damage d = mappingDamage(IniFile(settingsFile), number);
    // Only a lost mapping reports its line; otherwise 0, which NoPathReason reads as no damage.
    return d.state == IniFile::Damage::Lost ? d.line : 0;
}

QString ComPorts::NoPathReason(int number, const QString &settingsFile)
{
    // The message states the allowed range, 1 to SlotCount-1.
    if (number < 1 || number >= lCP::SlotCount)
        return QStringLiteral("COM%1 is not a port number from 1 to %2").arg(number).arg(lCP::SlotCount - 1);
    if (const int line = MappingDamageLine(number, settingsFile))
        return QStringLiteral("its Device setting may be in the damaged line %1 of %2; the port is not opened until "
                              "that line is mended")
            .arg(line)
            .arg(settingsFile);
    // Empty when the number is in range and its mapping is not lost.
    return QString();
}

namespace {

// Two names of one device: the same path, or links that lead to the same
// file ("/dev/serial/by-id/..." and the "/dev/ttyUSB0" it points at).
bool sameDevice(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // canonicalFilePath is empty for a path that does not exist, so missing paths match only by
    // equal text.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

QStringList ComPorts::AssignNames(const QStringList &presentPaths, const QString &settingsFile)
{
    IniFile ini(settingsFile);
    std::map<int, QString> mapped; // explicit Device keys
    // A number whose mapping may be in a damaged line is taken: it is never
    // given to another port.
    std::set<int> damaged;
    // First pass: the explicit Device keys, and the numbers whose key may be lost. A lost number's
    // key is not read.
    for (int n = 1; n < lCP::SlotCount; ++n) {
        if (mappingDamage(ini, n).state == IniFile::Damage::Lost) {
            damaged.insert(n);
            continue;
        }
        const QString device = ini.readString(comSection(n), QStringLiteral("Device")).trimmed();
        if (!device.isEmpty())
            mapped[n] = device;
    }
    // An exact text match wins over one found through links. Within each pass the lowest number
    // wins, because the map is ordered.
    auto mappedNumber = [&](const QString &path) {
        for (const auto &[number, device] : mapped)
            if (device == path)
                return number;
        for (const auto &[number, device] : mapped)
            if (sameDevice(device, path))
                return number;
        return 0;
    };
    // /dev/ttyS2 maps to COM3, unless COM3 has an explicit key or a damaged one.
    auto defaultNumber = [&](const QString &path) {
        static const QRegularExpression ttyS(QStringLiteral("^/dev/ttyS(\\d+)$"));
        const auto m = ttyS.match(path);
        if (!m.hasMatch())
            return 0;
        bool ok = false;
        const int n = m.captured(1).toInt(&ok) + 1;
        return ok && n >= 1 && n < lCP::SlotCount && !mapped.count(n) && !damaged.count(n) ? n : 0;
    };

    std::map<int, QString> names;
    QStringList unnamed;
    for (const QString &path : presentPaths) {
        int n = mappedNumber(path);
        if (!n)
            n = defaultNumber(path);
        // The first path to claim a number keeps it. A later path claiming the same number is
        // dropped, not treated as unnamed.
        if (n && !names.count(n))
            names[n] = path;
        else if (!n)
            unnamed << path;
    }
    // A number is free when nothing maps to it, explicitly or by default.
    auto isFree = [&](int n) {
        // A number whose default /dev/ttyS path is present is kept for that path: with /dev/ttyS4
        // present, COM5 is not free.
        if (mapped.count(n) || names.count(n) || damaged.count(n))
            return false;
        const QString byDefault = QStringLiteral("/dev/ttyS%1").arg(n - 1);
        return !presentPaths.contains(byDefault);
    };
    bool stored = false;
    // Each unnamed path takes the lowest free number and gets its Device key written. With COM1
    // and COM2 taken, /dev/ttyUSB0 becomes COM3. With no number free, the path gets none.
    for (const QString &path : unnamed) {
        for (int n = 1; n < lCP::SlotCount; ++n) {
            if (!isFree(n))
                continue;
            names[n] = path;
            ini.writeString(comSection(n), QStringLiteral("Device"), path);
            stored = true;
            break;
        }
    }
    // The file is written only when a key was added. A failed write is logged, and the names are
    // still returned.
    if (stored && !ini.flush())
        AppLog::Write(QStringLiteral("ComPorts: cannot store the port names: ") + ini.lastError());

    // What the operator mapped by hand is offered while it is there.
    for (const auto &[number, device] : mapped)
        if (!names.count(number) && QFileInfo::exists(device))
            names[number] = device;

    // Only the COMn names are returned, in number order because names is a std::map.
    QStringList result;
    for (const auto &entry : names)
        result << comSection(entry.first);
    return result;
}

QString ComPorts::CanonicalName(const QString &typed)
{
    const QString name = typed.trimmed();
    // "com 3" and "COM3" both give "COM3". "com0", a number past the slots, or any other text
    // comes back trimmed but otherwise as typed.
    static const QRegularExpression com(QStringLiteral("^com\\s*(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(name);
    if (!m.hasMatch())
        return name;
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    return ok && n >= 1 && n < lCP::SlotCount ? comSection(n) : name;
}
