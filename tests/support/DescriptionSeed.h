#pragma once

#include <QString>

// Test device types added to a description database (Descriptors.fdb)
// through the Firebird layer, next to whatever it holds already:
//
// 2000 "Тестовый прибор": registers of every storage type (and an unknown
//      one), dividers, a dropped register (REG_ID -1), a repeated address,
//      list values out of order, REG_ORDER differing from insertion order;
//      sets of every type, a second general set, a set of unknown type,
//      channel sets whose keys are not in insertion order (10 "Первый" at
//      register 100, 20 "0" at 110, 30 "Третий" at 120) and a set naming an
//      address the type does not have.
// 2001 "Неполный": three channel sets, the second without registers.
// 2002 "Без каналов": no channel set at all.
// 2003 "Регулятор": control register 40 with the codes 0 "Стоп", 1 "Пуск";
//      one channel at register 100 (16-bit unsigned).
// 2004 "Регулятор ступенчатый": control register 40 with the codes 0, 1, 2
//      ("Ступень 0" ... "Ступень 2"); one channel at register 100.
// 2005 "Регулятор 0-3": as 2004 with the codes 0 "Стоп", 1 ... 3 ("Шаг n").
// 2006 "Регулятор 1-4": as 2004 with the codes 1 ... 4 ("Шаг n").
namespace DescriptionSeed {

inline constexpr int FullType = 2000;
inline constexpr int IncompleteType = 2001;
inline constexpr int NoChannelType = 2002;
inline constexpr int TwoCodeRegulatorType = 2003;
inline constexpr int StepRegulatorType = 2004;
inline constexpr int FourStepRegulatorType = 2005;
inline constexpr int FromOneRegulatorType = 2006;
inline constexpr int RegulatorRegister = 40;
inline constexpr int RegulatorChannelRegister = 100;
inline constexpr int UnknownType = 9999;

// Throws std::exception (fb::Error) when the database cannot be written.
void addTestTypes(const QString &descriptorsPath, const QString &user, const QString &password);

} // namespace DescriptionSeed
