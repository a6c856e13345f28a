// The windows on real controls, offscreen. Dialogs are answered through their seams; error
// boxes are read and closed by a timer, so no test waits on a modal loop.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <fstream>
#include <unistd.h>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "branding.h"
#include "error_box.h"
#include "widgets.h"

using namespace kisshex::ui;

namespace {

// Stands in for the step in which the user picks a file, leaving the rest of the base class at
// work. Answers are used up from the front, one for each run, and what the dialog was given is
// recorded for every run, cancelled ones too.
class ScriptedOpenDialog : public TOpenDialog {
public:
    std::deque<std::optional<QString>> answers;
    QStringList filters;     // Filter at each run, as "description|pattern"
    QStringList nameFilters; // what the dialog was given
    QStringList startPaths;

protected:
    std::optional<QString> choose(QWidget*, const QString& nameFilter,
                                  const QString& startPath) override {
        filters << Filter.description + QLatin1Char('|') + Filter.pattern;
        nameFilters << nameFilter;
        startPaths << startPath;
        // An empty queue and a queued nullopt both mean Cancel. A run the test did not plan for
        // therefore ends at once instead of waiting for a user.
        if (answers.empty() || !answers.front()) {
            if (!answers.empty())
                answers.pop_front();
            return std::nullopt;
        }
        // Copied before the pop, because a reference to the front element would dangle afterwards.
        const QString answer = *answers.front();
        answers.pop_front();
        return answer;
    }
};

// Unlike the file answers, the font answer is not used up: it is returned at every run until the
// test sets another. startedFrom keeps the font the dialog was opened with.
class ScriptedFontDialog : public TFontDialog {
public:
    std::optional<QFont> answer;
    QFont startedFrom;

protected:
    std::optional<QFont> choose(QWidget*, const QFont& initial) override {
        startedFrom = initial;
        return answer;
    }
};

// Reads and closes every error box that opens while it lives.
class ErrorBoxCatcher {
public:
    // A modal box runs its own event loop inside the call that opened it, and timers still fire
    // there. That is how the box can be read and closed while the test itself is blocked. The
    // catcher must therefore exist before the action that fails.
    ErrorBoxCatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The cast gives null when no modal window is open or when it is not a message box,
            // and the tick then does nothing.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                titles << box->windowTitle();
                texts << box->text();
                icons << box->icon();
                // The texts are taken first, since the click ends the box's loop and lets the
                // blocked caller go on.
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer_.start(10);
    }
    // The three lists grow together, so the same index in each belongs to the same box.
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;

private:
    QTimer timer_;
};

// Binary mode keeps CR, LF and Ctrl+Z bytes as given. The name is encoded the way QFile encodes
// it, so that both find the same file.
void writeBytes(const QString& path, const std::string& bytes) {
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Takes int values so that bytes above 0x7F, such as 0xC0, can be listed without a cast for each;
// braces would refuse to narrow them to char. In KISS, C0 delimits frames and DB DC stands for a
// C0 inside the data.
std::string kiss(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// An empty control gives one empty string, not an empty list, because split keeps empty parts.
QStringList memoLines(const QPlainTextEdit* memo) {
    return memo->toPlainText().split(QLatin1Char('\n'));
}

// Reads the model rather than the widget, so it also works while the HEX view is hidden.
QStringList hexViewLines(const TForm1& form) {
    QStringList lines;
    for (int row = 0; row < form.hexLines->rowCount(); ++row)
        lines << form.hexLines->index(row).data().toString();
    return lines;
}

// Drags `data` onto the window and drops it there, as a file manager does; whether the window
// took the drag and the drop.
struct DropResult {
    bool enterAccepted = false;
    bool dropAccepted = false;
};

// Sends the drag and the drop straight to the window, one after the other, and both are handled
// before this returns. Work that the window posts for later has not run yet at that point. The
// data still belongs to the caller.
DropResult dropOn(QWidget* window, QMimeData* data) {
    const QPoint at = window->rect().center();
    DropResult result;
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    result.enterAccepted = enter.isAccepted();
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    result.dropAccepted = drop.isAccepted();
    return result;
}

// The result has no parent: the caller deletes it, after the drop.
QMimeData* filesData(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

} // namespace

// QtTest runs the private slots as tests and calls init and cleanup around each one, and around
// each row of a data-driven one. Every test thus gets new windows and new scripted dialogs, while
// the two folders are shared.
class FormTest : public QObject {
    Q_OBJECT

private:
    // Made once with the test object, so files written by one test are still there in the next. A
    // test that checks that a file does not exist needs a name no other test produces.
    QTemporaryDir start_;
    QTemporaryDir caps_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TForm2> about_;
    std::unique_ptr<TForm3> help_;
    // The form owns both dialogs. These pointers only reach into them and are valid as long as the
    // form that received them.
    ScriptedOpenDialog* dialog_ = nullptr;
    ScriptedFontDialog* fonts_ = nullptr;

    // Inputs go to a folder other than the start folder, so a .HEX file found in start_ proves
    // that the output did not simply land beside its input.
    QString capture(const QString& name, const std::string& bytes) {
        QString path = caps_.filePath(name);
        writeBytes(path, bytes);
        return path;
    }

private slots:
    void init() {
        QVERIFY(start_.isValid() && caps_.isValid());
        // Must come before the form is made: startState expects the form's StartDir to be the
        // folder that was current then.
        QDir::setCurrent(start_.path());
        form_ = std::make_unique<TForm1>();
        about_ = std::make_unique<TForm2>();
        help_ = std::make_unique<TForm3>();
        form_->setSecondaryWindows(about_.get(), help_.get());
        auto dialog = std::make_unique<ScriptedOpenDialog>();
        // The plain pointer is taken before the move, after which the unique_ptr here is empty.
        dialog_ = dialog.get();
        form_->setOpenDialog(std::move(dialog));
        auto fonts = std::make_unique<ScriptedFontDialog>();
        fonts_ = fonts.get();
        form_->setFontDialog(std::move(fonts));
        form_->show();
        // Geometry and pixel checks need a window that is really shown, with its frame known.
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    void cleanup() {
        help_.reset();
        about_.reset();
        form_.reset();
        // A text command leaves the input's folder current, so each test ends by stepping out of
        // the temporary folders.
        QDir::setCurrent(QDir::tempPath());
    }

    void mainWindowCentredOnTheScreen() {
        const QRect screen = form_->screen()->geometry();
        // pos() includes the window frame, so the outer size has to be used for centring as well.
        // The reference is the whole screen, not the area left free by panels.
        QCOMPARE(form_->pos(), centredOn(screen, form_->frameGeometry().size()));
    }

    void startState() {
        QCOMPARE(form_->Edit1->text(), QString());
        QVERIFY(form_->Edit1->isReadOnly());
        QCOMPARE(form_->Edit2->text(), QString());
        QVERIFY(!form_->Edit2->isReadOnly());
        QCOMPARE(form_->Memo1->toPlainText(), QString());
        QCOMPARE(form_->hexLines->rowCount(), 0);
        // "Memo2" is the text view's content before a KSS command has run. Later tests look for it
        // to show that the view was left alone.
        QCOMPARE(form_->Memo2->toPlainText(), QStringLiteral("Memo2"));
        QCOMPARE(form_->Memo1->height(), 113);
        QVERIFY(form_->ListBox1->isVisible());
        QCOMPARE(QString::fromStdString(form_->state().StartDir), QDir(start_.path()).path());
        QVERIFY(!about_->isVisible());
        QVERIFY(!help_->isVisible());
    }

    void windowDesign() {
        QCOMPARE(form_->windowTitle(),
                 QStringLiteral(" Tavilo  v0.3b   ") + QString::fromLatin1(kAuthorCredit));
        // This is the area below the menu bar, not the whole window.
        QCOMPARE(form_->centralWidget()->size(), QSize(993, 677));
        // fixed border
        QCOMPARE(form_->minimumSize(), form_->maximumSize());
        QVERIFY(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(form_->windowFlags() & Qt::WindowMaximizeButtonHint);
        // The program ends when the last window with this attribute is closed. With it set on the
        // main window alone, an open Help or About window does not keep the program running.
        QVERIFY(form_->testAttribute(Qt::WA_QuitOnClose));
        QVERIFY(!about_->testAttribute(Qt::WA_QuitOnClose));
        QVERIFY(!help_->testAttribute(Qt::WA_QuitOnClose));
        QVERIFY(about_->windowFlags() & Qt::Tool);
        QVERIFY(help_->windowFlags() & Qt::Tool);
        // not kept above the main window
        QVERIFY(!about_->parent() && !help_->parent());
    }

    void menusAndAccessLetters() {
        QCOMPARE(form_->File1->title(), QStringLiteral(" &File"));
        QCOMPARE(form_->OpenKSSfile1->text(), QStringLiteral("&Open  .KSS file"));
        QCOMPARE(form_->txtTOhex->text(), QStringLiteral("O&pen  .txt file"));
        QCOMPARE(form_->help->text(), QStringLiteral(" &Help"));
        QCOMPARE(form_->About1->text(), QStringLiteral(" &About"));
        const QList<QAction*> bar = form_->menuBar()->actions();
        QCOMPARE(bar.size(), 3);
        QCOMPARE(bar[0]->menu(), form_->File1);
        QCOMPARE(bar[1], form_->help);
        // commands on the bar itself
        QVERIFY(!form_->help->menu() && !form_->About1->menu());
        for (QAction* action : {form_->OpenKSSfile1, form_->txtTOhex, form_->help, form_->About1})
            QVERIFY(action->shortcut().isEmpty());
        // The mnemonic is worked out from the character after the ampersand, so this also checks
        // that the leading space in the captions does no harm.
        QCOMPARE(QKeySequence::mnemonic(form_->File1->title()), QKeySequence(Qt::ALT | Qt::Key_F));
        QCOMPARE(QKeySequence::mnemonic(form_->help->text()), QKeySequence(Qt::ALT | Qt::Key_H));
        QCOMPARE(QKeySequence::mnemonic(form_->About1->text()), QKeySequence(Qt::ALT | Qt::Key_A));
    }

    // Captions are marked in order, each at its first letter or digit that no earlier caption has
    // taken. In the third row "abc" takes a, "Abc" has to move on to b, "ABC" to C, and "a1" is
    // left with the digit. In the last row a and b are gone when "b" has its turn, so it stays
    // unmarked.
    void accessLetterRule_data() {
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("menu bar") << QStringList{" File", " Help", " About"}
                                  << QStringList{" &File", " &Help", " &About"};
        QTest::newRow("drop-down") << QStringList{"Open  .KSS file", "Open  .txt file"}
                                   << QStringList{"&Open  .KSS file", "O&pen  .txt file"};
        QTest::newRow("case ignored, digits count")
            << QStringList{"abc", "Abc", "ABC", "a1"} << QStringList{"&abc", "A&bc", "AB&C", "a&1"};
        QTest::newRow("nothing left")
            << QStringList{"ab", "ba", "b"} << QStringList{"&ab", "&ba", "b"};
    }
    void accessLetterRule() {
        QFETCH(QStringList, captions);
        QFETCH(QStringList, marked);
        QCOMPARE(withAccessLetters(captions), marked);
    }

    void controlGeometryAt96Dpi() {
        // The pixel values below hold only at this scale, so it is checked first.
        QCOMPARE(designScale(), 1.0);
        const struct {
            QWidget* widget;
            QRect rect;
        } placed[] = {
            {form_->Edit1, {8, 8, 897, 21}},    {form_->Edit2, {8, 40, 897, 21}},
            {form_->Memo1, {8, 96, 977, 113}},  {form_->ListBox1, {8, 240, 977, 241}},
            {form_->Memo2, {8, 512, 977, 153}},
        };
        for (const auto& p : placed)
            QCOMPARE(p.widget->geometry(), p.rect);
        const struct {
            QLabel* label;
            QPoint at;
            QString text;
        } labels[] = {
            {form_->Label2,
             {8, 80},
             " .KSS file : (with KISS frames but without the initial \"C0 00\" and final \"C0\""},
            {form_->Label1, {912, 80}, " Click to resize "},
            {form_->Label3, {8, 224}, ".HEX file : (only data)"},
            {form_->Label5, {8, 496}, "Text : (experimental decoding)"},
            {form_->Label6, {864, 496}, " Click to change text font "},
        };
        // Labels have no size in the table because theirs follows from the text and the font.
        for (const auto& l : labels) {
            QCOMPARE(l.label->pos(), l.at);
            QCOMPARE(l.label->text(), l.text);
            // sized to its text
            QCOMPARE(l.label->size(), l.label->sizeHint());
        }
        QCOMPARE(form_->Memo1->font().pixelSize(), 11);
        QCOMPARE(form_->ListBox1->font().pixelSize(), 12);
        QCOMPARE(form_->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(form_->Memo2->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(form_->ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
    }

    void hexViewScrollsTo3500AndCutsLongerLines() {
        // 2000 bytes make a line far wider than 3500 pixels; the short one needs no scrolling.
        const std::string longLine = QStringLiteral("0A C0 ").repeated(1000).toStdString();
        ViewLines lines;
        lines.append(longLine);
        lines.append("41 ");
        form_->hexLines->append(std::move(lines));
        QListView* view = form_->ListBox1;
        // The scroll range is the content width minus the visible width, so adding the visible
        // width back must give 3500. It is retried because the view lays out its rows later, from
        // the event loop.
        QTRY_COMPARE(view->horizontalScrollBar()->maximum() + view->viewport()->width(), 3500);

        // Like a list box, the view cuts the line at its edge: scrolled to the end, it shows
        // what a view wide enough for the whole line shows there.
        HexLinesModel wholeLines;
        // 100000 pixels leave room for the whole long line, so nothing is cut in this reference
        // view. The row height is copied from the real view so that the two pictures line up.
        wholeLines.setRowSize(QSize(100000, view->sizeHintForRow(0)));
        // A second copy of the lines is needed because the first was moved into the form's model.
        ViewLines same;
        same.append(longLine);
        same.append("41 ");
        wholeLines.append(std::move(same));
        QListView whole;
        whole.setFont(view->font());
        whole.setUniformItemSizes(true);
        whole.setModel(&wholeLines);
        whole.resize(view->size());
        whole.show();
        QVERIFY(QTest::qWaitForWindowExposed(&whole));
        // Both views get the same offset. It is the end of the range for the form's view but well
        // inside the range of the wide one.
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
        whole.horizontalScrollBar()->setValue(view->horizontalScrollBar()->value());
        const QRect firstRow = view->visualRect(form_->hexLines->index(0));
        QCOMPARE(whole.visualRect(wholeLines.index(0)).topLeft(), firstRow.topLeft());
        // Starts at the visible left edge, because the row itself begins at a negative x once
        // scrolled. It ends where the row ends, at the 3500 pixel edge.
        const QRect upToTheEdge(QPoint(0, firstRow.top()),
                                QPoint(firstRow.right(), firstRow.bottom()));
        // One common pixel format makes the comparison depend on the colours alone.
        auto picture = [&](QListView& v) {
            return v.viewport()->grab(upToTheEdge).toImage().convertToFormat(QImage::Format_RGB32);
        };
        QCOMPARE(picture(*view), picture(whole));
    }

    void tabOrder() {
        QCOMPARE(form_->Edit1->nextInFocusChain(), static_cast<QWidget*>(form_->Memo1));
        QWidget* w = form_->Memo1;
        const QList<QWidget*> order = {form_->ListBox1, form_->Edit2, form_->Memo2};
        for (QWidget* next : order) {
            // The focus chain also holds widgets that Tab passes over, such as labels, so the walk
            // skips ahead to the next one that accepts Tab. A control of the list that did not
            // accept it would be skipped too, and the comparison would fail.
            do
                w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus || !(w->focusPolicy() & Qt::TabFocus));
            QCOMPARE(w, next);
        }
    }

    void tabKeyMovesTheFocusOutOfEveryControl() {
        form_->activateWindow();
        // Key focus is only given to a control in the active window, and the platform may activate
        // it a little later.
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        form_->Memo1->setPlainText(QStringLiteral("41 42 "));
        const QList<QWidget*> order = {form_->Edit1, form_->Memo1, form_->ListBox1,
                                       form_->Edit2, form_->Memo2, form_->Edit1};
        order.front()->setFocus();
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
        // The forward round ended on the last entry, which is Edit1 again, so going back starts
        // one before it: index 4, Memo2, then down to Edit1 at index 0.
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
        // no tab character went in anywhere
        QCOMPARE(form_->Memo1->toPlainText(), QStringLiteral("41 42 "));
        QCOMPARE(form_->Memo2->toPlainText(), QStringLiteral("Memo2"));
        QCOMPARE(form_->Edit2->text(), QString());

        // Help's text box passes it on too (there is nothing else to go to).
        form_->help->trigger();
        QVERIFY(QTest::qWaitForWindowActive(help_.get()));
        // The text is compared before and after, since a Tab taken as input would show up as an
        // extra character.
        const QString helpText = help_->Memo1->toPlainText();
        help_->Memo1->setFocus();
        QTest::keyClick(help_->Memo1, Qt::Key_Tab);
        QCOMPARE(help_->Memo1->toPlainText(), helpText);
    }

    void tallFramesViewCoversTheHexCaption() {
        // Forty long lines fill the enlarged view, so there is text where the caption lies and a
        // caption painted over it would change the picture.
        QStringList frames;
        for (int i = 0; i < 40; ++i)
            frames << QStringLiteral("C0 DB DC ").repeated(60);
        form_->Memo1->setPlainText(frames.join(QLatin1Char('\n')));
        QTest::mouseClick(form_->Label1, Qt::LeftButton);
        QCOMPARE(form_->Memo1->height(), 393);

        QWidget* client = form_->centralWidget();
        // At a height of 393 the frames view reaches from y 96 to 489. That covers the caption at
        // 224 and the HEX view, which lies between 240 and 481.
        const QRect caption = form_->Label3->geometry();
        const QRect hexView = form_->ListBox1->geometry();
        for (const QRect& area : {caption, hexView}) {
            QWidget* onTop = client->childAt(area.center());
            // The widget found may be the memo's inner viewport rather than the memo itself, so
            // descendants count too.
            QVERIFY(onTop == form_->Memo1 || form_->Memo1->isAncestorOf(onTop));
        }
        // What shows there is the frames view, with nothing painted over it.
        const QImage shown = client->grab(caption).toImage().convertToFormat(QImage::Format_RGB32);
        // The same rectangle in the memo's own coordinates, so that the two pictures show the same
        // spot.
        const QRect inMemo(form_->Memo1->mapFrom(client, caption.topLeft()), caption.size());
        const QImage memo =
            form_->Memo1->grab(inMemo).toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown, memo);
    }

    void kssCommandFillsTheControls() {
        // The word starts at offset 28 of a 95-byte frame, where the text view begins to read. 29
        // characters are shown: the 5 of HELLO and 24 of the filler.
        std::string frame(95, 'x');
        frame.replace(28, 5, "HELLO");
        QString input =
            capture("pass 1.kss",
                    kiss({0xC0, 0x00, 0x41, 0xDB, 0xDC, 0xC0, 0xC0, 0x00}) + frame + kiss({0xC0}));
        dialog_->answers.push_back(input);
        form_->OpenKSSfile1->trigger();

        QCOMPARE(dialog_->filters, QStringList{"Kiss files (*.kss)|*.KSS"});
        // The pattern is turned into one with both cases of each letter, so that files match
        // whatever the case of their extension.
        QCOMPARE(dialog_->nameFilters, QStringList{"Kiss files (*.kss) (*.[kK][sS][sS])"});
        QCOMPARE(form_->Edit1->text(), input);
        const QString hex = start_.filePath("pass 1.HEX");
        QCOMPARE(form_->Edit2->text(), "HEX file saved:     " + hex + "       2 lines");
        QCOMPARE(memoLines(form_->Memo1).size(), 2);
        // The frames view keeps the escape pair DB DC as it was received, while the HEX view below
        // shows the single byte C0 that it stands for.
        QCOMPARE(memoLines(form_->Memo1)[0], QStringLiteral("41 DB DC "));
        QCOMPARE(hexViewLines(*form_).size(), 2);
        QCOMPARE(hexViewLines(*form_)[0], QStringLiteral("41 C0 "));
        // 95 bytes at three characters each, two digits and a space.
        QCOMPARE(hexViewLines(*form_)[1].size(), 285);
        QCOMPARE(form_->Memo2->toPlainText(), "HELLO" + QString(24, QLatin1Char('x')));
        QVERIFY(readBytes(hex).startsWith("41 C0 \r\n"));
        // A KSS command leaves the start folder current, unlike the text command in the next test.
        QCOMPARE(QDir::currentPath(), QDir(start_.path()).path());
    }

    void txtCommandLeavesTheTextViewAlone() {
        QString input = caps_.filePath("dump.txt");
        // Everything except the line after each "::" is ignored, so "head" goes nowhere. The byte
        // E9 is no hex digit but is still data, and the views show it as the Latin-1 character of
        // that value.
        writeBytes(input, "head\n::\n0a c0\n::\n\xE9\n");
        form_->Label1Click(); // the HEX view hidden stays hidden
        dialog_->answers.push_back(input);
        form_->txtTOhex->trigger();

        QCOMPARE(dialog_->filters, QStringList{"txt files (*.txt)|*.txt"});
        QCOMPARE(form_->Edit1->text(), input);
        QCOMPARE(form_->Edit2->text(),
                 " HEX file saved:    " + start_.filePath("dump.HEX") + "       2 lines");
        QCOMPARE(memoLines(form_->Memo1), (QStringList{"0A C0", QString(QChar(0xE9))}));
        QCOMPARE(hexViewLines(*form_), (QStringList{"0A C0 ", QString(QChar(0xE9)) + " "}));
        QCOMPARE(form_->Memo2->toPlainText(), QStringLiteral("Memo2"));
        QCOMPARE(form_->Memo1->height(), 393);
        QVERIFY(form_->ListBox1->isHidden());
        // the dialog made the file's folder current
        QCOMPARE(QDir::currentPath(), QDir(caps_.path()).path());
    }

    void cancelChangesNothing() {
        // A real conversion first, so that every control has content a cancelled command could
        // spoil.
        dialog_->answers.push_back(capture("c.kss", kiss({0xC0, 0x00, 0x41, 0xC0})));
        form_->OpenKSSfile1->trigger();
        form_->Label1Click(); // the frames view tall, the HEX view hidden
        form_->Edit2->setText(QStringLiteral("typed"));
        const QString before = QDir::currentPath();
        const QStringList hex = hexViewLines(*form_);
        // The file list is compared at the end, since a cancelled command must not create a .HEX
        // file either.
        const QStringList files = QDir(start_.path()).entryList(QDir::Files);
        for (QAction* command : {form_->OpenKSSfile1, form_->txtTOhex}) {
            dialog_->answers.push_back(std::nullopt);
            command->trigger();
            QCOMPARE(form_->Edit1->text(), caps_.filePath("c.kss"));
            QCOMPARE(form_->Edit2->text(), QStringLiteral("typed"));
            QCOMPARE(form_->Memo1->toPlainText(), QStringLiteral("41 "));
            QCOMPARE(hexViewLines(*form_), hex);
            // Empty and not "Memo2": the KSS command above cleared the view, and its one-byte
            // frame gave no text.
            QCOMPARE(form_->Memo2->toPlainText(), QString());
            QCOMPARE(form_->Memo1->height(), 393);
            QVERIFY(form_->ListBox1->isHidden());
            QCOMPARE(QDir::currentPath(), before);
        }
        QCOMPARE(QDir(start_.path()).entryList(QDir::Files), files);
    }

    void dialogStartsWithTheLastChosenPath() {
        QString first = capture("a.kss", kiss({0xC0, 0x00, 0xC0}));
        // The three answers are used by three runs: choose, cancel, choose again.
        dialog_->answers = {first, std::nullopt, first};
        form_->OpenKSSfile1->trigger();
        form_->txtTOhex->trigger(); // cancelled: nothing changes
        QCOMPARE(form_->Edit1->text(), first);
        form_->txtTOhex->trigger(); // the same path again, now read as a text file
        // The first run starts from nothing, the second from the chosen path. The third still gets
        // that path, so the cancelled run did not clear it.
        QCOMPARE(dialog_->startPaths, (QStringList{QString(), first, first}));
        // The capture holds no "::" line, so read as text it yields 0 lines and an empty .HEX
        // file.
        QCOMPARE(form_->Edit2->text(),
                 " HEX file saved:    " + start_.filePath("a.HEX") + "       0 lines");
    }

    void errorBoxForAMissingFile() {
        ErrorBoxCatcher catcher;
        form_->Edit2->setText(QStringLiteral("earlier"));
        dialog_->answers.push_back(caps_.filePath("missing.kss"));
        form_->OpenKSSfile1->trigger();
        QCOMPARE(catcher.texts, QStringList{"File not found."});
        QCOMPARE(catcher.titles,
                 QStringList{applicationTitle(QCoreApplication::applicationFilePath())});
        // value(0) gives a default when no box was caught, where at(0) would stop the program.
        QCOMPARE(catcher.icons.value(0), QMessageBox::Critical);
        // The path is shown before the file is opened and so stays after the failure. The status
        // line changes only when a .HEX file has been saved.
        QCOMPARE(form_->Edit1->text(), caps_.filePath("missing.kss"));
        QCOMPARE(form_->Edit2->text(), QStringLiteral("earlier"));
    }

    void errorBoxForATruncatedCapture() {
        ErrorBoxCatcher catcher;
        // The first frame is complete. The second starts with C0 00 42 and the file ends before
        // its closing C0.
        dialog_->answers.push_back(
            capture("cut.kss", kiss({0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00, 0x42})));
        form_->OpenKSSfile1->trigger();
        QCOMPARE(catcher.texts, QStringList{"Read beyond end of file."});
        // the frames read stay
        QCOMPARE(form_->Memo1->toPlainText(), QStringLiteral("41 "));
        // The HEX side is still untouched when the error comes: no rows, the old text and no bytes
        // in the file.
        QCOMPARE(form_->hexLines->rowCount(), 0);
        QCOMPARE(form_->Memo2->toPlainText(), QStringLiteral("Memo2"));
        QCOMPARE(readBytes(start_.filePath("cut.HEX")), QByteArray());
    }

    // The title is the file name up to its first full stop, with the first letter in upper case
    // and the rest in lower case. "/opt/a.b.c" gives "a" and so "A", and "HexTool.exe" gives
    // "Hextool".
    void applicationTitleRule_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("title");
        QTest::newRow("this program") << "/usr/bin/kisshex"
                                      << "Kisshex";
        QTest::newRow("mixed case") << "C:/tools/HexTool.exe"
                                    << "Hextool";
        QTest::newRow("first full stop") << "/opt/a.b.c"
                                         << "A";
    }
    void applicationTitleRule() {
        QFETCH(QString, program);
        QFETCH(QString, title);
        QCOMPARE(applicationTitle(program), title);
    }

    void resizeSwitch() {
        auto click = [this] { QTest::mouseClick(form_->Label1, Qt::LeftButton); };
        click();
        QCOMPARE(form_->Memo1->height(), 393);
        // isHidden tells whether the control itself was hidden, whatever the state of the window
        // around it.
        QVERIFY(form_->ListBox1->isHidden());
        click();
        QCOMPARE(form_->Memo1->height(), 113);
        QVERIFY(!form_->ListBox1->isHidden());

        // A KSS command run with the HEX view hidden keeps it hidden.
        click();
        dialog_->answers.push_back(capture("c.kss", kiss({0xC0, 0x00, 0x41, 0xC0})));
        form_->OpenKSSfile1->trigger();
        // The command sets the height back to 113 but does not show the HEX view again, so for
        // once both views are small or gone.
        QCOMPARE(form_->Memo1->height(), 113);
        QVERIFY(form_->ListBox1->isHidden());
        // The switch goes by the height of the frames view, not by whether the HEX view shows. At
        // 113 it makes the view tall again, and only the following click, from 393, brings the HEX
        // view back.
        click();
        QCOMPARE(form_->Memo1->height(), 393);
        QVERIFY(form_->ListBox1->isHidden());
        click();
        QCOMPARE(form_->Memo1->height(), 113);
        QVERIFY(!form_->ListBox1->isHidden());
        QCOMPARE(form_->Memo1->width(), 977);
    }

    void fontSwitch() {
        const QFont before = form_->Memo2->font();
        // First a cancelled dialog, which must start from the current font and change nothing.
        fonts_->answer = std::nullopt;
        QTest::mouseClick(form_->Label6, Qt::LeftButton);
        QCOMPARE(fonts_->startedFrom, before);
        QCOMPARE(form_->Memo2->font(), before);

        QFont chosen(QStringLiteral("Liberation Mono"), 14, QFont::Bold, true);
        chosen.setUnderline(true);
        fonts_->answer = chosen;
        QTest::mouseClick(form_->Label6, Qt::LeftButton);
        const QFont now = form_->Memo2->font();
        // The properties are compared one by one, as the control's font may differ from the chosen
        // one in attributes that were not asked for.
        QCOMPARE(now.family(), chosen.family());
        QCOMPARE(now.pointSize(), 14);
        QVERIFY(now.bold() && now.italic() && now.underline());
    }

    void helpWindow() {
        QCOMPARE(help_->windowTitle(), QStringLiteral(" Help"));
        QCOMPARE(help_->size(), QSize(591, 170));
        QCOMPARE(help_->Memo1->geometry(), QRect(8, 8, 569, 145));
        form_->help->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(help_.get()));
        // by the outer sizes once framed (offscreen frames are Qt's own)
        QVERIFY(help_->frameGeometry().size() != help_->size());
        // Centred over the main window, not over the screen.
        QCOMPARE(help_->pos(), centredOn(form_->frameGeometry(), help_->frameGeometry().size()));
        const QStringList lines = help_->Memo1->toPlainText().split(QLatin1Char('\n'));
        const QStringList expected = {
            "",
            "   Converte arquivos .kss (do AGWonlineKissplus do Velmar) ",
            "   ou arquivos  .txt (do kiss2hex de Ostrid)",
            "   em arquivos .hex para upload no sevidor do Tavilo.",
            "",
            "",
            QString::fromLatin1("   Obs. : este \xE9 um programa experimental.") +
                QString(17, QLatin1Char(' ')) + QLatin1String(kHelpSignOff),
            "",
        };
        QCOMPARE(lines, expected);

        // Shown again while open: brought forward, text untouched, no second window.
        help_->Memo1->setPlainText(QStringLiteral("typed by the user"));
        form_->help->trigger();
        QCOMPARE(help_->Memo1->toPlainText(), QStringLiteral("typed by the user"));
        // Counts by type among all top-level windows, because a second Help window would not show
        // up through help_.
        int helpWindows = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            helpWindows += dynamic_cast<TForm3*>(w) != nullptr;
        QCOMPARE(helpWindows, 1);

        // Hidden and shown: rebuilt, and back where it was hidden.
        help_->move(40, 30);
        help_->close();
        QVERIFY(!help_->isVisible());
        form_->help->trigger();
        QCOMPARE(help_->Memo1->toPlainText().split(QLatin1Char('\n')), expected);
        QCOMPARE(help_->pos(), QPoint(40, 30));
    }

    void aboutWindow() {
        QCOMPARE(about_->windowTitle(), QStringLiteral(" About"));
        QCOMPARE(about_->Panel1->geometry(), QRect(16, 16, 321, 113));
        QCOMPARE(about_->StaticText1->pos(), QPoint(88, 32));
        QCOMPARE(about_->StaticText1->text(), QString::fromLatin1(kAuthorCredit));
        QCOMPARE(about_->StaticText2->pos(), QPoint(96, 64));
        QCOMPARE(about_->StaticText2->text(), QString::fromLatin1(kWebAddress));
        QVERIFY(about_->StaticText2->font().underline());
        QCOMPARE(about_->StaticText2->cursor().shape(), Qt::PointingHandCursor);

        form_->About1->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(about_.get()));
        // Here the outer size is fixed, so it can be compared with constants, where Help is
        // compared with its own frame.
        QCOMPARE(about_->frameGeometry().size(), QSize(369, 183));
        QCOMPARE(about_->pos(), centredOn(form_->frameGeometry(), QSize(369, 183)));
        form_->About1->trigger();
        QVERIFY(about_->isVisible());

        QStringList opened;
        // Replaces the step that would open the address, so that the click starts no browser. The
        // list is a local variable, so no click may follow once this test has returned.
        about_->openAddress = [&](const QString& address) { opened << address; };
        QTest::mouseClick(about_->StaticText2, Qt::LeftButton);
        QCOMPARE(opened, QStringList{QString::fromLatin1(kWebAddress)});

        // The user may resize it; the controls stay.
        about_->resize(500, 300);
        QCOMPARE(about_->Panel1->geometry(), QRect(16, 16, 321, 113));
    }

    void aboutPanelIsWhiteWithABlueUnderlinedLink() {
        form_->About1->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(about_.get()));
        const QImage panel = about_->Panel1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Inside the bevels, away from both texts.
        for (const QPoint at : {QPoint(6, 6), QPoint(300, 100), QPoint(20, 60)})
            QCOMPARE(QColor(panel.pixel(at)), QColor(Qt::white));
        const QRect place = about_->StaticText2->geometry();
        // Pure blue passes the first test and black the second. A light mix of blue and white, as
        // smoothed letter edges give, is neither and is not counted.
        auto blue = [](QRgb c) { return qBlue(c) > 160 && qRed(c) < 100 && qGreen(c) < 100; };
        auto dark = [](QRgb c) { return qBlue(c) < 100 && qRed(c) < 100 && qGreen(c) < 100; };
        int linkPixels = 0;
        bool underline = false;
        // Goes through the label row by row. Its geometry is used directly as coordinates in the
        // picture of the panel.
        for (int y = place.top(); y <= place.bottom(); ++y) {
            int blueInRow = 0;
            for (int x = place.left(); x <= place.right(); ++x) {
                const QRgb c = panel.pixel(x, y);
                QVERIFY2(!dark(c), "a dark pixel in the link");
                blueInRow += blue(c);
            }
            linkPixels += blueInRow;
            // An underline is a row that is blue over at least nine tenths of the label's width,
            // which letters alone do not reach.
            underline = underline || blueInRow >= place.width() * 9 / 10;
        }
        // More blue than one full row holds, so blue is not found in a single underline row only.
        QVERIFY(linkPixels > place.width());
        QVERIFY(underline);
        QCOMPARE(QColor(panel.pixel(place.topLeft())), QColor(Qt::white));
    }

    void commandsRunWithHelpOpen() {
        form_->help->trigger();
        dialog_->answers.push_back(capture("c.kss", kiss({0xC0, 0x00, 0x41, 0xC0})));
        form_->OpenKSSfile1->trigger();
        // Help is not modal: the command runs to its end while the window stays open.
        QCOMPARE(hexViewLines(*form_), QStringList{"41 "});
        QVERIFY(help_->isVisible());
    }

    // The offset is half the difference of the sizes, added to the main rectangle's corner. For
    // "inside" that is 100 + 409 / 2 = 304 and 50 + 530 / 2 = 315. The axes are independent: with
    // a screen 800 wide and a window 1001 wide x becomes 0, while y is still (1000 - 720) / 2 =
    // 140.
    void centring_data() {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QSize>("outer");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("inside") << QRect(100, 50, 1000, 700) << QSize(591, 170) << QPoint(304, 315);
        QTest::newRow("odd difference rounds toward zero")
            << QRect(0, 0, 10, 10) << QSize(7, 7) << QPoint(1, 1);
        QTest::newRow("negative becomes 0")
            << QRect(0, 0, 300, 100) << QSize(591, 170) << QPoint(0, 0);
        QTest::newRow("screen narrower than the window")
            << QRect(0, 0, 800, 1000) << QSize(1001, 720) << QPoint(0, 140);
        QTest::newRow("screen lower than the window")
            << QRect(0, 0, 1280, 600) << QSize(1001, 720) << QPoint(139, 0);
    }
    void centring() {
        QFETCH(QRect, main);
        QFETCH(QSize, outer);
        QFETCH(QPoint, at);
        QCOMPARE(centredOn(main, outer), at);
    }

    void bigCaptureFillsTheViewsWhole() {
        std::string bytes;
        const int frames = 20000;
        for (int i = 0; i < frames; ++i) {
            bytes += kiss({0xC0, 0x00});
            // Lengths go 95, 96, 97 in turn and the letter changes with each frame, so a lost,
            // doubled or misplaced frame changes the totals or the last line.
            bytes +=
                std::string(static_cast<std::size_t>(95 + i % 3), static_cast<char>('A' + i % 26));
            bytes += kiss({0xC0});
        }
        dialog_->answers.push_back(capture("big.kss", bytes));
        form_->OpenKSSfile1->trigger();
        // The command is over and the window takes events while the views fill.
        QVERIFY(form_->Edit2->text().endsWith(QStringLiteral("20000 lines")));
        // The HEX view's model has all its rows when the command returns. The two text controls
        // are filled in steps from the event loop, which is why isFilling is still true.
        QCOMPARE(form_->hexLines->rowCount(), frames);
        QVERIFY(form_->isFilling());
        QTRY_VERIFY_WITH_TIMEOUT(!form_->isFilling(), 60000);
        QCOMPARE(form_->Memo1->document()->blockCount(), frames);
        QCOMPARE(form_->Memo1->document()->lastBlock().text(),
                 QStringLiteral("46 ").repeated(96)); // frame 19999: 'F', 96 bytes
        // Only the 95-byte frames give text, 29 characters each. They are every third frame
        // starting with the first: (20000 + 2) / 3 = 6667.
        QCOMPARE(form_->Memo2->toPlainText().size(), 29 * ((frames + 2) / 3));
        // No undo history is kept for the filled view, which would otherwise hold the big text
        // again.
        QVERIFY(form_->Memo1->document()->isUndoAvailable() == false);
    }

    void aNewCommandStopsTheFillOfTheLastOne() {
        std::string bytes;
        for (int i = 0; i < 20000; ++i)
            bytes += kiss({0xC0, 0x00}) + std::string(95, 'Q') + kiss({0xC0});
        dialog_->answers.push_back(capture("big.kss", bytes));
        form_->OpenKSSfile1->trigger();
        // The test means something only if the first fill is still under way when the second
        // command starts.
        QVERIFY(form_->isFilling());
        QString dump = caps_.filePath("small.txt");
        writeBytes(dump, "::\n01 02\n");
        dialog_->answers.push_back(dump);
        form_->txtTOhex->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!form_->isFilling(), 60000);
        // Nothing from the big capture may be added after the new line: the rest of that fill has
        // to be dropped, not just delayed.
        QCOMPARE(form_->Memo1->toPlainText(), QStringLiteral("01 02"));
        // the text view keeps filling: the text command leaves it alone
        QCOMPARE(form_->Memo2->document()->characterCount() - 1, 29 * 20000);
    }

    void aFileOpenedAsIfChosenInTheDialog() {
        const std::string bytes = kiss({0xC0, 0x00, 0x41, 0xDB, 0xDC, 0xC0});
        const QString input = capture("given.kss", bytes);
        form_->openFile(input);
        // The results are kept so that the same file chosen through the dialog can be compared
        // with them.
        const QString status = form_->Edit2->text();
        const QStringList frames = memoLines(form_->Memo1), hex = hexViewLines(*form_);
        QCOMPARE(form_->Edit1->text(), input);
        QCOMPARE(status, "HEX file saved:     " + start_.filePath("given.HEX") + "       1 lines");
        QCOMPARE(frames, QStringList{"41 DB DC "});
        QCOMPARE(hex, QStringList{"41 C0 "});
        QCOMPARE(QDir::currentPath(), QDir(start_.path()).path());
        // The dialog then starts from it, and choosing it there gives the same.
        dialog_->answers.push_back(input);
        form_->OpenKSSfile1->trigger();
        // The dialog ran once, for the second conversion only, and started from the path that
        // openFile had been given.
        QCOMPARE(dialog_->startPaths, QStringList{input});
        QCOMPARE(form_->Edit2->text(), status);
        QCOMPARE(memoLines(form_->Memo1), frames);
        QCOMPARE(hexViewLines(*form_), hex);

        // A name ending in .txt in any case is a text dump; its folder stays current.
        const QString dump = caps_.filePath("given.TxT");
        writeBytes(dump, "::\n0a\n");
        form_->openFile(dump);
        QCOMPARE(form_->Edit2->text(),
                 " HEX file saved:    " + start_.filePath("given.HEX") + "       1 lines");
        QCOMPARE(QDir::currentPath(), QDir(caps_.path()).path());
    }

    void droppedFilesConvertOneAfterAnother() {
        const QString a = capture("a.kss", kiss({0xC0, 0x00, 0x41, 0xC0}));
        const QString b = caps_.filePath("b.txt");
        writeBytes(b, "::\n0b 0c\n");
        QMimeData* data = filesData({a, b});
        const DropResult r = dropOn(form_.get(), data);
        QVERIFY(r.enterAccepted && r.dropAccepted);
        // Nothing happens inside the drop itself.
        QCOMPARE(form_->Edit2->text(), QString());
        // The files are converted in the order dropped, so once the status names b the output of a
        // is complete too.
        QTRY_COMPARE(form_->Edit2->text(),
                     " HEX file saved:    " + start_.filePath("b.HEX") + "       1 lines");
        QCOMPARE(readBytes(start_.filePath("a.HEX")), QByteArray("41 \r\n"));
        QCOMPARE(readBytes(start_.filePath("b.HEX")), QByteArray("0B 0C \r\n"));
        QCOMPARE(form_->Edit1->text(), b);
        QCOMPARE(memoLines(form_->Memo1), QStringList{"0B 0C"});
        // Dropped files also become the dialog's last path, so the next dialog starts from the
        // last of them.
        QCOMPARE(dialog_->FileName, b);
        delete data;
    }

    void aFailedDropEndsTheSeries() {
        ErrorBoxCatcher catcher;
        const QString good = capture("good.kss", kiss({0xC0, 0x00, 0x41, 0xC0}));
        QMimeData* data = filesData({caps_.filePath("missing.kss"), good});
        // The drop is taken although the first file does not exist. That comes out only when the
        // file is converted.
        QVERIFY(dropOn(form_.get(), data).dropAccepted);
        QTRY_COMPARE(catcher.texts, QStringList{"File not found."});
        // Gives a wrongly continued series time to convert the second file, since its absence
        // would prove nothing right after the error.
        QTest::qWait(50);
        QVERIFY(!QFile::exists(start_.filePath("good.HEX")));
        QCOMPARE(form_->Edit1->text(), caps_.filePath("missing.kss"));
        delete data;
    }

    void dropsOfAnythingButFilesAreRefusedWhole() {
        const QString file = capture("refused.kss", kiss({0xC0, 0x00, 0x41, 0xC0}));
        QMimeData folder, remote, text, mixed;
        folder.setUrls({QUrl::fromLocalFile(caps_.path())});
        remote.setUrls({QUrl(QStringLiteral("https://example.org/c.kss"))});
        text.setText(file);
        // One folder among the files is enough to refuse the whole drop; the good file is not
        // converted on its own.
        mixed.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(caps_.path())});
        for (QMimeData* data : {&folder, &remote, &text, &mixed}) {
            const DropResult r = dropOn(form_.get(), data);
            QVERIFY(!r.enterAccepted && !r.dropAccepted);
        }
        // Nor does an edit take the file's name as text.
        for (QWidget* child : form_->findChildren<QWidget*>())
            QVERIFY(!child->acceptDrops());
        QTest::qWait(50);
        QCOMPARE(form_->Edit1->text(), QString());
        QVERIFY(!QFile::exists(start_.filePath("refused.HEX")));
    }

    // Started from a folder that has been removed: the error box says so, the window is still
    // centred, and no command writes a .HEX file anywhere until the folder is known.
    void aStartFolderThatIsGone() {
        // The form from init already knows a valid start folder, so it is replaced by one made
        // after the folder has gone. The new form is given no Help or About window, so those
        // commands are not used here.
        form_.reset();
        QTemporaryDir gone;
        QVERIFY(QDir::setCurrent(gone.path()));
        // A folder can be removed while it is the current one. From then on the process has a
        // current folder whose path can no longer be found.
        QVERIFY(QDir().rmdir(gone.path()));
        auto form = std::make_unique<TForm1>();
        auto dialog = std::make_unique<ScriptedOpenDialog>();
        ScriptedOpenDialog* answers = dialog.get();
        form->setOpenDialog(std::move(dialog));
        ErrorBoxCatcher catcher;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTRY_COMPARE(catcher.texts, QStringList{"File not found."});
        QCOMPARE(form->pos(), centredOn(form->screen()->geometry(), form->frameGeometry().size()));

        // The process number makes the name unique, because the check below looks in the root
        // folder, where a file left by another run would be mistaken for this one's output.
        const QString name = QStringLiteral("kisshex-gone-%1").arg(::getpid());
        form->Label1Click(); // tall, so that the command's own step shows
        answers->answers.push_back(capture(name + ".kss", kiss({0xC0, 0x00, 0x41, 0xC0})));
        form->OpenKSSfile1->trigger();
        const QString txt = caps_.filePath(name + ".txt");
        writeBytes(txt, "::\n41\n");
        answers->answers.push_back(txt);
        form->txtTOhex->trigger();
        // One box for the missing start folder when the window opened, and one for each of the two
        // commands.
        QCOMPARE(catcher.texts,
                 (QStringList{"File not found.", "File not found.", "File not found."}));
        QVERIFY(!QFile::exists(QStringLiteral("/") + name + ".HEX"));
        QVERIFY(!QFile::exists(caps_.filePath(name + ".HEX")));
        // As for a .HEX file that cannot be created.
        QCOMPARE(form->Edit1->text(), txt);
        QCOMPARE(form->Memo1->toPlainText(), QString());
        // Back from 393: the KSS command had already done its resize step before it failed.
        QCOMPARE(form->Memo1->height(), 113);
        QCOMPARE(form->hexLines->rowCount(), 0);
        QCOMPARE(form->Edit2->text(), QString());
        form.reset();
        // Builds the usual windows again and returns to the start folder, so that cleanup finds
        // what it expects.
        init();
    }

    void firstFrameEmptyStaysItsOwnLine() {
        // Three frames: empty, the byte 41, empty. If the view added a line break only when it
        // already held text, the first frame would vanish and two lines would be left.
        dialog_->answers.push_back(
            capture("e.kss", kiss({0xC0, 0x00, 0xC0, 0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00, 0xC0})));
        form_->OpenKSSfile1->trigger();
        QTRY_VERIFY(!form_->isFilling());
        QCOMPARE(memoLines(form_->Memo1), (QStringList{"", "41 ", ""}));
    }
};

// Supplies main with a QApplication, which widgets need. The moc output is included below because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(FormTest)
#include "form_test.moc"
