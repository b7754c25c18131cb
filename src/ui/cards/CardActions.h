#pragma once

#include "core/ClipTypes.h"
#include "platform/ModifierChoice.h"

#include <QList>
#include <QString>
#include <Qt>
#include <functional>
#include <optional>

class AppModel;
class CardImageHosting;
class CardServices;
class QMimeData;

// The commands behind a card's clicks, drops and accessibility actions, on the application model.
namespace CardActions {

// Shift extends the selection from its anchor; Ctrl (Command here) adds or removes the card.
void singleClick(AppModel& model, const ClipItem& clip, Qt::KeyboardModifiers modifiers);
// Pastes the selection, or this card alone when it is not selected; as plain text while every flag
// of the plain-text modifier is held.
void doubleClick(AppModel& model, const ClipItem& clip, Qt::KeyboardModifiers modifiers, ModifierChoice plainText);
// When the clip is not selected it becomes the only selected clip.
void focusFirst(AppModel& model, const ClipItem& clip);

// Cards reorder only inside a pinboard and while no search runs.
bool acceptsReorder(const AppModel& model);
// A drop of cards on the card `targetID`: only our own drag of clip ids; the first dragged id moves
// in front of the target after the call returns. False when refused.
bool handleReorderDrop(AppModel& model, qint64 targetID, const QMimeData* data);

// The card's accessibility: label, value and hint.
QString accessibleLabel(const ClipItem& clip);
QString accessibleValue(bool selected);
QString accessibleHint();

// One named action of a card; the same command as the context-menu entry of that name.
struct NamedAction {
    QString name;
    std::function<void()> run;
};
// "Paste", "Paste as Plain Text", "Copy", "Copy as Plain Text", "Delete", then for an image the
// image-hosting actions by upload state.
QList<NamedAction> accessibilityActions(AppModel& model, const ClipItem& clip, CardServices* services,
                                        CardImageHosting* hosting);

// The one image-hosting action of an image card: "Upload", "Copy Link", "Retry Upload" or
// "Uploading…" (which does nothing).
QString imageHostActionTitle(const AppModel& model, const ClipItem& clip);
void performImageHostAction(const AppModel& model, const ClipItem& clip, CardImageHosting* hosting);

} // namespace CardActions
