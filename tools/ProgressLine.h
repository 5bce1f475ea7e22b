// Progress of the compression, where the user looks. On a terminal: one line,
// redrawn in place several times a second with the share of blocks done and
// the time so far, so that it moves while a large block is being compressed
// (the compressor does not say how far into a block it is). In a log (standard
// error is not a terminal): one line per finished block with its time, so
// that a CI log shows that the build is alive without filling up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qvpack {

class ProgressLine {
public:
    // `blocksTotal` blocks of `bytesTotal` bytes in all are to be compressed.
    ProgressLine(std::string label, std::size_t blocksTotal, std::uint64_t bytesTotal);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A block has been finished. May be called from any thread.
    void BlockDone(std::size_t blocksDone, std::size_t blocksTotal, std::uint64_t bytesDone, std::uint64_t bytesTotal);
    // Ends the line (if one was shown) and stops redrawing.
    void Finish();

private:
    void Redraw();  // with mutex_ held
    void Tick();

    std::string label_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::size_t blocksDone_ = 0;
    std::size_t blocksTotal_ = 0;
    std::uint64_t bytesDone_ = 0;
    std::uint64_t bytesTotal_ = 0;
    bool shown_ = false;
    bool finished_ = false;
    unsigned ticks_ = 0;
    std::mutex mutex_;
    std::condition_variable stop_;
    std::thread ticker_;
};

// 110896017 -> "110,896,017".
std::string Grouped(std::uint64_t value);

}  // namespace qvpack
