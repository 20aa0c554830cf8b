// A plain TCP connection as a ByteStream.
#include "byte_stream.hpp"

namespace brenlow::listener::detail {

namespace {

class PlainStream final : public ByteStream {
public:
    explicit PlainStream(tcp::socket socket) : stream_(std::move(socket)) {}

    beast::tcp_stream& lowest() override { return stream_; }

    std::size_t write_now(const BufferList<asio::const_buffer>& buffers, beast::error_code& ec) override {
        auto& socket = stream_.socket();
        if (!socket.non_blocking()) {
            // A full socket must answer "would block", never wait.
            socket.non_blocking(true, ec);
            if (ec) {
                ec = {};
                return 0;
            }
        }
        const std::size_t n = socket.write_some(buffers, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ec = {};
            return 0;
        }
        return n;
    }
    bool writes_now() const override { return true; }

    asio::awaitable<void> shutdown() override {
        // Closing sends the end (children close what they inherit before
        // they run): no shutdown call of its own.
        stream_.close();
        co_return;
    }

protected:
    void read_some(const BufferList<asio::mutable_buffer>& buffers, executor_type ex, Handler handler) override {
        stream_.async_read_some(buffers, asio::bind_executor(std::move(ex), std::move(handler)));
    }
    void write_some(const BufferList<asio::const_buffer>& buffers, executor_type ex, Handler handler) override {
        stream_.async_write_some(buffers, asio::bind_executor(std::move(ex), std::move(handler)));
    }

private:
    beast::tcp_stream stream_;
};

}  // namespace

std::unique_ptr<ByteStream> make_plain_stream(tcp::socket socket) {
    return std::make_unique<PlainStream>(std::move(socket));
}

}  // namespace brenlow::listener::detail
