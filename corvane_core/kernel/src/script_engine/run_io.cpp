#include "corvane/script_engine/run_io.hpp"

#include <stdexcept>

#include "corvane/platform/thread.hpp"

namespace corvane::script_engine::detail {

void run_scoped_io(const std::function<void(boost::asio::io_context&)>& start) {
    bool panicked = false;
    auto worker = platform::StackThread::start([&] {
        platform::name_this_thread("script-io");
        try {
            boost::asio::io_context io(1);
            start(io);
            io.run();
            // Leaving the scope destroys whatever the operation left behind.
        } catch (...) {
            panicked = true;
        }
    });
    if (!worker.ok()) throw std::runtime_error("failed to spawn thread: " + worker.error());
    worker->join();
    if (panicked) throw std::runtime_error("a scoped thread panicked");
}

}  // namespace corvane::script_engine::detail
