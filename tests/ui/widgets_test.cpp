// The window's line stores and slice-by-slice filling, on their own.

#include <QPlainTextEdit>
#include <QTest>

#include "widgets.h"

using namespace kisshex::ui;

// Checks that lines and text put into the window's stores come out unchanged, whether read back by
// index or fed in small slices to a plain text control. The feeding tests fill a store first, then
// call feed until it reports empty, and only then compare the control's whole text. Each test
// builds its own stores and controls, so none depends on another.
class WidgetsTest : public QObject {
    Q_OBJECT

private slots:
    void viewLinesGiveBackEveryLine_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("byte groups") << QByteArray("0A C0 FF ");
        QTest::newRow("lowercase groups stay text") << QByteArray("0a c0 ");
        QTest::newRow("no space after the last group") << QByteArray("41 42");
        QTest::newRow("two spaces") << QByteArray("41  ");
        QTest::newRow("not digits") << QByteArray("XY ");
        // The explicit length keeps all three bytes; without it the array would end at the NUL and
        // hold only the first.
        QTest::newRow("8-bit and NUL") << QByteArray("\xE9\0\x1A", 3);
    }
    void viewLinesGiveBackEveryLine() {
        QFETCH(QByteArray, line);
        ViewLines lines;
        lines.append("before");
        lines.append(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        lines.appendGroups("\x01\xC0");
        QCOMPARE(lines.size(), 3u);
        QCOMPARE(QByteArray::fromStdString(lines.text(1)), line);
        QCOMPARE(lines.text(2), std::string("01 C0 "));

        ViewLines more;
        more.append(lines);
        QCOMPARE(QByteArray::fromStdString(more.text(1)), line);
    }

    void pendingTextNeverSplitsCrLf() {
        QPlainTextEdit edit;
        PendingText text;
        text.append("ab\r");
        text.append("\ncd\r\nef\rgh");
        for (int slices = 0; !text.empty(); ++slices) {
            // Bounds the loop, so a feed that makes no progress fails the test instead of hanging
            // it.
            QVERIFY(slices < 20);
            text.feed(&edit, 1);
        }
        // One break per CR LF, also across appends; the control breaks at a lone CR as well.
        QCOMPARE(edit.toPlainText(), QStringLiteral("ab\ncd\nef\ngh"));
    }

    void pendingLinesKeepEmptyLinesInPlace() {
        QPlainTextEdit edit;
        PendingLines lines;
        lines.append("");
        lines.appendGroups("A");
        lines.append("");
        for (int slices = 0; !lines.empty(); ++slices) {
            QVERIFY(slices < 10);
            lines.feed(&edit, 1);
        }
        // Three lines give three blocks joined by two breaks: empty, "41 " (the byte of 'A' in
        // hex), empty.
        QCOMPARE(edit.document()->blockCount(), 3);
        QCOMPARE(edit.toPlainText(), QStringLiteral("\n41 \n"));

        // Lines of a later slice of the same command still start on a line of their own.
        lines.append("more");
        // No loop here: this single feed must deliver the whole line.
        lines.feed(&edit, 1);
        QCOMPARE(edit.toPlainText(), QStringLiteral("\n41 \n\nmore"));
    }
};

QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
