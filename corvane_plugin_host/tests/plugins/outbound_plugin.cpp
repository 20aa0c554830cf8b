// A sink kind and a monitor-source kind whose behaviour the test scripts
// through their configuration: result codes, throws, null pointers with
// counts, text that is not UTF-8, and what a delivery received.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "corvane_plugin_host/abi/cv_plugin.h"

namespace {

// Offers a sink and a source whose outcomes are chosen by configuration, so one library can
// succeed, fail or throw on request. Each create reads its settings once into a heap object, later
// calls receive that object back as the instance, and destroy deletes it. The sink shows what it
// was given by appending a line to a file, and the source answers a poll according to its mode.
// Exceptions are not caught here, so containing them is left to the caller.
AbiStr str(const char* text) { return AbiStr{reinterpret_cast<const uint8_t*>(text), std::strlen(text)}; }

// Returns an owned copy, and a null string becomes an empty one, so callers can compare without a
// null check.
std::string text_of(const HostApi* host, const JsonValue* config, const char* key) {
    AbiStr s = host->json_str(host, host->json_member(host, config, str(key)));
    return s.ptr ? std::string(reinterpret_cast<const char*>(s.ptr), s.len) : std::string();
}
int64_t int_of(const HostApi* host, const JsonValue* config, const char* key) {
    return host->json_int(host, host->json_member(host, config, str(key)));
}

struct Sink {
    std::string file;
    int32_t deliver_result = 0;
    bool throw_in_deliver = false;
};

int32_t sink_create(const JsonValue* config, const HostApi* host, void** instance, PluginStatus*) {
    // A non-zero "create" setting is returned as the status, so 5 gives 5. Both this and the throw
    // come before the allocation, so a failed create leaves nothing to destroy.
    if (int64_t code = int_of(host, config, "create")) return static_cast<int32_t>(code);
    if (text_of(host, config, "throw") == "create") throw std::runtime_error("sink create");
    auto* sink = new Sink;
    sink->file = text_of(host, config, "file");
    sink->deliver_result = static_cast<int32_t>(int_of(host, config, "deliver"));
    sink->throw_in_deliver = text_of(host, config, "throw") == "deliver";
    *instance = sink;
    return 0;
}

// Keeps null and empty apart in the log: a null pointer prints as <null>, an empty string as
// nothing between the bars.
std::string view(const AbiStr& s) {
    return s.ptr ? std::string(reinterpret_cast<const char*>(s.ptr), s.len) : std::string("<null>");
}

int32_t sink_deliver(void* instance, const SinkReport* report, const HostApi*, PluginStatus*) {
    auto* sink = static_cast<Sink*>(instance);
    // Throws before the file is opened, so such a delivery leaves no line.
    if (sink->throw_in_deliver) throw std::runtime_error("sink deliver");
    // Append mode keeps one line per delivery in order, which makes repeated deliveries visible.
    if (FILE* f = std::fopen(sink->file.c_str(), "a")) {
        std::string line = view(report->source) + "|" + view(report->answer) + "|" + view(report->template_name) +
                           "|" + view(report->session_id) + "|" + view(report->reserved) + "\n";
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
    return sink->deliver_result;
}

int32_t sink_destroy(void* instance) {
    delete static_cast<Sink*>(instance);
    return 0;
}

const SinkDescriptor sink_kind = {sink_create, sink_deliver, sink_destroy};

struct Source {
    std::string mode;
};

int32_t source_create(const JsonValue* config, const HostApi* host, void** instance, PluginStatus*) {
    *instance = new Source{text_of(host, config, "mode")};
    return 0;
}
AbiStr source_describe(void*, const HostApi*) { return str("scripted source"); }

// Uses the host's allocator because the buffer is handed over through the output; it holds exactly
// n bytes and no terminator.
uint8_t* copy(const HostApi* host, const char* bytes, std::size_t n) {
    auto* out = static_cast<uint8_t*>(host->alloc(host, n));
    std::memcpy(out, bytes, n);
    return out;
}

int32_t source_poll(void* instance, const AbiStr* cursor, const HostApi* host, SourcePollOutput* output,
                    PluginStatus*) {
    const std::string& mode = static_cast<Source*>(instance)->mode;
    // A mode that matches none of these names, an empty one included, falls through to the two
    // items.
    if (mode == "fail") return -7;
    if (mode == "throw") throw std::runtime_error("poll");
    if (mode == "null_items") {
        output->count = 5;  // no array: no items
        // The second byte is not valid UTF-8, so the host receives a cursor that it cannot treat
        // as plain text.
        output->cursor = copy(host, "c\xff", 2);
        output->cursor_len = 2;
        return 0;
    }
    // Two items; the cursor names the one it was given, or nothing the first time.
    auto* items = static_cast<PluginFeedItem*>(host->alloc(host, 2 * sizeof(PluginFeedItem)));
    // Fields not set below, such as the link of the second item, stay null with length 0.
    std::memset(items, 0, 2 * sizeof(PluginFeedItem));
    items[0].guid = str("a");
    items[0].title = str("First");
    items[0].link = str("https://x/a");
    items[1].guid = str("b");
    // The length is given by hand: 4 bytes for "bad ", 1 for the invalid byte and 6 for " title"
    // make 11.
    items[1].title = AbiStr{reinterpret_cast<const uint8_t*>("bad \xff title"), 11};
    items[1].description = str("  kept as given  ");
    output->items = items;
    output->count = 2;
    // A null cursor means there was no earlier position, and the output cursor is then left alone.
    // Given "x", the next cursor is "after:x" with length 7. A cursor whose own pointer is null is
    // read as empty text.
    if (cursor) {
        std::string next = "after:" + std::string(reinterpret_cast<const char*>(cursor->ptr ? cursor->ptr : reinterpret_cast<const uint8_t*>("")), cursor->len);
        output->cursor = copy(host, next.data(), next.size());
        output->cursor_len = next.size();
    }
    return 0;
}

int32_t source_destroy(void* instance) {
    delete static_cast<Source*>(instance);
    return 0;
}

const SourceDescriptor source_kind = {source_create, source_describe, source_poll, source_destroy};

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t cv_plugin_init(const HostApi*, Registrar* reg) {
    reg->register_sink(reg, str("scripted_sink"), &sink_kind);
    reg->register_source(reg, str("scripted_source"), &source_kind);
    return CV_ABI_VERSION;
}
