// Start-up of the window program: the main window first, then About and Help, hidden.

#include <QIcon>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "error_box.h"

int main(int argc, char** argv) {
    using namespace kisshex::ui;
    Application application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kisshex.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("kisshex"));

    TForm1 Form1;
    TForm2 Form2;
    TForm3 Form3;
    Form1.setSecondaryWindows(&Form2, &Form3);
    Form1.show();
    return QApplication::exec();
}
