// The one place where errors reach the user: every handler runs guarded, and whatever it
// throws is shown in a modal error box, after which the program waits for the next event.
// No exception ever crosses Qt's event loop.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <string_view>

namespace kisshex::ui {

/// The application's title made from its program file: the name without folder and without
/// everything from its first full stop, first letter upper case, the others lower case.
QString applicationTitle(const QString& programPath);

/// Shows the error box for `message` (a "." is added as the error box does) and waits for OK.
void ShowException(std::string_view message);

/// Runs a handler; anything it throws goes to the error box.
template <typename Handler> void guarded(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
}

/// The application object: a last guard for errors raised outside the handlers.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kisshex::ui
