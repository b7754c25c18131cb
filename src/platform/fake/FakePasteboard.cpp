#include "platform/fake/FakePasteboard.h"

QSet<QString> FakePasteboard::types() {
    ++typeListReads;
    QSet<QString> set;
    for (const auto& item : items) {
        set.insert(item.first);
    }
    return set;
}

void FakePasteboard::notePayloadRead() {
    ++reads;
    if (readHook) {
        auto hook = std::move(readHook);
        readHook = nullptr;
        hook();
    }
}

std::optional<QByteArray> FakePasteboard::data(const QString& type) {
    notePayloadRead();
    for (const auto& item : items) {
        if (item.first == type) {
            return item.second;
        }
    }
    return std::nullopt;
}

std::optional<QString> FakePasteboard::string(const QString& type) {
    auto bytes = data(type);
    if (!bytes) {
        return std::nullopt;
    }
    return QString::fromUtf8(*bytes);
}

QList<QUrl> FakePasteboard::urls(bool fileURLsOnly) {
    notePayloadRead();
    QList<QUrl> out;
    for (const QUrl& u : urlObjects) {
        if (!fileURLsOnly || u.isLocalFile()) {
            out.append(u);
        }
    }
    return out;
}

std::optional<QImage> FakePasteboard::image() {
    notePayloadRead();
    return rendered_;
}

void FakePasteboard::write(const QList<QPair<QString, QByteArray>>& representations) {
    items = representations;
    urlObjects.clear();
    rendered_.reset();
    ++count;
}

void FakePasteboard::setContents(const QList<QPair<QString, QByteArray>>& representations) {
    write(representations);
}

void FakePasteboard::setText(const QString& text, const QStringList& extraTypes) {
    QList<QPair<QString, QByteArray>> reps{{PasteboardTypes::string, text.toUtf8()}};
    for (const QString& t : extraTypes) {
        reps.append({t, QByteArray()});
    }
    write(reps);
}

void FakePasteboard::clear() {
    write({});
}
