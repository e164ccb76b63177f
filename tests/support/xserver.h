// One connection to the test's X server: finds a process's windows and sends input as the
// keyboard and mouse would, so a test drives the real executable as a user does.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace xserver {

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> own(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

class XServer
{
public:
    // The display named by DISPLAY, or `display` (":5").
    explicit XServer(const char *display = nullptr)
        : m_connection(xcb_connect(display, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_pidAtom = atom("_NET_WM_PID");
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        m_minKeycode = setup->min_keycode;
        m_keymap = own(xcb_get_keyboard_mapping_reply(
            m_connection,
            xcb_get_keyboard_mapping(m_connection, setup->min_keycode,
                                     uint8_t(setup->max_keycode - setup->min_keycode + 1)),
            nullptr));
    }
    ~XServer() { xcb_disconnect(m_connection); }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool isOpen() const { return !xcb_connection_has_error(m_connection) && m_keymap; }

    xcb_atom_t atom(const char *name)
    {
        auto reply = own(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The viewable top-level windows that carry the process's id, bottom of the stack first.
    QList<xcb_window_t> windowsOf(qint64 pid)
    {
        QList<xcb_window_t> found;
        for (xcb_window_t window : viewableWindows()) {
            // A reparenting window manager (mutter) puts each window into a frame of its own.
            if (!hasPid(window, pid)) {
                window = clientIn(window, pid);
                if (window != XCB_WINDOW_NONE)
                    found << window;
                continue;
            }
            found << window;
        }
        return found;
    }

    bool hasPid(xcb_window_t window, qint64 pid)
    {
        auto property = own(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        return property && xcb_get_property_value_length(property.get()) == 4
            && *static_cast<const uint32_t *>(xcb_get_property_value(property.get())) == pid;
    }

    // The child of a frame that carries the process's id.
    xcb_window_t clientIn(xcb_window_t frame, qint64 pid)
    {
        auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, frame),
                                             nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (hasPid(children[i], pid))
                return children[i];
        }
        return XCB_WINDOW_NONE;
    }

    // What the window shows, its children included, or a null image.
    QImage grab(xcb_window_t window)
    {
        auto geometry = own(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window),
                                                   nullptr));
        if (!geometry || geometry->depth < 24)
            return {};
        auto image = own(xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                          geometry->height, ~0u),
            nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < geometry->width * geometry->height * 4)
            return {};
        return QImage(xcb_get_image_data(image.get()), geometry->width, geometry->height,
                      geometry->width * 4, QImage::Format_RGB32)
            .copy();
    }

    // A window manager has said it runs (EWMH).
    bool hasWindowManager()
    {
        auto property = own(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, m_root, atom("_NET_SUPPORTING_WM_CHECK"),
                             XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        return property && xcb_get_property_value_length(property.get()) == 4;
    }

    // The names a window carries (WM_NAME, then _NET_WM_NAME), empty where it has none.
    QStringList namesOf(xcb_window_t window)
    {
        QStringList names;
        for (const char *property : {"WM_NAME", "_NET_WM_NAME"}) {
            auto reply = own(xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY,
                                 0, 1 << 12),
                nullptr));
            names << (reply ? QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                                xcb_get_property_value_length(reply.get()))
                            : QString());
        }
        return names;
    }

    // Mapped, and all its ancestors too.
    bool isViewable(xcb_window_t window)
    {
        auto attributes = own(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Every window inside `window`, at any depth.
    QList<xcb_window_t> windowsInside(xcb_window_t window)
    {
        QList<xcb_window_t> found;
        auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window),
                                             nullptr));
        if (!tree)
            return found;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            found << children[i] << windowsInside(children[i]);
        return found;
    }

    QByteArray rootText(const char *property)
    {
        auto reply = own(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, m_root, atom(property), XCB_ATOM_STRING, 0, 1 << 16),
            nullptr));
        if (!reply)
            return {};
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    // Sets (or with an empty value, deletes) a text property of the root window, such as the
    // X resources (RESOURCE_MANAGER) that toolkits read their settings from.
    void setRootText(const char *property, const QByteArray &value)
    {
        if (value.isEmpty())
            xcb_delete_property(m_connection, m_root, atom(property));
        else
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom(property),
                                XCB_ATOM_STRING, 8, uint32_t(value.size()), value.constData());
        sync();
    }

    // The pointer goes to `at`, as the mouse moves it.
    void moveTo(QPoint at)
    {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root,
                            int16_t(at.x()), int16_t(at.y()), 0);
        sync();
    }

    // The last viewable top-level window that carries the process's id.
    xcb_window_t windowOf(qint64 pid)
    {
        const QList<xcb_window_t> windows = windowsOf(pid);
        return windows.isEmpty() ? xcb_window_t(XCB_WINDOW_NONE) : windows.last();
    }

    // The viewable top-level window at the top of the stack.
    xcb_window_t topWindow()
    {
        const QList<xcb_window_t> windows = viewableWindows();
        return windows.isEmpty() ? xcb_window_t(XCB_WINDOW_NONE) : windows.last();
    }

    // Maps a plain window of this connection over everything; it goes with the connection.
    xcb_window_t coverScreen()
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0,
                          screen->width_in_pixels, screen->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, window);
        sync();
        return window;
    }

    // Where the window's client area starts on the screen.
    std::optional<QPoint> originOf(xcb_window_t window)
    {
        auto reply = own(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
        if (!reply)
            return std::nullopt;
        return QPoint(reply->dst_x, reply->dst_y);
    }

    // A click at `at`; true once the X server has let it through to the window under the
    // pointer. A window manager may hold a click in a grab of its own until it has handled it
    // (mutter 48 holds every click into an X11 window, the focused one too, while it gives
    // that window the focus again): meanwhile the server sends the keys typed after the click
    // to where the focus was before it. The wait runs no event loop: an app in this process
    // has not handled the click yet when this returns.
    bool click(QPoint at, uint8_t button = 1)
    {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root,
                            int16_t(at.x()), int16_t(at.y()), 0);
        xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, m_root, 0,
                            0, 0);
        xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, m_root,
                            0, 0, 0);
        return buttonsUp();
    }

    // Types plain ASCII through the keyboard map; false for a character it does not have.
    bool type(const QByteArray &text)
    {
        const std::optional<Key> shift = keyFor(0xffe1); // Shift_L
        for (const char c : text) {
            const std::optional<Key> key = keyFor(xcb_keysym_t(uchar(c)));
            if (!key || (key->shifted && !shift))
                return false;
            if (key->shifted)
                fakeKey(XCB_KEY_PRESS, shift->code);
            fakeKey(XCB_KEY_PRESS, key->code);
            fakeKey(XCB_KEY_RELEASE, key->code);
            if (key->shifted)
                fakeKey(XCB_KEY_RELEASE, shift->code);
        }
        sync();
        return true;
    }

    // Presses and releases the key of a key symbol (0xff57: End); false if there is none.
    bool press(xcb_keysym_t symbol)
    {
        const std::optional<Key> key = keyFor(symbol);
        if (!key)
            return false;
        fakeKey(XCB_KEY_PRESS, key->code);
        fakeKey(XCB_KEY_RELEASE, key->code);
        sync();
        return true;
    }

    // The fade-in has ended, and input is taken, once the window's opacity is full.
    bool isOpaque(xcb_window_t window)
    {
        auto property = own(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom("_NET_WM_WINDOW_OPACITY"),
                             XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        return property && xcb_get_property_value_length(property.get()) == 4
            && *static_cast<const uint32_t *>(xcb_get_property_value(property.get())) == 0xffffffffu;
    }

    // Keys go where the server's input focus is when they are typed.
    bool hasFocus(xcb_window_t window)
    {
        auto reply = own(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                                   nullptr));
        return reply && reply->focus == window;
    }

    // The input focus is on `window` or on a window inside it (an embedded one's).
    bool hasFocusWithin(xcb_window_t window)
    {
        auto reply = own(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                                   nullptr));
        for (xcb_window_t at = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
             at != XCB_WINDOW_NONE && at != XCB_INPUT_FOCUS_POINTER_ROOT && at != m_root;) {
            if (at == window)
                return true;
            auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, at),
                                                 nullptr));
            at = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
        }
        return false;
    }

    void closeWindow(xcb_window_t window)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        sync();
    }

private:
    struct Key
    {
        xcb_keycode_t code;
        bool shifted;
    };

    std::optional<Key> keyFor(xcb_keysym_t symbol) const
    {
        const int perCode = m_keymap->keysyms_per_keycode;
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(m_keymap.get());
        const int count = xcb_get_keyboard_mapping_keysyms_length(m_keymap.get());
        for (int i = 0; perCode >= 2 && i + 1 < count; i += perCode) {
            const auto code = xcb_keycode_t(m_minKeycode + i / perCode);
            if (symbols[i] == symbol)
                return Key{code, false};
            if (symbols[i + 1] == symbol)
                return Key{code, true};
        }
        return std::nullopt;
    }

    void fakeKey(uint8_t type, xcb_keycode_t code)
    {
        xcb_test_fake_input(m_connection, type, code, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    }

    QList<xcb_window_t> viewableWindows()
    {
        QList<xcb_window_t> windows;
        auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root),
                                             nullptr));
        if (!tree)
            return windows;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            auto attributes = own(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE
                && !attributes->override_redirect)
                windows << children[i];
        }
        return windows;
    }

    // Whether every pointer button is up again within `timeout`. A press that starts a
    // synchronous grab freezes the pointer: the button shows down until the grab's client
    // lets the press go on, and the release held after it.
    bool buttonsUp(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        constexpr uint16_t buttons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3
            | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto pointer = own(xcb_query_pointer_reply(
                m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
            if (!pointer || !(pointer->mask & buttons))
                return pointer != nullptr;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A round trip: the server has handled every request sent before it.
    void sync()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                            nullptr));
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    xcb_keycode_t m_minKeycode = 0;
    ReplyPtr<xcb_get_keyboard_mapping_reply_t> m_keymap{nullptr, &std::free};
};

} // namespace xserver
