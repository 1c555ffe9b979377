#include "imaging/made_rows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zumbrela {

RowFeed MadeRows::FeedAlongside(std::shared_ptr<void> keep,
                                std::function<void(std::uint8_t* block, int count)> make_group) {
    RowFeed feed;
    feed.width = width_;
    feed.height = height_;
    feed.order = order_;
    feed.any_order = true;
    feed.make = [this, keep, make_group = std::move(make_group)] {
        try {
            for (int first = 0; first < height_; first += kGroupRows) {
                std::uint8_t* block = NextBlock();
                make_group(block, std::min(kGroupRows, height_ - first));
                Publish(block);
            }
        } catch (...) {
            // Every band still waiting ends with the maker's fault.
            Fail(std::current_exception());
            throw;
        }
    };
    feed.fetch = [this, keep = std::move(keep)](int first, int count,
                                                std::vector<std::uint8_t>& scratch) {
        return Fetch(first, count, scratch);
    };
    return feed;
}

MadeRows::MadeRows(std::size_t row_bytes, int width, int height, PixelRows::Order order)
    : row_bytes_(row_bytes),
      width_(width),
      height_(height),
      order_(order),
      groups_(static_cast<std::size_t>((height + kGroupRows - 1) / kGroupRows)) {}

std::uint8_t* MadeRows::NextBlock() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            std::uint8_t* block = spare_.back();
            spare_.pop_back();
            return block;
        }
    }
    // Every byte of a block is made before it is read: nothing to clear.
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(row_bytes_ * kGroupRows);
    std::uint8_t* rows = block.get();
    const std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(block));
    return rows;
}

void MadeRows::Publish(std::uint8_t* block) {
    const std::lock_guard<std::mutex> lock(mutex_);
    groups_[static_cast<std::size_t>(ready_ / kGroupRows)].rows = block;
    ready_ = std::min(ready_ + kGroupRows, height_);
    std::erase_if(waiting_, [&](Waiter* waiter) {
        if (waiter->rows > ready_) return false;
        waiter->wake.notify_one();
        return true;
    });
}

void MadeRows::Fail(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::move(failure);
    for (Waiter* waiter : waiting_) waiter->wake.notify_one();
    waiting_.clear();
}

PixelRows MadeRows::Fetch(int first, int count, std::vector<std::uint8_t>& scratch) {
    const int end = first + count;
    const int top = first / kGroupRows, bottom = (end - 1) / kGroupRows;
    const bool whole_group = first % kGroupRows == 0 && (count == kGroupRows || end == height_);
    const std::size_t bytes = row_bytes_ * static_cast<std::size_t>(count);
    if (scratch.size() < bytes) scratch.resize(bytes);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!failure_ && ready_ < end) {
        Waiter waiter{end, {}};
        waiting_.push_back(&waiter);
        while (!failure_ && ready_ < end) waiter.wake.wait(lock);
        // Taken off the list by whoever woke it, unless it woke by itself.
        std::erase(waiting_, &waiter);
    }
    if (ready_ < end) std::rethrow_exception(failure_);
    for (int g = top; g <= bottom; ++g)
        if (groups_[static_cast<std::size_t>(g)].gone)
            throw std::logic_error("rows asked for again after every band had them");
    for (int g = top; g <= bottom; ++g) {
        Group& group = groups_[static_cast<std::size_t>(g)];
        ++group.copying;
        if (!whole_group) group.kept = true;
    }
    if (whole_group) Account(top, &scratch);
    lock.unlock();

    for (int y = first; y < end; ++y) {
        const Group& group = groups_[static_cast<std::size_t>(y / kGroupRows)];
        std::memcpy(scratch.data() + row_bytes_ * static_cast<std::size_t>(y - first),
                    group.rows + row_bytes_ * static_cast<std::size_t>(y % kGroupRows), row_bytes_);
    }

    lock.lock();
    for (int g = top; g <= bottom; ++g) {
        Group& group = groups_[static_cast<std::size_t>(g)];
        if (--group.copying == 0 && group.done) LetGo(g);
    }
    return {scratch.data(), static_cast<std::ptrdiff_t>(row_bytes_), width_, count, order_};
}

// How the encoder reads a cut picture: a band's first read is the group above its own (for
// its predictions; none for the band at the top), then its own groups in order. A group is
// done once its band went on past it, or, for a band's last group, once the band below read it
// too, or, for the picture's last, once read.
void MadeRows::Account(int group, const void* band_id) {
    Band& band = bands_[band_id];
    Group& here = groups_[static_cast<std::size_t>(group)];
    if (band.last >= 0 && band.last == group - 1) {
        if (!band.predicting) Done(group - 1);
        band.predicting = false;
        here.own = true;
    } else if (group == 0) {
        band.predicting = false;
        here.own = true;
    } else {
        band.predicting = true;
        here.predicted = true;
    }
    band.last = group;
    const bool last = group == static_cast<int>(groups_.size()) - 1;
    if (here.own && (here.predicted || last)) Done(group);
}

void MadeRows::Done(int group) {
    Group& g = groups_[static_cast<std::size_t>(group)];
    g.done = true;
    if (g.copying == 0) LetGo(group);
}

void MadeRows::LetGo(int group) {
    Group& g = groups_[static_cast<std::size_t>(group)];
    if (g.kept || g.gone) return;
    spare_.push_back(g.rows);
    g.rows = nullptr;
    g.gone = true;
}

}  // namespace zumbrela
