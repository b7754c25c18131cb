/*
 * Builds and shows a card's context menu in two stages: entries() describes it as a list of plain
 * values, and build() turns that list into a QMenu, calling itself for submenus. What is listed is
 * decided when the list is made, but the work is done by closures that run when an item is chosen.
 * These closures hold the clip by value and the model, services and hosting as plain pointers, so
 * those objects must outlive the menu. Some act on the captured clip; others call focusFirst() and
 * then read the model's selection, and that order matters.
 */
#include "ui/cards/CardMenu.h"

#include "core/ColorValue.h"
#include "core/L10n.h"
#include "core/text/MergeSeparator.h"
#include "core/text/TextTransform.h"
#include "model/AppModel.h"
#include "model/commands/ModelCommands.h"
#include "ui/cards/CardActions.h"
#include "ui/cards/CardServices.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/Look.h"
#include "ui/shared/OpenWithMenu.h"
#include "ui/shared/Symbols.h"

#include <QMenu>
#include <QPointer>

namespace CardMenu {

namespace {

// The kind is left at its default, which is action. An empty run gives an item that does nothing
// when chosen, as the disabled rows below use it.
Entry action(const QString& title, const QString& symbol, std::function<void()> run, QKeySequence key = {}) {
    Entry e;
    e.title = title;
    e.symbol = symbol;
    e.run = std::move(run);
    e.key = key;
    return e;
}

Entry submenu(const QString& title, const QString& symbol, QList<Entry> children) {
    Entry e;
    e.kind = Entry::Kind::submenu;
    e.title = title;
    e.symbol = symbol;
    e.children = std::move(children);
    return e;
}

bool isImage(const ClipItem& c) {
    return c.kind == ClipKind::image;
}
bool opens(const ClipItem& c) {
    return c.kind == ClipKind::image || c.kind == ClipKind::file || c.kind == ClipKind::link;
}

// The text the transforms work on: the whole text of a cut clip when it is not too long.
std::pair<QString, bool> transformSource(AppModel& model, const ClipItem& clip) {
    // There are three outcomes. Uncut text is used as it is. A cut clip whose full length is
    // unknown or above the limit keeps its cut text and returns true, which tells the transform
    // list that the source is incomplete. Otherwise the whole text is read: a length of 65536 is
    // still read, 65537 is not.
    if (!clip.isTextTruncated)
        return {clip.text, false};
    // The test for a missing count must come first, because the second half dereferences it.
    if (!clip.fullCharacterCount || *clip.fullCharacterCount > transformParsingLimit)
        return {clip.text, true};
    return {model.content().inFull(clip).text, false};
}

// The menu's own names of the separators.
QString separatorTitle(MergeSeparator s) {
    switch (s) {
    case MergeSeparator::newline:
        return L10n::t("New Line");
    case MergeSeparator::doubleNewline:
        return L10n::t("Blank Lines");
    case MergeSeparator::space:
        return L10n::t("Spaces");
    case MergeSeparator::comma:
        return L10n::t("Commas");
    case MergeSeparator::tab:
        return L10n::t("Tabs");
    }
    return {};
}

// Both merge submenus share this list, and the flag chooses between pasting and copying. The
// closures take the separator by value, since the loop variable is gone by the time an item is
// chosen.
QList<Entry> mergeEntries(AppModel* m, bool paste) {
    QList<Entry> out;
    for (MergeSeparator s : MergeSeparators::all()) {
        out.append(action(separatorTitle(s), {}, [m, s, paste] {
            if (paste)
                m->commands().pasting.mergeAndPaste(s);
            else
                m->commands().pasting.mergeAndCopy(s);
        }));
    }
    return out;
}

} // namespace

// The upload state is looked up once, while the list is made. An upload that finishes with the
// menu open does not change its items; the next menu shows the new state.
QList<Entry> imageHostEntries(AppModel& model, const ClipItem& clip, CardImageHosting* hosting) {
    const auto it = model.uploadStates().constFind(clip.uuid);
    // The items are listed even when hosting is null; the test inside each closure then makes
    // choosing them do nothing.
    auto upload = [hosting, clip] {
        if (hosting)
            hosting->upload(clip);
    };
    // No stored state means the image has not been uploaded as far as the model knows. This test
    // must precede the switch, which dereferences the iterator.
    if (it == model.uploadStates().constEnd())
        return {action(L10n::t("Upload"), QStringLiteral("icloud.and.arrow.up"), upload)};
    switch (it->kind) {
    case UploadState::Kind::uploading: {
        Entry busy = action(L10n::t("Uploading…"), {}, {});
        busy.enabled = false;
        return {busy};
    }
    case UploadState::Kind::failed:
        return {action(L10n::t("Retry Upload"), QStringLiteral("arrow.clockwise"), upload)};
    case UploadState::Kind::uploaded: {
        // A pointer is captured because capturing the reference by value would copy the model
        // itself.
        AppModel* m = &model;
        Entry remove = action(L10n::t("Delete Uploaded Copy"), QStringLiteral("trash"),
                              [m, clip] { m->requestDeleteUpload(clip); });
        remove.destructive = true;
        return {action(L10n::t("Copy Link"), QStringLiteral("link"),
                       [hosting, clip] {
                           if (hosting)
                               hosting->copyLink(clip, false);
                       }),
                action(L10n::t("Copy Markdown Link"), QStringLiteral("text.alignleft"),
                       [hosting, clip] {
                           if (hosting)
                               hosting->copyLink(clip, true);
                       }),
                Entry::divider(),
                action(L10n::t("Open Link"), QStringLiteral("safari"),
                       [hosting, clip] {
                           if (hosting)
                               hosting->openLink(clip);
                       }),
                Entry::divider(), remove};
    }
    }
    return {};
}

QList<Entry> entries(AppModel& model, const ClipItem& clip, CardServices* services, CardImageHosting* hosting) {
    AppModel* m = &model;
    // Closures that work on the selection call this first, so that the selection is settled for
    // the clicked card before it is read. Reading selectedClips() or selectedIDs() before it would
    // use whatever was selected earlier.
    auto focus = [m, clip] { CardActions::focusFirst(*m, clip); };
    QList<Entry> out;
    out.append(action(
        L10n::t("Paste"), QStringLiteral("doc.on.clipboard"),
        [m, focus] {
            focus();
            // The selection is read here, when the item is chosen, and not when the menu is built.
            m->commands().pasting.paste(m->selectedClips(), false);
        },
        QKeySequence(Qt::Key_Return)));
    out.append(action(L10n::t("Paste as Plain Text"), QStringLiteral("textformat"), [m, focus] {
        focus();
        m->commands().pasting.paste(m->selectedClips(), true);
    }));
    // Merging is offered only if the selection allows it at the moment the list is made. The merge
    // closures do not call focus, so they work on the selection as it stands.
    if (model.commands().pasting.canMergeSelection()) {
        out.append(submenu(L10n::t("Merge & Paste"), QStringLiteral("arrow.triangle.merge"), mergeEntries(m, true)));
        out.append(submenu(L10n::t("Merge & Copy"), QStringLiteral("doc.on.doc.fill"), mergeEntries(m, false)));
    }
    out.append(action(L10n::t("Paste as Stack"), QStringLiteral("square.stack.3d.up"), [m, focus, services] {
        focus();
        const QList<ClipItem> clips = m->hydratedSelection();
        // An empty selection or missing services ends the action without a message; the same test
        // guards copying below.
        if (!clips.isEmpty() && services)
            services->pasteAsStack(clips);
    }));
    out.append(Entry::divider());
    // One closure serves both copy items. It is captured by value in each of them, together with
    // the focus closure it holds, because this function has returned long before they run.
    auto copy = [m, focus, services](bool plain) {
        focus();
        const QList<ClipItem> clips = m->hydratedSelection();
        if (!clips.isEmpty() && services)
            services->copy(clips, plain);
    };
    out.append(action(L10n::t("Copy"), QStringLiteral("doc.on.doc"), [copy] { copy(false); }));
    out.append(action(L10n::t("Copy as Plain Text"), QStringLiteral("text.alignleft"), [copy] { copy(true); }));
    if (clip.kind == ClipKind::text) {
        // Only plain text that parses as a colour gets this submenu. The three notations are
        // worked out now and serve as both the title and the text that is copied, so the two
        // cannot differ.
        if (const std::optional<ColorValue> colour = ColorValue::parse(clip.text)) {
            QList<Entry> notations;
            for (const QString& text : {colour->hexString(), colour->rgbString(), colour->hslString()}) {
                // A concealed clip's colour is written concealed too.
                notations.append(action(text, {}, [services, clip, text] {
                    // Whether the clip is concealed is asked at the time of copying, not when the
                    // menu is built.
                    if (services)
                        services->copyText(text, services->isConcealed(clip));
                }));
            }
            out.append(submenu(L10n::t("Copy Color As"), QStringLiteral("paintpalette"), notations));
        }
    }
    if (clip.kind == ClipKind::text || clip.kind == ClipKind::richText || clip.kind == ClipKind::link) {
        // The source text only decides which transforms are listed. The closures hand the clip
        // itself to applyTransform(), so the possibly cut text read here is never what gets
        // transformed.
        const auto [source, exceeds] = transformSource(model, clip);
        QList<Entry> transforms;
        for (TextTransform tr : TextTransforms::applicableTransforms(source, exceeds)) {
            transforms.append(action(TextTransforms::label(tr), {},
                                     [m, tr, clip] { m->commands().transforms.applyTransform(tr, clip, true); }));
        }
        out.append(submenu(L10n::t("Transform"), QStringLiteral("wand.and.stars"), transforms));
    }
    if (isImage(clip)) {
        out.append(action(L10n::t("Copy Text in Image"), QStringLiteral("text.viewfinder"), [services, clip] {
            if (services)
                services->copyRecognizedText(clip);
        }));
        out.append(action(L10n::t("Rotate Right"), QStringLiteral("rotate.right"),
                          [m, clip] { m->commands().rotation.rotateImage(clip, true); }));
        out.append(action(L10n::t("Rotate Left"), QStringLiteral("rotate.left"),
                          [m, clip] { m->commands().rotation.rotateImage(clip, false); }));
        out.append(Entry::divider());
        out.append(submenu(L10n::t("Image Hosting"), QStringLiteral("icloud.and.arrow.up"),
                           imageHostEntries(model, clip, hosting)));
    }
    if (opens(clip)) {
        out.append(Entry::divider());
        // Passing no application id leaves the choice to open(); the items of the submenu below
        // pass a particular id.
        out.append(action(
            L10n::t("Open"), QStringLiteral("arrow.up.forward.app"),
            [m, clip] { m->commands().opening.open(clip, std::nullopt); }, QKeySequence(Qt::CTRL | Qt::Key_O)));
        QList<Entry> apps;
        for (const OpenWithMenu::Item& item : OpenWithMenu::items(model, clip)) {
            if (item.kind == OpenWithMenu::Item::Kind::divider) {
                apps.append(Entry::divider());
                continue;
            }
            // The id is copied out because item refers to an element of a temporary list that ends
            // with the loop.
            const QString id = item.applicationID;
            Entry app = action(item.title, {}, {});
            // This kind is a plain row of text: it is disabled and keeps its empty run. Other rows
            // get an action and the application's own icon.
            if (item.kind == OpenWithMenu::Item::Kind::none) {
                app.enabled = false;
            } else {
                app.run = [m, clip, id] { m->commands().opening.open(clip, id); };
                app.icon = AppIconCache::iconFromEntryValue(item.icon);
            }
            apps.append(app);
        }
        out.append(submenu(L10n::t("Open With"), QStringLiteral("square.grid.2x2"), apps));
    }
    out.append(Entry::divider());
    if (EditingCommands::isEditable(clip)) {
        out.append(action(
            L10n::t("Edit…"), QStringLiteral("pencil"),
            [m, clip] { m->commands().editing.openEditor(ClipEditorMode::edit(clip)); },
            QKeySequence(Qt::CTRL | Qt::Key_E)));
    }
    out.append(action(
        L10n::t("Rename…"), QStringLiteral("character.cursor.ibeam"),
        [m, clip] { m->commands().editing.openEditor(ClipEditorMode::rename(clip)); },
        QKeySequence(Qt::CTRL | Qt::Key_R)));
    out.append(Entry::divider());
    // Whether this item appears depends on the clicked clip, but it acts on the whole selection.
    if (clip.pinboardID) {
        out.append(action(L10n::t("Remove from Pinboard"), QStringLiteral("pin.slash"), [m, focus] {
            focus();
            m->commands().pinboards.removeSelectedFromPinboard();
        }));
    }
    QList<Entry> boards;
    boards.append(action(L10n::t("Clipboard"), QStringLiteral("clock.arrow.circlepath"), [m, focus] {
        focus();
        // An empty target stands for the clipboard, that is, no pinboard. The pinboard rows below
        // make the same call with an id.
        m->commands().pinboards.move(m->selectedIDs().values(), std::nullopt);
    }));
    boards.append(Entry::divider());
    for (const Pinboard& p : model.pinboards()) {
        const qint64 id = p.id;
        // A clip without a pinboard has an empty optional, which equals no id, so no row gets the
        // checkmark. The closure takes the id alone and keeps no reference into the pinboard list.
        boards.append(action(p.name, clip.pinboardID == id ? QStringLiteral("checkmark") : QString(), [m, focus, id] {
            focus();
            m->commands().pinboards.move(m->selectedIDs().values(), id);
        }));
    }
    out.append(submenu(L10n::t("Move to Pinboard"), QStringLiteral("pin"), boards));
    out.append(Entry::divider());
    Entry remove = action(
        L10n::t("Delete"), QStringLiteral("trash"),
        [m, focus] {
            focus();
            m->commands().deletion.deleteSelected();
        },
        QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    // The flag makes build() draw the symbol in red; the title keeps its normal colour.
    remove.destructive = true;
    out.append(remove);
    return out;
}

// The menu belongs to the parent passed in, and each submenu to the menu above it, so deleting the
// top menu frees the whole tree.
QMenu* build(const QList<Entry>& list, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const QColor ink = menu->palette().color(QPalette::WindowText);
    for (const Entry& e : list) {
        switch (e.kind) {
        case Entry::Kind::divider:
            menu->addSeparator();
            break;
        case Entry::Kind::submenu: {
            // The submenu needs its parent here because addMenu() does not take ownership of a
            // menu passed to it.
            QMenu* sub = build(e.children, menu);
            sub->setTitle(Look::menuText(e.title));
            if (!e.symbol.isEmpty())
                sub->setIcon(Symbols::icon(e.symbol, ink));
            sub->setEnabled(e.enabled);
            menu->addMenu(sub);
            break;
        }
        case Entry::Kind::action: {
            QAction* a = menu->addAction(Look::menuText(e.title));
            // An application's icon wins over a symbol. With neither, the item has no icon.
            if (!e.icon.isNull())
                a->setIcon(e.icon);
            else if (!e.symbol.isEmpty())
                a->setIcon(Symbols::icon(e.symbol, e.destructive ? QColor(255, 59, 48) : ink));
            a->setShortcut(e.key);
            a->setShortcutVisibleInContextMenu(!e.key.isEmpty());
            a->setEnabled(e.enabled);
            if (e.run) {
                // The closure is copied because e refers to an element of the caller's list, and
                // the list that exec() passes is a temporary gone before the user can choose
                // anything.
                const std::function<void()> run = e.run;
                // Naming the menu as the context ends the connection with the menu. The inner
                // lambda drops the checked flag that triggered carries.
                QObject::connect(a, &QAction::triggered, menu, [run] { run(); });
            }
            break;
        }
        }
    }
    return menu;
}

void exec(AppModel& model, const ClipItem& clip, CardServices* services, CardImageHosting* hosting,
          const QPoint& globalPosition, QWidget* parent) {
    // The menu lives on the heap because popup() returns at once, while the menu is still open. It
    // deletes itself on closing, so the caller must not keep a pointer to it, and a new one is
    // built for the next click.
    QMenu* menu = build(entries(model, clip, services, hosting), parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

} // namespace CardMenu
