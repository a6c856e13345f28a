// The main window's two dialogs. What the user is asked is a seam (`choose`), so tests can
// answer without a modal loop; what an answer does stays here.
#pragma once

#include <QFont>
#include <QString>
#include <optional>

class QWidget;

namespace kisshex::ui {

/// What the open-file dialog lists: a description and a pattern such as "*.KSS".
struct FileFilter {
    QString description;
    QString pattern;
};

/// The open-file dialog: starts from the path chosen last, accepts any typed name (also of a
/// file that does not exist), and makes the chosen file's folder the current directory.
class TOpenDialog {
public:
    virtual ~TOpenDialog() = default;

    FileFilter Filter;
    QString FileName; // the path chosen last, empty before the first choice

    /// Runs the dialog; true when the user chose a file, which is then in FileName.
    bool Execute(QWidget* parent);
    /// What choosing `path` does: it becomes FileName and its folder the current directory.
    void accept(const QString& path);

    /// The Qt name filter for Filter: its description, matching the pattern in any case.
    static QString qtNameFilter(const FileFilter& filter);

protected:
    /// Asks the user; the chosen full path, or nothing when cancelled.
    virtual std::optional<QString> choose(QWidget* parent, const QString& nameFilter,
                                          const QString& startPath);
};

/// The font dialog: starts from Font and, when the user confirms, leaves the choice there.
class TFontDialog {
public:
    virtual ~TFontDialog() = default;

    QFont Font;

    bool Execute(QWidget* parent);

protected:
    virtual std::optional<QFont> choose(QWidget* parent, const QFont& initial);
};

} // namespace kisshex::ui
