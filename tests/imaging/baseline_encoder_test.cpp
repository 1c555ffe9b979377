// Our own baseline encoder against libjpeg's, which wrote every stream before it: for every
// size, pixel order and quality the bytes must be the same, and a picture cut into bands must
// give the bytes of one band.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "imaging/band_pool.h"
#include "imaging/baseline_encoder.h"
#include "imaging/baseline_kernels.h"
#include "imaging/jpeg_encoder.h"

namespace zumbrela {
namespace {

// Encodes generated pictures with the baseline encoder and with libjpeg and requires identical
// bytes, so the expected streams are computed, not stored. MakePixels turns a Content into pixels
// that depend only on position and channel; Ours and Libjpeg then encode the same PixelRows. Other
// tests vary the route and keep the expected bytes: bands run in turn, on threads or on a pool,
// and rows that arrive through CopyingFeed or MadeFeed. The last ones compare the SSE2 kernels
// with the best set directly and check the sizes that are refused.
enum class Content { kVaried, kSmooth, kNoise, kFlat };

// Pixels in their own vector, in any of the orders the readers hand over; bottom-up for BGR,
// as a BMP file's rows are.
struct Pixels {
    // rows points into this vector. Moving a Pixels keeps the storage and so the pointer, but a
    // copy's rows would still point at the original's bytes.
    std::vector<std::uint8_t> bytes;
    PixelRows rows;
};

// Xor-shifts and odd multipliers, each of which can be undone, so different inputs give different
// results. Unsigned arithmetic wraps the same way everywhere, and with no random seed a failure
// can be repeated.
std::uint32_t Hash(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    v ^= v >> 16;
    return v;
}

std::uint8_t Sample(Content content, int x, int y, int channel) {
    // Gives each pixel and channel a key of its own while x stays below 65537. The product is
    // computed in int, so a picture taller than about 10,900 rows would overflow it; the tallest
    // one here has 2000.
    const std::uint32_t noise = Hash(static_cast<std::uint32_t>((y * 65537 + x) * 3 + channel));
    switch (content) {
        case Content::kVaried: {
            // Edges, gradients and noise, so that long runs, large AC values and every DC
            // difference size turn up.
            const int band = ((x / 13) + (y / 11)) % 4;
            // Tiles of 13 by 11 pixels don't line up with blocks of 8, so edges fall at changing
            // places inside them. The ramp wraps in the cast: at x = 52, y = 0 the first channel's
            // 260 is stored as 4.
            if (band == 0) return static_cast<std::uint8_t>(x * 5 + channel * 40);
            if (band == 1) return static_cast<std::uint8_t>(noise);
            // Adding the channel flips neighbouring channels against each other: where the first
            // and third are 255 the second is 0, which gives hard edges in colour as well as in
            // brightness.
            if (band == 2) return ((x / 3 + y / 5 + channel) & 1) ? 255 : 0;
            return static_cast<std::uint8_t>(128 + channel * 20);
        }
        case Content::kSmooth: return static_cast<std::uint8_t>((x * 3 + y * 2 + channel * 50) / 2);
        case Content::kNoise: return static_cast<std::uint8_t>(noise);
        case Content::kFlat: return channel == 0 ? 255 : 0;
    }
    return 0;
}

// Makes the same picture whatever the order is; only the layout in memory differs. Rows are packed
// without padding, so a row 7 pixels wide takes 21 bytes, or 28 with four bytes a pixel.
Pixels MakePixels(int width, int height, PixelRows::Order order, Content content) {
    const int size = order == PixelRows::Order::kBgrx ? 4 : 3;
    const std::size_t stride = static_cast<std::size_t>(width) * size;
    Pixels p;
    p.bytes.resize(stride * static_cast<std::size_t>(height));
    const bool bottom_up = order != PixelRows::Order::kRgb;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row =
            p.bytes.data() + stride * static_cast<std::size_t>(bottom_up ? height - 1 - y : y);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t r = Sample(content, x, y, 0), g = Sample(content, x, y, 1),
                               b = Sample(content, x, y, 2);
            std::uint8_t* px = row + static_cast<std::size_t>(x) * size;
            if (order == PixelRows::Order::kRgb) {
                px[0] = r, px[1] = g, px[2] = b;
            } else {
                px[0] = b, px[1] = g, px[2] = r;
                // The filler changes from pixel to pixel, so an encoder that took it for a colour
                // would give other bytes.
                if (size == 4) px[3] = static_cast<std::uint8_t>(x * 7);  // never read
            }
        }
    }
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride);
    // top is the picture's first row wherever it lies in memory. With three rows of 24 bytes
    // stored bottom-up it is at byte 48 and step is -24, so the third row is found at byte 0.
    p.rows.top =
        bottom_up ? p.bytes.data() + stride * static_cast<std::size_t>(height - 1) : p.bytes.data();
    p.rows.step = bottom_up ? -step : step;
    p.rows.width = width;
    p.rows.height = height;
    p.rows.order = order;
    return p;
}

std::vector<std::uint8_t> Libjpeg(const PixelRows& rows, int quality) {
    LargeBytes stream;
    EncodeJpegWithLibjpeg(rows, {quality, false, false}, stream);
    return {stream.begin(), stream.end()};
}

// Defaults to one band on the calling thread. Several bands without a runner are valid too, and
// must give the same bytes.
std::vector<std::uint8_t> Ours(const PixelRows& rows, int quality, int bands = 1,
                               const BandRunner* runner = nullptr) {
    LargeBytes stream;
    EncodeBaselineJpeg(rows, quality, stream, bands, runner);
    return {stream.begin(), stream.end()};
}

// Where two streams part, for a readable failure.
std::string FirstDifference(const std::vector<std::uint8_t>& a,
                            const std::vector<std::uint8_t>& b) {
    // The form with both ends stops at the shorter stream, so lengths may differ. If a is the
    // first 10 bytes of a 12-byte b, the result is "byte 10 of 10 / 12".
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (at.first == a.end() && at.second == b.end()) return "none";
    return "byte " + std::to_string(at.first - a.begin()) + " of " + std::to_string(a.size()) +
           " / " + std::to_string(b.size());
}

// A macro, so that a failure is reported at the line of the test. Comparing inside EXPECT_TRUE
// keeps whole streams out of the message. The arguments appear twice, but the second time is
// evaluated only on failure, when an encoding passed as an argument runs again.
#define EXPECT_SAME_STREAM(ours, theirs) \
    EXPECT_TRUE((ours) == (theirs)) << "first difference: " << FirstDifference(ours, theirs)

TEST(BaselineEncoder, EqualsLibjpegForOddSizesAndEveryPixelOrder) {
    struct Size {
        int width, height;
    };
    // One pixel, partial blocks, a lone dummy Y block column or row, exact MCUs, a single
    // MCU row far wider than tall and the reverse.
    const Size sizes[] = {{1, 1}, {7, 9},   {17, 33}, {4001, 3}, {2, 2},   {8, 8},
                          {9, 8}, {16, 16}, {24, 40}, {33, 17},  {3, 700}, {95, 57}};
    const PixelRows::Order orders[] = {PixelRows::Order::kRgb, PixelRows::Order::kBgr,
                                       PixelRows::Order::kBgrx};
    for (const Size& size : sizes) {
        for (const PixelRows::Order order : orders) {
            const Pixels p = MakePixels(size.width, size.height, order, Content::kVaried);
            // The ends matter most: quality 1 quantises hardest and leaves long runs of zeros,
            // while at 100 the divisors are 1 and large coefficients survive.
            for (const int quality : {1, 50, 90, 100}) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                             " order " + std::to_string(static_cast<int>(order)) + " quality " +
                             std::to_string(quality));
                EXPECT_SAME_STREAM(Ours(p.rows, quality), Libjpeg(p.rows, quality));
            }
        }
    }
}

TEST(BaselineEncoder, EqualsLibjpegAtEveryQuality) {
    struct Picture {
        int width, height;
        Content content;
    };
    const Picture pictures[] = {{39, 41, Content::kVaried},
                                {64, 48, Content::kSmooth},
                                {31, 23, Content::kNoise},
                                {20, 20, Content::kFlat}};
    for (const Picture& picture : pictures) {
        const Pixels p =
            MakePixels(picture.width, picture.height, PixelRows::Order::kRgb, picture.content);
        // libjpeg scales its quantisation tables in whole numbers for each quality, so a
        // difference in rounding can show at one quality and not at its neighbours.
        for (int quality = 1; quality <= 100; ++quality) {
            SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                         " quality " + std::to_string(quality));
            EXPECT_SAME_STREAM(Ours(p.rows, quality), Libjpeg(p.rows, quality));
        }
    }
    // Outside 1..100 libjpeg clamps; so do we.
    const Pixels p = MakePixels(39, 41, PixelRows::Order::kRgb, Content::kVaried);
    // So -5 and 0 give the bytes of quality 1, and 101 and 250 those of quality 100. Quality out
    // of range is no error, unlike a size out of range.
    for (const int quality : {-5, 0, 101, 250}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        EXPECT_SAME_STREAM(Ours(p.rows, quality), Libjpeg(p.rows, quality));
    }
}

// The tests above run the Huffman coder this processor gets; the one for every x86-64
// processor must write the same bytes, in one band and in several, through runs of zeros,
// long codes and the stuffing of 0xFF bytes.
TEST(BaselineEncoder, ThePortableCoderWritesTheSameBytes) {
    const Content contents[] = {Content::kVaried, Content::kNoise, Content::kSmooth};
    for (const Content content : contents) {
        // 130 rows make nine rows of MCUs, the last with two rows of pixels, so three bands have
        // enough to share.
        const Pixels p = MakePixels(67, 130, PixelRows::Order::kRgb, content);
        for (const int quality : {1, 30, 75, 90, 100}) {
            SCOPED_TRACE("content " + std::to_string(static_cast<int>(content)) + " quality " +
                         std::to_string(quality));
            const std::vector<std::uint8_t> theirs = Libjpeg(p.rows, quality);
            for (const int bands : {1, 3}) {
                LargeBytes stream;
                baseline::EncodeWithPortableCoder(p.rows, quality, stream, bands);
                EXPECT_SAME_STREAM(std::vector<std::uint8_t>(stream.begin(), stream.end()), theirs);
            }
        }
    }
}

// Runs every task on a thread of its own, all at once.
BandRunner ThreadsRunner(int width) {
    // width is only what the runner reports; run starts as many threads as there are tasks. The
    // lambda captures nothing, so the runner may be copied and kept.
    return {.width = width,
            .width_now = {},
            .run = [](int count, const std::function<void(int)>& task) {
                std::vector<std::thread> threads;
                for (int i = 0; i < count; ++i) threads.emplace_back(task, i);
                // Joins before returning, because the tasks refer to the caller's variables. An
                // exception that escaped a task here would end the program, since nothing carries
                // it from a std::thread to the caller.
                for (std::thread& t : threads) t.join();
            }};
}

TEST(BaselineEncoder, BandsGiveTheBytesOfOneBand) {
    struct Picture {
        int width, height;
        Content content;
    };
    // 1, 3 and 11 rows of MCUs, the last one partial; noise makes 0xFF bytes to stuff at the
    // joins, flat colour bands that end mid-byte.
    const Picture pictures[] = {{5, 9, Content::kNoise},
                                {50, 47, Content::kVaried},
                                {33, 170, Content::kNoise},
                                {41, 175, Content::kFlat},
                                {77, 161, Content::kSmooth}};
    const BandRunner threads = ThreadsRunner(16);
    // Both runners outlive the encodings, which receive only their addresses. With three helpers
    // and up to 13 bands, pool threads have to take more than one band.
    const BandPool pool(3);
    for (const Picture& picture : pictures) {
        const Pixels p =
            MakePixels(picture.width, picture.height, PixelRows::Order::kBgr, picture.content);
        for (const int quality : {10, 75, 100}) {
            const std::vector<std::uint8_t> one = Ours(p.rows, quality);
            // The uncut stream is checked first, so a difference further down can only come from
            // the cutting.
            EXPECT_SAME_STREAM(one, Libjpeg(p.rows, quality));
            // Rounds up to whole MCUs of 16 rows: 9 rows give 1, 47 give 3, and both 161 and 170
            // give 11.
            const int mcu_rows = (picture.height + 15) / 16;
            // Goes two past the number of MCU rows, to 13 for the pictures with 11, because asking
            // for more bands than there are rows must be harmless to the bytes.
            for (int bands = 2; bands <= mcu_rows + 2; ++bands) {
                SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                             " quality " + std::to_string(quality) + " in " +
                             std::to_string(bands) + " bands");
                EXPECT_SAME_STREAM(Ours(p.rows, quality, bands), one);
                EXPECT_SAME_STREAM(Ours(p.rows, quality, bands, &threads), one);
                EXPECT_SAME_STREAM(Ours(p.rows, quality, bands, &pool.Runner()), one);
            }
        }
    }
}

// Rows copied out of a picture in memory, as a feed that reads a file or decodes does, checking
// what it is asked: in order and each row once for a feed that must be read so.
struct CopyingFeed {
    // Borrowed: the rows have to outlive the feed. The feed's callback also holds this object's
    // address, so the object must stay in place while encoding.
    const PixelRows* rows;
    int next = 0;
    bool out_of_order = false;

    RowFeed Feed(bool any_order) {
        RowFeed feed;
        feed.width = rows->width;
        feed.height = rows->height;
        feed.order = rows->order;
        feed.any_order = any_order;
        feed.fetch = [this, any_order](int first, int count, std::vector<std::uint8_t>& scratch) {
            // Only an ordered feed keeps count. When any order is allowed, bands may call fetch
            // from several threads, and writing these fields without a lock would be a data race.
            if (!any_order) {
                // The flag stays set once raised. After rows 0 to 15 next is 16, so a request
                // starting at 32 is out of order, and so is one that starts at 0 again.
                out_of_order = out_of_order || first != next;
                next = first + count;
            }
            const std::size_t stride = static_cast<std::size_t>(rows->width) *
                                       (rows->order == PixelRows::Order::kBgrx ? 4 : 3);
            // The returned rows point into the caller's scratch, so they last until the caller
            // reuses it. They are packed from the top down with a positive step, even when the
            // source is stored bottom-up.
            scratch.assign(stride * static_cast<std::size_t>(count), 0);
            for (int i = 0; i < count; ++i)
                std::copy_n(rows->row(first + i), stride,
                            scratch.data() + stride * static_cast<std::size_t>(i));
            return PixelRows{scratch.data(), static_cast<std::ptrdiff_t>(stride), rows->width,
                             count, rows->order};
        };
        return feed;
    }
};

// Rows made by `make` one at a time into a bitmap-like copy while bands wait for theirs; `fail_at`
// makes it throw there instead.
struct MadeFeed {
    // -1 matches no row, so by default nothing fails.
    MadeFeed(const PixelRows* rows, int fail = -1) : source(rows), fail_at(fail) {}

    const PixelRows* source;
    int fail_at;
    std::vector<std::uint8_t> made;
    // Guards ready and failed, not made: a row is written first and counted under the lock
    // afterwards, so a band that sees the count also sees the finished bytes. The mutex also makes
    // the object impossible to copy or move, which suits the callbacks that hold its address.
    std::mutex mutex;
    std::condition_variable more;
    int ready = 0;
    bool failed = false;

    RowFeed Feed() {
        // Three bytes a pixel, so this feed takes RGB or BGR rows but not the four-byte order.
        const std::size_t stride = static_cast<std::size_t>(source->width) * 3;
        // Sized once before the encoder gets the feed and not resized later, so pointers handed
        // out by fetch stay good while other rows are being filled in.
        made.assign(stride * static_cast<std::size_t>(source->height), 0);
        RowFeed feed;
        feed.width = source->width;
        feed.height = source->height;
        feed.order = source->order;
        feed.any_order = true;
        feed.make = [this, stride] {
            for (int y = 0; y < source->height; ++y) {
                if (y == fail_at) {
                    // Waiting bands must be woken before the exception leaves, because the row
                    // they wait for won't come; without this they would sleep for good.
                    const std::lock_guard<std::mutex> lock(mutex);
                    failed = true;
                    more.notify_all();
                    throw std::runtime_error("made badly");
                }
                std::copy_n(source->row(y), stride,
                            made.data() + stride * static_cast<std::size_t>(y));
                // Gives the bands a chance to run between rows, so that they really do catch up
                // with the maker and wait.
                if (y % 7 == 0) std::this_thread::yield();
                const std::lock_guard<std::mutex> lock(mutex);
                ready = y + 1;
                more.notify_all();
            }
        };
        feed.fetch = [this, stride](int first, int count, std::vector<std::uint8_t>&) {
            std::unique_lock<std::mutex> lock(mutex);
            // Rows finished before a failure are still handed out. With a failure at row 150, a
            // request for rows 128 to 143 succeeds, while one for 144 to 159 throws instead of
            // waiting.
            more.wait(lock, [&] { return failed || ready >= first + count; });
            if (ready < first + count) throw std::runtime_error("never made");
            return PixelRows{made.data() + stride * static_cast<std::size_t>(first),
                             static_cast<std::ptrdiff_t>(stride), source->width, count,
                             source->order};
        };
        return feed;
    }
};

TEST(BaselineEncoder, FeedsGiveTheBytesOfRowsInMemory) {
    const BandRunner threads = ThreadsRunner(16);
    const BandPool pool(3);
    const BandRunner* runners[] = {nullptr, &threads, &pool.Runner()};
    for (const PixelRows::Order order : {PixelRows::Order::kRgb, PixelRows::Order::kBgrx}) {
        // 11 MCU rows, the last one partial.
        const Pixels p = MakePixels(77, 161, order, Content::kVaried);
        // One expected stream serves all the runners, band counts and feeds below, since none of
        // them may change a byte.
        const std::vector<std::uint8_t> expected = Libjpeg(p.rows, 75);
        for (const BandRunner* runner : runners) {
            for (const int bands : {1, 2, 5, 11}) {
                SCOPED_TRACE("order " + std::to_string(static_cast<int>(order)) + ", " +
                             std::to_string(bands) + " bands, runner " +
                             std::to_string(runner == nullptr    ? 0
                                            : runner == &threads ? 1
                                                                 : 2));
                for (const bool any_order : {false, true}) {
                    CopyingFeed copying{&p.rows};
                    LargeBytes stream;
                    EncodeBaselineJpeg(copying.Feed(any_order), 75, stream, bands, runner);
                    EXPECT_SAME_STREAM(std::vector<std::uint8_t>(stream.begin(), stream.end()),
                                       expected);
                    if (!any_order) {
                        EXPECT_FALSE(copying.out_of_order);
                        // Together with the order check this shows that each row was asked for
                        // exactly once: no gap, no repeat, and the last request ends at the last
                        // row.
                        EXPECT_EQ(copying.next, p.rows.height);
                    }
                }
                // MadeFeed copies three bytes a pixel, so the four-byte order is tested through
                // CopyingFeed alone.
                if (order != PixelRows::Order::kRgb) continue;
                MadeFeed made(&p.rows);
                LargeBytes stream;
                EncodeBaselineJpeg(made.Feed(), 75, stream, bands, runner);
                EXPECT_SAME_STREAM(std::vector<std::uint8_t>(stream.begin(), stream.end()),
                                   expected);
            }
        }
    }
}

// A feed's failure, or its maker's, is the encoding's; no band is left waiting.
TEST(BaselineEncoder, AFeedsFailureEndsTheEncoding) {
    const Pixels p = MakePixels(64, 300, PixelRows::Order::kRgb, Content::kNoise);
    const BandPool pool(3);
    // No row made at all, a stop inside a row of MCUs, and all rows but the last.
    for (const int fail_at : {0, 150, 299}) {
        SCOPED_TRACE("made until row " + std::to_string(fail_at));
        MadeFeed made(&p.rows, fail_at);
        LargeBytes stream;
        try {
            EncodeBaselineJpeg(made.Feed(), 60, stream, 4, &pool.Runner());
            // Records a failure without throwing, so the handler below doesn't swallow it.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // Bands that were waiting fail with "never made" in their turn. The maker's own error
            // is the cause, and it is the one that must reach the caller.
            EXPECT_STREQ(e.what(), "made badly");
        }
    }
    RowFeed broken;
    broken.width = 20;
    broken.height = 40;
    broken.fetch = [](int first, int, std::vector<std::uint8_t>&) -> PixelRows {
        // The first row of MCUs is delivered, and the failure comes with the second, in the middle
        // of the encoding, on the calling thread without a runner.
        if (first >= 16) throw std::runtime_error("truncated");
        // Static, because the returned rows point into it after the call has ended. It holds 16
        // rows of 20 pixels, 60 bytes each.
        static const std::vector<std::uint8_t> row(20 * 3 * 16, 7);
        return {row.data(), 60, 20, 16, PixelRows::Order::kRgb};
    };
    LargeBytes stream;
    EXPECT_THROW(EncodeBaselineJpeg(broken, 60, stream), std::runtime_error);
}

TEST(BaselineEncoder, EncodeJpegCutsOnlyLargePicturesIntoBands) {
    // Three bands a thread.
    EXPECT_EQ(BaselineBandsFor(8000, 6000, 15), 45);
    // A single thread gains nothing from a cut, so it gets one band and not three.
    EXPECT_EQ(BaselineBandsFor(8000, 6000, 1), 1);
    EXPECT_EQ(BaselineBandsFor(1000, 1000, 15), 1);
    // A picture too short for bands of eight MCU rows gets fewer bands.
    EXPECT_EQ(BaselineBandsFor(60000, 256, 15), 2);
    // 2000 rows are 125 rows of MCUs, and 125 / 8 rounds down to 15 bands, fewer than the 45 that
    // 15 threads would get. In the first case 375 rows of MCUs allow 46, so the threads decide.
    EXPECT_EQ(BaselineBandsFor(8000, 2000, 15), 15);

    // Through the program's entry, with a runner that counts what it was asked to run: as
    // wide as it says it is when the picture starts, not as it could be at most.
    const Pixels p = MakePixels(2100, 2000, PixelRows::Order::kRgb, Content::kVaried);
    int asked = 0;
    const BandRunner counting{.width = 8,
                              .width_now = [] { return 4; },
                              .run =
                                  [&](int count, const std::function<void(int)>& task) {
                                      // Stays 0 if the encoder never uses the runner, so the check
                                      // below also fails when the picture isn't cut.
                                      asked = count;
                                      for (int i = 0; i < count; ++i) task(i);
                                  }};
    LargeBytes banded;
    EncodeJpeg(p.rows, {80, false, false, &counting}, banded);
    // Three bands for each of the 4 that width_now reports. The picture's 125 rows of MCUs would
    // allow 15, so going by width, which is 8, would have given 15.
    EXPECT_EQ(asked, 12);
    EXPECT_SAME_STREAM(std::vector<std::uint8_t>(banded.begin(), banded.end()),
                       Libjpeg(p.rows, 80));
}

// Workers of a pass that encode at the same time share one pool.
TEST(BaselineEncoder, OnePoolServesSeveralEncodersAtOnce) {
    const BandPool pool(2);
    const Pixels a = MakePixels(64, 300, PixelRows::Order::kRgb, Content::kNoise);
    const Pixels b = MakePixels(200, 120, PixelRows::Order::kBgrx, Content::kVaried);
    const std::vector<std::uint8_t> expected_a = Libjpeg(a.rows, 85),
                                    expected_b = Libjpeg(b.rows, 40);
    // Sized before the workers start, and each writes just its own element, so no lock is needed
    // and no element moves.
    std::vector<std::vector<std::uint8_t>> got(6);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < got.size(); ++i)
        workers.emplace_back([&, i] {
            // The band count grows with the round, from 2 to 6 for a and from 3 to 7 for b, so
            // encodings cut differently meet in the two helpers. Each round replaces the previous
            // result; the last one is compared.
            for (int round = 0; round < 5; ++round)
                got[i] = i % 2 ? Ours(b.rows, 40, 3 + round, &pool.Runner())
                               : Ours(a.rows, 85, 2 + round, &pool.Runner());
        });
    // The results may be read only after the joins, which make the workers' writes visible here.
    for (std::thread& t : workers) t.join();
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("worker " + std::to_string(i));
        EXPECT_SAME_STREAM(got[i], i % 2 ? expected_b : expected_a);
    }
}

TEST(BaselineEncoder, KeepsTheStreamsStorageAndReplacesItsBytes) {
    const Pixels small = MakePixels(9, 7, PixelRows::Order::kRgb, Content::kVaried);
    const Pixels large = MakePixels(300, 200, PixelRows::Order::kRgb, Content::kNoise);
    LargeBytes stream;
    EncodeBaselineJpeg(large.rows, 90, stream);
    // Taken after the large picture. An unchanged capacity after the small one shows that the
    // storage was reused, and the comparison shows that nothing of the longer stream is left
    // behind it.
    const std::size_t capacity = stream.capacity();
    EncodeBaselineJpeg(small.rows, 90, stream);
    EXPECT_EQ(stream.capacity(), capacity);
    EXPECT_SAME_STREAM(std::vector<std::uint8_t>(stream.begin(), stream.end()),
                       Libjpeg(small.rows, 90));
}

// The encoder tests above run the kernels this processor gets; the SSE2 ones must give the same
// numbers wherever AVX2 takes their place.
TEST(BaselineEncoder, EveryKernelSetGivesTheSameNumbers) {
    const PixelRows::Order orders[] = {PixelRows::Order::kRgb, PixelRows::Order::kBgr,
                                       PixelRows::Order::kBgrx};
    for (const PixelRows::Order order : orders) {
        const baseline::Kernels sse2 = baseline::KernelsFor(order, false);
        const baseline::Kernels best = baseline::KernelsFor(order, true);
        // Noise in every channel, at offsets and lengths around the vector widths.
        const Pixels p = MakePixels(300, 3, order, Content::kNoise);
        for (int y = 0; y < 3; ++y) {
            for (const int x0 : {0, 1, 5, 16, 31}) {
                // 32 is tested with a neighbour on either side, so the loop's main part and its
                // remainder both run. 300 - x0 ends exactly at the last pixel of the row.
                for (const int count : {1, 15, 31, 32, 33, 64, 95, 200, 300 - x0}) {
                    if (x0 + count > 300) continue;
                    SCOPED_TRACE("row " + std::to_string(y) + " from " + std::to_string(x0) + ", " +
                                 std::to_string(count) + " pixels");
                    // Three planes of 300 in one vector, zeroed in both. Comparing all of it, not
                    // just count samples, also shows where one set writes beyond its end and the
                    // other doesn't.
                    std::vector<std::uint8_t> a(3 * 300), b(3 * 300);
                    sse2.convert(p.rows.row(y), x0, count, a.data(), a.data() + 300,
                                 a.data() + 600);
                    best.convert(p.rows.row(y), x0, count, b.data(), b.data() + 300,
                                 b.data() + 600);
                    EXPECT_TRUE(a == b);
                }
            }
        }
        // Two rows at once, chroma downsampled: what the pair kernel takes must equal each
        // row converted and then downsampled.
        for (const int x0 : {0, 1, 5, 16, 31}) {
            for (const int count : {1, 31, 32, 33, 64, 95, 200, 300 - x0}) {
                if (x0 + count > 300) continue;
                SCOPED_TRACE("rows 0 and 2 from " + std::to_string(x0) + ", " +
                             std::to_string(count) + " pixels");
                // rows holds six planes of 300: two rows of Y from 0, two of the first chroma
                // channel from 600 and two of the second from 1200. want and got hold one
                // downsampled row of 150 for each chroma channel.
                std::vector<std::uint8_t> rows(6 * 300), want(2 * 150), got(2 * 150, 7),
                    y(2 * 300, 7);
                // Picture rows 0 and 2 are used, so a pair kernel that assumed the second row to
                // follow the first in memory would give other numbers.
                for (int r = 0; r < 2; ++r)
                    sse2.convert(p.rows.row(2 * r), x0, count, rows.data() + 300 * r,
                                 rows.data() + 600 + 300 * r, rows.data() + 1200 + 300 * r);
                const int done =
                    best.convert_pair(p.rows.row(0), p.rows.row(2), x0, count, y.data(),
                                      y.data() + 300, got.data(), got.data() + 150);
                // The pair kernel may stop early and return how many pixels it took. The count
                // must be even, as two pixels share one chroma sample, so for a count of 1 it has
                // to be 0. It is checked before it serves as a length below.
                ASSERT_TRUE(done % 2 == 0 && done >= 0 && done <= count);
                // Only the part that the pair kernel took is compared. The SSE2 steps, row by row,
                // are the reference for it.
                sse2.downsample(rows.data() + 600, rows.data() + 900, want.data(), done / 2);
                sse2.downsample(rows.data() + 1200, rows.data() + 1500, want.data() + 150,
                                done / 2);
                for (int r = 0; r < 2; ++r)
                    EXPECT_TRUE(std::equal(y.begin() + 300 * r, y.begin() + 300 * r + done,
                                           rows.begin() + 300 * r));
                for (int c = 0; c < 2; ++c)
                    EXPECT_TRUE(std::equal(got.begin() + 150 * c, got.begin() + 150 * c + done / 2,
                                           want.begin() + 150 * c));
            }
        }
    }
}

TEST(BaselineEncoder, EveryTransformGivesTheSameCoefficients) {
    const baseline::Kernels sse2 = baseline::KernelsFor(PixelRows::Order::kRgb, false);
    const baseline::Kernels best = baseline::KernelsFor(PixelRows::Order::kRgb, true);
    // Two blocks side by side in rows 24 bytes apart: noise, then the extremes.
    std::vector<std::uint8_t> samples(24 * 8);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = Sample(Content::kNoise, static_cast<int>(i % 24), static_cast<int>(i / 24), 0);
    // Aligned to 16 bytes, as SSE needs for aligned loads and stores; a plain float array promises
    // only 4.
    alignas(16) float divisors[64];
    for (const float scale : {0.125f, 0.01f, 0.0011f}) {
        // A period of 11 doesn't fit the block's rows of 8, so mixed-up positions would show:
        // entry 10 is a eleventh of the scale, and entry 11 is the full scale again.
        for (int i = 0; i < 64; ++i) divisors[i] = scale / static_cast<float>(1 + i % 11);
        for (const int fill : {-1, 0, 255}) {
            // -1 leaves the samples alone. 0 and 255 overwrite 12 bytes: the top row of the first
            // block, the byte between the blocks and three samples of the second, which begins at
            // byte 9.
            if (fill >= 0) std::fill(samples.begin(), samples.begin() + 12, fill);
            SCOPED_TRACE("scale " + std::to_string(scale) + " fill " + std::to_string(fill));
            alignas(16) baseline::Block a, b, c, d, e;
            std::uint64_t mask_a = 0, mask_b = 0, mask_c = 0, mask_d = 0, mask_e = 0;
            sse2.transform(samples.data(), 24, divisors, a, mask_a);
            sse2.transform(samples.data() + 9, 24, divisors, b, mask_b);
            // The pair version must match two single calls in both the coefficients and the masks;
            // the best single version is checked against the same reference.
            best.transform_pair(samples.data(), samples.data() + 9, 24, divisors, c, d, mask_c,
                                mask_d);
            best.transform(samples.data(), 24, divisors, e, mask_e);
            EXPECT_TRUE(std::equal(a, a + 64, c));
            EXPECT_TRUE(std::equal(b, b + 64, d));
            EXPECT_TRUE(std::equal(a, a + 64, e));
            EXPECT_EQ(mask_a, mask_c);
            EXPECT_EQ(mask_b, mask_d);
            EXPECT_EQ(mask_a, mask_e);
        }
    }
}

TEST(BaselineEncoder, RefusesSizesAFrameCannotCarry) {
    std::vector<std::uint8_t> row(3 * 65501);
    // 65501 is one more than libjpeg's own limit of 65500, although the 16-bit size fields of a
    // JPEG frame could hold it. Zero is refused for either side.
    for (const auto& [width, height] : {std::pair{0, 5}, {5, 0}, {65501, 1}, {1, 65501}}) {
        // With a step of 3 bytes one buffer serves both extremes: a single row of 65501 pixels, or
        // 65501 rows of one pixel.
        const PixelRows rows{row.data(), 3, width, height, PixelRows::Order::kRgb};
        LargeBytes stream;
        EXPECT_THROW(EncodeBaselineJpeg(rows, 90, stream), std::invalid_argument);
    }
}

}  // namespace
}  // namespace zumbrela
