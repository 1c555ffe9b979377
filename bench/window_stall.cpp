// How long the main window goes without answering during a batch: a 5 ms timer on the window's
// thread, and the longest gap between two of its ticks while a pass of large pictures runs
// through the real window (offscreen unless QT_QPA_PLATFORM says otherwise). The boxes and
// the file and folder dialogs are answered by a stand-in seam.
//   zumbrela-window-stall [png|jpg|gif|bmp [PICTURES [WIDTH HEIGHT]]]

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Application.h"
#include "bench_pictures.h"
#include "common/DMUnit.h"
#include "common/Dialogs.h"
#include "main/MainUnit.h"

namespace {

// CPU time this thread has used: a gap between ticks with little of it was the scheduler's
// doing, not the window's.
qint64 ThreadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Picks the prepared files and folder, answers every box with OK and keeps its text.
class Answering final : public zumbrela::DialogSeam {
public:
    QStringList files;
    QString folder;
    std::vector<QString> boxes;

    zumbrela::BoxAnswer messageBox(const zumbrela::MessageBoxRequest& request) override {
        boxes.push_back(request.text);
        return zumbrela::BoxAnswer::kOk;
    }
    std::optional<QStringList> getOpenFileNames(QWidget*, const QString&) override { return files; }
    std::optional<QString> getExistingDirectory(QWidget*, const QString&) override {
        return folder;
    }
    void openUrl(const QUrl&) override {}
    std::optional<QString> startDetached(const QString&) override { return std::nullopt; }
    void quitApplication() override {}
};

template <typename Widget>
Widget* Child(const QWidget& window, const char* name) {
    Widget* child = window.findChild<Widget*>(QString::fromLatin1(name));
    if (!child) {
        std::fprintf(stderr, "the window has no %s\n", name);
        std::exit(1);
    }
    return child;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string name = argc > 1 ? argv[1] : "png";
    const int pictures = argc > 2 ? std::atoi(argv[2]) : 8;
    const int width = argc > 4 ? std::atoi(argv[3]) : 4000;
    const int height = argc > 4 ? std::atoi(argv[4]) : 3000;
    zumbrela::PictureType type = zumbrela::ptPNG;
    const char* button = "rbPNG";
    if (name == "jpg") {
        type = zumbrela::ptJPG;
        button = "rbJPG";
    } else if (name == "gif") {
        type = zumbrela::ptGIF;
        button = "rbGIF";
    } else if (name == "bmp") {
        type = zumbrela::ptBMP;
        button = "rbBMP";
    }

    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    TApplication application(qt_argc, qt_argv);

    const auto folder = std::filesystem::temp_directory_path() /
                        ("zumbrela-window-stall-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "out");
    Answering seam;
    const std::string first = (folder / ("p0." + name)).string();
    zumbrela::bench::WritePicture(type, width, height, first);
    seam.files << QString::fromStdString(first);
    for (int i = 1; i < pictures; ++i) {
        const auto copy = folder / ("p" + std::to_string(i) + "." + name);
        std::filesystem::copy_file(first, copy);
        seam.files << QString::fromStdString(copy.string());
    }
    seam.folder = QString::fromStdString((folder / "out").string());
    zumbrela::InstallDialogs(&seam);
    zumbrela::LoadSharedSettings(QString::fromStdString(folder.string()));

    TfrmMain window;
    window.show();
    Child<QAbstractButton>(window, button)->click();
    Child<QAbstractButton>(window, "btnAdd")->click();
    Child<QAbstractButton>(window, "btnDir")->click();

    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    std::vector<qint64> gaps;
    qint64 longest_at = 0;
    qint64 last_cpu = 0;
    qint64 longest_cpu = 0;  // the window thread's CPU time within the longest gap
    qint64 busiest = 0;      // the most CPU time it used between two ticks
    bool measuring = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = ThreadCpuNanoseconds();
        if (measuring && last >= 0) {
            gaps.push_back(now - last);
            if (now - last > longest) {
                longest = now - last;
                longest_at = last;
                longest_cpu = cpu - last_cpu;
            }
            busiest = std::max(busiest, cpu - last_cpu);
        }
        last = now;
        last_cpu = cpu;
    });
    tick.start(5);
    qint64 pass_time = 0;
    QTimer::singleShot(50, [&] {
        clock.start();
        last = 0;
        last_cpu = ThreadCpuNanoseconds();
        measuring = true;
        // The click returns once the summary has been answered.
        Child<QAbstractButton>(window, "btnBatch")->click();
        measuring = false;
        pass_time = clock.nsecsElapsed();
        QCoreApplication::quit();
    });
    TApplication::exec();
    zumbrela::InstallDialogs(nullptr);

    std::sort(gaps.begin(), gaps.end());
    const double median = gaps.empty() ? 0 : static_cast<double>(gaps[gaps.size() / 2]) / 1e6;
    std::printf(
        "%s, %d pictures of %dx%d: pass %.0f ms, %zu ticks, longest gap %.1f ms "
        "(%.0f ms into the pass; %.1f ms of it on the window thread's CPU), median gap "
        "%.1f ms, most window-thread CPU between two ticks %.1f ms\n",
        name.c_str(), pictures, width, height, static_cast<double>(pass_time) / 1e6, gaps.size(),
        static_cast<double>(longest) / 1e6, static_cast<double>(longest_at) / 1e6,
        static_cast<double>(longest_cpu) / 1e6, median, static_cast<double>(busiest) / 1e6);
    for (const QString& box : seam.boxes)
        std::printf("box: %s\n", box.left(40).toUtf8().replace('\n', ' ').constData());
    std::filesystem::remove_all(folder);
    return 0;
}
