#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/bitmap.h"

namespace zumbrela {

// The rows of a picture cut into bands, made top to bottom by one thread (a decoder) while the
// bands copy out theirs: the store behind a RowFeed's `make` and `fetch`. Rows are made a group
// (one MCU row of 16) at a time, each group in a block of its own, and a block is used again for
// a later group once every band that reads it has copied it: a band reads each group of its own
// once, top to bottom, and the group above its first for its predictions. Since the bands keep
// up with a single decoder, only the few groups between it and them are ever held, never the
// whole picture, and the blocks stay in cache from the decoder to the bands.
class MadeRows {
public:
    static constexpr int kGroupRows = 16;

    // `row_bytes` bytes a row, `width` pixels in `order`, `height` rows in all.
    MadeRows(std::size_t row_bytes, int width, int height, PixelRows::Order order);
    MadeRows(const MadeRows&) = delete;
    MadeRows& operator=(const MadeRows&) = delete;

    // For the maker: the block the next group is to be made in (row after row, row_bytes
    // apart); then Publish once it holds the group's rows.
    std::uint8_t* NextBlock();
    void Publish(std::uint8_t* block);
    // The maker failed: every fetch waiting and to come throws `failure`.
    void Fail(std::exception_ptr failure);

    // RowFeed::fetch: waits until rows [first, first + count) are made (or the maker failed),
    // copies them into `scratch`, the calling band's own, and gives them there. A group asked
    // for once every band that reads it had it is a caller's fault (std::logic_error).
    PixelRows Fetch(int first, int count, std::vector<std::uint8_t>& scratch);

    // The feed of these rows for a picture cut into bands: its `make` has `make_group(block,
    // count)` make each group in turn, top to bottom, and ends every waiting band with the
    // maker's fault. `keep` owns these rows and what their maker reads, as long as the feed
    // lives.
    RowFeed FeedAlongside(std::shared_ptr<void> keep,
                          std::function<void(std::uint8_t* block, int count)> make_group);

private:
    struct Group {
        std::uint8_t* rows = nullptr;
        int copying = 0;         // bands copying it now
        bool own = false;        // read by the band it belongs to
        bool predicted = false;  // read by the band below for its predictions
        bool done = false;       // no band will read it again
        bool kept = false;       // read other than a group at a time: kept to the end
        bool gone = false;       // its block is another group's now
    };
    struct Band {
        int last = -1;  // the last group it read
        bool predicting = false;
    };

    void Account(int group, const void* band);
    void Done(int group);
    void LetGo(int group);

    const std::size_t row_bytes_;
    const int width_, height_;
    const PixelRows::Order order_;
    // A band waiting for rows. Each is woken alone once its rows are made: the bands far
    // down the picture wait all through its decoding, and waking them for every MCU row
    // would take the lock from the decoder again and again.
    struct Waiter {
        int rows;  // made rows it needs
        std::condition_variable wake;
    };

    std::mutex mutex_;
    int ready_ = 0;  // rows made
    std::vector<Waiter*> waiting_;
    std::exception_ptr failure_;
    std::vector<Group> groups_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::vector<std::uint8_t*> spare_;
    // Bands are known by their scratch buffer, the one thing that is theirs in every call.
    std::map<const void*, Band> bands_;
};

}  // namespace zumbrela
