#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

class RunContext;
class TLDevice;
class lCP;

// The manual regulator of a device whose type has a control register: its
// status read, its command write and the command codes of its description.
// The exchanges go through a PortSession on the device's port slot, so they
// interleave with the RTU worker's requests for the same port.
namespace Regulator {

// What a status exchange needs, copied from the device on the GUI thread so
// that the exchange may run on any thread and never touches the device.
struct Target
{
    lCP *slot = nullptr;
    int slave = 0;
    int waitMs = 500;
    int controlRegister = 0; // 0: the type has none
    int factoryId = 0;
    bool IsValid() const { return slot && controlRegister != 0; }
};

// The device's target; binds the device to the slot of its COM port as the
// port opening does. Invalid for devices of other connection kinds, without
// a control register or without a usable COM number.
Target TargetFor(RunContext &run, TLDevice *device);

// The buttons a status value allows: 0 stopped, 1..50 running, else other.
enum class Buttons { StartOnly, StopOnly, None };
Buttons ButtonsFor(quint16 status);

// Any thread: one read or write of the control register. why gets the
// failure (port or exchange) for the log.
bool ReadStatus(const Target &target, quint16 &status, QString *why = nullptr);
bool WriteCommand(const Target &target, quint16 value, QString *why = nullptr);

// The named command codes of the control register, by value (the
// LISTITEMS rows of that register in the description database). GUI thread.
// Database errors propagate (fb::Error).
struct CommandCode
{
    int value = 0;
    QString description;
};
std::vector<CommandCode> LoadCommandCodes(int factoryId, int controlRegister);

// With more than two codes the operator chooses one; below that the start
// command is 1.
bool AsksForStep(const std::vector<CommandCode> &codes);
// The code a chosen step starts with: the step is the entry's position in
// the list counted from 1, and the code is the one whose value equals it
// (so with 0 "Стоп", 1, 2 the first entry starts step 1, never the stop
// code). None where no code has that value.
std::optional<int> CommandForStep(const std::vector<CommandCode> &codes, int step);
constexpr quint16 DefaultStartCommand = 1;
constexpr quint16 StopCommand = 0;

} // namespace Regulator
