#pragma once

#include "fb/Transaction.h"

// Runs a read in a transaction and ends it afterwards when the read itself
// started it, so no snapshot stays open between loads.
class ReadScope
{
public:
    explicit ReadScope(fb::Transaction &transaction)
        : m_transaction(transaction), m_own(!transaction.isActive())
    {
        if (m_own)
            m_transaction.start();
    }
    ~ReadScope()
    {
        if (!m_own || !m_transaction.isActive())
            return;
        try {
            m_transaction.commit();
        } catch (...) {
            try {
                m_transaction.rollback();
            } catch (...) {
            }
        }
    }
    ReadScope(const ReadScope &) = delete;
    ReadScope &operator=(const ReadScope &) = delete;

private:
    fb::Transaction &m_transaction;
    bool m_own;
};
