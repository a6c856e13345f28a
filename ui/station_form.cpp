#include "station_form.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include <QScreen>
#include <QWindow>

#include "error_box.h"
#include "frames_model.h"
#include "io_error.h"
#include "left_sender.h"
#include "send_left_dialog.h"
#include "settings_file.h"
#include "station_session.h"
#include "widgets.h"
#include "window_fields.h"
#include "window_manager.h"
#include "window_words.h"

namespace kisshex::ui {

namespace {

using namespace kisshex::station;
using Field = SettingProblem::Field;

// A few times a second: a frame shows within about this after the TNC closed it.
constexpr int kTickMs = 100;
// The settings are written once the user has stopped changing them for this long.
constexpr int kSaveDelayMs = 500;
// The notes kept in view; older ones scroll away.
constexpr int kNotesKept = 10000;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

std::string ss(const QString& text) {
    return text.toStdString();
}

} // namespace

StationForm::StationForm(QString settingsPath, QWidget* parent)
    : QWidget(parent), settingsPath_(std::move(settingsPath)), scale_(designScale()) {
    setObjectName(QStringLiteral("StationForm"));
    setWindowTitle(qs(stationCaption("")));
    setFont(designWindowFont(scaled(11)));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    framesModel_ = new FramesModel(this);
    createControls();

    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { guarded([this] { TimerTick(); }); });
    saveTimer_ = new QTimer(this);
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(kSaveDelayMs);
    connect(saveTimer_, &QTimer::timeout, this,
            [this] { guarded([this] { writeSettings(fieldSettings()); }); });

    readSettings();
    resize(scaled(1240), scaled(800));
}

StationForm::~StationForm() {
    // The run's end closes the files whole; what waits for a server stays in the frame log.
    sender_.reset();
    run_.reset();
}

int StationForm::scaled(int designPixels) const {
    return qRound(designPixels * scale_);
}

// ---------------------------------------------------------------------------------------------
// The controls, in the converter window's look: its font, its 8-pixel margins, edits 21 pixels
// high, captions of their own above each part, the frames in Courier.

void StationForm::createControls() {
    const QFont courier11 = designFont(QStringLiteral("Courier"), scaled(11), QFont::TypeWriter);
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

    StartButton = button("StartButton", QStringLiteral("Start"));
    StopButton = button("StopButton", QStringLiteral("Stop"));
    SendLeftButton = button("SendLeftButton", QStringLiteral("Send what is left"));
    connect(StartButton, &QPushButton::clicked, this,
            [this] { guarded([this] { StartButtonClick(); }); });
    connect(StopButton, &QPushButton::clicked, this,
            [this] { guarded([this] { StopButtonClick(); }); });
    connect(SendLeftButton, &QPushButton::clicked, this,
            [this] { guarded([this] { SendLeftButtonClick(); }); });
    grid->setRowStretch(row, 1);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(settings);
    scroll->viewport()->setBackgroundRole(QPalette::Button);
    // The commands stay in sight below the settings, however small the window: only the
    // settings scroll.
    auto* left = new QWidget;
    left->setFixedWidth(scaled(380));
    {
        auto* v = new QVBoxLayout(left);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(scaled(6));
        v->addWidget(scroll, 1);
        auto* h = new QHBoxLayout;
        h->setContentsMargins(0, 0, scaled(8), 0);
        h->addWidget(StartButton);
        h->addWidget(StopButton);
        h->addWidget(SendLeftButton);
        v->addLayout(h);
    }

    // The frames and what happens, on the right.
    FramesTable = new QTableView;
    named(FramesTable, "FramesTable");
    FramesTable->setModel(framesModel_);
    FramesTable->setFont(courier11);
    FramesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FramesTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FramesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FramesTable->setWordWrap(false);
    FramesTable->setCornerButtonEnabled(false);
    FramesTable->verticalHeader()->hide();
    // Rows of one height that is never measured: a million rows cost nothing to lay out.
    FramesTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FramesTable->verticalHeader()->setDefaultSectionSize(QFontMetrics(courier11).height() + 4);
    FramesTable->horizontalHeader()->setStretchLastSection(true);
    FramesTable->horizontalHeader()->setHighlightSections(false);
    connect(FramesTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { guarded([this] { FramesTableSelect(); }); });
    FramesTable->horizontalHeader()->setSectionsMovable(true);
    connect(framesModel_, &QAbstractItemModel::modelReset, this, [this] {
        // Widths for the texts the columns hold, measured once per capture, not per row: a
        // million-row table, a call sign with its SSID, "not sent: no NORAD ID".
        const QFontMetrics m(FramesTable->font());
        const int widths[] = {7, 23, 4, 9, 9, 6, 5, 27};
        const int fixed = static_cast<int>(std::size(widths));
        for (int c = 0; c < framesModel_->columnCount(); ++c)
            FramesTable->setColumnWidth(
                c, m.horizontalAdvance(QLatin1Char('0')) * (c < fixed ? widths[c] : 21) + 12);
        // Each server's state beside the frame's calls, where it is read; the first bytes
        // last, as the details show them whole.
        QHeaderView* header = FramesTable->horizontalHeader();
        header->moveSection(header->visualIndex(fixed - 1), framesModel_->columnCount() - 1);
    });
    auto* copy = new QAction(FramesTable);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { guarded([this] { FramesTableCopy(); }); });
    FramesTable->addAction(copy);

    auto memo = [&](const char* name) {
        auto* m = new QPlainTextEdit;
        named(m, name);
        m->setReadOnly(true);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        m->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        return m;
    };
    DetailsMemo = memo("DetailsMemo");
    DetailsMemo->setFont(courier11);
    LogMemo = memo("LogMemo");
    LogMemo->setMaximumBlockCount(kNotesKept);
    // A note is a sentence (a server's whole answer too): read without scrolling sideways.
    LogMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    auto captioned = [&](const QString& text, QWidget* w) {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(scaled(3));
        v->addWidget(caption(text));
        v->addWidget(w, 1);
        return box;
    };
    auto* below = new QSplitter(Qt::Horizontal);
    below->addWidget(captioned(QStringLiteral("Frame details :"), DetailsMemo));
    below->addWidget(captioned(QStringLiteral("Notes :"), LogMemo));
    below->setChildrenCollapsible(false);
    auto* right = new QSplitter(Qt::Vertical);
    right->addWidget(captioned(QStringLiteral("Frames :"), FramesTable));
    right->addWidget(below);
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 2);
    right->setChildrenCollapsible(false);

    StatusLine = new QLineEdit;
    named(StatusLine, "StatusLine");
    StatusLine->setReadOnly(true);
    StatusLine->setFixedHeight(editHeight);

    auto* top = new QGridLayout(this);
    top->setContentsMargins(scaled(8), scaled(8), scaled(8), scaled(8));
    top->setSpacing(scaled(8));
    top->addWidget(left, 0, 0);
    top->addWidget(right, 0, 1);
    top->addWidget(StatusLine, 1, 0, 1, 2);
    top->setColumnStretch(1, 1);

    framesModel_->reset({});
    LinkLabel->setText(qs(linkText({})));
    StopButton->setEnabled(false);
}

QLabel* StationForm::problemLabel(Field field) const {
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

// ---------------------------------------------------------------------------------------------
// The settings: the fields, their problems, the file.

// The core reads and writes the file for both windows and the command line: the same checks,
// the same words for a damaged file, and writers that take turns.
void StationForm::readSettings() {
    std::vector<std::string> problems;
    const StationSettings settings = readSettingsFile(ss(settingsPath_), problems, &seen_);
    for (const std::string& problem : problems)
        note(qs(problem));
    base_ = settings;
    showSettings(settings);
}

void StationForm::writeSettings(const StationSettings& settings) {
    try {
        if (!writeSettingsFile(ss(settingsPath_), settings, seen_))
            note(qs(settingsChangedText(ss(settingsPath_))));
    } catch (const std::exception& e) {
        note(settingsPath_ + QStringLiteral(": the settings cannot be kept: ") +
             qs(errorBoxText(e.what())));
    }
}

void StationForm::takeOptions(const StationSettings& options,
                              const std::vector<std::string>& given) {
    base_ = optionsOverSaved(fieldSettings(), options, given);
    showSettings(base_);
}

void StationForm::showSettings(const StationSettings& settings) {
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
    filling_ = false;
    checkFields();
}

StationSettings StationForm::fieldSettings() const {
    StationSettings s = base_;
    s.source = static_cast<SourceKind>(SourceKindBox->currentData().toInt());
    s.address = ss(AddressEdit->text());
    s.serial.device = ss(DeviceEdit->text());
    s.serial.baud = BaudBox->currentData().toUInt();
    s.serial.rtscts = RtsCtsCheck->isChecked();
    s.tncInit = ss(TncInitEdit->text());
    s.folder = ss(FolderEdit->text());
    s.name = ss(NameEdit->text());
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
    return s;
}

void StationForm::checkFields() {
    const StationSettings s = fieldSettings();
    std::vector<SettingProblem> problems = settingsProblems(s);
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
                          NameProblem, CallsignProblem, LatitudeProblem, LongitudeProblem,
                          LocatorProblem, NoradProblem, ServersProblem})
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
    if (!run_) {
        AddressEdit->setEnabled(!serial);
        for (QWidget* w :
             std::initializer_list<QWidget*>{DeviceEdit, BaudBox, RtsCtsCheck, TncInitEdit})
            w->setEnabled(serial);
    }
    StartButton->setEnabled(!run_ && problems.empty());
}

void StationForm::setFieldsEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             SourceKindBox,  AddressEdit,   DeviceEdit,   BaudBox,         RtsCtsCheck,
             TncInitEdit,    FolderEdit,    FolderButton, NameEdit,        CallsignEdit,
             LatitudeEdit,   LongitudeEdit, LocatorEdit,  GridCheck,       NoradEdit,
             NoradRulesGrid, ServerList,    ServerEdit,   AddServerButton, RemoveServerButton,
             DryRunCheck})
        w->setEnabled(enabled);
    if (enabled)
        checkFields();
    else
        StartButton->setEnabled(false);
    StopButton->setEnabled(!enabled && !stopping_);
}

void StationForm::FieldChange() {
    if (filling_)
        return;
    checkFields();
    saveTimer_->start();
}

void StationForm::SourceKindBoxChange() {
    if (filling_)
        return;
    const auto kind = static_cast<SourceKind>(SourceKindBox->currentData().toInt());
    AddressEdit->setText(qs(addressForKind(ss(AddressEdit->text()), kind)));
    FieldChange();
}

void StationForm::FolderButtonClick() {
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Capture folder"),
                                                             FolderEdit->text());
    if (!chosen.isEmpty())
        FolderEdit->setText(chosen);
}

void StationForm::AddServerButtonClick() {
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

void StationForm::RemoveServerButtonClick() {
    delete ServerList->takeItem(ServerList->currentRow());
    FieldChange();
}

// ---------------------------------------------------------------------------------------------
// The capture.

void StationForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    placeOnScreen();
    if (startOnShow_)
        QTimer::singleShot(0, this, [this] { guarded([this] { StartButtonClick(); }); });
}

void StationForm::placeOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The design's size where the screen has room for it, the frame the window manager is about
    // to draw included; centred in the screen's area that panels leave free.
    winId();
    const QMargins frame = wm::frameBeforeMapping(this).value_or(windowHandle()->frameMargins());
    const QRect area = screen->availableGeometry();
    const QSize inside(std::min(width(), area.width() - frame.left() - frame.right()),
                       std::min(height(), area.height() - frame.top() - frame.bottom()));
    const QPoint outerAt = centredOn(area, inside.grownBy(frame));
    setGeometry(QRect(outerAt + QPoint(frame.left(), frame.top()), inside));
}

void StationForm::startWhenShown() {
    startOnShow_ = true;
    if (shown_)
        QTimer::singleShot(0, this, [this] { guarded([this] { StartButtonClick(); }); });
}

void StationForm::StartButtonClick() {
    if (run_)
        return;
    checkFields();
    if (!StartButton->isEnabled()) {
        note(QStringLiteral("not started: the fields marked need to be put right first"));
        return;
    }
    const StationSettings s = fieldSettings();
    saveTimer_->stop();
    writeSettings(s);
    runSettings_ = s;
    runUrls_ = serverUrls(s);
    senderOnTable_ = false;
    framesModel_->reset(runUrls_);
    DetailsMemo->clear();
    csvPath_.clear();
    stopping_ = false;
    closeWhenEnded_ = false;
    events_ = std::make_unique<StationEvents>();
    run_ = std::make_unique<StationRun>(s, *events_);
    setFieldsEnabled(false);
    timer_->start();
    TimerTick();
}

void StationForm::StopButtonClick() {
    stopCapture(false);
}

void StationForm::stopCapture(bool closing) {
    if (!run_) {
        if (closing)
            close();
        return;
    }
    if (stopping_) {
        closeWhenEnded_ = closeWhenEnded_ || closing;
        return;
    }
    const std::vector<std::int64_t> pending = run_->session().pending();
    if (framesWaiting(pending) > 0) {
        QMessageBox box(QMessageBox::Question, qs(stationCaption(csvPath_)),
                        qs(stopQuestion(pending, runUrls_, csvPath_, runSettings_.timeout)),
                        QMessageBox::NoButton, this);
        box.setObjectName(QStringLiteral("StopQuestion"));
        box.setTextFormat(Qt::PlainText);
        QPushButton* wait = box.addButton(QStringLiteral("Wait"), QMessageBox::AcceptRole);
        wait->setObjectName(QStringLiteral("WaitButton"));
        QPushButton* leave =
            box.addButton(QStringLiteral("Leave them"), QMessageBox::DestructiveRole);
        leave->setObjectName(QStringLiteral("LeaveButton"));
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(wait);
        box.setEscapeButton(cancel);
        box.exec();
        if (!run_) { // it ended while the question was open
            if (closing)
                close();
            return;
        }
        if (box.clickedButton() == leave) {
            run_->stopNow();
        } else if (box.clickedButton() == wait) {
            run_->stop();
            showWaiting();
        } else {
            return;
        }
    } else {
        run_->stop();
    }
    stopping_ = true;
    closeWhenEnded_ = closing;
    StopButton->setEnabled(false);
}

void StationForm::showWaiting() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("WaitDialog"));
    dialog->setWindowTitle(qs(stationCaption(csvPath_)));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* v = new QVBoxLayout(dialog);
    auto* text = new QLabel(qs(waitingText(run_->session().pending(), runUrls_)));
    text->setObjectName(QStringLiteral("WaitText"));
    text->setMinimumWidth(scaled(360));
    auto* leave = new QPushButton(QStringLiteral("Leave them now"));
    leave->setObjectName(QStringLiteral("LeaveNowButton"));
    v->addWidget(text);
    v->addWidget(leave, 0, Qt::AlignRight);
    connect(leave, &QPushButton::clicked, this, [this] {
        if (run_)
            run_->stopNow();
    });
    connect(dialog, &QObject::destroyed, this, [this] { waitDialog_ = nullptr; });
    waitDialog_ = dialog;
    dialog->open();
}

void StationForm::closeEvent(QCloseEvent* event) {
    if (!run_) {
        event->accept();
        return;
    }
    // The question is asked after the close event has returned.
    event->ignore();
    if (stopping_)
        closeWhenEnded_ = true;
    else
        QTimer::singleShot(0, this, [this] { guarded([this] { stopCapture(true); }); });
}

void StationForm::TimerTick() {
    if (events_)
        applyBatch(events_->take());
    if (leftEvents_) {
        StationBatch batch = leftEvents_->take();
        if (senderOnTable_) {
            applyBatch(batch);
        } else {
            notes(batch.notes);
        }
    }
    if (run_) {
        if (csvPath_.empty() && run_->started()) {
            csvPath_ = run_->session().csvPath();
            setWindowTitle(qs(stationCaption(csvPath_)));
        }
        const QString link = qs(linkText(run_->session().link()));
        if (LinkLabel->text() != link)
            LinkLabel->setText(link);
        if (waitDialog_) {
            if (auto* text = waitDialog_->findChild<QLabel*>(QStringLiteral("WaitText")))
                text->setText(qs(waitingText(run_->session().pending(), runUrls_)));
        }
        if (run_->ended())
            finishRun();
    }
    if (sender_ && sender_->ended())
        finishSending();
    updateStatus();
    if (!run_ && !sender_)
        timer_->stop();
}

void StationForm::finishRun() {
    applyBatch(events_->take());
    if (!runUrls_.empty())
        framesModel_->forwardingEnded();
    const std::string failure = run_->failure();
    const bool started = run_->started();
    if (!failure.empty())
        note(qs((started ? "the capture ended: " : "not started: ") + failure));
    const StationSession& session = run_->session();
    const std::string counts = countersText(session.captureCounts(), run_->session().serverCounts(),
                                            runUrls_, runSettings_.dryRun);
    if (started)
        note(qs("capture ended: " + counts));
    lastCounts_ = counts;
    StatusLine->setText(qs(counts));
    LinkLabel->setText(started ? qs(linkText(session.link())) : qs(linkText({})));
    run_.reset();
    events_.reset();
    if (waitDialog_)
        waitDialog_->close();
    stopping_ = false;
    setFieldsEnabled(true);
    setWindowTitle(qs(stationCaption("")));
    if (closeWhenEnded_) {
        closeWhenEnded_ = false;
        close();
    }
}

void StationForm::applyBatch(const StationBatch& batch) {
    const QScrollBar* bar = FramesTable->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    const int rowsBefore = framesModel_->rowCount();
    const auto [first, last] = framesModel_->apply(batch);
    notes(batch.notes);
    if (following && framesModel_->rowCount() > rowsBefore)
        FramesTable->scrollToBottom();
    const int selected = FramesTable->currentIndex().row();
    if (selected >= 0 && selected >= first && selected <= last)
        showDetails();
}

void StationForm::FramesTableSelect() {
    showDetails();
}

void StationForm::showDetails() {
    const int row = FramesTable->currentIndex().row();
    if (row < 0 || csvPath_.empty()) {
        DetailsMemo->clear();
        return;
    }
    DetailsMemo->setPlainText(qs(framesModel_->table().details(
        static_cast<std::size_t>(row), csvPath_,
        runUrls_.empty() ? submit::Station() : stationOf(runSettings_))));
}

void StationForm::FramesTableCopy() {
    QModelIndexList rows = FramesTable->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex& index : rows) {
        QStringList cells;
        for (int column = 0; column < framesModel_->columnCount(); ++column)
            cells << framesModel_->index(index.row(), column).data().toString();
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    QGuiApplication::clipboard()->setText(text);
}

void StationForm::updateStatus() {
    if (!run_ && !sender_)
        return;
    std::string text;
    if (run_)
        text = countersText(run_->session().captureCounts(), run_->session().serverCounts(),
                            runUrls_, runSettings_.dryRun);
    else
        text = lastCounts_;
    if (sender_)
        text += "  |  " + leftProgressText(sender_->progress());
    if (StatusLine->text() != qs(text))
        StatusLine->setText(qs(text));
}

void StationForm::note(const QString& text) {
    LogMemo->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss  ")) +
                             text);
}

void StationForm::notes(const std::vector<std::string>& texts) {
    if (texts.empty())
        return;
    // One append for the batch: a flood of refusals costs one layout, not one each.
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss  "));
    QString all;
    for (const std::string& text : texts)
        all += (all.isEmpty() ? QString() : QStringLiteral("\n")) + time + qs(text);
    LogMemo->appendPlainText(all);
}

// ---------------------------------------------------------------------------------------------
// Send what is left.

void StationForm::SendLeftButtonClick() {
    if (sender_) {
        sender_->stop();
        return;
    }
    SendLeftDialog dialog(qs(csvPath_), runUrls_, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::string csv = ss(dialog.csvPath());
    const bool onTable = !csvPath_.empty() && csv == csvPath_;
    const StationSettings s = onTable ? runSettings_ : fieldSettings();
    if (!onTable) {
        for (const SettingProblem& p : settingsProblems(s)) {
            if (problemLabel(p.field) == ServersProblem || p.field == Field::Callsign ||
                p.field == Field::Latitude || p.field == Field::Longitude ||
                p.field == Field::Locator || p.field == Field::Norad) {
                note(QStringLiteral("Send what is left: the fields marked need to be put right "
                                    "first"));
                return;
            }
        }
    }
    const std::vector<std::string> urls = serverUrls(s);
    if (urls.empty()) {
        note(QStringLiteral("Send what is left: no server is ticked"));
        return;
    }
    std::vector<std::set<std::int64_t>> passOver;
    if (onTable)
        passOver = leftPassOver(framesModel_->table(), dialog.refusedToo());
    leftEvents_ = std::make_unique<StationEvents>();
    sender_ = std::make_unique<LeftSender>(s, csv, std::move(passOver), *leftEvents_);
    senderUrls_ = urls;
    senderDryRun_ = s.dryRun;
    senderOnTable_ = onTable;
    SendLeftButton->setText(QStringLiteral("Stop sending"));
    timer_->start();
}

void StationForm::finishSending() {
    StationBatch batch = leftEvents_->take();
    if (senderOnTable_)
        applyBatch(batch);
    else
        notes(batch.notes);
    const std::string failure = sender_->failure();
    if (!failure.empty())
        note(qs("Send what is left: " + failure));
    notes(leftSummary(senderUrls_, sender_->counts(), senderDryRun_));
    sender_.reset();
    leftEvents_.reset();
    SendLeftButton->setText(QStringLiteral("Send what is left"));
    if (!run_)
        StatusLine->setText(qs(lastCounts_));
}

} // namespace kisshex::ui
