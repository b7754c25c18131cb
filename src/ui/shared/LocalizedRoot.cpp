/*
 * Maps the interface language to a writing direction and keeps a root widget on it through later
 * language changes.
 */
#include "ui/shared/LocalizedRoot.h"

#include <QWidget>

namespace LocalizedRoot {

Qt::LayoutDirection direction(AppLanguage language, const QStringList& preferredLanguages) {
    const AppLanguage resolved = language == AppLanguage::system ? AppLanguages::match(preferredLanguages) : language;
    return resolved == AppLanguage::arabic ? Qt::RightToLeft : Qt::LeftToRight;
}

Qt::LayoutDirection currentDirection() {
    return direction(L10n::shared().language(), L10n::preferredLanguages());
}

void wrap(QWidget* root) {
    root->setLayoutDirection(currentDirection());
    // `root` is also the connection's context object, so Qt drops the connection when it is
    // destroyed and the lambda never sees a dead pointer.
    QObject::connect(&L10n::shared(), &L10n::languageChanged, root,
                     [root] { root->setLayoutDirection(currentDirection()); });
}

} // namespace LocalizedRoot
