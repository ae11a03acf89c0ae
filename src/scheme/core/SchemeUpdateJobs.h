#pragma once

#include "device/DeviceLink.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <vector>

class Register;
class RunContext;
class TLDevice;

// The live update's traffic, apart from the widgets: the GUI thread turns the
// active page into a plan of plain jobs (what to write, what to read, through
// which connection), the RTU thread carries the plan out, and the GUI thread
// shows the results. The plan holds no pointer into the network or the page,
// so a page or a network freed meanwhile is never touched by the RTU thread.
namespace SchemeUpdate {

// Results of one read or write.
enum : int { Done = 0, NoConnection = -1, Failed = -2, NotRun = -3 };

// Where a device's exchanges go: its port slot (COM1..COM255) or its TCP
// address; Usable false for any other kind or an unusable port.
struct Connection
{
    bool Usable = false;
    DeviceLink::Target Target;
};

struct Read
{
    Connection Link;
    int Address = 0;
    int Count = 1;
    // Filled by the RTU thread; NotRun when the update stopped before it.
    int Result = NotRun;
    std::array<quint16, 256> Regs{};
};

struct Write
{
    Connection Link;
    int Address = 0;
    std::vector<quint16> Words;
    int Result = NotRun;
};

// One control of the page: at most one write, then its reads in order (none
// for a control that is not bound, three for a fan).
struct Job
{
    int Control = -1; // index among the page's controls
    bool HasWrite = false;
    Write Out;
    std::vector<Read> Reads;
};

struct Plan
{
    quint64 Generation = 0;
    std::vector<Job> Jobs;
};

// The connection of a device; binds a COM device to its slot (GUI thread).
Connection ConnectionOf(RunContext &run, TLDevice *device, const QString &settingsFile);

// What a read of reg asks for: the register's address and count (its size
// for a string, 2 for the 32-bit and float types, else 1; at most 125).
Read ReadOf(const Connection &link, const Register &reg);

// The words that write reg's current value: for a string one register per
// character in the device code page (the byte taken as signed, so codes from
// 0x80 go out as 0xFFxx) and a zero register, at most 255 characters (a
// longer one is cut and truncated is set); for the 32-bit and float types the
// two registers in the register's word and byte order; else the low 16 bits.
std::vector<quint16> WordsOf(const Register &reg, bool *truncated = nullptr);

// Sets value into reg by its type, so that WordsOf writes it.
void SetRegisterValue(Register &reg, int value);

// RTU thread. Phase 1 writes every job's write, phase 2 reads every job's
// reads, both in job order; stop is asked before every job, and once it says
// yes nothing more goes out (false returned). mayWrite is asked before every
// register written and every second try of one: once it says no, no write
// goes out (one on the line ends; its job's Result stays NotRun or is
// Failed) and the reads go on. Each exchange is tried twice; a serial one
// holds its slot's lock for the exchange only and leaves the port open
// (closed after a failure), a network one opens and closes its own
// connection.
bool Run(Plan &plan, const std::function<bool()> &stop, const std::function<bool()> &mayWrite = {});

// One read and one write, with those rules.
int DoRead(Read &read);
int DoWrite(Write &write, const std::function<bool()> &mayWrite = {});

} // namespace SchemeUpdate
