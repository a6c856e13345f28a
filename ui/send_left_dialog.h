// "Send what is left": the frame log to send from (the capture's own, or one chosen) and, per
// server, whether the frames it refused (4xx) go again too. Refusals are known for the
// capture's own frame log only, whose table has them.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kisshex::ui {

class SendLeftDialog : public QDialog {
public:
    /// `captureCsv`: the capture's frame log (may be empty), `urls` its servers.
    SendLeftDialog(const QString& captureCsv, const std::vector<std::string>& urls,
                   QWidget* parent);

    QString csvPath() const;
    /// Per server of the capture: send what it refused as well.
    std::vector<bool> refusedToo() const;

    QLineEdit* CsvEdit;
    QPushButton* CsvButton;
    QLabel* RefusalsLabel;
    std::vector<QCheckBox*> RefusedChecks;
    QPushButton* SendButton;
    QPushButton* CancelButton;

private:
    void CsvButtonClick();
    void CsvEditChange();

    QString captureCsv_;
};

} // namespace kisshex::ui
