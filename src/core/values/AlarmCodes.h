#pragma once

#include <QString>

// Codes that stand in place of a measured value: device codes read from a
// register, the edge-alarm codes stored with their episodes, the no-answer
// code the notifiers announce and the error of a data-file record.
namespace AlarmCodes {

inline constexpr int SwitchedOff = 32752;      // the channel is switched off at the device
inline constexpr int FirstDeviceError = 32753; // "Err.1"
inline constexpr int LastDeviceError = 32762;  // "Err.10"; also the damage sound's code
inline constexpr int LowEdge = 32763;
inline constexpr int HighEdge = 32764;
inline constexpr int NoAnswer = 32765;         // a failed request; announced, never stored
inline constexpr int DataFileError = 32767;    // "Er.0" in a device data file

// 32752 to 32762: what a register can carry in place of a value.
inline bool IsDeviceCode(int code) { return code >= SwitchedOff && code <= LastDeviceError; }
// 32753 to 32762: the device reports a fault ("Err.1" to "Err.10").
inline bool IsDeviceError(int code) { return code >= FirstDeviceError && code <= LastDeviceError; }
inline bool IsEdgeAlarm(int code) { return code == LowEdge || code == HighEdge; }

// The short text shown on the monitor tile: "Err.1" to "Err.10", the
// switched-off text of the current language, empty for any other code.
QString ShortText(int code);

} // namespace AlarmCodes
