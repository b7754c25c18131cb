// The X11 clipboard reader against owners driven from this test on a private X server: whether a read still
// belongs to the copy it was made for once another copy came.
#include "platform/x11/X11Pasteboard.h"
#include "support/XcbHelpers.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <future>
#include <memory>
#include <optional>
#include <poll.h>

namespace {

// A program owning CLIPBOARD with one text. TARGETS is answered at once; the text only once released, so the
// test can copy something else between the request and its answer.
class Owner {
public:
    explicit Owner(xcb_connection_t* shared = nullptr) {
        xcb_screen_t* screen = nullptr;
        if (shared) {
            c = shared;
            xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
            screen = it.data;
        } else {
            c = connectToDisplay(screen);
            ownsConnection = true;
        }
        if (!c)
            return;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard = intern(c, "CLIPBOARD");
        targets = intern(c, "TARGETS");
        utf8 = intern(c, "UTF8_STRING");
    }
    ~Owner() {
        if (c && ownsConnection)
            xcb_disconnect(c);
    }

    xcb_connection_t* connection() const { return c; }
    xcb_window_t id() const { return window; }

    bool copy(const std::string& value) {
        text = value;
        return takeSelection(c, window, clipboard);
    }

    // Answers what is asked; a request for the text waits unless released. True once the text was asked for.
    bool serve() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                auto* req = reinterpret_cast<xcb_selection_request_event_t*>(ev);
                if (req->owner != window) {
                    pending.push_back(*req); // a second window of the same connection serves it
                } else if (req->target == targets) {
                    replyTargets(c, req, targets, {utf8});
                    notifySelection(c, req, true);
                } else if (req->target == utf8) {
                    held.push_back(*req);
                } else {
                    notifySelection(c, req, false);
                }
            }
            std::free(ev);
        }
        return !held.empty();
    }

    void release() {
        for (const xcb_selection_request_event_t& req : held) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, replyProperty(&req), utf8, 8,
                                static_cast<uint32_t>(text.size()), text.data());
            notifySelection(c, &req, true);
        }
        held.clear();
    }

    std::vector<xcb_selection_request_event_t> pending;

private:
    xcb_connection_t* c = nullptr;
    bool ownsConnection = false;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE, targets = XCB_NONE, utf8 = XCB_NONE;
    std::string text;
    std::vector<xcb_selection_request_event_t> held;
};

template <typename F>
bool waitUntil(F done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(2);
    }
    return true;
}

// Waits for the pasteboard to have counted the copy of `owner` as its latest change (an earlier owner's
// client closing is a change too).
bool counted(X11Pasteboard& pb, const Owner& owner) {
    return waitUntil([&] { return pb.ownerOf(pb.changeCount()) == qint64(owner.id()); });
}

TEST(X11PasteboardOrder, AReadBelongsToItsCopyOnlyWhenEveryRequestCameBeforeTheNextCopy) {
    X11Pasteboard pb;
    ASSERT_TRUE(pb.isValid());
    enum class Next { none, otherProgram, sameProgram, beforeTheRead };
    struct Case {
        const char* name;
        Next next;
        bool belongs;
    };
    const Case cases[] = {
        {"nothing copied meanwhile", Next::none, true},
        {"another program copied after the text was asked for", Next::otherProgram, true},
        // It may answer with its new copy.
        {"the same program copied again after the text was asked for", Next::sameProgram, false},
        {"another program copied before the text was asked for", Next::beforeTheRead, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner first;
        ASSERT_TRUE(first.connection());
        ASSERT_TRUE(first.copy("first copy"));
        ASSERT_TRUE(counted(pb, first));
        const qint64 change = pb.changeCount();

        std::optional<Owner> other;
        if (c.next == Next::otherProgram || c.next == Next::beforeTheRead)
            other.emplace();
        else if (c.next == Next::sameProgram)
            other.emplace(first.connection());

        if (c.next == Next::beforeTheRead) {
            ASSERT_TRUE(other->copy("second copy"));
            ASSERT_TRUE(counted(pb, *other));
        }
        auto read = std::async(std::launch::async, [&pb] { return pb.string(PasteboardTypes::string); });
        if (c.next == Next::beforeTheRead) {
            // The second owner answers for itself; the text read is its own, not the first copy's.
            ASSERT_TRUE(waitUntil([&] { return other->serve(); }));
            other->release();
            EXPECT_EQ(read.get().value_or(QString()), QStringLiteral("second copy"));
        } else {
            ASSERT_TRUE(waitUntil([&] { return first.serve(); }));
            if (other) {
                // Server times count milliseconds: a copy in the request's own millisecond cannot be told to
                // come after it, and is rightly not trusted.
                QThread::msleep(5);
                ASSERT_TRUE(other->copy("second copy"));
                ASSERT_TRUE(counted(pb, *other));
            }
            first.release();
            EXPECT_EQ(read.get().value_or(QString()), QStringLiteral("first copy"));
        }
        EXPECT_EQ(pb.readsBelongTo(change), c.belongs);
    }
}

// A program that held the clipboard closes: a change that only ends its copy, with nobody left to ask.
TEST(X11PasteboardOwners, AClosingOwnerIsAChangeWithNothingToRead) {
    X11Pasteboard pb;
    ASSERT_TRUE(pb.isValid());
    auto owner = std::make_unique<Owner>();
    ASSERT_TRUE(owner->connection());
    ASSERT_TRUE(owner->copy("soon gone"));
    ASSERT_TRUE(counted(pb, *owner));
    const qint64 copied = pb.changeCount();
    EXPECT_FALSE(pb.isOwnerGone(copied));

    owner.reset();
    ASSERT_TRUE(waitUntil([&] { return pb.changeCount() > copied; }));
    EXPECT_TRUE(pb.isOwnerGone(pb.changeCount()));
    EXPECT_TRUE(pb.types().isEmpty());
    EXPECT_EQ(pb.lastReadFailure().kind, Pasteboard::ReadFailure::Kind::ownerGone);

    Owner next;
    ASSERT_TRUE(next.copy("the next copy"));
    ASSERT_TRUE(counted(pb, next));
    EXPECT_FALSE(pb.isOwnerGone(pb.changeCount()));
}

} // namespace
