// The station window: a live capture from a TNC to its files and the telemetry servers,
// watched and steered. The core (station/) runs the session on threads of its own and decides
// every word and count; the window places its panels (the settings on the left, the frames on
// the right), the commands below the settings and the counters at the bottom, keeps the
// settings file, and takes what happened in batches from a timer a few times a second. No
// thread but the window's own touches a control.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "frame_table.h"
#include "settings_file.h"
#include "station_settings.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTableWidget;
class QTimer;

namespace kisshex::station {
class LeftSender;
class StationEvents;
class StationRun;
class ViewTee;
} // namespace kisshex::station

namespace kisshex::web {
class StatusPage;
}

namespace kisshex::ui {

class FramesModel;
class FramesPanel;
class SettingsPanel;

class StationForm : public QWidget {
public:
    /// A window whose settings are kept in the INI file at `settingsPath`, read now.
    explicit StationForm(QString settingsPath, QWidget* parent = nullptr);
    /// Ends what still runs; the capture's files are left whole.
    ~StationForm() override;

    /// The command line's options (`given` by name) over the settings read from the file.
    void takeOptions(const station::StationSettings& options,
                     const std::vector<std::string>& given);
    /// Starts as Start does, once the window is shown.
    void startWhenShown();

    /// The settings the fields make.
    station::StationSettings fieldSettings() const;
    bool capturing() const { return run_ != nullptr; }
    bool sendingLeft() const { return sender_ != nullptr; }
    const FramesModel& frames() const { return *framesModel_; }

    // The panels' controls, by the names the window gives them.
    // Source.
    QComboBox* SourceKindBox;
    QLineEdit* AddressEdit;
    QLineEdit* DeviceEdit;
    QComboBox* BaudBox;
    QCheckBox* RtsCtsCheck;
    QLineEdit* TncInitEdit;
    QLabel* LinkLabel;
    // Capture.
    QLineEdit* FolderEdit;
    QPushButton* FolderButton;
    QLineEdit* NameEdit;
    QLineEdit* SplitAfterEdit;
    QLineEdit* HttpEdit;
    // Station.
    QLineEdit* CallsignEdit;
    QLineEdit* LatitudeEdit;
    QLineEdit* LongitudeEdit;
    QLineEdit* LocatorEdit;
    QCheckBox* GridCheck;
    QLineEdit* NoradEdit;
    QTableWidget* NoradRulesGrid;
    // Servers.
    QListWidget* ServerList;
    QLineEdit* ServerEdit;
    QPushButton* AddServerButton;
    QPushButton* RemoveServerButton;
    QCheckBox* DryRunCheck;
    // Commands.
    QPushButton* StartButton;
    QPushButton* StopButton;
    QPushButton* SendLeftButton;
    // What happens.
    QTableView* FramesTable;
    QPlainTextEdit* DetailsMemo;
    QPlainTextEdit* LogMemo;
    QLineEdit* StatusLine;
    // Each field's problem, beside it.
    QLabel* AddressProblem;
    QLabel* DeviceProblem;
    QLabel* BaudProblem;
    QLabel* TncInitProblem;
    QLabel* FolderProblem;
    QLabel* NameProblem;
    QLabel* SplitAfterProblem;
    QLabel* HttpProblem;
    QLabel* CallsignProblem;
    QLabel* LatitudeProblem;
    QLabel* LongitudeProblem;
    QLabel* LocatorProblem;
    QLabel* NoradProblem;
    QLabel* ServersProblem;

    // Handlers.
    void StartButtonClick();
    void StopButtonClick();
    void SendLeftButtonClick();
    void AddServerButtonClick();
    void RemoveServerButtonClick();
    void FolderButtonClick();
    void SourceKindBoxChange();
    void FieldChange();
    void TimerTick();

protected:
    void showEvent(QShowEvent* event) override;
    void placeOnScreen();
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void takeNames();
    int scaled(int designPixels) const;

    void readSettings();
    void writeSettings(const station::StationSettings& settings);
    void showSettings(const station::StationSettings& settings);
    void checkFields();
    void setFieldsEnabled(bool enabled);
    void note(const QString& text);
    void notes(const std::vector<std::string>& texts);

    /// Stops the capture, asking first while frames wait; `closing` closes the window once it
    /// has ended.
    void stopCapture(bool closing);
    void showWaiting();
    void finishRun();
    void finishSending();
    void applyBatch(const station::StationBatch& batch);
    void updateStatus();

    QString settingsPath_;
    station::SettingsSeen seen_; // the settings file as this window last read or wrote it
    double scale_ = 1.0;
    station::StationSettings base_; // what has no field: the ledger, the timeout, the CA file
    bool startOnShow_ = false;
    bool shown_ = false;

    FramesModel* framesModel_;
    SettingsPanel* settingsPanel_;
    FramesPanel* framesPanel_;
    QTimer* timer_;
    QTimer* saveTimer_;

    std::unique_ptr<station::StationEvents> events_;
    std::unique_ptr<web::StatusPage> page_; // with the Status page field, while a capture runs
    bool pagePrepared_ = false;
    std::unique_ptr<station::ViewTee> views_;
    std::unique_ptr<station::StationRun> run_;
    station::StationSettings runSettings_; // the capture's, or the last one's
    std::vector<std::string> runUrls_;
    std::string csvPath_;    // the capture's frame log, or the last one's
    std::string lastCounts_; // the last capture's counters, once it has ended
    bool stopping_ = false;
    bool closeWhenEnded_ = false;
    QDialog* waitDialog_ = nullptr;

    std::unique_ptr<station::StationEvents> leftEvents_;
    std::unique_ptr<station::LeftSender> sender_;
    std::vector<std::string> senderUrls_;
    bool senderDryRun_ = false;
    bool senderOnTable_ = false; // it sends the table's own frame log
};

} // namespace kisshex::ui
