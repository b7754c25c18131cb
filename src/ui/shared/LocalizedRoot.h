#pragma once

#include "core/L10n.h"

#include <QStringList>
#include <Qt>

class QWidget;

// Every window's root follows the interface language's writing direction, which may differ from the
// system's: Arabic lays out right to left even on an English desktop, and the others left to right on
// an Arabic one.
namespace LocalizedRoot {
// `system` resolves through the preferred languages first.
Qt::LayoutDirection direction(AppLanguage language, const QStringList& preferredLanguages);
// For the language chosen now.
Qt::LayoutDirection currentDirection();
// Sets the root's direction now and again whenever the interface language changes, for as long as the
// root exists. Its children inherit it.
void wrap(QWidget* root);
} // namespace LocalizedRoot
