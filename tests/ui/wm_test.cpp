// Help and About under a real window manager (Xvfb with openbox, started by with_openbox.sh):
// what only a window manager shows. Sizes, places and stacking are read from the X server, from
// the frames openbox drew, never from what Qt believes them to be.

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

#include <QTemporaryDir>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "station_form.h"

using namespace kisshex::ui;

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* connection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_window_t rootWindow() {
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

xcb_atom_t atom(const char* name) {
    xcb_connection_t* c = connection();
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QString atomName(xcb_atom_t a) {
    xcb_connection_t* c = connection();
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
    if (!reply)
        return QString();
    return QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                               xcb_get_atom_name_name_length(reply.get()));
}

QList<std::uint32_t> property32(xcb_window_t window, const char* name, xcb_atom_t type) {
    xcb_connection_t* c = connection();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom(name), type, 0, 4096), nullptr));
    QList<std::uint32_t> values;
    if (!reply || reply->format != 32)
        return values;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
        values << v[i];
    return values;
}

xcb_window_t id(const QWidget* window) {
    return static_cast<xcb_window_t>(window->winId());
}

// The window's top-level ancestor (the frame the window manager put around it), or the window
// itself when it has not been framed.
xcb_window_t frameOf(xcb_window_t window) {
    xcb_connection_t* c = connection();
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            return window;
        window = tree->parent;
    }
}

// Outer rectangle on the screen, border included.
QRect rectOf(xcb_window_t window) {
    xcb_connection_t* c = connection();
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, rootWindow(), 0, 0), nullptr));
    if (!geometry || !at)
        return QRect();
    const int border = geometry->border_width;
    return QRect(at->dst_x - border, at->dst_y - border, geometry->width + 2 * border,
                 geometry->height + 2 * border);
}

QRect outerRect(const QWidget* window) {
    return rectOf(frameOf(id(window)));
}

QRect insideRect(const QWidget* window) {
    return rectOf(id(window));
}

bool framed(const QWidget* window) {
    return window->isVisible() && frameOf(id(window)) != id(window);
}

// Client windows from bottom to top, as the window manager stacks them.
QList<std::uint32_t> stacking() {
    return property32(rootWindow(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

bool above(const QWidget* upper, const QWidget* lower) {
    const QList<std::uint32_t> order = stacking();
    const auto u = order.indexOf(id(upper));
    const auto l = order.indexOf(id(lower));
    return u >= 0 && l >= 0 && u > l;
}

QStringList allowedActions(const QWidget* window) {
    QStringList names;
    for (std::uint32_t a : property32(id(window), "_NET_WM_ALLOWED_ACTIONS", XCB_ATOM_ATOM))
        names << atomName(a).remove(QStringLiteral("_NET_WM_ACTION_"));
    return names;
}

// A real click through the X server (XTest), so that the window manager sees it.
void clickOnScreen(QPoint at) {
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                               {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                QString::number(at.x()), QString::number(at.y()),
                                QStringLiteral("click"), QStringLiteral("1")}),
             0);
}

} // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TForm2> about_;
    std::unique_ptr<TForm3> help_;

    // Chooses a command on the menu bar with a real click: the window manager lets a window
    // come to the front and take the focus for a fresh user action only.
    void choose(QAction* command) {
        QMenuBar* bar = form_->menuBar();
        clickOnScreen(bar->mapToGlobal(bar->actionGeometry(command).center()));
    }

    void open(QAction* command, QWidget* window) {
        choose(command);
        QTRY_VERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(framed(window));
        // It is placed once framed: wait until its frame stays put.
        QElapsedTimer waited;
        waited.start();
        QRect before;
        do {
            before = outerRect(window);
            QTest::qWait(100);
        } while (outerRect(window) != before && waited.elapsed() < 5000);
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // openbox names itself on the root window early, and a window mapped while it is still
        // starting can be left unmanaged; a probe is mapped again until openbox frames it.
        QTRY_VERIFY_WITH_TIMEOUT(
            !property32(rootWindow(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).isEmpty(),
            10000);
        QWidget probe;
        probe.resize(50, 50);
        for (int attempt = 0; attempt < 20; ++attempt) {
            probe.hide();
            probe.show();
            if (QTest::qWaitFor([&] { return framed(&probe); }, 1000))
                break;
        }
        QVERIFY(framed(&probe));
    }

    void init() {
        form_ = std::make_unique<TForm1>();
        about_ = std::make_unique<TForm2>();
        help_ = std::make_unique<TForm3>();
        form_->setSecondaryWindows(about_.get(), help_.get());
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        QTRY_VERIFY(framed(form_.get()));
    }

    void cleanup() {
        help_.reset();
        about_.reset();
        form_.reset();
    }

    // Centred by its outer size, the frame openbox draws included.
    void mainWindowCentredOnTheScreenByItsOuterSize() {
        const QRect screen = form_->screen()->geometry();
        const QRect outer = outerRect(form_.get());
        QVERIFY(outer.size() != insideRect(form_.get()).size());
        QCOMPARE(outer.topLeft(),
                 QPoint(std::max(0, screen.left() + (screen.width() - outer.width()) / 2),
                        std::max(0, screen.top() + (screen.height() - outer.height()) / 2)));
    }

    void aboutIs369By183WithItsFrame() {
        open(form_->About1, about_.get());
        QCOMPARE(outerRect(about_.get()).size(), QSize(369, 183));
        // the frame is the window manager's, so the inside is smaller
        QVERIFY(insideRect(about_.get()).height() < 183);
    }

    void firstShownCentredOnTheMainWindowByOuterSizes_data() {
        QTest::addColumn<bool>("about");
        QTest::newRow("Help") << false;
        QTest::newRow("About") << true;
    }
    void firstShownCentredOnTheMainWindowByOuterSizes() {
        QFETCH(bool, about);
        QWidget* window = about ? static_cast<QWidget*>(about_.get()) : help_.get();
        open(about ? form_->About1 : form_->help, window);
        const QRect main = outerRect(form_.get());
        const QRect outer = outerRect(window);
        QVERIFY(outer.size() != insideRect(window).size());
        QCOMPARE(outer.topLeft(), QPoint(main.left() + (main.width() - outer.width()) / 2,
                                         main.top() + (main.height() - outer.height()) / 2));
        if (!about)
            QCOMPARE(insideRect(window).size(), QSize(591, 170));
    }

    void closeButtonOnly() {
        open(form_->help, help_.get());
        open(form_->About1, about_.get());
        for (QWidget* window : QList<QWidget*>{help_.get(), about_.get()}) {
            const QStringList actions = allowedActions(window);
            QVERIFY2(actions.contains(QStringLiteral("CLOSE")), qPrintable(actions.join(' ')));
            for (const char* button : {"MINIMIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"})
                QVERIFY2(!actions.contains(QLatin1String(button)), qPrintable(actions.join(' ')));
        }
        // About can be resized by the user, Help cannot.
        QVERIFY(allowedActions(about_.get()).contains(QStringLiteral("RESIZE")));
        QVERIFY(!allowedActions(help_.get()).contains(QStringLiteral("RESIZE")));
    }

    // Within the screen, its frame included, its status line and commands in sight: on a
    // 1280x800 screen (ui_wm_small_screen_tests) the design's 800 pixels are more than there is.
    void stationWindowOpensWithinTheScreen() {
        form_->hide();
        QTemporaryDir dir;
        StationForm station(dir.filePath(QStringLiteral("station.ini")));
        station.show();
        QVERIFY(QTest::qWaitForWindowExposed(&station));
        QTRY_VERIFY(framed(&station));
        QElapsedTimer waited;
        waited.start();
        QRect before;
        do {
            before = outerRect(&station);
            QTest::qWait(100);
        } while (outerRect(&station) != before && waited.elapsed() < 5000);
        const QRect screen = station.screen()->geometry();
        const QRect outer = outerRect(&station);
        QVERIFY2(screen.contains(outer), qPrintable(QStringLiteral("%1x%2+%3+%4 on %5x%6")
                                                        .arg(outer.width())
                                                        .arg(outer.height())
                                                        .arg(outer.left())
                                                        .arg(outer.top())
                                                        .arg(screen.width())
                                                        .arg(screen.height())));
        const QList<QWidget*> inSight = {station.StatusLine, station.StartButton,
                                         station.StopButton, station.SendLeftButton};
        for (QWidget* w : inSight) {
            const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
            QVERIFY2(screen.contains(at), qPrintable(w->objectName()));
        }
    }

    void neitherStaysAboveTheMainWindow() {
        open(form_->help, help_.get());
        open(form_->About1, about_.get());
        QTRY_VERIFY(above(about_.get(), form_.get()));

        // A click into the main window where neither covers it
        clickOnScreen(form_->Edit1->mapToGlobal(form_->Edit1->rect().center()));
        QTRY_VERIFY(above(form_.get(), about_.get()));
        QVERIFY(above(form_.get(), help_.get()));

        // Chosen again, each comes to the front.
        choose(form_->help);
        QTRY_VERIFY(above(help_.get(), form_.get()));
        choose(form_->About1);
        QTRY_VERIFY(above(about_.get(), form_.get()));
    }
};

QTEST_MAIN(WindowManagerTest)
#include "wm_test.moc"
