/*
 * Maps a page's class name to a factory for that control through a fixed table. The table is
 * searched in order with an exact, case-sensitive comparison, and an unknown name gives null.
 */
#include "SchemeWidgets.h"

#include "TImage.h"
#include "TRzLabel.h"
#include "TShape.h"
#include "TZAV_Channel1.h"
#include "TZAV_Fan1.h"
#include "TZAV_Led1.h"
#include "TZAV_Led2.h"
#include "TZAV_Led3.h"
#include "TZAV_Sensor1.h"
#include "TZAV_Slider1.h"
#include "TZAV_Switch1.h"
#include "TZAV_Switch2.h"

namespace {

// There is one instantiation per class, so each table entry holds a plain function pointer.
template <class T>
SchemeControl *make(QWidget *parent)
{
    return new T(parent);
}

struct Maker
{
    const char *className;
    SchemeControl *(*create)(QWidget *);
};

const Maker Makers[] = {
    {"TImage", make<TImage>},           {"TShape", make<TShape>},           {"TRzLabel", make<TRzLabel>},
    {"TZAV_Channel1", make<TZAV_Channel1>}, {"TZAV_Sensor1", make<TZAV_Sensor1>}, {"TZAV_Switch1", make<TZAV_Switch1>},
    {"TZAV_Switch2", make<TZAV_Switch2>}, {"TZAV_Led1", make<TZAV_Led1>},       {"TZAV_Led2", make<TZAV_Led2>},
    {"TZAV_Led3", make<TZAV_Led3>},       {"TZAV_Fan1", make<TZAV_Fan1>},       {"TZAV_Slider1", make<TZAV_Slider1>},
};

} // namespace

SchemeControl *SchemeWidgets::Create(const QString &className, QWidget *parent)
{
    // The first matching entry wins; with a null parent the caller owns and must delete the
    // result.
    for (const Maker &m : Makers)
        if (className == QLatin1String(m.className))
            return m.create(parent);
    return nullptr;
}
