#include "tools/ProgressLine.h"

#include <unistd.h>

#include <cstdio>

namespace qvpack {

ProgressLine::ProgressLine(std::string label) : label_(std::move(label)), enabled_(::isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Update(std::uint64_t done, std::uint64_t total) {
    if (!enabled_ || total == 0) return;
    const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
    std::lock_guard<std::mutex> lock(mutex_);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    shown_ = true;
    std::fprintf(stderr, "\r%s: %3d%% (%s of %s bytes)", label_.c_str(), percent, Grouped(done).c_str(),
                 Grouped(total).c_str());
    std::fflush(stderr);
}

void ProgressLine::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
    lastPercent_ = -1;
}

std::string Grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

}  // namespace qvpack
