#include "PollRequest.h"

// Built once here, so that a mistake in the ring shows up in the library
// build and not only in whichever unit first uses it.
template class PollRing<PollRequest, ModbusRingSize>;
template class PollRing<PollRequest, FileRingSize>;
