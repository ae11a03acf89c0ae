#pragma once

#include "DatabaseSettings.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TLDevice;
class TLDomain;
class RunContext;
class lCP;

// Texts of the measured quantity kinds and, at the same positions, their
// units (LoadUnitLists). A channel's quantity kind picks its icon group by
// its position here. GUI thread only.
inline QStringList QuantityKinds;
inline QStringList UnitNames;

// View period (unit index, count) as a span of days: 0 years (365 days), 1
// months (31 days), 2 days, 3 hours, any other minutes.
double PeriodToDays(int unit, int count);

// The poll dispatcher: owns every device of the network in one flat list.
// Created by the network load; its constructor opens the log and the
// measurement database.
class TLDispatcher
{
public:
    // Throws std::runtime_error with the safe-mode message (and sets
    // SafeModeFlag) when the database cannot be opened.
    TLDispatcher();
    // Closes the database, writes section Dispatcher, stops and frees every
    // device (through the RunContext's deferred deletion).
    ~TLDispatcher();
    TLDispatcher(const TLDispatcher &) = delete;
    TLDispatcher &operator=(const TLDispatcher &) = delete;

    // The operator's safe-mode message: the database that failed (the
    // measurement database, or the description database with where it is
    // looked for) and the engine's reason.
    static QString SafeModeText(bool descriptions, const QString &path, const QString &reason);
    // Before the database of target opens: a restore or rebuild a program
    // began on it and did not end is finished or undone (the log and a
    // notice say which). False when it could not be yet (the file may stay
    // shut down: the opening then says so).
    static bool ResumeMaintenance(const DatabaseSettings::Values &target);

    static void LoadUnitLists();
    // The position of a quantity kind in QuantityKinds, compared without case
    // and surrounding blanks. A kind stored while another interface language
    // was chosen is found at its position in that language's list (the lists
    // are parallel). -1 when no language has it.
    static int QuantityKindIndex(const QString &quantity);
    // The number after "COM" at the start of the text (a sign accepted); 0
    // when there is none. Callers check the range 1..255.
    static int PortNumberFromName(const QString &name);
    // The machine's serial ports as COM names (see ComPorts::AssignNames).
    static bool EnumComPorts(QStringList &list);
    // Where the present serial ports (device paths) come from: by default
    // the machine's own; tests hand in pseudo-terminals. Empty: the default.
    using PortSource = std::function<QStringList()>;
    static void SetPortSource(PortSource source);
    // Start or stop every device of every domain whose DoRequest is set,
    // walking the tree of the current RunContext.
    static void RestartDevices();
    static void StopDevices();
    // The program is closing: every countdown of its devices and channels
    // stops where it is; states and labels stay as they are.
    void HaltCountdowns();

    // A device of the type, in the list. With insert it is stored whole at
    // once (TLDevice::InsertRow), and null is returned, with nothing kept,
    // when the database does not take it; null too for the type ids 0 and
    // 2147483647.
    TLDevice *AddDevice(int DEVICE_IDX, int FACTORY_ID, quint16 RS_ADDRESS, const QString &COM_DOMAIN,
                        TLDomain *domain, bool insert);
    bool RemoveDevice(int DEVICE_IDX);
    // The device out of the list (freed once no request of it is left).
    bool RemoveDevice(const TLDevice *device);
    // Replaces all devices by the rows of DEVICE. Database errors propagate.
    void LoadDevices(TLDomain *root);
    void DeleteAllDevices();

    void LoadSettings();
    void SaveSettings() const;

    int GetDeviceCount() const { return int(Devices.size()); }
    TLDevice *GetDevice(int index) const;
    TLDevice *FindDevice(int DEVICE_IDX) const;

    int WaitInterval = 200;
    int EnumMode = 0;

private:
    // QuantityKindIndex without its memo.
    static int quantityKindIndexOf(const QString &quantity);
    // Frees the device now, or once no ring holds a request of it.
    static void Dispose(std::unique_ptr<TLDevice> device);

    std::vector<std::unique_ptr<TLDevice>> Devices;
};

// The device's COM port slot, binding the device to it when needed; null
// (nothing bound) when its port name has no slot COM1..COM255.
lCP *BindDevicePort(RunContext &run, TLDevice *device);
// Binds the device to its port slot when needed and opens the slot's RTU
// context: 0 connected, -1 bad port number, -2 no context (unsupported
// settings included), -3 connection failed. Boxes only with showMessages.
int OpenDevicePort(RunContext &run, TLDevice *device, bool showMessages);
// Closes the context of the device's slot when it is open. Returns 0.
int CloseDevicePort(RunContext &run, TLDevice *device);
