// What `cmake --install` puts down, installed from this build into a temporary folder and
// looked at with the desktop's own tools: the desktop entry as desktop-file-validate sees it,
// the MIME type as shared-mime-info and Qt's MIME database see it, the man pages as man shows
// them. A tool that is missing skips its test; scripts/test.sh installs them all.

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// `status` stays -1 when a program did not start, ran past the time limit or crashed, so a check
// for 0 catches these too.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    // waitForFinished also returns false when the program could not be started. An exit code means
    // something only after a normal exit, so it is read after this check.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

bool have(const char* tool) {
    return !QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty();
}

// A man page as man shows it, in a UTF-8 terminal of 200 columns, without hyphenation.
Run manPage(const QString& path, bool warnings = false) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks the caller's other locale settings. The wide page set next keeps phrases the
    // tests look for from being broken across lines.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("200"));
    environment.insert(QStringLiteral("MANROFFSEQ"), QString());
    // A pager chosen by the user must not shape the output that the tests search.
    environment.remove(QStringLiteral("MANPAGER"));
    environment.remove(QStringLiteral("PAGER"));
    // -l makes man take its argument as a file, so the installed page is shown and not one of the
    // same name from the system.
    QStringList arguments = {QStringLiteral("--no-hyphenation"),
                             QStringLiteral("--no-justification"),
                             QStringLiteral("-E"),
                             QStringLiteral("UTF-8"),
                             QStringLiteral("-l"),
                             path};
    // Put in front, so that the path stays last. The warnings come out on standard error, where
    // manPagesShowWithoutWarnings expects nothing.
    if (warnings)
        arguments.prepend(QStringLiteral("--warnings"));
    return run(QStringLiteral("man"), arguments, environment);
}

} // namespace

// Shares one installation among its tests: Qt Test calls initTestCase before the other slots, and
// if it fails they are not run. A slot ending in _data fills a table for the slot it is named
// after, which then runs once for each row and gets its columns with QFETCH.
class InstallTest : public QObject {
    Q_OBJECT

private:
    // Both folders are removed with the object. prefix_ takes the installation; home_ stays empty
    // and serves as the user's data folder in the MIME test.
    QTemporaryDir prefix_;
    QTemporaryDir home_;

    QString installed(const QString& path) const { return prefix_.filePath(path); }

private slots:
    void initTestCase() {
        QVERIFY(prefix_.isValid() && home_.isValid());
        // The two macros must be string literals, since QStringLiteral takes nothing else.
        // --prefix sends the files to the temporary folder, so no rights on system folders are
        // needed.
        const Run install = run(QStringLiteral(KISSHEX_CMAKE),
                                {QStringLiteral("--install"), QStringLiteral(KISSHEX_BUILD_DIR),
                                 QStringLiteral("--prefix"), prefix_.path()});
        QVERIFY2(install.status == 0, qPrintable(install.out + install.err));
    }

    void everyPieceIsInstalled_data() {
        QTest::addColumn<QString>("path");
        // Paths are relative to the prefix, and each is also its row's name, so a failure names
        // the file.
        for (const char* path :
             {"bin/kisshex", "bin/kisshex-cli", "share/applications/kisshex.desktop",
              "share/applications/kisshex-station.desktop", "share/mime/packages/kisshex.xml",
              "share/icons/hicolor/scalable/apps/kisshex.svg", "share/man/man1/kisshex.1.gz",
              "share/man/man1/kisshex-cli.1.gz"})
            QTest::newRow(path) << QString::fromLatin1(path);
    }
    void everyPieceIsInstalled() {
        QFETCH(QString, path);
        QVERIFY2(QFile::exists(installed(path)), qPrintable(path));
    }

    void desktopEntries_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("the converter")
            << "kisshex.desktop"
            << QStringList{QStringLiteral("Name=Kisshex"), QStringLiteral("Exec=kisshex %f"),
                           QStringLiteral("MimeType=application/x-kisshex-kss;")};
        // The station window opens no file: it is started on its own, at log-on too.
        QTest::newRow("the station window")
            << "kisshex-station.desktop"
            << QStringList{QStringLiteral("Name=Kisshex Station"),
                           QStringLiteral("Exec=kisshex --station")};
    }
    void desktopEntries() {
        QFETCH(QString, name);
        QFETCH(QStringList, lines);
        const QString entry = installed(QStringLiteral("share/applications/") + name);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Split into lines because an expected text must equal a whole line: "Exec=kisshex %f -x"
        // would not pass for "Exec=kisshex %f".
        const QStringList held = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString& line : lines)
            QVERIFY2(held.contains(line), qPrintable(line));

        // Comes after the comparison of lines, so those are checked even where the tool is not
        // installed; QSKIP leaves the function.
        if (!have("desktop-file-validate"))
            QSKIP("desktop-file-validate is not installed (desktop-file-utils)");
        const Run validate = run(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.status == 0, qPrintable(validate.out + validate.err));
        // hints are advice; errors and warnings are faults
        QVERIFY2(!validate.out.contains(QStringLiteral("error:")) &&
                     !validate.out.contains(QStringLiteral("warning:")),
                 qPrintable(validate.out));
    }

    void capturesHaveTheirOwnMimeType_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("capture");
        // The extension counts only at the end of the name and in any mix of upper and lower case,
        // so pass.kss.txt is no capture.
        QTest::newRow("lower case") << "pass-0412.kss" << true;
        QTest::newRow("upper case") << "PASS-0412.KSS" << true;
        QTest::newRow("mixed case") << "Pass.Kss" << true;
        QTest::newRow("a text file") << "notes.txt" << false;
        QTest::newRow("a dump named after a capture") << "pass.kss.txt" << false;
        QTest::newRow(".kss inside the name") << "pass.kss.bak" << false;
    }
    void capturesHaveTheirOwnMimeType() {
        QFETCH(QString, name);
        QFETCH(bool, capture);
        if (!have("update-mime-database"))
            QSKIP("update-mime-database is not installed (shared-mime-info)");
        // Runs in the first row that gets here and keeps its result, so a failed update fails the
        // later rows as well.
        static const bool updated = [this] {
            const Run update = run(QStringLiteral("update-mime-database"),
                                   {installed(QStringLiteral("share/mime"))});
            // Qt's database reads the folders of the environment when first used.
            qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
            // /usr/share stays in the list for the system's own types, while the empty home_ keeps
            // the user's out.
            qputenv("XDG_DATA_DIRS",
                    QFile::encodeName(installed(QStringLiteral("share"))) + ":/usr/share");
            return update.status == 0;
        }();
        QVERIFY(updated);
        // MatchExtension goes by the name alone, so these files need not exist.
        const QString type =
            QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
        if (capture)
            QCOMPARE(type, QStringLiteral("application/x-kisshex-kss"));
        else
            QVERIFY2(type != QStringLiteral("application/x-kisshex-kss"), qPrintable(type));
    }

    void manPagesShowWithoutWarnings_data() {
        QTest::addColumn<QString>("page");
        QTest::newRow("kisshex") << "share/man/man1/kisshex.1.gz";
        QTest::newRow("kisshex-cli") << "share/man/man1/kisshex-cli.1.gz";
    }
    void manPagesShowWithoutWarnings() {
        QFETCH(QString, page);
        if (!have("man"))
            QSKIP("man is not installed (man-db)");
        const Run shown = manPage(installed(page), true);
        QCOMPARE(shown.status, 0);
        QCOMPARE(shown.err, QString());
        // Shows that man printed the page; an empty output would come without warnings too.
        QVERIFY(shown.out.contains(QStringLiteral("EXIT STATUS")));
    }

    // Every option kisshex-cli --help lists is in its man page, as an ASCII hyphen one can copy.
    void cliManPageShowsEveryOptionAndExitStatus() {
        if (!have("man"))
            QSKIP("man is not installed (man-db)");
        const Run help =
            run(installed(QStringLiteral("bin/kisshex-cli")), {QStringLiteral("--help")});
        QCOMPARE(help.status, 0);
        const Run shown = manPage(installed(QStringLiteral("share/man/man1/kisshex-cli.1.gz")));
        QCOMPARE(shown.status, 0);

        QStringList options;
        // The look-behind refuses a hyphen inside a word: kisshex-cli yields no -cli, while
        // --print-frames is captured whole.
        static const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[A-Za-z][\\w-]*)"));
        for (const auto& match : option.globalMatch(help.out))
            options << match.captured(1);
        options.removeDuplicates();
        // If the pattern stopped matching the help text, the loop below would pass with nothing to
        // check; this minimum prevents that.
        QVERIFY2(options.size() >= 7, qPrintable(options.join(' ')));
        for (const QString& o : options) {
            // Bounded on both sides, so that --print-frames in the page does not count as --print.
            const QRegularExpression inPage(QStringLiteral("(?<![\\w-])") +
                                            QRegularExpression::escape(o) +
                                            QStringLiteral("(?![\\w-])"));
            QVERIFY2(shown.out.contains(inPage), qPrintable(o));
        }

        const qsizetype section = shown.out.indexOf(QStringLiteral("EXIT STATUS"));
        QVERIFY(section >= 0);
        // Takes the text from EXIT STATUS up to DIAGNOSTICS, which has to follow it in the page,
        // so numbers in other sections do not count.
        const QString statuses =
            shown.out.mid(section, shown.out.indexOf(QStringLiteral("DIAGNOSTICS")) - section);
        for (const char* status : {"0", "1", "2"}) {
            // Wants the number first on an indented line with white space after it, so 1 is not
            // found in 10 or in the middle of a sentence.
            const QRegularExpression entry(QStringLiteral("\\n\\s+") + QLatin1String(status) +
                                           QStringLiteral("\\s"));
            QVERIFY2(statuses.contains(entry), status);
        }
    }

    void windowManPageShowsItsArgumentsAndOptions() {
        if (!have("man"))
            QSKIP("man is not installed (man-db)");
        const Run shown = manPage(installed(QStringLiteral("share/man/man1/kisshex.1.gz")));
        QCOMPARE(shown.status, 0);
        // This list is fixed here and not read from the program's help, so a new option has to be
        // added by hand. -platform and -style are options of Qt itself.
        for (const char* word : {"[FILE]", "--help", "--version", "-platform", "-style"})
            QVERIFY2(shown.out.contains(QLatin1String(word)), word);
    }
};

// Supplies a main with a QCoreApplication, so the test needs no display. The .moc file is included
// below because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(InstallTest)
#include "install_test.moc"
