#pragma once
// A way past a streamed body's channel: while the connection's writer waits
// for the body's next piece, with nothing of it left unwritten, the body's
// producer hands a piece straight to the writer, which frames it and writes
// it as far as the connection takes it at once, there and then. No queue, no
// wake-up of the writer, no copy of the piece. What the connection does not
// take is kept by the writer; the producer then wakes it (with an empty
// piece in the channel), and the writer writes the rest under its stall
// limit before anything else, while later pieces queue in the channel as
// they always did (with its bound and the producer's window).
//
// Only on the thread that runs the outlet's executor (the connection's):
// from anywhere else, or when no writer waits, a piece is refused and goes
// through the channel.
#include <boost/asio/any_io_executor.hpp>
#include <string_view>

#include "corvane/async/serial.hpp"

namespace brenlow::listener {

class StreamOutlet {
public:
    enum class Offer {
        Refused,     // not taken: it goes through the channel
        Written,     // written whole
        WakeWriter,  // taken, but the connection did not take all of it (or failed): wake the writer
    };

    // The writer's side, open while it waits for the body's next piece.
    class Writer {
    public:
        virtual Offer write(std::string_view piece) = 0;

    protected:
        ~Writer() = default;
    };

    explicit StreamOutlet(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}

    // Producer side: the piece written now when the writer waits (see above).
    Offer offer(std::string_view piece) {
        if (!corvane::async::runs_here(ex_) || !writer_) return Offer::Refused;
        const Offer offered = writer_->write(piece);
        // The rest of this piece goes before any other: none comes this way
        // until the writer has written it and waits again.
        if (offered == Offer::WakeWriter) writer_ = nullptr;
        return offered;
    }

    // Producer side: a piece went into the channel, so none comes this way
    // until the writer has taken it and waits again.
    void hold() {
        if (corvane::async::runs_here(ex_)) writer_ = nullptr;
    }

    // Writer side, on the outlet's executor.
    bool runs_here() const { return corvane::async::runs_here(ex_); }
    void open(Writer& writer) { writer_ = &writer; }
    void close() { writer_ = nullptr; }

private:
    const boost::asio::any_io_executor ex_;
    Writer* writer_ = nullptr;
};

}  // namespace brenlow::listener
