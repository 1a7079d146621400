// A close asked for by the window system for a window that a modal window blocks (the
// console behind the wait window of a submission, shown for a few milliseconds against a
// quick service) is dropped by Qt, so the user's close seems ignored. On X11 this filter
// takes that request and closes the window itself, which ends the program as a close does
// at any other time (the work running is cancelled, the windows go).
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace vemira::app {

class BlockedCloseFilter : public QAbstractNativeEventFilter {
public:
    // Installs itself on the application for `window`; nothing on other platforms.
    static std::unique_ptr<BlockedCloseFilter> Install(QWidget* window);
    ~BlockedCloseFilter() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    BlockedCloseFilter(QWidget* window, std::uint32_t protocols, std::uint32_t deleteWindow);

    QPointer<QWidget> window_;
    const std::uint32_t protocols_;     // WM_PROTOCOLS
    const std::uint32_t deleteWindow_;  // WM_DELETE_WINDOW
};

}  // namespace vemira::app
