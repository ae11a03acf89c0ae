/*
 * Owns the poll network's devices in one flat list, loads them from the DEVICE table and hands
 * removed ones to the current RunContext, which frees them later. The constructor opens the log
 * and reads section Dispatcher. It then finishes any interrupted maintenance and opens the
 * database, throwing the safe-mode text when that fails; the destructor closes the database and
 * frees the devices. Static helpers map localized quantity-kind texts to list positions, parse COM
 * names and list ports through a replaceable source. Free functions bind a device to its COM slot
 * and open or close the slot's context through SlotLock, so the GUI thread never waits on a poll
 * exchange.
 */
#include "TLDispatcher.h"

#include "ReadScope.h"
#include "RunContext.h"
#include "SlotLock.h"
#include "TLChannel.h"
#include "TLDevice.h"
#include "TLDomain.h"
#include "TreeNode.h"
#include "ViewInterfaces.h"
#include "lCP.h"
#include "maintenance/DatabaseMaintenance.h"
#include "storage/Database.h"
#include "storage/DatabaseCopies.h"

#include "AppLog.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "OffGuiRun.h"
#include "fb/LockFolder.h"
#include "fb/Statement.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <climits>
#include <stdexcept>
#include <utility>

namespace {

// The class library's non-strict delimited text: blanks before and after an
// item are skipped, an item ends at the delimiter or a blank, a quoted item
// may hold both, and a delimiter at the very end adds an empty item.
QStringList splitDelimited(const QString &text, QChar delimiter)
{
    // Worked example with delimiter '&': "a & b&" gives "a", "b" and "", because the trailing
    // delimiter adds an empty item; "a&&b" gives "a", "", "b", because the second delimiter starts
    // an item that ends at once.
    QStringList items;
    const int n = int(text.size());
    // Blank means the code units 1 to 32, control characters and space.
    auto blank = [&](int i) { return i < n && text.at(i).unicode() >= 1 && text.at(i).unicode() <= ' '; };
    int p = 0;
    while (blank(p))
        ++p;
    while (p < n) {
        QString item;
        // A quoted item ends at its closing quote; anything right after it that is not a blank or
        // the delimiter starts the next item, so "x y"z gives "x y" and "z".
        if (text.at(p) == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (text.at(p) == QLatin1Char('"')) {
                    // A doubled quote inside quotes yields one quote character, so "a""b" gives
                    // a"b.
                    if (p + 1 < n && text.at(p + 1) == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text.at(p++);
            }
        } else {
            const int start = p;
            while (p < n && text.at(p).unicode() > ' ' && text.at(p) != delimiter)
                ++p;
            item = text.mid(start, p - start);
        }
        items << item;
        while (blank(p))
            ++p;
        // The delimiter and the blanks after it are consumed here. The empty item for a delimiter
        // at the very end must be added now, because the outer loop ends once p reaches n.
        if (p < n && text.at(p) == delimiter) {
            if (p + 1 == n)
                items << QString();
            do
                ++p;
            while (blank(p));
        }
    }
    return items;
}

// Reaches devices through the tree, not the dispatcher's list: only the root's direct domains with
// DoRequest set and a node, and only devices that are direct children of that node.
void walkDevices(void (TLDevice::*action)(), bool restart)
{
    RunContext *run = RunContext::current();
    if (!run || !run->RootDomain)
        return;
    TLDomain *root = run->RootDomain.get();
    for (int d = 0; d < root->GetDomainCount(); ++d) {
        TLDomain *domain = root->GetDomain(d);
        if (!domain->DoRequest || !domain->GetNode())
            continue;
        TreeNode *node = domain->GetNode();
        for (int i = 0; i < node->ChildCount(); ++i) {
            TLDevice *device = node->Child(i)->Device();
            if (!device)
                continue;
            if (restart)
                device->Countdown = device->PERIOD_REQUEST; // first request at the next tick
            (device->*action)();
        }
    }
}

// OpenDevicePort: the port has no device path.
constexpr int NoDevicePath = -100;

// Nothing is shown unless the caller asked for messages and the run has a Messages sink. The texts
// come from the language file, with the built-in defaults as fallback. A detail goes on its own
// line.
void showPortError(RunContext &run, bool show, const QString &key, const QString &def, const QString &detail = {})
{
    if (!show || !run.Messages)
        return;
    QString text = LangText(QStringLiteral("ZavTlac"), key, def);
    if (!detail.isEmpty())
        text += QStringLiteral("\n") + detail;
    run.Messages->ShowError(text, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"),
                                           QStringLiteral("Ошибка")));
}

} // namespace

// Worked example: unit 3 with count 36 gives 1.5 days, and unit 1 with count 2 gives 62 days.
double PeriodToDays(int unit, int count)
{
    if (count <= 0)
        return 0; // a view period is never negative
    switch (unit) {
    case 0:
        return count * 365.0;
    case 1:
        return count * 31.0;
    case 2:
        return count;
    case 3:
        return count / 24.0;
    default:
        return count / 1440.0;
    }
}

TLDispatcher::TLDispatcher()
{
    // The log is opened first so that the safe-mode lines below have somewhere to go.
    AppLog::Open();
    // Where the engine keeps its locks, once a run.
    static bool lockFolderTold = false;
    // The static flag is shared by every dispatcher built in the process, so the lock folder note
    // is written at most once.
    if (!std::exchange(lockFolderTold, true) && !fb::LockFolderNote().isEmpty())
        AppLog::WriteAlways(fb::LockFolderNote());
    LoadSettings();
    Globals::SafeModeFlag = 0;
    Database &db = DB();
    // Maintenance is only resumed while the database is still closed; a dispatcher built while it
    // is open skips this. The boolean result is not used here, because the Open below reports any
    // file left shut down.
    if (!db.IsOpen())
        ResumeMaintenance(DatabaseSettings::Current());
    // Open returning 0 means failure. The throw leaves the dispatcher unconstructed, so its
    // destructor does not run and LoadUnitLists is never reached.
    if (!db.IsOpen() && db.Open() == 0) {
        Globals::SafeModeFlag = 1;
        // The box and the log name the database that failed: the measurement
        // database with the engine's reason, or the description database,
        // which is only looked for in the program's Data folder.
        const bool descriptions = db.LastOpenFailure() == Database::OpenFailure::DescriptionsMissing;
        const QString section = QStringLiteral("OperatorNotices");
        QString path = DatabaseSettings::Path();
        QString reason = db.OpenError();
        // Whatever LogEvents says: a run without its database is never silent.
        if (descriptions) {
            path = db.FailedPath();
            reason = LangText(section, QStringLiteral("MsgFileNotFound"), QStringLiteral("файл не найден"));
            AppLog::WriteAlways(QStringLiteral("Safe mode: the description database %1 does not exist").arg(path));
        } else {
            AppLog::WriteAlways(QStringLiteral("Safe mode: the database %1 cannot be opened: %2").arg(path, reason));
        }
        throw std::runtime_error(SafeModeText(descriptions, path, reason).toStdString());
    }
    LoadUnitLists();
}

// The mark file is looked up for the remote form of the path. With no mark, or no mark file on
// disk, there is nothing to resume and the result is true. Otherwise the lambda runs through
// RunAwayFromGui, and its Resume result is returned.
bool TLDispatcher::ResumeMaintenance(const DatabaseSettings::Values &target)
{
    // A restore or rebuild cut short by a kill or a power cut may have left
    // the file shut down, or half swapped: finished or undone before the
    // database is opened (gfix off the GUI thread, which goes on painting).
    const QString path = Database::NetworkPathToRemote(target.Path);
    const QString mark = DatabaseMaintenance::MarkFile(path);
    if (mark.isEmpty() || !QFileInfo::exists(mark))
        return true;
    return RunAwayFromGui([&] {
        return DatabaseMaintenance(DatabaseMaintenance::FindTools(), path, target.User, target.Password,
                                   DatabaseCopies::ProgramFolder())
            .Resume();
    });
}

// Built in this order: the headline, a blank line, a label for the failed database with its path,
// the reason on its own line only when not empty, and for the description database a closing
// paragraph on where it is read from.
QString TLDispatcher::SafeModeText(bool descriptions, const QString &path, const QString &reason)
{
    const QString section = QStringLiteral("OperatorNotices");
    QString text = LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgRunInSafeMode"),
                            QStringLiteral("БД не открыта. Приложение будет работать в безопасном режиме"));
    text += QStringLiteral("\n\n") +
            (descriptions ? LangText(section, QStringLiteral("MsgDescriptorsPath"), QStringLiteral("База описаний приборов:"))
                          : LangText(section, QStringLiteral("MsgDatabasePath"), QStringLiteral("База данных:"))) +
            QLatin1Char(' ') + path;
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + LangText(section, QStringLiteral("MsgEngineReason"), QStringLiteral("Причина:")) +
                QLatin1Char(' ') + reason;
    if (descriptions)
        text += QStringLiteral("\n\n") +
                LangText(section, QStringLiteral("MsgDescriptorsWhere"),
                         QStringLiteral("Типы приборов читаются только из этого файла в папке Data программы, "
                                        "где бы ни лежала база измерений."));
    return text;
}

TLDispatcher::~TLDispatcher()
{
    // Order matters: the database is closed and the Dispatcher settings are written before the
    // devices are stopped and handed to Dispose.
    DB().Close();
    SaveSettings();
    for (auto &device : Devices)
        device->Stop();
    DeleteAllDevices();
}

// The two lists are parallel. The default unit text starts with a blank and ends with '&', so it
// splits into ten items whose first and last are empty, one for each of the ten default kinds.
void TLDispatcher::LoadUnitLists()
{
    const QString section = QStringLiteral("ZavTlac");
    QuantityKinds = splitDelimited(
        LangText(section, QStringLiteral("MsgChanUnitsDescr"),
                 QStringLiteral("Состояние&Температура&Разн.темпер.&Давление&Влажность&Напряжение&Ток&"
                                "Расход&Объем&Пользовательский")),
        QLatin1Char('&'));
    UnitNames = splitDelimited(LangText(section, QStringLiteral("MsgChanUnitsNames"),
                                        QStringLiteral(" &°С&°C&Па&%&В&А&л/ч&м3&")),
                               QLatin1Char('&'));
}

namespace {
// The quantity kinds of every language file in the language folder, read
// once per folder: the files do not change while the program runs.
const QList<QStringList> &quantityKindsOfAllLanguages()
{
    // Both statics survive between calls. The lists are rebuilt only when Globals::LangDir differs
    // from the folder last read. Files are taken in name order, and a file without the key adds no
    // list, so a list's position is not a file's position.
    static QString folder;
    static QList<QStringList> lists;
    if (folder != Globals::LangDir) {
        folder = Globals::LangDir;
        lists.clear();
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name);
        for (const QString &file : files) {
            const QString text = IniFile(QDir(folder).filePath(file))
                                     .readString(QStringLiteral("ZavTlac"), QStringLiteral("MsgChanUnitsDescr"), QString());
            if (!text.isEmpty())
                lists.append(splitDelimited(text, QLatin1Char('&')));
        }
    }
    return lists;
}

// Each stored kind is trimmed before a case-insensitive comparison; the caller trims the wanted
// text. The first match wins.
int indexIn(const QStringList &kinds, const QString &quantity)
{
    for (int i = 0; i < kinds.size(); ++i)
        if (kinds.at(i).trimmed().compare(quantity, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}
} // namespace

int TLDispatcher::QuantityKindIndex(const QString &quantity)
{
    // Asked for every value shown (the picture of its channel follows its
    // state): the answer is kept per text until the lists it comes from
    // change, instead of comparing every kind of every language each time.
    struct Memo
    {
        QStringList kinds;
        QString folder;
        QHash<QString, int> index;
    };
    // thread_local gives each thread its own memo. Results of -1 are kept as well, so an unknown
    // text is searched only once.
    thread_local Memo memo;
    // isSharedWith is true only while both copies share the same data. Any new assignment to
    // QuantityKinds or Globals::LangDir, such as LoadUnitLists, therefore empties the memo, even
    // when the content is equal.
    if (!memo.kinds.isSharedWith(QuantityKinds) || !memo.folder.isSharedWith(Globals::LangDir)) {
        memo.kinds = QuantityKinds;
        memo.folder = Globals::LangDir;
        memo.index.clear();
    }
    const auto known = memo.index.constFind(quantity);
    if (known != memo.index.cend())
        return known.value();
    const int at = quantityKindIndexOf(quantity);
    memo.index.insert(quantity, at);
    return at;
}

// The current list is tried first, then each language list in turn. A match is taken only if its
// position exists in QuantityKinds: a match at position 3 maps to QuantityKinds[3], but one at
// position 12 is passed over when QuantityKinds holds ten items.
int TLDispatcher::quantityKindIndexOf(const QString &quantity)
{
    const QString wanted = quantity.trimmed();
    if (wanted.isEmpty())
        return -1;
    int at = indexIn(QuantityKinds, wanted);
    // The at < 0 condition stops the search at the first usable match.
    for (int l = 0; at < 0 && l < quantityKindsOfAllLanguages().size(); ++l) {
        const int other = indexIn(quantityKindsOfAllLanguages().at(l), wanted);
        if (other < QuantityKinds.size())
            at = other;
    }
    return at;
}

// Worked examples: "com7" gives 7, "COM -3" gives -3, "COM12x" gives 12, and "COM" or "COMx" gives
// 0.
int TLDispatcher::PortNumberFromName(const QString &name)
{
    // As "COM%d" reads it: blanks, an optional sign, then digits; the
    // letters in either case, as an operator may type them.
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return 0;
    int p = 3;
    const int n = int(name.size());
    while (p < n && name.at(p).isSpace())
        ++p;
    bool negative = false;
    if (p < n && (name.at(p) == QLatin1Char('+') || name.at(p) == QLatin1Char('-'))) {
        negative = name.at(p) == QLatin1Char('-');
        ++p;
    }
    // QChar::isDigit also accepts digits of other scripts; the upper bound on '9' turns those
    // away.
    if (p >= n || !name.at(p).isDigit() || name.at(p).unicode() > '9')
        return 0;
    qint64 value = 0;
    while (p < n && name.at(p).unicode() >= '0' && name.at(p).unicode() <= '9') {
        value = value * 10 + (name.at(p).unicode() - '0');
        // The value is kept in 64 bits and checked after every digit, so a long run of digits
        // saturates to INT_MAX or INT_MIN instead of wrapping.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX; // no slot has such a number
        ++p;
    }
    return int(negative ? -value : value);
}

namespace {
// A function-local static. An empty std::function stands for the default source.
TLDispatcher::PortSource &portSource()
{
    static TLDispatcher::PortSource source;
    return source;
}
} // namespace

void TLDispatcher::SetPortSource(PortSource source)
{
    portSource() = std::move(source);
}

// The result is always true. A source set with SetPortSource takes precedence over
// QSerialPortInfo. The paths are then named by ComPorts::AssignNames against the settings file,
// replacing the list's old content.
bool TLDispatcher::EnumComPorts(QStringList &list)
{
    list.clear();
    QStringList paths;
    if (portSource()) {
        paths = portSource()();
    } else {
        const auto ports = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &port : ports)
            paths << port.systemLocation();
    }
    list = ComPorts::AssignNames(paths, Globals::SettingsFile);
    return true;
}

void TLDispatcher::RestartDevices()
{
    // With restart, each device's countdown is set to its full PERIOD_REQUEST before Start is
    // called.
    walkDevices(&TLDevice::Start, true);
}

void TLDispatcher::StopDevices()
{
    walkDevices(&TLDevice::Stop, false);
}

// Unlike RestartDevices and StopDevices, this walks the flat list, so devices not under any tree
// node are halted too. Null channels are skipped.
void TLDispatcher::HaltCountdowns()
{
    for (const auto &device : Devices) {
        device->DisablePollTimer();
        for (int c = 0; c < device->GetChannelCount(); ++c)
            if (TLChannel *channel = device->GetChannel(c))
                channel->StopRequestTimer();
    }
}

TLDevice *TLDispatcher::AddDevice(int DEVICE_IDX, int FACTORY_ID, quint16 RS_ADDRESS, const QString &COM_DOMAIN,
                                  TLDomain *domain, bool insert)
{
    // Ids 0 and INT_MAX are refused before anything is created.
    if (FACTORY_ID == 0 || FACTORY_ID == INT_MAX)
        return nullptr;
    Devices.push_back(std::make_unique<TLDevice>(DEVICE_IDX, FACTORY_ID, RS_ADDRESS, COM_DOMAIN, domain));
    // The pointer stays valid when the vector grows, because only the unique_ptr moves.
    TLDevice *device = Devices.back().get();
    // Stored whole or not kept: no row of defaults outlives a failed write.
    if (insert && !device->InsertRow()) {
        // The failed device is taken back out of the list and disposed, so the caller never sees
        // it.
        RemoveDevice(device);
        return nullptr;
    }
    return device;
}

bool TLDispatcher::RemoveDevice(const TLDevice *device)
{
    // Matched by identity. The owner is moved out before erase, so the erase cannot free the
    // device; Dispose decides when it is freed. Only the first match is removed, and false is
    // returned when none matches.
    for (auto it = Devices.begin(); it != Devices.end(); ++it) {
        if (it->get() != device)
            continue;
        std::unique_ptr<TLDevice> removed = std::move(*it);
        Devices.erase(it);
        Dispose(std::move(removed));
        return true;
    }
    return false;
}

bool TLDispatcher::RemoveDevice(int DEVICE_IDX)
{
    for (auto it = Devices.begin(); it != Devices.end(); ++it) {
        if ((*it)->DEVICE_IDX != DEVICE_IDX)
            continue;
        std::unique_ptr<TLDevice> device = std::move(*it);
        Devices.erase(it);
        Dispose(std::move(device));
        return true;
    }
    return false;
}

// Existing devices are disposed first. Rows are added without insert, since they are already
// stored. A row with factory id 0 or INT_MAX is skipped. A device gets a null domain when root is
// null or its DOMAIN_ID is 0 or unknown, because FindDomain searches only root's direct children.
void TLDispatcher::LoadDevices(TLDomain *root)
{
    DeleteAllDevices();
    RunContext *run = RunContext::current();
    Database &db = DB();
    fb::Transaction &tx = db.DomainLoadTransaction();
    ReadScope scope(tx);
    // Equal TREE_ORDER values keep the order of their keys.
    fb::Statement query(db.MainConnection(), tx,
                        QStringLiteral("SELECT DESCRIPTION,FACTORY_ID,RS_ADDRESS,COM_DOMAIN,LAST_SESSION,"
                                       "PERIOD_REQUEST,FACTORY_NUMB, NAME, NAME_SHORT, DEVICE_IDX,DOMAIN_ID,"
                                       "TREE_ORDER FROM DEVICE ORDER BY TREE_ORDER, DEVICE_IDX"));
    query.execute(tx);
    while (query.next()) {
        const int domainId = query.value(10).toInt();
        TLDomain *domain = root ? root->FindDomain(domainId) : nullptr;
        const QString comDomain = query.value(3).toString();
        TLDevice *device = AddDevice(query.value(9).toInt(), query.value(1).toInt(),
                                     quint16(query.value(2).toUInt()), comDomain, domain, false);
        if (!device)
            continue;
        device->SetDomainId(domainId);
        device->SetDescription(query.value(0).toString());
        device->LAST_SESSION = query.value(4).toInt();
        device->PERIOD_REQUEST = query.value(5).toInt();
        // The first request of a loaded device comes after one full period.
        device->Countdown = device->PERIOD_REQUEST;
        device->SetSerialNumber(query.value(6).toString());
        device->SetName(query.value(7).toString());
        device->SetShortName(query.value(8).toString());
        device->TREE_ORDER = query.value(11).toInt();
        device->SetComDomain(comDomain);
        // The loaded values become the device's stored row.
        device->KeepStoredRow();
        // A new network starts with its ports closed; the context is closed
        // properly, under the port's lock, never just forgotten.
        if (run && device->Slot)
            SlotLock::CloseWhenFree(*device->Slot, run);
    }
    // A damaged header read as one device's section could be another's
    // whose section the file lacks: neither is polled at what it says.
    QStringList sections;
    // Every section is collected before any check, because each device's address check compares
    // against the sections of all loaded devices.
    sections.reserve(int(Devices.size()));
    for (const auto &device : Devices)
        sections << device->SettingsSection();
    const IniFile ini(Globals::SettingsFile);
    for (const auto &device : Devices) {
        device->CheckAddressSettings(ini, sections);
        device->LogSettingsDamage(ini);
        device->LogDefaultAddress(ini);
    }
}

void TLDispatcher::DeleteAllDevices()
{
    // The list is emptied before any device is disposed, so anything that looks at the dispatcher
    // during disposal sees no devices; clear makes that state certain after the move.
    std::vector<std::unique_ptr<TLDevice>> devices = std::move(Devices);
    Devices.clear();
    for (auto &device : devices)
        Dispose(std::move(device));
}

void TLDispatcher::Dispose(std::unique_ptr<TLDevice> device)
{
    // Without a run context, device goes out of scope at the end of this function, which deletes
    // it at once.
    if (RunContext *run = RunContext::current())
        run->Dispose(std::move(device));
    // Without a run context there are no rings, so nothing can refer to it.
}

void TLDispatcher::LoadSettings()
{
    IniFile ini(Globals::SettingsFile);
    // The current values serve as defaults, so missing keys keep 200 and 0.
    WaitInterval = ini.readInteger(QStringLiteral("Dispatcher"), QStringLiteral("WaitInterval"), WaitInterval);
    EnumMode = ini.readInteger(QStringLiteral("Dispatcher"), QStringLiteral("EnumMode"), EnumMode);
}

void TLDispatcher::SaveSettings() const
{
    IniFile ini(Globals::SettingsFile);
    ini.writeInteger(QStringLiteral("Dispatcher"), QStringLiteral("WaitInterval"), WaitInterval);
    ini.writeInteger(QStringLiteral("Dispatcher"), QStringLiteral("EnumMode"), EnumMode);
}

TLDevice *TLDispatcher::GetDevice(int index) const
{
    // An index outside 0..count-1 gives null rather than failing.
    if (index < 0 || index >= int(Devices.size()))
        return nullptr;
    return Devices[std::size_t(index)].get();
}

TLDevice *TLDispatcher::FindDevice(int DEVICE_IDX) const
{
    for (const auto &device : Devices)
        if (device->DEVICE_IDX == DEVICE_IDX)
            return device.get();
    return nullptr;
}

lCP *BindDevicePort(RunContext &run, TLDevice *device)
{
    if (!device)
        return nullptr;
    // An existing binding is kept unless its slot number is 0. A name such as "COM0" or "LPT1", or
    // a number for which run.PortSlot has no slot, returns null and leaves device->Slot as it was.
    if (!device->Slot || device->Slot->GetNumber() == 0) {
        // Only COM1..COM255 have a slot; anything else is refused the same
        // way every time, and no slot is touched.
        const int n = TLDispatcher::PortNumberFromName(device->PortName);
        lCP *slot = n >= 1 ? run.PortSlot(n) : nullptr;
        if (!slot)
            return nullptr;
        device->Slot = slot;
    }
    return device->Slot;
}

// Under the slot's lock, any previous context is closed and the slot's settings are reloaded
// before the device path is resolved and opened. An empty path or lCP::OpenFailed gives -3,
// lCP::OpenNoContext gives -2 with the port's unsupported reason as detail, and any other result
// counts as connected.
int OpenDevicePort(RunContext &run, TLDevice *device, bool showMessages)
{
    if (!device)
        return -1;
    lCP *slot = BindDevicePort(run, device);
    if (!slot) {
        showPortError(run, showMessages, QStringLiteral("MsgPortNumberError"), QStringLiteral("Ошибка номера порта"));
        return -1;
    }
    // A poll exchange may hold the slot's lock: SlotLock does not let the
    // GUI thread wait for it.
    QString error;
    QString reason;
    // error and reason are filled inside the locked run and read once it has returned its result.
    const int result = SlotLock::Run(*slot, [slot, &error, &reason] {
        slot->CloseContext();
        slot->LoadSettings(Globals::SettingsFile);
        const QString path = slot->DevicePath(Globals::SettingsFile);
        if (path.isEmpty()) {
            error = ComPorts::NoPathReason(slot->GetNumber(), Globals::SettingsFile);
            return int(NoDevicePath);
        }
        const int opened = slot->OpenContext(path, &error);
        if (opened == lCP::OpenNoContext)
            reason = slot->Port.UnsupportedReason();
        return opened;
    });
    if (result == NoDevicePath) {
        // Only a missing device path goes to the log through WriteAlways; the other failures use
        // Write.
        AppLog::WriteAlways(QStringLiteral("OpenDevicePort: %1: %2").arg(slot->GetPortName(), error));
        showPortError(run, showMessages, QStringLiteral("MsgErrorOpeningPort"), QStringLiteral("Ошибка открытия порта"));
        return -3;
    }
    if (result == lCP::OpenNoContext) {
        AppLog::Write(QStringLiteral("OpenDevicePort: ") + error);
        showPortError(run, showMessages, QStringLiteral("MsgPortContextError"),
                      QStringLiteral("Ошибка контекста порта"), reason);
        return -2;
    }
    if (result == lCP::OpenFailed) {
        AppLog::Write(QStringLiteral("OpenDevicePort: ") + error);
        showPortError(run, showMessages, QStringLiteral("MsgErrorOpeningPort"),
                      QStringLiteral("Ошибка открытия порта"));
        return -3;
    }
    return 0;
}

// SlotLock::WhenFree does the closing once the slot's lock is free. The context is closed only
// when it both exists and is open. The result is 0 even without a device or slot.
int CloseDevicePort(RunContext &run, TLDevice *device)
{
    if (device && device->Slot)
        SlotLock::WhenFree(*device->Slot, &run, [](lCP &slot) {
            if (slot.Context && slot.Opened)
                slot.CloseContext();
        });
    return 0;
}
