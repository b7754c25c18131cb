#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QMimeData>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The type identifiers of the panel's own drags.
namespace ClipDragTypes {
inline const QString clipIDs = QStringLiteral("com.sorvanta.clip-ids");
inline const QString pinboardID = QStringLiteral("com.sorvanta.pinboard-id");
inline const QString pinboard = QStringLiteral("com.sorvanta.pinboard");
} // namespace ClipDragTypes

// What a card dragged out of the panel offers. Each representation is named by its type identifier
// and made only when a drop target asks for one of its MIME types (a blob read, an image export).
class ClipDragData : public QMimeData {
    Q_OBJECT
public:
    using Loader = std::function<std::optional<QByteArray>()>;

    // The MIME types a type identifier is offered under, preferred first; the one table for drags.
    static QStringList mimeTypes(const QString& typeIdentifier);

    void addRepresentation(const QString& typeIdentifier, Loader loader);
    QStringList typeIdentifiers() const;
    // The representation's bytes; nothing when its loader fails or there is none of that type.
    std::optional<QByteArray> load(const QString& typeIdentifier) const;

    // A name for a file made of the data (the dragged card's title, an image's export name).
    QString suggestedName;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    struct Representation {
        QString type;
        QStringList mimes;
        Loader loader;
    };
    QList<Representation> representations;
};
