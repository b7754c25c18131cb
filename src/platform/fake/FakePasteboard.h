#pragma once

#include "platform/Pasteboard.h"

#include <QHash>
#include <functional>

// In-memory pasteboard for tests. Counts payload reads so tests can show that a skipped change was
// never read, and can run a hook during a read to simulate a copy that lands meanwhile.
class FakePasteboard : public Pasteboard {
public:
    qint64 changeCount() override { return count; }
    QSet<QString> types() override;
    std::optional<QByteArray> data(const QString& type) override;
    std::optional<QString> string(const QString& type) override;
    QList<QUrl> urls(bool fileURLsOnly) override;
    std::optional<QImage> image() override;
    void write(const QList<QPair<QString, QByteArray>>& representations) override;

    // Another application's copy: replaces the contents and bumps the count.
    void setContents(const QList<QPair<QString, QByteArray>>& representations);
    void setText(const QString& text, const QStringList& extraTypes = {});
    // URL objects that urls() returns (a file manager's copy); types are set by the caller.
    void setURLs(const QList<QUrl>& list) { urlObjects = list; }
    void setImage(const QImage& rendered) { rendered_ = rendered; }
    void clear();

    int payloadReads() const { return reads; }
    int typeReads() const { return typeListReads; }
    // Runs once, before the next payload read returns (then cleared).
    void onNextPayloadRead(std::function<void()> hook) { readHook = std::move(hook); }

private:
    void notePayloadRead();
    qint64 count = 0;
    QList<QPair<QString, QByteArray>> items;
    QList<QUrl> urlObjects;
    std::optional<QImage> rendered_;
    int reads = 0;
    int typeListReads = 0;
    std::function<void()> readHook;
};
