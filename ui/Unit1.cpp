#include "Unit1.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include "Unit2.h"
#include "Unit3.h"
#include "branding.h"
#include "error_box.h"
#include "io_error.h"
#include "txt_convert.h"
#include "version.h"
#include "widgets.h"
#include "window_manager.h"

namespace kisshex::ui {

namespace {

constexpr int kClientWidth = 993;
constexpr int kClientHeight = 677;
// The frames view's two heights, plain pixels that are not scaled with the layout.
constexpr int kFramesViewHeight = 113;
constexpr int kTallFramesView = 393;
constexpr int kHexScrollWidth = 3500;

const FileFilter kKssFilter{QStringLiteral("Kiss files (*.kss)"), QStringLiteral("*.KSS")};
const FileFilter kTxtFilter{QStringLiteral("txt files (*.txt)"), QStringLiteral("*.txt")};

QString fromPath(std::string_view path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

QPlainTextEdit* memo(const QString& designText, QWidget* parent) {
    auto* edit = new QPlainTextEdit(designText, parent);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setTabChangesFocus(true);
    return edit;
}

} // namespace

TForm1::TForm1() : scale_(designScale()) {
    setWindowTitle(QStringLiteral(" Tavilo  ") + fromLatin1(kVersion) + QStringLiteral("   ") +
                   QString::fromLatin1(kAuthorCredit));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setFont(designWindowFont(scaled(11)));
    createMenu();
    createControls();
    // The border is fixed: the window keeps the size of its menu and client area.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    fillTimer_ = new QTimer(this);
    fillTimer_->setSingleShot(true);
    fillTimer_->setInterval(0);
    connect(fillTimer_, &QTimer::timeout, this, [this] { guarded([this] { fillStep(); }); });

    OpenDialog2 = std::make_unique<TOpenDialog>();
    FontDialog1 = std::make_unique<TFontDialog>();

    // Files dropped anywhere on the window go to the window, not into an edit as text.
    setAcceptDrops(true);
    for (QWidget* child : findChildren<QWidget*>())
        child->setAcceptDrops(false);
}

TForm1::~TForm1() = default;

int TForm1::scaled(int designPixels) const {
    return qRound(designPixels * scale_);
}

void TForm1::createMenu() {
    const QStringList bar = withAccessLetters(
        {QStringLiteral(" File"), QStringLiteral(" Help"), QStringLiteral(" About")});
    const QStringList file =
        withAccessLetters({QStringLiteral("Open  .KSS file"), QStringLiteral("Open  .txt file")});

    File1 = menuBar()->addMenu(bar[0]);
    OpenKSSfile1 = File1->addAction(file[0]);
    txtTOhex = File1->addAction(file[1]);
    help = menuBar()->addAction(bar[1]);
    About1 = menuBar()->addAction(bar[2]);

    connect(OpenKSSfile1, &QAction::triggered, this,
            [this] { guarded([this] { OpenKSSfile1Click(); }); });
    connect(txtTOhex, &QAction::triggered, this, [this] { guarded([this] { txtTOhexClick(); }); });
    connect(help, &QAction::triggered, this, [this] { guarded([this] { helpClick(); }); });
    connect(About1, &QAction::triggered, this, [this] { guarded([this] { About1Click(); }); });
}

void TForm1::createControls() {
    auto* client = new QWidget(this);
    client->setFixedSize(scaled(kClientWidth), scaled(kClientHeight));
    client->setBackgroundRole(QPalette::Button);
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    auto place = [this](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(scaled(left), scaled(top), scaled(width), scaled(height));
    };
    auto label = [this, client](QLabel* l, int left, int top) {
        l->setParent(client);
        l->move(scaled(left), scaled(top));
        l->adjustSize();
    };
    const QFont courier11 = designFont(QStringLiteral("Courier"), scaled(11), QFont::TypeWriter);
    const QFont courier12 = designFont(QStringLiteral("Courier"), scaled(12), QFont::TypeWriter);

    Edit1 = new QLineEdit(client);
    Edit1->setReadOnly(true);
    place(Edit1, 8, 8, 897, 21);

    Edit2 = new QLineEdit(QStringLiteral("Edit2"), client);
    place(Edit2, 8, 40, 897, 21);

    Label2 = new QLabel(QStringLiteral(" .KSS file : (with KISS frames but without the initial "
                                       "\"C0 00\" and final \"C0\""));
    label(Label2, 8, 80);

    Label1 = new ClickLabel(QStringLiteral(" Click to resize "));
    label(Label1, 912, 80);
    connect(Label1, &ClickLabel::clicked, this, [this] { guarded([this] { Label1Click(); }); });

    Memo1 = memo(QStringLiteral("Memo1"), client);
    Memo1->setFont(courier11);
    place(Memo1, 8, 96, 977, 113);

    Label3 = new QLabel(QStringLiteral(".HEX file : (only data)"));
    label(Label3, 8, 224);

    hexLines = new HexLinesModel(this);
    hexLines->setRowSize(QSize(scaled(kHexScrollWidth), QFontMetrics(courier12).height()));
    ListBox1 = new QListView(client);
    ListBox1->setFont(courier12);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A line wider than the scroll extent is cut at its edge, as a list box does.
    ListBox1->setTextElideMode(Qt::ElideNone);
    ListBox1->setModel(hexLines);
    place(ListBox1, 8, 240, 977, 241);
    connect(ListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { guarded([this] { ListBox1Click(); }); });

    Label5 = new QLabel(QStringLiteral("Text : (experimental decoding)"));
    label(Label5, 8, 496);

    Label6 = new ClickLabel(QStringLiteral(" Click to change text font "));
    label(Label6, 864, 496);
    connect(Label6, &ClickLabel::clicked, this, [this] { guarded([this] { Label6Click(); }); });

    Memo2 = memo(QStringLiteral("Memo2"), client);
    place(Memo2, 8, 512, 977, 153);

    // Labels are drawn on the window's background, beneath every control: the tall frames view
    // covers Label3.
    for (QLabel* caption :
         {Label2, static_cast<QLabel*>(Label1), Label3, Label5, static_cast<QLabel*>(Label6)})
        caption->lower();

    setTabOrder(Edit1, Memo1);
    setTabOrder(Memo1, ListBox1);
    setTabOrder(ListBox1, Edit2);
    setTabOrder(Edit2, Memo2);
}

void TForm1::setSecondaryWindows(TForm2* about, TForm3* help) {
    Form2 = about;
    Form3 = help;
}

void TForm1::showEvent(QShowEvent* event) {
    if (!shown_ && !event->spontaneous()) {
        shown_ = true;
        // A start folder that cannot be read is reported, and the window still takes its place.
        guarded([this] { FormShow(); });
        placeOnScreen();
    }
    QMainWindow::showEvent(event);
}

void TForm1::placeOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Centred by its outer size, the frame the window manager is about to draw included; the
    // inside is placed, so that no guess of Qt's about frames comes in.
    winId();
    const QMargins frame = wm::frameBeforeMapping(this).value_or(windowHandle()->frameMargins());
    const QPoint outerAt = centredOn(screen->geometry(), size().grownBy(frame));
    setGeometry(QRect(outerAt + QPoint(frame.left(), frame.top()), size()));
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TForm1::FormShow() {
    Memo1->clear();
    Edit2->clear();
    try {
        state_.StartDir = currentDir();
        state_.startDirUnknown.reset();
    } catch (const IoError& e) {
        // Until it is known, no command makes a .HEX file, rather than one somewhere else.
        state_.startDirUnknown = e;
        throw;
    }
}

std::optional<std::string> TForm1::chooseFile(const FileFilter& filter) {
    OpenDialog2->Filter = filter;
    if (!OpenDialog2->Execute(this))
        return std::nullopt;
    return QFile::encodeName(OpenDialog2->FileName).toStdString();
}

void TForm1::runCommand(void (*command)(ViewOps&, CommandState&, const std::string&),
                        const std::string& path) {
    // What the command put into the views shows also when it fails.
    struct Flush {
        TForm1* form;
        ~Flush() {
            try {
                form->flushViews();
            } catch (...) {
            }
        }
    } flush{this};
    command(*this, state_, path);
}

void TForm1::OpenKSSfile1Click() {
    if (auto path = chooseFile(kKssFilter))
        runCommand(runKssCommand, *path);
}

void TForm1::txtTOhexClick() {
    if (auto path = chooseFile(kTxtFilter))
        runCommand(runTxtCommand, *path);
}

void TForm1::openFile(const QString& path) {
    OpenDialog2->accept(path);
    const std::string chosen = QFile::encodeName(path).toStdString();
    runCommand(hasTxtExtension(chosen) ? runTxtCommand : runKssCommand, chosen);
}

namespace {

// The local files a drop carries, or nothing when it carries anything else as well: a folder,
// a remote address, or no file at all.
std::optional<QStringList> droppedFiles(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().isEmpty())
        return std::nullopt;
    QStringList files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || QFileInfo(url.toLocalFile()).isDir())
            return std::nullopt;
        files << url.toLocalFile();
    }
    return files;
}

} // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (droppedFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event) {
    auto files = droppedFiles(event->mimeData());
    if (!files) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The source waits for the drop to return; the conversions run after it has.
    const bool idle = dropped_.isEmpty();
    dropped_ << *files;
    if (idle)
        QTimer::singleShot(0, this, [this] { openDropped(); });
}

void TForm1::openDropped() {
    // One after another, as if chosen in turn; the first failure ends the series.
    while (!dropped_.isEmpty()) {
        const QString path = dropped_.takeFirst();
        try {
            openFile(path);
        } catch (const std::exception& e) {
            dropped_.clear();
            ShowException(e.what());
        }
    }
}

void TForm1::helpClick() {
    if (Form3)
        Form3->showFrom(this);
}

void TForm1::About1Click() {
    if (Form2)
        Form2->showFrom(this);
}

void TForm1::Label1Click() {
    // Plain pixels, not scaled with the layout.
    if (Memo1->height() == kFramesViewHeight) {
        Memo1->resize(Memo1->width(), kTallFramesView);
        ListBox1->hide();
    } else {
        Memo1->resize(Memo1->width(), kFramesViewHeight);
        ListBox1->show();
    }
}

void TForm1::Label6Click() {
    FontDialog1->Font = Memo2->font();
    if (FontDialog1->Execute(this))
        Memo2->setFont(FontDialog1->Font);
}

void TForm1::ListBox1Click() {}

// ---------------------------------------------------------------------------------------------
// View operations

void TForm1::setPathBox(std::string_view path) {
    Edit1->setText(fromPath(path));
}

void TForm1::setStatusLine(std::string_view text) {
    Edit2->setText(fromPath(text));
}

void TForm1::clearFramesView() {
    Memo1->clear();
    pendingFrames_.clear();
}

void TForm1::appendFrameLine(std::string_view line) {
    pendingFrames_.append(line);
}

void TForm1::appendFrame(std::string_view stored) {
    pendingFrames_.appendGroups(stored);
}

void TForm1::framesViewAtNormalHeight() {
    Memo1->resize(Memo1->width(), kFramesViewHeight);
}

void TForm1::clearHexView() {
    hexLines->clear();
    pendingHex_.clear();
}

void TForm1::appendHexLine(std::string_view line) {
    pendingHex_.append(line);
}

void TForm1::clearTextView() {
    Memo2->clear();
    pendingText_.clear();
}

void TForm1::appendText(std::string_view text) {
    pendingText_.append(text);
}

void TForm1::backToStartFolder() {
    if (!state_.startDirUnknown)
        QDir::setCurrent(QFile::decodeName(QByteArray::fromStdString(state_.StartDir)));
}

void TForm1::paintNow() {
    flushViews();
    repaint();
}

bool TForm1::isFilling() const {
    return !pendingFrames_.empty() || !pendingText_.empty();
}

void TForm1::finishFilling() {
    while (isFilling())
        fillStep();
}

void TForm1::flushViews() {
    if (!pendingHex_.empty()) {
        hexLines->append(std::move(pendingHex_));
        pendingHex_.clear();
    }
    fillStep();
}

void TForm1::fillStep() {
    // As much as fits in a short while per turn of the event loop, so that a key press or a
    // click never waits long however big the views grow; the first part at once.
    constexpr qint64 kTurnMs = 12;
    constexpr std::size_t kSlice = 256 << 10;
    // Filling is not the user's edit: it stays out of the undo history.
    auto feed = [](auto& pending, QPlainTextEdit* edit) {
        if (pending.empty())
            return;
        edit->setUndoRedoEnabled(false);
        pending.feed(edit, kSlice);
        if (pending.empty())
            edit->setUndoRedoEnabled(true);
    };
    QElapsedTimer clock;
    clock.start();
    do {
        feed(pendingFrames_, Memo1);
        feed(pendingText_, Memo2);
    } while (isFilling() && clock.elapsed() < kTurnMs);
    if (isFilling())
        fillTimer_->start();
}

} // namespace kisshex::ui
