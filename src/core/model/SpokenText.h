#pragma once

#include "TreeNode.h"

#include <QString>

#include <functional>

// A status part of a tree label that is in the interface language, kept with
// the way to say it again: a language switch re-says what is on screen at
// once instead of at the next poll.
class SpokenText
{
public:
    // text: what the part says now; sayAgain: none for a text of no language.
    void Set(const QString &text, std::function<QString()> sayAgain)
    {
        m_said = text;
        m_say = std::move(sayAgain);
    }

    // Says the part again into field, and into node's label where it shows.
    // A field written since by other means is left alone.
    void Retext(QString &field, TreeNode *node)
    {
        if (!m_say || field != m_said) {
            m_say = nullptr;
            return;
        }
        const QString was = field;
        field = m_said = m_say();
        if (node)
            node->ReplaceTextPart(was, field);
    }

private:
    QString m_said;
    std::function<QString()> m_say;
};
