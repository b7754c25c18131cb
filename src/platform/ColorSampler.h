#pragma once

#include <QColor>
#include <functional>
#include <optional>

// Lets the person take the colour of any pixel on screen.
class ColorSampler {
public:
    using Done = std::function<void(std::optional<QColor>)>;
    virtual ~ColorSampler() = default;
    // Returns at once. `done` is called once on the main thread: with the picked colour, or with nothing
    // when the person cancelled or no picker could be shown.
    virtual void pick(Done done) = 0;
};
