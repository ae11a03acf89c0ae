#pragma once

#include <QString>

#include <QStringList>

#include <functional>

class QThread;

// Threads whose owner is gone while they still end a call it could not wait
// for (a round trip to a server that is slow or hung), so a close never
// waits for the network. Each is kept here, never detached, and joined: as
// soon as it ends (the next adoption frees what has ended) and at the
// latest when the program exits, before the database client shuts down.
namespace LeftThreads {

// Takes the thread over; joins it once it has ended and deletes it unless
// keepObject (an object whose destruction would touch what is gone by
// then: it is left to the program's end). The thread must hold only state
// it shares, never its old owner's members.
void Adopt(QThread *thread, bool keepObject = false);

// Threads taken over that have not ended yet.
int Running();

// The program exits: waits for every thread taken over, at most boundMs;
// when some still run then, atBound is called (it cuts their calls short)
// and they get boundMs more. Returns the names of those still running (an
// empty list when all were joined). GUI thread; serves no events.
QStringList JoinAll(int boundMs, const std::function<void()> &atBound = {});

} // namespace LeftThreads
