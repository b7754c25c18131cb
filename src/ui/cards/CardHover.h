#pragma once

#include <QtGlobal>

// How far a card has gone into its hovered look, as a plain function of time: 0 at rest, 1 fully hovered. It moves
// on a spring (response 0.24 s, damping fraction 0.78), so it overshoots 1 a little on the way in, and a change of
// mind half-way carries the motion on from where it is, at the speed it has.
class CardHover {
public:
    static constexpr double response = 0.24;
    static constexpr double dampingFraction = 0.78;
    // Closer than this to its target, and slower, it counts as arrived.
    static constexpr double restDistance = 0.002;
    static constexpr double restSpeed = 0.02;

    // The pointer came onto the card (true) or left it, at `now` (seconds on any steady clock).
    void setHovered(bool hovered, double now);
    bool isHovered() const { return target > 0.5; }
    // The hover amount at `now`; never earlier than the last change.
    double amount(double now) const;
    double speed(double now) const;
    // At its target and still: nothing left to animate.
    bool settled(double now) const;

    // The amount `seconds` after a change from rest to hovered.
    static double fromRest(double seconds);

    // How a card part-way in is drawn from the two pictures kept of it, at rest and hovered (each with its own
    // lift, shadow and border): each moved by whole device pixels so that the card sits at its lift of the
    // moment, the hovered one over the other with the amount as its opacity. No picture is painted anew.
    struct Blend {
        double restShift = 0; // downwards, in points
        double hoveredShift = 0;
        double hoveredOpacity = 0;
        bool operator==(const Blend&) const = default;
    };
    static Blend blend(double amount, double fullLift, qreal devicePixelRatio);

private:
    double since = 0;
    double start = 0;
    double startSpeed = 0;
    double target = 0;
};
