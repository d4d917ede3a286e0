#include "import/RewriteFiles.h"

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "core/FileUtil.h"
#include "import/PathRewrite.h"

namespace wk {

namespace {

// Buffers of earlier file rewrites on this thread, kept for the next: an import rewrites
// hundreds of transcripts one after another, and fresh memory for each costs the kernel more
// than the rewriting costs.
class SpareBuffers {
  public:
    std::string take() {
        if (spare_.empty()) {
            return {};
        }
        std::string buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }

    void give(std::string&& buffer) {
        // A long line can grow a buffer far beyond a piece: that memory is not kept.
        if (spare_.size() < kKept && buffer.capacity() <= kLargest) {
            buffer.clear();
            spare_.push_back(std::move(buffer));
        }
    }

  private:
    // Enough for the slots and the reader of a machine with a dozen cores; a thread keeps at
    // most kKept × kLargest bytes, and gives them back when it ends.
    static constexpr std::size_t kKept = 24;
    static constexpr std::size_t kLargest = 3 * kRewriteChunk;
    std::vector<std::string> spare_;
};

thread_local SpareBuffers spareBuffers;

// Reads a file in pieces that can be rewritten each on its own: a piece ends just after a line
// feed that no backslash escapes, where no literal is open whatever came before. A line longer
// than a chunk comes in several pieces, which one rewriter must take in order.
class PieceReader {
  public:
    struct Piece {
        bool ofLongLine = false; // part of a line longer than a chunk
        bool endsLine = false;   // for such a part: the line ends with it
    };

    PieceReader(const ByteSource& source, std::size_t chunk)
        : source_(source), chunk_(chunk), pending_(spareBuffers.take()) {}
    ~PieceReader() { spareBuffers.give(std::move(pending_)); }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    bool atEnd() const { return eof_ && pending_.empty(); }

    // The next piece into `into` (whose memory is reused); nothing at the end of the file.
    std::optional<Piece> next(std::string& into) {
        if (longLine_) {
            if (pending_.empty()) {
                fill();
            }
            const auto end = lineEnd(pending_.find('\n'), [&](std::size_t from) {
                return from + 1 < pending_.size() ? pending_.find('\n', from + 1) : std::string::npos;
            });
            if (end == std::string::npos) {
                longLine_ = !eof_;
                take(pending_.size(), into);
                return Piece{true, eof_};
            }
            longLine_ = false;
            take(end + 1, into);
            return Piece{true, true};
        }
        while (!eof_ && pending_.size() < chunk_) {
            fill();
        }
        if (pending_.empty()) {
            return std::nullopt;
        }
        if (eof_) {
            take(pending_.size(), into);
            return Piece{};
        }
        const auto end = lineEnd(pending_.rfind('\n'), [&](std::size_t from) {
            return from == 0 ? std::string::npos : pending_.rfind('\n', from - 1);
        });
        if (end != std::string::npos) {
            take(end + 1, into);
            return Piece{};
        }
        longLine_ = true;
        take(pending_.size(), into);
        return Piece{true, false};
    }

  private:
    // The first line feed from `at` on (in the order `further` goes) that no backslash precedes.
    template <typename Further> std::size_t lineEnd(std::size_t at, Further further) const {
        while (at != std::string::npos && (at > 0 ? pending_[at - 1] : before_) == '\\') {
            at = further(at);
        }
        return at;
    }

    // Hands out the first n bytes read. The rest is at most a line's start: it moves, not the piece.
    void take(std::size_t n, std::string& into) {
        std::swap(into, pending_);
        pending_.assign(into, n);
        into.resize(n);
        if (n > 0) {
            before_ = into.back();
        }
    }

    void fill() {
        const std::size_t had = pending_.size();
        pending_.resize(had + chunk_);
        const std::size_t n = source_(pending_.data() + had, chunk_);
        pending_.resize(had + n);
        eof_ = n == 0;
    }

    const ByteSource& source_;
    std::size_t chunk_;
    std::string pending_; // read, not yet handed out
    char before_ = '\n';  // the byte before pending_
    bool eof_ = false;
    bool longLine_ = false; // pending_ goes on with a line that is handed out in parts
};

} // namespace

void rewriteJsonPathsFile(const std::filesystem::path& from, const std::filesystem::path& to,
                          const PathMapper& mapper, std::size_t chunk) {
    const OpenedFile opened = openRegularFile(from);
    const int in = opened.handle.get();
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    rewriteJsonPathsStream([&](char* buffer, std::size_t size) { return readSome(in, buffer, size, from); },
                           to, mapper, chunk);
}

void rewriteJsonPathsStream(const ByteSource& from, const std::filesystem::path& to, const PathMapper& mapper,
                            std::size_t chunk) {
    // Pieces are rewritten on all cores and written in their order; reading and writing stay on
    // this thread. Each slot's buffers are used again and again: fresh memory for every piece
    // would cost more than the rewriting.
    struct Slot {
        std::string in = spareBuffers.take();
        std::string out = spareBuffers.take();
        std::future<void> rewritten;

        Slot() = default;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            // A rewrite still running uses the buffers (after a failure elsewhere).
            if (rewritten.valid()) {
                rewritten.wait();
            }
            spareBuffers.give(std::move(in));
            spareBuffers.give(std::move(out));
        }
    };
    std::vector<Slot> slots(std::size_t{2} * std::max(1u, std::thread::hardware_concurrency()));
    writeFileAtomicallyStreamed(to, [&](const ByteSink& sink) {
        PieceReader reader(from, chunk);
        std::size_t next = 0; // the slot for the next piece, and the oldest one in flight
        auto settle = [&](Slot& slot) {
            if (slot.rewritten.valid()) {
                slot.rewritten.get();
                sink(slot.out);
            }
        };
        auto settleAll = [&] {
            for (std::size_t k = 0; k < slots.size(); ++k) {
                settle(slots[(next + k) % slots.size()]);
            }
        };
        std::optional<JsonPathRewriter> longLine;
        for (;;) {
            Slot& slot = slots[next];
            settle(slot);
            const auto piece = reader.next(slot.in);
            if (!piece) {
                break;
            }
            slot.out.clear();
            if (piece->ofLongLine) {
                settleAll();
                if (!longLine) {
                    longLine.emplace(mapper);
                }
                longLine->write(slot.in, slot.out);
                if (piece->endsLine) {
                    longLine->finish(slot.out);
                    longLine.reset();
                }
                sink(slot.out);
            } else if (reader.atEnd()) {
                // The last piece is rewritten here, beside the ones still running (most
                // transcripts are one piece: no thread at all).
                rewriteJsonPathsInto(slot.in, mapper, slot.out);
                settleAll();
                sink(slot.out);
            } else {
                slot.rewritten = std::async(std::launch::async, [&mapper, &slot] {
                    rewriteJsonPathsInto(slot.in, mapper, slot.out);
                });
                next = (next + 1) % slots.size();
            }
        }
        settleAll();
    });
}

} // namespace wk
