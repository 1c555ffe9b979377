#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "main/PictureList.h"

namespace zumbrela {

// Turns the files of one pick into rows of a PictureList on a thread of its own, so that a pick
// of a hundred thousand files never holds up the window: the worker filters and sizes the
// files, and the window's thread takes the finished rows in slices of a few milliseconds each.
// A new pick stops the one before it and replaces the list.
class PictureAdd final : public QObject {
    Q_OBJECT

public:
    struct Pick {
        QStringList paths;
        // A drag's text/uri-list as it came, read into paths on the worker: for a hundred
        // thousand files the reading alone would hold up the window; its local files come
        // after `paths`.
        QByteArray uri_list;
        // Dropped files are taken only when they are regular files whose names match one of
        // these patterns (as the file dialog matches them), and a dropped folder stands for
        // such files inside it at every depth; a pick in the dialog is taken whole.
        QStringList patterns;
        bool filter = false;
    };

    explicit PictureAdd(PictureList& list, QObject* parent = nullptr);
    ~PictureAdd() override;

    // Empties the list and starts filling it with `pick`'s files in their order.
    void Start(Pick pick);
    // A pick is still being turned into rows.
    bool Running() const { return running_; }

signals:
    // The pick is whole in the list.
    void Finished();

private:
    struct Job;
    void Stop();
    void TakeRows(std::uint64_t generation);

    PictureList& list_;
    std::shared_ptr<Job> job_;
    // Named "zumbrela-add", so that a look from outside (a benchmark, a debugger) finds it.
    std::thread worker_;
    std::uint64_t generation_ = 0;
    bool running_ = false;
};

}  // namespace zumbrela
