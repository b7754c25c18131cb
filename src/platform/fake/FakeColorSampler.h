#pragma once

#include "platform/ColorSampler.h"

#include <QList>

// Holds each request until the test answers it.
class FakeColorSampler : public ColorSampler {
public:
    void pick(Done done) override { pending.append(std::move(done)); }
    // Answers the oldest request.
    void answer(std::optional<QColor> colour) {
        if (!pending.isEmpty())
            pending.takeFirst()(colour);
    }
    QList<Done> pending;
};
