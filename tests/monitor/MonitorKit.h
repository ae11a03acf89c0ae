#pragma once

#include <QString>

class RunContext;
class TestEnv;
class TLChannel;
class TLDevice;
class TreeNode;

// Shared steps of the monitor and client-mode tests.
namespace MonitorKit {

// Settings folder, chart folder and log of the test's own world; no language
// file, so every text is its built-in default.
void setupGlobals(const TestEnv &env);

// What the main window's tree fill does: the network node, the domains, their
// devices and the channels that are not hidden.
void fillTree(RunContext &run);

TreeNode *networkNode(RunContext &run);
TLDevice *device(RunContext &run, int deviceIdx);
TLChannel *channel(RunContext &run, int channelId);

} // namespace MonitorKit
