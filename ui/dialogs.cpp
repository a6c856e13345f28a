/*
 * Runs Qt's file and font dialogs and keeps the last answer as the next starting point. In both
 * classes Execute calls the virtual choose and stores a result only if there is one, so cancelling
 * leaves the earlier choice intact.
 */
#include "dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>

namespace kisshex::ui {

// "*.KSS" becomes "*.[kK][sS][sS]", put in brackets after the description.
QString TOpenDialog::qtNameFilter(const FileFilter& filter) {
    // Extensions match in any case, so "*.KSS" also lists capture.kss.
    QString anyCase;
    for (QChar c : filter.pattern) {
        if (c.isLetter())
            anyCase += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            anyCase += c;
    }
    return filter.description + QStringLiteral(" (") + anyCase + QLatin1Char(')');
}

bool TOpenDialog::Execute(QWidget* parent) {
    auto chosen = choose(parent, qtNameFilter(Filter), FileName);
    if (!chosen)
        return false;
    accept(*chosen);
    return true;
}

void TOpenDialog::accept(const QString& path) {
    FileName = path;
    // The current directory belongs to the whole process, so relative paths used elsewhere resolve
    // against this folder from now on.
    QDir::setCurrent(QFileInfo(FileName).absolutePath());
}

std::optional<QString> TOpenDialog::choose(QWidget* parent, const QString& nameFilter,
                                           const QString& startPath) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Keeps the bracketed pattern out of the filter list the user sees.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(nameFilter);
    // Before the first choice there is no path, and the dialog picks its own folder.
    if (!startPath.isEmpty()) {
        QFileInfo start(startPath);
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

bool TFontDialog::Execute(QWidget* parent) {
    auto chosen = choose(parent, Font);
    if (!chosen)
        return false;
    Font = *chosen;
    return true;
}

std::optional<QFont> TFontDialog::choose(QWidget* parent, const QFont& initial) {
    bool ok = false;
    QFont font = QFontDialog::getFont(&ok, initial, parent);
    // On cancel getFont hands back the initial font, so only ok tells the two cases apart.
    if (!ok)
        return std::nullopt;
    return font;
}

} // namespace kisshex::ui
