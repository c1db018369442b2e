// SPDX-License-Identifier: GPL-3.0-or-later
// A small system tray for the window tests: it takes the tray selection of the default screen, says
// so to the clients, and docks each icon that asks into a strip at the top right of the screen by
// XEmbed. It prints "ready" once it owns the tray, then "docked ID X Y WIDTH HEIGHT" (root
// coordinates) for each icon docked and "undocked ID" when an icon goes, so that a test knows where
// to click. It ends when another tray takes the selection or the display goes.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRequestDock = 0; // SYSTEM_TRAY_REQUEST_DOCK
constexpr std::uint32_t kEmbeddedNotify = 0; // XEMBED_EMBEDDED_NOTIFY
constexpr std::uint16_t kIconSize = 22;
constexpr std::uint16_t kStripHeight = kIconSize + 2;
constexpr std::uint16_t kStripWidth = 5 * (kIconSize + 2);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t* c, const std::string& name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void SendMessage(xcb_connection_t* c, xcb_window_t to, std::uint32_t mask, xcb_atom_t type,
                 std::initializer_list<std::uint32_t> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = to;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(c, 0, to, mask, reinterpret_cast<const char*>(&event));
}

class Tray {
public:
    Tray(xcb_connection_t* c, xcb_screen_t* screen)
        : m_c(c)
        , m_screen(screen)
    {
    }

    bool Start(int screenNumber)
    {
        m_selection = Atom(m_c, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
        m_opcode = Atom(m_c, "_NET_SYSTEM_TRAY_OPCODE");
        m_xembed = Atom(m_c, "_XEMBED");
        const xcb_atom_t manager = Atom(m_c, "MANAGER");
        m_strip = xcb_generate_id(m_c);
        // Kept out of the window manager's hands, so the icons stay where they were reported.
        const std::uint32_t values[] = {m_screen->black_pixel, 1,
                                        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_strip, m_screen->root,
                          static_cast<std::int16_t>(m_screen->width_in_pixels - kStripWidth), 0, kStripWidth,
                          kStripHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_c, m_strip);
        xcb_set_selection_owner(m_c, m_strip, m_selection, XCB_CURRENT_TIME);
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_selection), nullptr));
        if (!owner || owner->owner != m_strip) {
            std::fprintf(stderr, "xembedtray: another tray owns the selection\n");
            return false;
        }
        // Clients that started before the tray learn of it from this.
        SendMessage(m_c, m_screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, manager,
                    {XCB_CURRENT_TIME, m_selection, m_strip, 0, 0});
        xcb_flush(m_c);
        std::printf("ready\n");
        std::fflush(stdout);
        return true;
    }

    // Handles one event; false when the tray is to end.
    bool Handle(const xcb_generic_event_t* event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->type == m_opcode && message->format == 32 && message->data.data32[1] == kRequestDock)
                Dock(message->data.data32[2]);
            return true;
        }
        case XCB_DESTROY_NOTIFY:
            Forget(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
            return true;
        case XCB_REPARENT_NOTIFY: {
            const auto* moved = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (moved->parent != m_strip)
                Forget(moved->window);
            return true;
        }
        case XCB_SELECTION_CLEAR:
            return false;
        default:
            return true;
        }
    }

private:
    void Dock(xcb_window_t icon)
    {
        if (icon == XCB_WINDOW_NONE || std::find(m_icons.begin(), m_icons.end(), icon) != m_icons.end())
            return;
        // A tray that ends gives its icons back to the root instead of taking them along.
        xcb_change_save_set(m_c, XCB_SET_MODE_INSERT, icon);
        xcb_reparent_window(m_c, icon, m_strip, 0, 1);
        m_icons.push_back(icon);
        Layout();
        SendMessage(m_c, icon, XCB_EVENT_MASK_NO_EVENT, m_xembed, {XCB_CURRENT_TIME, kEmbeddedNotify, 0, m_strip, 0});
        xcb_map_window(m_c, icon);
        Reply<xcb_translate_coordinates_reply_t> at(
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, icon, m_screen->root, 0, 0), nullptr));
        if (!at) { // gone before it was docked
            Forget(icon);
            return;
        }
        std::printf("docked %u %d %d %d %d\n", icon, at->dst_x, at->dst_y, kIconSize, kIconSize);
        std::fflush(stdout);
    }

    void Forget(xcb_window_t icon)
    {
        const auto found = std::find(m_icons.begin(), m_icons.end(), icon);
        if (found == m_icons.end())
            return;
        m_icons.erase(found);
        Layout();
        std::printf("undocked %u\n", icon);
        std::fflush(stdout);
    }

    void Layout()
    {
        for (std::size_t i = 0; i < m_icons.size(); ++i) {
            const std::uint32_t geometry[] = {static_cast<std::uint32_t>(1 + i * (kIconSize + 2)), 1, kIconSize,
                                              kIconSize};
            xcb_configure_window(m_c, m_icons[i],
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                     | XCB_CONFIG_WINDOW_HEIGHT,
                                 geometry);
        }
        xcb_flush(m_c);
    }

    xcb_connection_t* m_c;
    xcb_screen_t* m_screen;
    xcb_window_t m_strip = XCB_WINDOW_NONE;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    xcb_atom_t m_opcode = XCB_ATOM_NONE;
    xcb_atom_t m_xembed = XCB_ATOM_NONE;
    std::vector<xcb_window_t> m_icons;
};

} // namespace

int main()
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "xembedtray: no display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    Tray tray(c, screens.data);
    if (!tray.Start(screenNumber))
        return 1;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const bool goOn = tray.Handle(event);
        std::free(event);
        if (!goOn)
            break;
    }
    xcb_disconnect(c);
    return 0;
}
