#pragma once
#include <string>

typedef struct _GtkApplication GtkApplication;

namespace reelwright::shell {

// The application id: the name of the desktop entry, the icon and the metainfo, the D-Bus name
// that keeps one instance per user, and the window's class.
inline constexpr const char* APP_ID = REELWRIGHT_APP_ID;

// The studio window as a GApplication. Made on the main thread: it opens the display (throws
// std::runtime_error when there is none) and claims the application id on the session bus.
class DesktopWindow {
public:
    DesktopWindow();
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // True when this user's first instance already runs; raiseFirstInstance() then brings its
    // window to the front, and this process has nothing more to do.
    bool isSecondInstance() const;
    void raiseFirstInstance();

    // Shows the main window with the page at url and runs the event loop until it is closed.
    void run(const std::string& url);

private:
    GtkApplication* app_;
};

}  // namespace reelwright::shell
