/*
 * Judges a key press from its arguments alone; shift and alt are ignored.
 */
#include "platform/PasteKeyObserver.h"

namespace PasteKeyRule {

bool accepts(bool isPasteLetter, const Held& held, bool autoRepeat) {
    return isPasteLetter && held.ctrl && !held.super && !autoRepeat;
}

} // namespace PasteKeyRule
