// window_driver [--txt] FILE [--screenshot PNG]: runs the window's KSS (or TXT) command on FILE
// as if it had been chosen in the dialog, and prints how long it took from the chosen path to
// the status line and the window painted, then until the views were filled, with what the
// views hold. While the views fill, a key press and a click arrive every 10 ms; it prints the
// longest any of them waited. With --screenshot it saves a picture of the window afterwards.

#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "error_box.h"
#include "widgets.h"
#include "window_probe.h"

namespace {

using namespace kisshex::ui;
using kisshex::bench::InputProbe;
using kisshex::bench::residentMb;

class ChosenFile : public TOpenDialog {
public:
    explicit ChosenFile(QString path) : path_(std::move(path)) {}

protected:
    std::optional<QString> choose(QWidget*, const QString&, const QString&) override {
        return path_;
    }

private:
    QString path_;
};

} // namespace

int main(int argc, char** argv) {
    Application application(argc, argv);
    bool txt = false;
    QString file, screenshot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--txt") == 0)
            txt = true;
        else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            screenshot = QString::fromLocal8Bit(argv[++i]);
        else
            file = QString::fromLocal8Bit(argv[i]);
    }
    if (file.isEmpty()) {
        std::fprintf(stderr, "Usage: window_driver [--txt] FILE [--screenshot PNG]\n");
        return 2;
    }

    TForm1 Form1;
    TForm2 Form2;
    TForm3 Form3;
    Form1.setSecondaryWindows(&Form2, &Form3);
    Form1.setOpenDialog(std::make_unique<ChosenFile>(QFileInfo(file).absoluteFilePath()));
    Form1.show();

    int status = 0;
    QTimer::singleShot(200, [&] {
        QElapsedTimer clock;
        clock.start();
        (txt ? Form1.txtTOhex : Form1.OpenKSSfile1)->trigger();
        Form1.QWidget::repaint();
        const qint64 ms = clock.elapsed();
        const long commandMb = residentMb();
        // The window keeps taking events while the views fill; wait for them to be whole, and
        // send it input meanwhile.
        InputProbe probe;
        probe.start();
        QTimer input;
        int sent = 0;
        QObject::connect(&input, &QTimer::timeout, [&] { probe.send(sent++); });
        input.start(10);
        while (Form1.isFilling())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 filledMs = clock.elapsed();
        input.stop();
        QCoreApplication::processEvents();
        const long filledMb = residentMb();
        const QString statusLine = Form1.Edit2->text();
        const int lines = Form1.hexLines->rowCount();
        const int frames = Form1.Memo1->document()->blockCount();
        std::printf("memory after the command: %ld MB\nmemory with the views filled: %ld MB\n",
                    commandMb, filledMb);
        std::printf("window: %lld ms\nviews filled: %lld ms\n"
                    "longest wait of %d inputs while filling: %lld ms\nstatus: %s\n"
                    "frames view lines: %d\nHEX view lines: %d\ntext view characters: %lld\n",
                    static_cast<long long>(ms), static_cast<long long>(filledMs), probe.handled,
                    static_cast<long long>(probe.longestWaitNs / 1000000),
                    statusLine.toLocal8Bit().constData(), frames, lines,
                    static_cast<long long>(Form1.Memo2->document()->characterCount() - 1));
        std::fflush(stdout);
        // Every line in both views: the count the status line reports.
        const QString count = QString::number(lines) + QStringLiteral(" lines");
        if (statusLine.isEmpty() || !statusLine.endsWith(count) || frames != lines) {
            std::fprintf(stderr, "window_driver: the views do not hold every line\n");
            status = 1;
        }
        if (screenshot.isEmpty()) {
            QApplication::quit();
            return;
        }
        QTimer::singleShot(500, [&] {
            QRect frame = Form1.frameGeometry();
            QPixmap shot =
                Form1.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            if (shot.isNull() || !shot.save(screenshot))
                status = 1;
            QApplication::quit();
        });
    });
    QApplication::exec();
    return status;
}
