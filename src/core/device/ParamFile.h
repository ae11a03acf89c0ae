#pragma once

#include <QString>

#include <vector>

class DDevice;
class Register;

// Parameter files: the values of a description's registers in an ini file,
// section "Info" key "ID" the device type id, one section per register set
// named by its position, one key per register named by its Description.
// Neither saving nor loading touches the device. GUI thread (the register
// value slots).
namespace ParamFile {

// SetParamDir + type id + "/", created when missing (empty when it cannot
// be).
QString FolderFor(const DDevice &description);

// A description that can be an ini key: not empty, no "=", no outer blanks,
// no line break. Other registers are skipped with a log line.
bool CanBeKey(const QString &description);

// The file text of a register's value: the number it holds (raw, not
// divided; a signed register's negative value with its sign, an unsigned
// one never negative), a string as it is, a float with ".".
QString ValueText(const Register &reg);

// Replaces the file by the values of the checked groups' writable registers
// that hold a value (state 1 or 4), through the program's safe save: a
// write that fails leaves the old file whole. False with error (the
// system's reason) then.
bool Save(const QString &path, const DDevice &description, const std::vector<bool> &checkedGroups,
          QString *error = nullptr);

struct LoadResult
{
    enum class Status { Loaded, WrongType, Unreadable } status = Status::Unreadable;
    std::vector<int> groupsInFile; // sets whose section the file has: to be checked
    int keysFound = 0;
    int edited = 0;                // the description's edited registers afterwards
    // A file value its register cannot hold: not loaded, never wrapped into
    // the register's range.
    struct Refused
    {
        int group = 0;
        QString key;
        QString text;
        QString reason; // in the interface's language
    };
    std::vector<Refused> refused;
};
// Loads the values of the file into the writable registers it names; a
// register whose value changes, or that held none from the device, becomes
// edited (state 4). A value outside its register's type (-5 for an unsigned
// register, 65535 for a signed 16-bit one, no number, a text the device
// cannot hold) leaves the register as it is and is named in refused.
// Nothing changes for a file of another type.
LoadResult Load(const QString &path, DDevice &description);

} // namespace ParamFile
