/*
 * Evaluates a card's hover animation in closed form, so no per-frame stepping is needed. A change
 * of target stores the position and speed reached as a new starting state; the queries compute the
 * motion from that state and the given time without altering it. The resulting amount feeds the
 * blend of the two pictures.
 */
#include "ui/cards/CardHover.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// An under-damped spring of unit mass: the distance to its target and its speed after `t` seconds, from a
// distance `d0` and a speed `v0`.
struct Motion {
    double distance;
    double speed;
};

Motion spring(double d0, double v0, double t) {
    const double omega = 2 * std::numbers::pi / CardHover::response;
    const double zeta = CardHover::dampingFraction;
    const double decay = zeta * omega;
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    // Chosen so that the speed at t = 0 is exactly v0, which keeps a reversal free of jerks.
    const double b = (v0 + decay * d0) / omegaD;
    const double e = std::exp(-decay * t);
    const double c = std::cos(omegaD * t);
    const double s = std::sin(omegaD * t);
    const double distance = e * (d0 * c + b * s);
    const double speed = -decay * distance + e * (-d0 * omegaD * s + b * omegaD * c);
    return {distance, speed};
}

} // namespace

void CardHover::setHovered(bool hovered, double now) {
    const double to = hovered ? 1 : 0;
    // A repeated call must not restart the motion.
    if (to == target)
        return;
    const double t = std::max(0.0, now - since);
    const Motion m = spring(start - target, startSpeed, t);
    // Still relative to the old target, so target is replaced last.
    start = target + m.distance;
    startSpeed = m.speed;
    since = now;
    target = to;
}

double CardHover::amount(double now) const {
    return target + spring(start - target, startSpeed, std::max(0.0, now - since)).distance;
}

double CardHover::speed(double now) const {
    return spring(start - target, startSpeed, std::max(0.0, now - since)).speed;
}

bool CardHover::settled(double now) const {
    const Motion m = spring(start - target, startSpeed, std::max(0.0, now - since));
    // Both are tested because an overshooting card crosses its target at speed.
    return std::abs(m.distance) < restDistance && std::abs(m.speed) < restSpeed;
}

double CardHover::fromRest(double seconds) {
    CardHover hover;
    hover.setHovered(true, 0);
    return hover.amount(seconds);
}

CardHover::Blend CardHover::blend(double amount, double fullLift, qreal ratio) {
    const double r = ratio > 0 ? ratio : 1;
    const double lift = fullLift * amount;
    Blend b;
    b.restShift = -std::round(lift * r) / r;
    b.hoveredShift = std::round((fullLift - lift) * r) / r;
    // Overshoot moves the shifts but cannot push opacity past 1.
    b.hoveredOpacity = std::clamp(amount, 0.0, 1.0);
    return b;
}
