#include "send_left_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "server_url.h"

namespace kisshex::ui {

SendLeftDialog::SendLeftDialog(const QString& captureCsv, const std::vector<std::string>& urls,
                               QWidget* parent)
    : QDialog(parent), captureCsv_(captureCsv) {
    setObjectName(QStringLiteral("SendLeftDialog"));
    setWindowTitle(QStringLiteral("Send what is left"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(6);

    auto* intro = new QLabel(QStringLiteral(
        "Sends every frame of the frame log that a server has not taken (not reached, no "
        "answer, left at a stop), through the ledger, so that none goes twice."));
    intro->setWordWrap(true);
    grid->addWidget(intro, 0, 0, 1, 2);

    CsvEdit = new QLineEdit(captureCsv);
    CsvEdit->setObjectName(QStringLiteral("CsvEdit"));
    CsvEdit->setMinimumWidth(420);
    CsvButton = new QPushButton(QStringLiteral("Choose..."));
    CsvButton->setObjectName(QStringLiteral("CsvButton"));
    grid->addWidget(CsvEdit, 1, 0);
    grid->addWidget(CsvButton, 1, 1);

    RefusalsLabel = new QLabel;
    RefusalsLabel->setWordWrap(true);
    grid->addWidget(RefusalsLabel, 2, 0, 1, 2);
    int row = 3;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto* check =
            new QCheckBox(QStringLiteral("also what %1 refused (4xx)")
                              .arg(QString::fromStdString(submit::urlForMessages(urls[i]))));
        check->setObjectName(QStringLiteral("RefusedCheck%1").arg(i + 1));
        RefusedChecks.push_back(check);
        grid->addWidget(check, row++, 0, 1, 2);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    SendButton = new QPushButton(QStringLiteral("Send"));
    SendButton->setObjectName(QStringLiteral("SendButton"));
    SendButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    buttons->addWidget(SendButton);
    buttons->addWidget(CancelButton);
    grid->addLayout(buttons, row, 0, 1, 2);

    connect(SendButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(CsvButton, &QPushButton::clicked, this, [this] { CsvButtonClick(); });
    connect(CsvEdit, &QLineEdit::textChanged, this, [this] { CsvEditChange(); });
    CsvEditChange();
}

QString SendLeftDialog::csvPath() const {
    return CsvEdit->text();
}

std::vector<bool> SendLeftDialog::refusedToo() const {
    std::vector<bool> too;
    for (const QCheckBox* check : RefusedChecks)
        too.push_back(check->isEnabled() && check->isChecked());
    return too;
}

void SendLeftDialog::CsvButtonClick() {
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Frame log"),
                                                        QFileInfo(CsvEdit->text()).path(),
                                                        QStringLiteral("Frame logs (*.csv)"));
    if (!chosen.isEmpty())
        CsvEdit->setText(chosen);
}

void SendLeftDialog::CsvEditChange() {
    const bool capture = !captureCsv_.isEmpty() && CsvEdit->text() == captureCsv_;
    for (QCheckBox* check : RefusedChecks)
        check->setEnabled(capture);
    RefusalsLabel->setText(
        capture ? QStringLiteral("What a server refused is passed over unless ticked:")
                : QStringLiteral("From this one every frame not taken goes to the servers "
                                 "ticked in the window, but for what a server refused (4xx) "
                                 "before."));
    SendButton->setEnabled(!CsvEdit->text().isEmpty());
}

} // namespace kisshex::ui
