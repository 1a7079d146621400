/*
 * Install looks up two X11 atoms once and registers a filter that compares native events with
 * them. A match queues a close on the window, while the event itself still goes on to Qt. The
 * filter stays registered only while the returned pointer lives, so the caller must hold it
 * through the event loop.
 */
#include "app/blocked_close.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace vemira::app {
namespace {

// Waits for the server's reply. The 1 means "only if it exists", so an unknown name gives 0, as a
// failed request does.
std::uint32_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr);
    const std::uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

}  // namespace

std::unique_ptr<BlockedCloseFilter> BlockedCloseFilter::Install(QWidget* window) {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return nullptr;
    xcb_connection_t* connection = x11->connection();
    const std::uint32_t protocols = Atom(connection, "WM_PROTOCOLS");
    const std::uint32_t deleteWindow = Atom(connection, "WM_DELETE_WINDOW");
    if (!protocols || !deleteWindow) return nullptr;
    std::unique_ptr<BlockedCloseFilter> filter(new BlockedCloseFilter(window, protocols, deleteWindow));
    QCoreApplication::instance()->installNativeEventFilter(filter.get());
    return filter;
}

BlockedCloseFilter::BlockedCloseFilter(QWidget* window, std::uint32_t protocols, std::uint32_t deleteWindow)
    : window_(window), protocols_(protocols), deleteWindow_(deleteWindow) {}

BlockedCloseFilter::~BlockedCloseFilter() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool BlockedCloseFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // The QPointer turns null when the window is deleted, so the filter may outlive it.
    if (eventType != "xcb_generic_event_t" || !window_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client: 0xA1 & 0x7F is 33, XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
    const auto* request = static_cast<const xcb_client_message_event_t*>(message);
    // With no modal window, Qt handles the request itself.
    if (request->type != protocols_ || request->data.data32[0] != deleteWindow_ ||
        request->window != window_->winId() || !QGuiApplication::modalWindow())
        return false;
    // Qt drops it (a modal window blocks this one): closed here, once this event is done.
    QMetaObject::invokeMethod(window_, &QWidget::close, Qt::QueuedConnection);
    return false;
}

}  // namespace vemira::app
