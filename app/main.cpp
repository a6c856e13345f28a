// Start-up of the window program: the main window first, then About and Help, hidden; a FILE
// given on the command line is opened once the window is shown. With --station, the station
// window alone, its fields filled from the settings file and the options, started at once with
// --start.

#include <QFile>
#include <QIcon>
#include <QTimer>
#include <filesystem>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "arguments.h"
#include "error_box.h"
#include "files.h"
#include "settings_file.h"
#include "station_form.h"

int main(int argc, char** argv) {
    using namespace kisshex;
    using namespace kisshex::ui;
    app::Arguments arguments;
    if (auto status = app::parseArguments(argc, argv, arguments, stdout, stderr))
        return *status;
    if (arguments.station) {
        std::vector<char*> qtArgv;
        for (std::string& a : arguments.qtArguments)
            qtArgv.push_back(a.data());
        qtArgv.push_back(nullptr);
        int qtArgc = static_cast<int>(arguments.qtArguments.size());
        Application application(qtArgc, qtArgv.data());
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/kisshex.svg")));
        QGuiApplication::setDesktopFileName(QStringLiteral("kisshex-station"));
        StationForm form(QString::fromStdString(station::settingsFilePath()));
        form.takeOptions(arguments.stationOptions, arguments.given);
        form.show();
        if (arguments.start)
            form.startWhenShown();
        return QApplication::exec();
    }
    // A relative FILE names a file in the folder the program was started in; the path is
    // written out whole, as the dialog would give it.
    std::string file = arguments.file.value_or("");
    if (!file.empty() && file.front() != '/') {
        try {
            file = (std::filesystem::path(currentDir()) / file).lexically_normal().string();
        } catch (const IoError&) {
            // The folder is gone: the command reports the file as not found.
        }
    }

    Application application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kisshex.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("kisshex"));

    TForm1 Form1;
    TForm2 Form2;
    TForm3 Form3;
    Form1.setSecondaryWindows(&Form2, &Form3);
    Form1.show();
    if (arguments.file) {
        QTimer::singleShot(0, &Form1, [&] {
            guarded([&] { Form1.openFile(QFile::decodeName(QByteArray::fromStdString(file))); });
        });
    }
    return QApplication::exec();
}
