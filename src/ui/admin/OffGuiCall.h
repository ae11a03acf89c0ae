#pragma once

// RunOffGui lives with the platform code, where the scheme frame uses it too.
#include "OffGuiRun.h"
