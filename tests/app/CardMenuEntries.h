#pragma once

#include "ui/cards/CardMenu.h"

// The entry titled `title` anywhere in a card menu, submenus included; null when the menu has none.
inline const CardMenu::Entry* findEntry(const QList<CardMenu::Entry>& entries, const QString& title) {
    for (const CardMenu::Entry& e : entries) {
        if (e.title == title)
            return &e;
        if (const CardMenu::Entry* inner = findEntry(e.children, title))
            return inner;
    }
    return nullptr;
}
