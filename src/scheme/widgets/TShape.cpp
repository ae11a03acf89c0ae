/*
 * A shape control that starts at 65 by 65 pixels; all its drawing comes from its base.
 */
#include "TShape.h"

TShape::TShape(QWidget *parent)
    : SchemeShape(parent)
{
    resize(65, 65);
}
