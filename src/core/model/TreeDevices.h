#pragma once

#include "RunContext.h"
#include "TLDevice.h"
#include "TLDomain.h"
#include "TreeNode.h"

// Devices under the domains' nodes of run's network, in tree order: polling
// walks the tree, so a device without a node is not polled. f(domain, device).
template <typename F>
void forEachTreeDevice(RunContext *run, F f)
{
    if (!run || !run->RootDomain)
        return;
    TLDomain *root = run->RootDomain.get();
    for (int d = 0; d < root->GetDomainCount(); ++d) {
        TLDomain *domain = root->GetDomain(d);
        TreeNode *node = domain ? domain->GetNode() : nullptr;
        if (!node)
            continue;
        for (int i = 0; i < node->ChildCount(); ++i)
            if (TLDevice *device = node->Child(i)->Device())
                f(domain, device);
    }
}
