#include "settings_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <map>

#include "error_box.h"
#include "station_texts.h"
#include "widgets.h"
#include "window_fields.h"
#include "window_words.h"

namespace kisshex::ui {

using namespace kisshex::station;
using Field = SettingProblem::Field;

SettingsPanel::SettingsPanel(double scale, std::function<void()> changed, QWidget* parent)
    : QScrollArea(parent), scale_(scale), changed_(std::move(changed)) {
    filling_ = true;
    createControls();
    filling_ = false;
}

int SettingsPanel::scaled(int designPixels) const {
    return qRound(designPixels * scale_);
}

// The controls, in the converter window's look: its 8-pixel margins, edits 21 pixels high,
// captions of their own above each part.
void SettingsPanel::createControls() {
    const int editHeight = scaled(21);

    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    auto edit = [&](const char* name) {
        auto* e = new QLineEdit;
        named(e, name);
        e->setFixedHeight(editHeight);
        connect(e, &QLineEdit::textChanged, this, [this] { guarded([this] { FieldChange(); }); });
        return e;
    };
    auto check = [&](const char* name, const QString& text) {
        auto* c = new QCheckBox(text);
        named(c, name);
        connect(c, &QCheckBox::toggled, this, [this] { guarded([this] { FieldChange(); }); });
        return c;
    };
    auto problem = [&](const char* name) {
        auto* l = new QLabel;
        named(l, name);
        l->setWordWrap(true);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
        l->setPalette(p);
        l->hide();
        return l;
    };
    auto button = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text);
        named(b, name);
        b->setFixedHeight(scaled(25));
        return b;
    };
    auto caption = [](const QString& text) { return new QLabel(text); };

    // The settings, on the left.
    auto* settings = new QWidget;
    settings->setBackgroundRole(QPalette::Button);
    auto* grid = new QGridLayout(settings);
    grid->setContentsMargins(0, 0, scaled(8), 0);
    grid->setHorizontalSpacing(scaled(6));
    grid->setVerticalSpacing(scaled(4));
    grid->setColumnStretch(1, 1);
    int row = 0;
    auto line = [&](const QString& label, QWidget* field, QLabel* fieldProblem = nullptr) {
        if (!label.isEmpty())
            grid->addWidget(new QLabel(label), row, 0);
        grid->addWidget(field, row++, 1);
        if (fieldProblem)
            grid->addWidget(fieldProblem, row++, 1);
    };
    auto pair = [](QWidget* a, QWidget* b) {
        auto* w = new QWidget;
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(a, 1);
        h->addWidget(b);
        return w;
    };

    grid->addWidget(caption(QStringLiteral("Source :")), row++, 0, 1, 2);
    SourceKindBox = new QComboBox;
    named(SourceKindBox, "SourceKindBox");
    SourceKindBox->setFixedHeight(editHeight);
    SourceKindBox->addItem(QStringLiteral("KISS TCP"), static_cast<int>(SourceKind::KissTcp));
    SourceKindBox->addItem(QStringLiteral("AGW"), static_cast<int>(SourceKind::Agw));
    SourceKindBox->addItem(QStringLiteral("Serial"), static_cast<int>(SourceKind::Serial));
    connect(SourceKindBox, &QComboBox::currentIndexChanged, this,
            [this] { guarded([this] { SourceKindBoxChange(); }); });
    line(QStringLiteral("Kind"), SourceKindBox);
    AddressEdit = edit("AddressEdit");
    AddressEdit->setPlaceholderText(QStringLiteral("host:port"));
    AddressProblem = problem("AddressProblem");
    line(QStringLiteral("Address"), AddressEdit, AddressProblem);
    DeviceEdit = edit("DeviceEdit");
    DeviceEdit->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    DeviceProblem = problem("DeviceProblem");
    line(QStringLiteral("Device"), DeviceEdit, DeviceProblem);
    BaudBox = new QComboBox;
    named(BaudBox, "BaudBox");
    BaudBox->setFixedHeight(editHeight);
    for (unsigned baud : offeredBauds())
        BaudBox->addItem(QString::number(baud), baud);
    connect(BaudBox, &QComboBox::currentIndexChanged, this,
            [this] { guarded([this] { FieldChange(); }); });
    RtsCtsCheck = check("RtsCtsCheck", QStringLiteral("RTS/CTS"));
    BaudProblem = problem("BaudProblem");
    line(QStringLiteral("Baud"), pair(BaudBox, RtsCtsCheck), BaudProblem);
    TncInitEdit = edit("TncInitEdit");
    TncInitEdit->setPlaceholderText(QStringLiteral("sent on opening: KISS ON\\r, \\xC0..."));
    TncInitProblem = problem("TncInitProblem");
    line(QStringLiteral("TNC init"), TncInitEdit, TncInitProblem);
    LinkLabel = new QLabel;
    named(LinkLabel, "LinkLabel");
    LinkLabel->setWordWrap(true);
    LinkLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line(QStringLiteral("Link"), LinkLabel);

    grid->addWidget(caption(QStringLiteral("Capture :")), row++, 0, 1, 2);
    FolderEdit = edit("FolderEdit");
    FolderEdit->setPlaceholderText(QStringLiteral("the folder kisshex was started in"));
    FolderButton = button("FolderButton", QStringLiteral("..."));
    FolderButton->setFixedSize(scaled(28), editHeight);
    connect(FolderButton, &QPushButton::clicked, this,
            [this] { guarded([this] { FolderButtonClick(); }); });
    FolderProblem = problem("FolderProblem");
    line(QStringLiteral("Folder"), pair(FolderEdit, FolderButton), FolderProblem);
    NameEdit = edit("NameEdit");
    NameEdit->setPlaceholderText(QStringLiteral("empty: the date and time"));
    NameProblem = problem("NameProblem");
    line(QStringLiteral("Name"), NameEdit, NameProblem);
    SplitAfterEdit = edit("SplitAfterEdit");
    SplitAfterEdit->setPlaceholderText(QStringLiteral("new files after no frames for: 10m"));
    SplitAfterProblem = problem("SplitAfterProblem");
    line(QStringLiteral("Split after"), SplitAfterEdit, SplitAfterProblem);

    grid->addWidget(caption(QStringLiteral("Station :")), row++, 0, 1, 2);
    CallsignEdit = edit("CallsignEdit");
    CallsignProblem = problem("CallsignProblem");
    line(QStringLiteral("Call sign"), CallsignEdit, CallsignProblem);
    LatitudeEdit = edit("LatitudeEdit");
    LatitudeEdit->setPlaceholderText(QStringLiteral("49.73145 or 49.73145N"));
    LatitudeProblem = problem("LatitudeProblem");
    line(QStringLiteral("Latitude"), LatitudeEdit, LatitudeProblem);
    LongitudeEdit = edit("LongitudeEdit");
    LongitudeEdit->setPlaceholderText(QStringLiteral("-8.95564 or 8.95564W"));
    LongitudeProblem = problem("LongitudeProblem");
    line(QStringLiteral("Longitude"), LongitudeEdit, LongitudeProblem);
    LocatorEdit = edit("LocatorEdit");
    LocatorEdit->setPlaceholderText(QStringLiteral("or a locator: JO31le"));
    GridCheck = check("GridCheck", QStringLiteral("grid square only"));
    LocatorProblem = problem("LocatorProblem");
    line(QStringLiteral("Locator"), pair(LocatorEdit, GridCheck), LocatorProblem);
    NoradEdit = edit("NoradEdit");
    NoradEdit->setPlaceholderText(QStringLiteral("for every frame no rule gives one to"));
    line(QStringLiteral("NORAD ID"), NoradEdit);
    NoradRulesGrid = new QTableWidget(1, 2);
    named(NoradRulesGrid, "NoradRulesGrid");
    NoradRulesGrid->setHorizontalHeaderLabels(
        {QStringLiteral("Call sign or port:P"), QStringLiteral("NORAD ID")});
    NoradRulesGrid->horizontalHeader()->setStretchLastSection(true);
    NoradRulesGrid->horizontalHeader()->resizeSection(0, scaled(170));
    NoradRulesGrid->verticalHeader()->setDefaultSectionSize(scaled(19));
    // Three rules in view; more scroll.
    NoradRulesGrid->setFixedHeight(NoradRulesGrid->horizontalHeader()->sizeHint().height() +
                                   3 * scaled(19) + 2 * NoradRulesGrid->frameWidth());
    connect(NoradRulesGrid, &QTableWidget::cellChanged, this,
            [this] { guarded([this] { FieldChange(); }); });
    NoradProblem = problem("NoradProblem");
    line(QStringLiteral("Rules"), NoradRulesGrid, NoradProblem);

    grid->addWidget(caption(QStringLiteral("Servers :")), row++, 0, 1, 2);
    ServerList = new QListWidget;
    named(ServerList, "ServerList");
    ServerList->setFixedHeight(scaled(64));
    connect(ServerList, &QListWidget::itemChanged, this,
            [this] { guarded([this] { FieldChange(); }); });
    grid->addWidget(ServerList, row++, 0, 1, 2);
    ServerEdit = new QLineEdit;
    named(ServerEdit, "ServerEdit");
    ServerEdit->setFixedHeight(editHeight);
    ServerEdit->setPlaceholderText(QStringLiteral("https://db.satnogs.org/api/telemetry/"));
    AddServerButton = button("AddServerButton", QStringLiteral("Add"));
    RemoveServerButton = button("RemoveServerButton", QStringLiteral("Remove"));
    connect(AddServerButton, &QPushButton::clicked, this,
            [this] { guarded([this] { AddServerButtonClick(); }); });
    connect(ServerEdit, &QLineEdit::returnPressed, this,
            [this] { guarded([this] { AddServerButtonClick(); }); });
    connect(RemoveServerButton, &QPushButton::clicked, this,
            [this] { guarded([this] { RemoveServerButtonClick(); }); });
    {
        auto* w = new QWidget;
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(ServerEdit, 1);
        h->addWidget(AddServerButton);
        h->addWidget(RemoveServerButton);
        grid->addWidget(w, row++, 0, 1, 2);
    }
    ServersProblem = problem("ServersProblem");
    grid->addWidget(ServersProblem, row++, 0, 1, 2);
    DryRunCheck = check("DryRunCheck", QStringLiteral("Dry run: show what would be sent"));
    grid->addWidget(DryRunCheck, row++, 0, 1, 2);

    grid->addWidget(caption(QStringLiteral("Status page :")), row++, 0, 1, 2);
    HttpEdit = edit("HttpEdit");
    HttpEdit->setPlaceholderText(QStringLiteral("8080 (this machine), 0.0.0.0:8080 (the network)"));
    HttpProblem = problem("HttpProblem");
    line(QStringLiteral("Address"), HttpEdit, HttpProblem);

    grid->setRowStretch(row, 1);

    LinkLabel->setText(qs(linkText({})));

    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(settings);
    viewport()->setBackgroundRole(QPalette::Button);
}

QLabel* SettingsPanel::problemLabel(Field field) const {
    switch (field) {
    case Field::Address:
        return AddressProblem;
    case Field::Device:
        return DeviceProblem;
    case Field::Baud:
        return BaudProblem;
    case Field::TncInit:
        return TncInitProblem;
    case Field::Folder:
        return FolderProblem;
    case Field::Name:
        return NameProblem;
    case Field::SplitAfter:
        return SplitAfterProblem;
    case Field::Http:
        return HttpProblem;
    case Field::Callsign:
        return CallsignProblem;
    case Field::Latitude:
        return LatitudeProblem;
    case Field::Longitude:
        return LongitudeProblem;
    case Field::Locator:
        return LocatorProblem;
    case Field::Norad:
        return NoradProblem;
    case Field::Servers:
    case Field::Timeout:
        // The timeout has no field; it goes with the servers it is for.
        return ServersProblem;
    }
    return ServersProblem;
}

void SettingsPanel::showSettings(const StationSettings& settings) {
    const StationSettings s = fieldsShown(settings);
    filling_ = true;
    SourceKindBox->setCurrentIndex(SourceKindBox->findData(static_cast<int>(s.source)));
    AddressEdit->setText(qs(s.address));
    DeviceEdit->setText(qs(s.serial.device));
    if (BaudBox->findData(s.serial.baud) < 0) {
        int at = 0;
        while (at < BaudBox->count() && BaudBox->itemData(at).toUInt() < s.serial.baud)
            ++at;
        BaudBox->insertItem(at, QString::number(s.serial.baud), s.serial.baud);
    }
    BaudBox->setCurrentIndex(BaudBox->findData(s.serial.baud));
    RtsCtsCheck->setChecked(s.serial.rtscts);
    TncInitEdit->setText(qs(s.tncInit));
    FolderEdit->setText(qs(s.folder));
    NameEdit->setText(qs(s.name));
    SplitAfterEdit->setText(qs(durationText(s.splitAfter)));
    CallsignEdit->setText(qs(s.callsign));
    LatitudeEdit->setText(qs(s.latitude));
    LongitudeEdit->setText(qs(s.longitude));
    LocatorEdit->setText(qs(s.locator));
    GridCheck->setChecked(s.grid);
    NoradEdit->setText(qs(s.noradId));
    NoradRulesGrid->setRowCount(0);
    NoradRulesGrid->setRowCount(static_cast<int>(s.noradRules.size()) + 1);
    for (std::size_t i = 0; i < s.noradRules.size(); ++i) {
        const RuleCells cells = cellsOf(s.noradRules[i]);
        NoradRulesGrid->setItem(static_cast<int>(i), 0, new QTableWidgetItem(qs(cells.who)));
        NoradRulesGrid->setItem(static_cast<int>(i), 1, new QTableWidgetItem(qs(cells.noradId)));
    }
    ServerList->clear();
    for (const ServerEntry& server : s.servers) {
        auto* item = new QListWidgetItem(qs(server.url), ServerList);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(server.enabled ? Qt::Checked : Qt::Unchecked);
    }
    DryRunCheck->setChecked(s.dryRun);
    HttpEdit->setText(qs(s.http));
    filling_ = false;
}

StationSettings SettingsPanel::fieldSettings(const StationSettings& base) const {
    StationSettings s = base;
    s.source = static_cast<SourceKind>(SourceKindBox->currentData().toInt());
    s.address = ss(AddressEdit->text());
    s.serial.device = ss(DeviceEdit->text());
    s.serial.baud = BaudBox->currentData().toUInt();
    s.serial.rtscts = RtsCtsCheck->isChecked();
    s.tncInit = ss(TncInitEdit->text());
    s.folder = ss(FolderEdit->text());
    s.name = ss(NameEdit->text());
    const std::string split = ss(SplitAfterEdit->text().trimmed());
    s.splitAfter = splitAfterProblem(split) ? std::chrono::seconds(0) : durationOf(split);
    s.callsign = ss(CallsignEdit->text());
    s.latitude = ss(LatitudeEdit->text());
    s.longitude = ss(LongitudeEdit->text());
    s.locator = ss(LocatorEdit->text());
    s.grid = GridCheck->isChecked();
    s.noradId = ss(NoradEdit->text());
    s.noradRules.clear();
    auto cell = [this](int row, int column) {
        const QTableWidgetItem* item = NoradRulesGrid->item(row, column);
        return item ? ss(item->text()) : std::string();
    };
    for (int row = 0; row < NoradRulesGrid->rowCount(); ++row) {
        auto rule = ruleOfCells(cell(row, 0), cell(row, 1));
        if (auto* r = std::get_if<submit::NoradRule>(&rule))
            s.noradRules.push_back(*r);
    }
    s.servers.clear();
    for (int i = 0; i < ServerList->count(); ++i) {
        const QListWidgetItem* item = ServerList->item(i);
        s.servers.push_back({ss(item->text()), item->checkState() == Qt::Checked});
    }
    s.dryRun = DryRunCheck->isChecked();
    s.http = ss(HttpEdit->text().trimmed());
    return s;
}

std::vector<SettingProblem> SettingsPanel::check(const StationSettings& base, bool idle) {
    const StationSettings s = fieldSettings(base);
    std::vector<SettingProblem> problems = settingsProblems(s);
    // A duration that is none reads as no split: say so rather than take that.
    const std::string split = ss(SplitAfterEdit->text().trimmed());
    if (!split.empty()) {
        if (auto p = splitAfterProblem(split))
            problems.push_back({Field::SplitAfter, *p});
    }
    // A rules grid row that makes no rule; a row left blank is none.
    for (int row = 0; row < NoradRulesGrid->rowCount(); ++row) {
        auto cell = [&](int column) {
            const QTableWidgetItem* item = NoradRulesGrid->item(row, column);
            return item ? ss(item->text()) : std::string();
        };
        if (cell(0).find_first_not_of(" \t") == std::string::npos &&
            cell(1).find_first_not_of(" \t") == std::string::npos)
            continue;
        auto rule = ruleOfCells(cell(0), cell(1));
        if (auto* problem = std::get_if<std::string>(&rule))
            problems.push_back({Field::Norad, "rule " + std::to_string(row + 1) + " " + *problem});
    }
    // A rules grid always has a blank row at its end to add the next rule in.
    const int last = NoradRulesGrid->rowCount() - 1;
    const bool lastUsed =
        last < 0 ||
        (NoradRulesGrid->item(last, 0) && !NoradRulesGrid->item(last, 0)->text().isEmpty()) ||
        (NoradRulesGrid->item(last, 1) && !NoradRulesGrid->item(last, 1)->text().isEmpty());
    if (lastUsed) {
        const QSignalBlocker quiet(NoradRulesGrid);
        NoradRulesGrid->setRowCount(last + 2);
    }

    std::map<QLabel*, QStringList> texts;
    for (QLabel* label : {AddressProblem, DeviceProblem, BaudProblem, TncInitProblem, FolderProblem,
                          NameProblem, SplitAfterProblem, CallsignProblem, LatitudeProblem,
                          LongitudeProblem, LocatorProblem, NoradProblem, ServersProblem,
                          HttpProblem})
        texts[label];
    for (const SettingProblem& p : problems)
        texts[problemLabel(p.field)] << qs(p.message);
    for (auto& [label, lines] : texts) {
        const QString text = lines.join(QLatin1Char('\n'));
        if (label->text() != text)
            label->setText(text);
        label->setVisible(!text.isEmpty());
    }
    const bool serial = s.source == SourceKind::Serial;
    if (idle) {
        AddressEdit->setEnabled(!serial);
        for (QWidget* w :
             std::initializer_list<QWidget*>{DeviceEdit, BaudBox, RtsCtsCheck, TncInitEdit})
            w->setEnabled(serial);
    }
    return problems;
}

void SettingsPanel::setFieldsEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             SourceKindBox,      AddressEdit,    DeviceEdit,    BaudBox,     RtsCtsCheck,
             TncInitEdit,        FolderEdit,     FolderButton,  NameEdit,    SplitAfterEdit,
             CallsignEdit,       LatitudeEdit,   LongitudeEdit, LocatorEdit, GridCheck,
             NoradEdit,          NoradRulesGrid, ServerList,    ServerEdit,  AddServerButton,
             RemoveServerButton, DryRunCheck,    HttpEdit})
        w->setEnabled(enabled);
}

void SettingsPanel::FieldChange() {
    if (filling_)
        return;
    changed_();
}

void SettingsPanel::SourceKindBoxChange() {
    if (filling_)
        return;
    const auto kind = static_cast<SourceKind>(SourceKindBox->currentData().toInt());
    AddressEdit->setText(qs(addressForKind(ss(AddressEdit->text()), kind)));
    FieldChange();
}

void SettingsPanel::FolderButtonClick() {
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Capture folder"),
                                                             FolderEdit->text());
    if (!chosen.isEmpty())
        FolderEdit->setText(chosen);
}

void SettingsPanel::AddServerButtonClick() {
    const QString url = ServerEdit->text().trimmed();
    if (url.isEmpty())
        return;
    // A wrong URL is listed too, its problem beside the list, so that it can be seen and removed.
    auto* item = new QListWidgetItem(url);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Checked);
    ServerList->addItem(item);
    ServerEdit->clear();
    FieldChange();
}

void SettingsPanel::RemoveServerButtonClick() {
    delete ServerList->takeItem(ServerList->currentRow());
    FieldChange();
}

} // namespace kisshex::ui
