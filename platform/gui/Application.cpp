#include "platform/gui/Application.h"

#include <QApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <map>

#include "platform/Guards.h"
#include "platform/TextConvert.h"
#include "platform/gui/Boxes.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Forms.h"

namespace platform::gui {

namespace {

TApplication* gApplication = nullptr;  // built on first use, lives as long as the process

// The program's arguments, kept for QApplication, which holds on to them.
int gArgc = 1;
char gProgramName[] = "quorvantis";
char* gDefaultArgv[] = {gProgramName, nullptr};
char** gArgv = gDefaultArgv;

String MessageOf(const std::exception& error) {
    if (auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
    return Utf8ToUtf16(error.what());
}

}  // namespace

// Window timers on Qt's loop: each is a QTimer whose tick runs guarded.
class TApplication::Loop : public IMessageLoop {
public:
    ~Loop() override {
        for (auto& [id, timer] : fTimers) delete timer;
    }

    uintptr_t SetTimer(uint32_t intervalMs, TTimerProc callback) override {
        auto* timer = new QTimer();
        timer->setInterval(static_cast<int>(intervalMs));
        uintptr_t id = ++fLastId;
        QObject::connect(timer, &QTimer::timeout, timer,
                         [callback = std::move(callback)] { gui::Guarded(nullptr, callback); });
        fTimers[id] = timer;
        timer->start();
        return id;
    }

    void KillTimer(uintptr_t id) override {
        auto found = fTimers.find(id);
        if (found == fTimers.end()) return;
        found->second->stop();
        // A callback may kill its own timer: the QTimer goes once its tick has returned.
        found->second->deleteLater();
        fTimers.erase(found);
    }

    void ProcessMessages() override { QCoreApplication::processEvents(); }

    int TimerCount() const { return static_cast<int>(fTimers.size()); }

private:
    std::map<uintptr_t, QTimer*> fTimers;
    uintptr_t fLastId = 0;
};

int TScreen::GetWidth() const {
    if (fWidth > 0) return fWidth;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().width() : 0;
}

int TScreen::GetHeight() const {
    if (fHeight > 0) return fHeight;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().height() : 0;
}

void TScreen::SetSize(int width, int height) {
    fWidth = width;
    fHeight = height;
}

void TScreen::ResetSize() {
    fWidth = 0;
    fHeight = 0;
}

ScopedScreenSize::ScopedScreenSize(int width, int height) {
    Screen().SetSize(width, height);
}

ScopedScreenSize::~ScopedScreenSize() {
    Screen().ResetSize();
}

void TApplication::Initialize(int& argc, char** argv) {
    if (QApplication::instance() != nullptr) return;
    gArgc = argc;
    gArgv = argv;
    new QApplication(gArgc, gArgv);
}

TApplication& Application() {
    if (gApplication == nullptr) {
        if (QApplication::instance() == nullptr) new QApplication(gArgc, gArgv);
        gApplication = new TApplication();
    }
    return *gApplication;
}

TApplication::TApplication() : fLoop(std::make_unique<Loop>()) {
    fPreviousLoop = SetMessageLoop(fLoop.get());
    fPreviousHandler = SetApplicationExceptionHandler(
        [this](TObject* sender, const std::exception& error) { HandleException(sender, error); });
    // Closing the last window is not the end of the program: the main form says when.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(qApp, &QApplication::focusChanged, qApp,
                     [](QWidget*, QWidget* now) { TControl::FocusMoved(now); });
}

TApplication::~TApplication() {
    SetApplicationExceptionHandler(std::move(fPreviousHandler));
    SetMessageLoop(fPreviousLoop);
}

int TApplication::Run() {
    fTerminated = false;
    if (fMainForm != nullptr && !fMainForm->GetVisible()) fMainForm->Show();
    if (fTerminated) return 0;
    return QApplication::exec();
}

void TApplication::Terminate() {
    fTerminated = true;
    QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TApplication::Beep() {
    QApplication::beep();
}

void TApplication::HandleException(TObject* /*sender*/, const std::exception& error) {
    ++fHandledCount;
    String message = MessageOf(error);
    // Boxes live on the GUI thread: a handler that failed on another thread shows its
    // message once the loop runs.
    if (QThread::currentThread() != qApp->thread()) {
        QMetaObject::invokeMethod(
            qApp, [this, message] { ShowHandledMessage(message); }, Qt::QueuedConnection);
        return;
    }
    ShowHandledMessage(message);
}

void TApplication::ShowHandledMessage(const String& message) {
    // A timer that keeps failing while the error box is open would stack box on box: one
    // box at a time, the others are counted only.
    if (fHandling) return;
    Restore handling(fHandling, true);
    try {
        ShowErrorBox(message);
    } catch (const std::exception& boxError) {
        // The handler of last resort must not fail itself: the console gets both texts.
        ShowException(Exception(message));
        ShowException(boxError);
    }
}

void TApplication::ReportFromGuard(TObject* sender, const std::exception& error) noexcept {
    try {
        HandleApplicationException(sender, error);
    } catch (...) {
        // The handler itself failed (a box that cannot show): nothing else may cross Qt.
    }
}

void TApplication::ReportUnknownFromGuard(TObject* sender) noexcept {
    try {
        Exception unknown(u"Unknown exception");
        HandleApplicationException(sender, unknown);
    } catch (...) {
    }
}

void TApplication::FormDestroyed(TForm* form) {
    if (fMainForm == form) fMainForm = nullptr;
}

void TApplication::MainFormClosed() {
    Terminate();
}

}  // namespace platform::gui
