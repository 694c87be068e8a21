#pragma once

#include <QApplication>

namespace tw {

class AppDelegate;

// Every request to end the application (the session manager's included)
// reaches the delegate's ordered shut-down instead of leaving the loop.
class TwinshelfApplication : public QApplication {
    Q_OBJECT
public:
    TwinshelfApplication(int& argc, char** argv);
    // Before construction: X11 when no platform is named and an X server answers,
    // since Wayland ignores window placement and always-on-top prompts.
    static void preferX11();
    // Whether the toolkit has a display to open: an X or Wayland session, or a platform that needs
    // none (offscreen). Without one, Qt aborts while constructing the application.
    static bool displayAvailable();
    void setDelegate(AppDelegate* delegate) { this->delegate = delegate; }

protected:
    bool event(QEvent* event) override;

private:
    AppDelegate* delegate = nullptr;
};

}  // namespace tw
