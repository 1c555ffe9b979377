#include "main/PictureAdd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QStringView>
#include <QUrl>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folder_walk.h"
#include "platform/free_memory.h"
#include "platform/thread_name.h"

namespace zumbrela {
namespace {

// Rows handed over at a time by the worker; few enough that the first ones show at once.
constexpr std::size_t kHandOverRows = 512;
// The window's thread takes rows for this long at most before it answers its other events.
constexpr qint64 kSliceMilliseconds = 4;
constexpr std::size_t kRowsBetweenClockReads = 256;

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// Whether `name` matches `pattern` ('*': any run of characters, '?': any one), ASCII letters in
// any case: as Qt's own file-open dialog matches its filter's patterns, so "a.Png" is taken as
// "a.png" is, and as the command line matches them in a folder. Not a QRegularExpression: on
// Windows its compiled matcher crashed when used on a thread of its own.
bool MatchesAnyCase(QStringView pattern, QStringView name) {
    qsizetype p = 0, n = 0;
    // Where the last '*' was, and the name position it now stands for the text up to.
    qsizetype star = -1, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' ||
                    LowerAscii(pattern[p].unicode()) == LowerAscii(name[n].unicode()))) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

class Matchers {
public:
    explicit Matchers(const QStringList& patterns) : patterns_(patterns) {}
    bool Any(const QString& name) const {
        for (const QString& pattern : patterns_)
            if (MatchesAnyCase(pattern, name)) return true;
        return false;
    }

private:
    QStringList patterns_;
};

// Only a regular file the user may read has a size in the list: the size comes from the look
// at the file that found it a file, without opening it (an open and a close a file made a
// large pick several times slower, and under Wine the slowest part of it). A FIFO or a
// device is never opened, so nothing waits for a writer.
std::uint64_t SizeOf(const QFileInfo& info) {
    if (!info.isFile() || !info.isReadable()) return PickedFile::kSizeUnknown;
    return static_cast<std::uint64_t>(info.size());
}

// Calls `local` with each local file of a text/uri-list, in its order, written as the system's
// dialogs write them; false when `local` asked to stop. As Qt reads the list for
// QMimeData::urls: a line each, blanks around it dropped, comments (lines starting with '#')
// left out. Read a line at a time: a list of every path at once would be a hundred thousand
// strings made on this thread, whose memory the allocator keeps for it afterwards.
template <class Local>
bool ForEachLocalFile(const QByteArray& uri_list, Local local) {
    qsizetype at = 0;
    while (at < uri_list.size()) {
        qsizetype end = uri_list.indexOf('\n', at);
        if (end < 0) end = uri_list.size();
        const QByteArray uri = uri_list.sliced(at, end - at).trimmed();
        at = end + 1;
        if (uri.isEmpty() || uri.startsWith('#')) continue;
        const QUrl url = QUrl::fromEncoded(uri);
        if (url.isLocalFile() && !local(QDir::toNativeSeparators(url.toLocalFile()))) return false;
    }
    return true;
}

}  // namespace

struct PictureAdd::Job {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    // Guarded by mutex: the worker's folder walk while it runs, told to stop with the job (a
    // tree of folders without a single file would otherwise be walked to its end).
    FolderWalk* walking = nullptr;
    // Guarded by mutex: rows made and not yet taken, whether the pick is all made, whether a
    // take is already on its way to the window's thread.
    std::vector<PickedFile> made;
    bool all_made = false;
    bool take_posted = false;
    // The window's thread's own: rows taken from `made`, going into the list slice by slice.
    std::vector<PickedFile> taking;
    std::size_t taken = 0;
    bool replaced = false;
    QString decimal_point;
};

PictureAdd::PictureAdd(PictureList& list, QObject* parent) : QObject(parent), list_(list) {}

PictureAdd::~PictureAdd() { Stop(); }

void PictureAdd::Stop() {
    if (job_) {
        job_->stop = true;
        const std::lock_guard lock(job_->mutex);
        if (job_->walking) job_->walking->RequestStop();
    }
    if (worker_.joinable()) worker_.join();
    job_.reset();
    running_ = false;
}

void PictureAdd::Start(Pick pick) {
    Stop();
    const std::uint64_t generation = ++generation_;
    auto job = std::make_shared<Job>();
    job_ = job;
    running_ = true;
    // A drop that brings nothing of the chosen type leaves the list as it was, so the list is
    // replaced only when its first row is ready.
    job->replaced = !pick.filter;
    job->decimal_point = QLocale().decimalPoint();
    if (job->replaced) list_.Clear(job->decimal_point);
    worker_ = std::thread([this, job, generation, pick = std::move(pick)]() mutable {
        NameThisThread("zumbrela-add");
        const Matchers matchers(pick.patterns);
        std::vector<PickedFile> made;
        const auto handOver = [&](bool last) {
            const std::lock_guard lock(job->mutex);
            job->made.insert(job->made.end(), std::make_move_iterator(made.begin()),
                             std::make_move_iterator(made.end()));
            made.clear();
            job->all_made = last;
            if (job->take_posted) return;
            job->take_posted = true;
            QMetaObject::invokeMethod(
                this, [this, generation] { TakeRows(generation); }, Qt::QueuedConnection);
        };
        const auto take = [&](const QString& path, const QFileInfo& info) {
            made.push_back(PickedFile{path, SizeOf(info)});
            if (made.size() == kHandOverRows) handOver(false);
        };
        // A dropped folder stands for the pictures of the type inside it at every depth, found
        // as the command line's --recursive finds them; a folder met again is walked once.
        FolderWalk walk(
            [&](const std::string& found, std::string_view name) {
                if (job->stop) return WalkStep::kStop;
                if (matchers.Any(
                        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))) {
                    const QString path = QString::fromStdString(found);
                    take(path, QFileInfo(path));
                }
                return WalkStep::kGoOn;
            },
            // A folder that cannot be listed gives nothing; the rest of the drop comes in.
            [](const std::string&, const std::string&) { return WalkStep::kGoOn; });
        const auto walkFolder = [&](const QString& folder) {
            {
                const std::lock_guard lock(job->mutex);
                if (job->stop) return;
                job->walking = &walk;
            }
            walk.Walk(folder.toStdString());
            const std::lock_guard lock(job->mutex);
            job->walking = nullptr;
        };
        const auto given = [&](const QString& path) {
            if (job->stop) return false;
            const QFileInfo info(path);
            if (!pick.filter) {
                take(path, info);
            } else if (info.isDir()) {
                walkFolder(path);
            } else if (info.isFile() && matchers.Any(info.fileName())) {
                take(path, info);
            }
            return true;
        };
        for (const QString& path : pick.paths)
            if (!given(path)) return;
        if (!ForEachLocalFile(pick.uri_list, given)) return;
        pick.uri_list = QByteArray();
        if (job->stop) return;
        handOver(true);
    });
}

void PictureAdd::TakeRows(std::uint64_t generation) {
    if (generation != generation_ || !job_) return;
    Job& job = *job_;
    bool all_made = false;
    {
        const std::lock_guard lock(job.mutex);
        if (job.taken == job.taking.size()) {
            job.taking = std::move(job.made);
            job.made = {};
            job.taken = 0;
        }
        all_made = job.all_made && job.made.empty();
        job.take_posted = false;
    }
    QElapsedTimer clock;
    clock.start();
    if (!job.replaced && job.taken < job.taking.size()) {
        list_.Clear(job.decimal_point);
        job.replaced = true;
    }
    while (job.taken < job.taking.size() && clock.elapsed() < kSliceMilliseconds) {
        const std::size_t count = std::min(kRowsBetweenClockReads, job.taking.size() - job.taken);
        list_.Append(std::span(job.taking).subspan(job.taken, count));
        job.taken += count;
    }
    const bool slice_left = job.taken < job.taking.size();
    if (slice_left || !all_made) {
        const std::lock_guard lock(job.mutex);
        // Rows handed over while this take was already on its way posted no other take, and
        // were left in `made` while the rows before them were still going in: without a next
        // take for them they would never reach the list when no more come after them.
        if ((slice_left || !job.made.empty()) && !job.take_posted) {
            job.take_posted = true;
            QMetaObject::invokeMethod(
                this, [this, generation] { TakeRows(generation); }, Qt::QueuedConnection);
        }
        return;
    }
    std::vector<PickedFile>().swap(job.taking);
    Stop();
    // The pick's own copies of its paths are gone now; so, after a replacement, are the rows
    // of the list before.
    GiveBackFreeMemory();
    emit Finished();
}

}  // namespace zumbrela
