/*
 * Overwrites a window's two X11 title properties with empty values, over Qt's own connection.
 * WindowControlPlugin calls it after Qt has set a title and when the window's surface is created,
 * since Qt's own write would otherwise be the last. Builds without xcb do nothing.
 */
#include "x11_window_title.h"

#include <QGuiApplication>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {
// Waits for the server's answer, and creates the atom if it is new. The reply is the caller's to
// free; a failed request gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}
}  // namespace
#endif

void writeEmptyX11Title(QWindow* window)
{
#if QT_CONFIG(xcb)
    // The off-screen platform answers as X11 too, without a connection.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // handle() is tested before winId() is called, because winId() would itself create the native
    // window.
    if (!connection || !window || !window->handle()) {
        return;
    }
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t netWmName = internAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    if (netWmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
        // Zero elements leave the property present but empty, which differs from deleting it.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmName, utf8, 8, 0, nullptr);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    // xcb buffers requests, so without the flush the old title could stay up until something else
    // is sent.
    xcb_flush(connection);
#else
    Q_UNUSED(window);
#endif
}
