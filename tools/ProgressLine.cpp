/*
 * Reports progress on standard error from two sides: BlockDone stores new counts, and on a
 * terminal a ticker thread redraws between those calls so the time and spinner keep moving. Both
 * work under one mutex, which also guards the finished flag. Finish sets that flag, wakes the
 * ticker and joins it.
 */
#include "tools/ProgressLine.h"

#include <unistd.h>

#include <cstdio>

namespace qvpack {

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

ProgressLine::ProgressLine(std::string label, std::size_t blocksTotal, std::uint64_t bytesTotal)
    : label_(std::move(label)),
      terminal_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      blocksTotal_(blocksTotal),
      bytesTotal_(bytesTotal) {
    // Started in the body, once every member the thread uses has been constructed. In a log no
    // thread exists.
    if (terminal_) ticker_ = std::thread([this] { Tick(); });
}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::BlockDone(std::size_t blocksDone, std::size_t blocksTotal, std::uint64_t bytesDone,
                             std::uint64_t bytesTotal) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    blocksDone_ = blocksDone;
    blocksTotal_ = blocksTotal;
    bytesDone_ = bytesDone;
    bytesTotal_ = bytesTotal;
    if (terminal_) {
        Redraw();
        return;
    }
    std::fprintf(stderr, "%s: block %zu of %zu done at %.1f s (%s of %s bytes)\n", label_.c_str(), blocksDone,
                 blocksTotal, SecondsSince(start_), Grouped(bytesDone).c_str(), Grouped(bytesTotal).c_str());
    std::fflush(stderr);
}

void ProgressLine::Redraw() {
    static const char kSpinner[] = "|/-\\";
    // Rounds down, so 199 of 200 bytes shows 99%; a total of zero shows 0% instead of dividing by
    // it.
    const int percent = bytesTotal_ == 0 ? 0 : static_cast<int>(bytesDone_ * 100 / bytesTotal_);
    const std::string blocks = std::to_string(blocksDone_) + " of " + std::to_string(blocksTotal_) + " blocks";
    std::fprintf(stderr, "\r%s: %3d%% (%s) %.0f s %c ", label_.c_str(), percent, blocks.c_str(), SecondsSince(start_),
                 blocksDone_ == blocksTotal_ && blocksTotal_ != 0 ? ' ' : kSpinner[ticks_ % 4]);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::Tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Nothing for the first half second: a small payload is done before a line would help.
    if (stop_.wait_for(lock, std::chrono::milliseconds(500), [this] { return finished_; })) return;
    while (!finished_) {
        ++ticks_;
        Redraw();
        // Waiting releases the mutex, which lets BlockDone and Finish in between redraws; Finish
        // cuts the wait short.
        stop_.wait_for(lock, std::chrono::milliseconds(250), [this] { return finished_; });
    }
}

void ProgressLine::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        finished_ = true;
        if (shown_) std::fputc('\n', stderr);
        shown_ = false;
    }
    // The lock is released by now: Tick needs the mutex to see the flag and return, so joining
    // while holding it would deadlock.
    stop_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

std::string Grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Commas go in from the right, so positions further left stay valid: 1234567 becomes 1234,567
    // and then 1,234,567.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

}  // namespace qvpack
