#include "error_box.h"

#include <QFileInfo>
#include <QMessageBox>
#include <malloc.h>

#include "io_error.h"

namespace kisshex::ui {

QString applicationTitle(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    if (qsizetype dot = name.indexOf('.'); dot >= 0)
        name.truncate(dot);
    return name.left(1).toUpper() + name.mid(1).toLower();
}

void ShowException(std::string_view message) {
    const QString text = QString::fromLocal8Bit(errorBoxText(message));
    QMessageBox box(QMessageBox::Critical,
                    applicationTitle(QCoreApplication::applicationFilePath()), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // Large blocks get pages of their own, so that a view's text grows by moving pages instead
    // of copying them: copying a few hundred megabytes would hold the window up for a while.
    // Fixing that threshold would also hand freed memory back at once, to be faulted in again
    // for the next slice of text, so the heap keeps a good part of what it frees.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace kisshex::ui
