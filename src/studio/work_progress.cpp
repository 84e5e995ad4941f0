/*
 * Passes export bytes through a 256 KiB buffer of its own and reports pacing for progress; each
 * full or flushed piece is counted, announced with the running byte total, then sent to the target
 * buffer.
 */
#include "studio/work_progress.h"

#include <algorithm>

namespace reelwright::studio {

Json workProgressJson(const WorkProgress& work) {
    return Json{{"kind", work.kind},
                {"unit", work.unit},
                {"done", work.done},
                {"total", work.total},
                {"cancellable", work.cancellable}};
}

CountingOutput::CountingOutput(std::streambuf& target, std::function<void(std::uint64_t)> written)
    : target_(target), written_(std::move(written)), buffer_(256 * 1024) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

CountingOutput::~CountingOutput() {
    try {
        pass();
    } catch (...) {
        // A cancel at the very end changes nothing: the writer has gone already.
    }
}

bool CountingOutput::pass() {
    const auto n = pptr() - pbase();
    // The put area is reset before the piece is sent, so a failed or throwing send leaves no stale
    // bytes to be sent again.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (n == 0) return true;
    total_ += static_cast<std::uint64_t>(n);
    // The callback runs before the bytes go on, so a throw keeps this piece from reaching the
    // target.
    written_(total_);
    return target_.sputn(buffer_.data(), n) == n;
}

CountingOutput::int_type CountingOutput::overflow(int_type c) {
    if (!pass()) return traits_type::eof();
    // pass has just emptied the buffer, so the character always fits.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize CountingOutput::xsputn(const char* data, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        if (pptr() == epptr() && !pass()) return done;
        const auto room = std::min<std::streamsize>(epptr() - pptr(), count - done);
        std::copy(data + done, data + done + room, pptr());
        pbump(static_cast<int>(room));
        done += room;
    }
    return done;
}

int CountingOutput::sync() { return pass() && target_.pubsync() == 0 ? 0 : -1; }

bool ProgressPacer::due() {
    const auto now = std::chrono::steady_clock::now();
    // next_ starts at the clock's epoch, so the first call is always due.
    if (now < next_) return false;
    next_ = now + every_;
    return true;
}

}  // namespace reelwright::studio
