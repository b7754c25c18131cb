#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "platform/ColorSampler.h"

#include <QVariantMap>
#include <memory>

// The desktop portal's colour picker (org.freedesktop.portal.Screenshot.PickColor). Where no portal
// answers, or it cannot pick, the request goes to `fallback` (our own picker on the X server).
class PortalColorSampler : public QObject, public ColorSampler {
    Q_OBJECT
public:
    explicit PortalColorSampler(std::unique_ptr<ColorSampler> fallback, QObject* parent = nullptr);
    ~PortalColorSampler() override;
    void pick(Done done) override;

private Q_SLOTS:
    void portalResponded(uint response, const QVariantMap& results);

private:
    void useFallback();
    void finish(std::optional<QColor> colour);
    void stopListening();

    std::unique_ptr<ColorSampler> fallback;
    Done pending;
    QString requestPath;
};
