// One line of progress on a terminal, rewritten in place with "\r". Silent when
// standard error is not a terminal, so that logs stay clean.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace qvpack {

class ProgressLine {
public:
    explicit ProgressLine(std::string label);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // May be called from any thread.
    void Update(std::uint64_t done, std::uint64_t total);
    // Ends the line (if one was shown).
    void Finish();

private:
    std::string label_;
    bool enabled_;
    bool shown_ = false;
    int lastPercent_ = -1;
    std::mutex mutex_;
};

// 110896017 -> "110,896,017".
std::string Grouped(std::uint64_t value);

}  // namespace qvpack
