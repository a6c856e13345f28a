#include "station_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "error_box.h"
#include "frames_model.h"
#include "frames_panel.h"
#include "io_error.h"
#include "left_sender.h"
#include "send_left_dialog.h"
#include "settings_file.h"
#include "settings_panel.h"
#include "station_page.h"
#include "station_session.h"
#include "station_texts.h"
#include "view_tee.h"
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
// The panels, the commands below the settings, the counters at the bottom.

void StationForm::createControls() {
    settingsPanel_ = new SettingsPanel(scale_, [this] { FieldChange(); });
    framesPanel_ = new FramesPanel(scale_, framesModel_);
    auto button = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text);
        b->setObjectName(QLatin1String(name));
        b->setFixedHeight(scaled(25));
        return b;
    };
    StartButton = button("StartButton", QStringLiteral("Start"));
    StopButton = button("StopButton", QStringLiteral("Stop"));
    SendLeftButton = button("SendLeftButton", QStringLiteral("Send what is left"));
    connect(StartButton, &QPushButton::clicked, this,
            [this] { guarded([this] { StartButtonClick(); }); });
    connect(StopButton, &QPushButton::clicked, this,
            [this] { guarded([this] { StopButtonClick(); }); });
    connect(SendLeftButton, &QPushButton::clicked, this,
            [this] { guarded([this] { SendLeftButtonClick(); }); });
    // The commands stay in sight below the settings, however small the window: only the
    // settings scroll.
    auto* left = new QWidget;
    left->setFixedWidth(scaled(380));
    {
        auto* v = new QVBoxLayout(left);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(scaled(6));
        v->addWidget(settingsPanel_, 1);
        auto* h = new QHBoxLayout;
        h->setContentsMargins(0, 0, scaled(8), 0);
        h->addWidget(StartButton);
        h->addWidget(StopButton);
        h->addWidget(SendLeftButton);
        v->addLayout(h);
    }

    StatusLine = new QLineEdit;
    StatusLine->setObjectName(QStringLiteral("StatusLine"));
    StatusLine->setReadOnly(true);
    StatusLine->setFixedHeight(scaled(21));

    auto* top = new QGridLayout(this);
    top->setContentsMargins(scaled(8), scaled(8), scaled(8), scaled(8));
    top->setSpacing(scaled(8));
    top->addWidget(left, 0, 0);
    top->addWidget(framesPanel_, 0, 1);
    top->addWidget(StatusLine, 1, 0, 1, 2);
    top->setColumnStretch(1, 1);

    framesModel_->reset({});
    StopButton->setEnabled(false);
    takeNames();
}

void StationForm::takeNames() {
    SettingsPanel& s = *settingsPanel_;
    SourceKindBox = s.SourceKindBox;
    AddressEdit = s.AddressEdit;
    DeviceEdit = s.DeviceEdit;
    BaudBox = s.BaudBox;
    RtsCtsCheck = s.RtsCtsCheck;
    TncInitEdit = s.TncInitEdit;
    LinkLabel = s.LinkLabel;
    FolderEdit = s.FolderEdit;
    FolderButton = s.FolderButton;
    NameEdit = s.NameEdit;
    SplitAfterEdit = s.SplitAfterEdit;
    HttpEdit = s.HttpEdit;
    CallsignEdit = s.CallsignEdit;
    LatitudeEdit = s.LatitudeEdit;
    LongitudeEdit = s.LongitudeEdit;
    LocatorEdit = s.LocatorEdit;
    GridCheck = s.GridCheck;
    NoradEdit = s.NoradEdit;
    NoradRulesGrid = s.NoradRulesGrid;
    ServerList = s.ServerList;
    ServerEdit = s.ServerEdit;
    AddServerButton = s.AddServerButton;
    RemoveServerButton = s.RemoveServerButton;
    DryRunCheck = s.DryRunCheck;
    AddressProblem = s.AddressProblem;
    DeviceProblem = s.DeviceProblem;
    BaudProblem = s.BaudProblem;
    TncInitProblem = s.TncInitProblem;
    FolderProblem = s.FolderProblem;
    NameProblem = s.NameProblem;
    SplitAfterProblem = s.SplitAfterProblem;
    HttpProblem = s.HttpProblem;
    CallsignProblem = s.CallsignProblem;
    LatitudeProblem = s.LatitudeProblem;
    LongitudeProblem = s.LongitudeProblem;
    LocatorProblem = s.LocatorProblem;
    NoradProblem = s.NoradProblem;
    ServersProblem = s.ServersProblem;
    FramesTable = framesPanel_->FramesTable;
    DetailsMemo = framesPanel_->DetailsMemo;
    LogMemo = framesPanel_->LogMemo;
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
    settingsPanel_->showSettings(settings);
    checkFields();
}

StationSettings StationForm::fieldSettings() const {
    return settingsPanel_->fieldSettings(base_);
}

void StationForm::checkFields() {
    const bool problems = !settingsPanel_->check(base_, !run_).empty();
    StartButton->setEnabled(!run_ && !problems);
}

void StationForm::setFieldsEnabled(bool enabled) {
    settingsPanel_->setFieldsEnabled(enabled);
    if (enabled)
        checkFields();
    else
        StartButton->setEnabled(false);
    StopButton->setEnabled(!enabled && !stopping_);
}

void StationForm::FieldChange() {
    checkFields();
    saveTimer_->start();
}

void StationForm::SourceKindBoxChange() {
    settingsPanel_->SourceKindBoxChange();
}

void StationForm::FolderButtonClick() {
    settingsPanel_->FolderButtonClick();
}

void StationForm::AddServerButtonClick() {
    settingsPanel_->AddServerButtonClick();
}

void StationForm::RemoveServerButtonClick() {
    settingsPanel_->RemoveServerButtonClick();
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
    framesPanel_->setDetailsStation(runUrls_.empty() ? submit::Station() : stationOf(s));
    stopping_ = false;
    closeWhenEnded_ = false;
    events_ = std::make_unique<StationEvents>();
    page_ = web::makeStatusPage(s);
    pagePrepared_ = false;
    views_ = std::make_unique<ViewTee>(
        std::vector<station::StationView*>{events_.get(), page_ ? &page_->view() : nullptr});
    run_ = std::make_unique<StationRun>(s, *views_);
    if (page_) {
        // A page that cannot listen is said; the capture goes on without it.
        try {
            note(qs(page_->serve(run_->session())));
        } catch (const std::exception& e) {
            note(qs(std::string(e.what()) + "; the capture goes on without its status page"));
        }
    }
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
        // The files recorded to now: after a split, the latest set.
        if (page_ && !pagePrepared_ && run_->started()) {
            page_->prepared(run_->session());
            pagePrepared_ = true;
        }
        if (run_->started() && run_->session().csvPath() != csvPath_) {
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
    if (page_)
        page_->stop();
    run_.reset();
    views_.reset();
    page_.reset();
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

void StationForm::applyBatch(const StationBatch& batch) {
    framesPanel_->applyBatch(batch);
}

void StationForm::note(const QString& text) {
    framesPanel_->note(text);
}

void StationForm::notes(const std::vector<std::string>& texts) {
    framesPanel_->notes(texts);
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
    // One of this capture's sets of files: its rows are the table's.
    const std::vector<std::string>& sets = framesModel_->table().sets();
    const auto found = std::find(sets.begin(), sets.end(), csv);
    const bool onTable = found != sets.end();
    const auto set = static_cast<std::uint32_t>(found - sets.begin());
    const StationSettings s = onTable ? runSettings_ : fieldSettings();
    if (!onTable) {
        for (const SettingProblem& p : settingsProblems(s)) {
            if (settingsPanel_->problemLabel(p.field) == ServersProblem ||
                p.field == Field::Callsign || p.field == Field::Latitude ||
                p.field == Field::Longitude || p.field == Field::Locator ||
                p.field == Field::Norad) {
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
    std::vector<bool> refusedToo;
    if (onTable)
        refusedToo = dialog.refusedToo();
    leftEvents_ = std::make_unique<StationEvents>();
    sender_ = std::make_unique<LeftSender>(
        s, csv, std::move(refusedToo), *leftEvents_,
        onTable ? static_cast<std::int64_t>(framesModel_->table().firstRowOf(set)) : 0);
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
