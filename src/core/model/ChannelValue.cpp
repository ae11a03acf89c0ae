#include "TLChannel.h"

// Value processing of a reading. What is done here so far is what the poll
// road itself relies on: the time of the reading and the end of a retry
// series. Decoding, storing, error episodes, alarm edges and the views come
// with the value pipeline, which replaces the body of this function.
void TLChannel::ProcessValue(const quint16 *raw, bool live, const QDateTime &time)
{
    Q_UNUSED(raw);
    Q_UNUSED(live);
    LastRequestTime = time;
    Retries = 0;
}
