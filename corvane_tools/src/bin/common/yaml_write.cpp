/*
 * Writes a generic value as YAML by sending libyaml's emitter a stream of events. to_yaml_text
 * checks the nesting and sorts the keys, then a Writer opens the stream and document, walks the
 * value recursively and closes both again, while the emitter hands its bytes to append_output,
 * which collects them in out_. The first event that fails stops the walk, and failure() turns the
 * emitter's problem into the error text. A Writer serves one write, because the text is moved out
 * of it at the end.
 */
#include "common/yaml_write.hpp"

#include <yaml.h>

#include <cstring>
#include <memory>

#include "corvane/config/config_yaml.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json_parse.hpp"

namespace corvane::devcli {
namespace {

// libyaml's write callback: `data` is the string given to yaml_emitter_set_output, and 1 reports
// success. The emitter may deliver the text in several pieces, so each is appended.
int append_output(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

// A text may stand unquoted only when reading it back gives the same text
// (not a number, a flag, null, a list or a mapping).
bool reads_back_as_text(const std::string& text) {
    // The configuration reader itself is the test, so the writer needs no list of special words.
    // "abc" comes back the same and passes; "true" comes back as a flag and "a # b" as the shorter
    // text "a", so both fail and get quoted.
    if (text.empty()) return false;
    auto read = config_yaml::parse_document(text);
    return read && read->is_string() && read->get_ref<const std::string&>() == text;
}

class Writer {
public:
    Writer() { ok_ = yaml_emitter_initialize(&emitter_) != 0; }
    ~Writer() { yaml_emitter_delete(&emitter_); }
    // The emitter holds buffers it must free once and a pointer to this object's out_; a copy
    // would free them twice and write into the wrong string.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Result<std::string, std::string> write(const Json& value) {
        if (!ok_) return Err{std::string("cannot start the YAML emitter")};
        yaml_emitter_set_output(&emitter_, append_output, &out_);
        yaml_emitter_set_unicode(&emitter_, 1);
        // A negative width means no limit, so long texts are not folded over several lines.
        yaml_emitter_set_width(&emitter_, -1);
        yaml_emitter_set_indent(&emitter_, 2);
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        if (!emit(event)) return failure();
        // The final 1 makes the document start implicit, so no "---" line is written; the end
        // event below likewise leaves out "...".
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        if (!emit(event)) return failure();
        if (!node(value)) return failure();
        yaml_document_end_event_initialize(&event, 1);
        if (!emit(event)) return failure();
        // Ending the stream flushes what the emitter still buffers, so out_ may be taken only
        // after this event has gone through.
        yaml_stream_end_event_initialize(&event);
        if (!emit(event)) return failure();
        return std::move(out_);
    }

private:
    // The emitter takes over the event's contents and frees them even when it fails. That is why
    // callers reuse or drop the event without deleting it.
    bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

    Err<std::string> failure() const {
        return Err{std::string(emitter_.problem ? emitter_.problem : "cannot write the value as YAML")};
    }

    // `plain` is for null, numbers and flags, which must stay unquoted to keep their type. For
    // texts, the emitter picks the style if an unquoted form would read back the same; otherwise
    // double quotes are forced, so the text "12" does not turn into a number.
    bool scalar(const std::string& text, bool plain) {
        yaml_event_t event;
        auto* bytes = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
        const auto style = plain ? YAML_PLAIN_SCALAR_STYLE
                                 : (reads_back_as_text(text) ? YAML_ANY_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE);
        yaml_scalar_event_initialize(&event, nullptr, nullptr, bytes, static_cast<int>(text.size()), 1, 1, style);
        return emit(event);
    }

    bool node(const Json& value) {
        yaml_event_t event;
        if (value.is_object()) {
            // An empty mapping is asked for in flow style and appears as {}; an empty list below
            // appears as [] in the same way.
            yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1,
                                                value.empty() ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE);
            if (!emit(event)) return false;
            for (const auto& [key, member] : value.items()) {
                // Keys take the same path as texts, so a key such as "true" is quoted and remains
                // a text. A failed key stops the walk before its member is written.
                if (!scalar(key, false) || !node(member)) return false;
            }
            yaml_mapping_end_event_initialize(&event);
            return emit(event);
        }
        if (value.is_array()) {
            yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1,
                                                 value.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE);
            if (!emit(event)) return false;
            for (const auto& element : value) {
                if (!node(element)) return false;
            }
            yaml_sequence_end_event_initialize(&event);
            return emit(event);
        }
        if (value.is_string()) return scalar(value.get_ref<const std::string&>(), false);
        if (value.is_null()) return scalar("null", true);
        return scalar(value.dump(), true);  // numbers and flags
    }

    yaml_emitter_t emitter_{};
    bool ok_ = false;
    std::string out_;
};

}  // namespace

Result<std::string, std::string> to_yaml_text(const Json& value) {
    // Both the sorting and node() work through nested values, and node() calls itself once per
    // level, so depth is checked before either starts.
    if (!json_fits_stack(value)) return Err{std::string("value nested too deeply")};
    Writer writer;
    return writer.write(config::sort_keys(value));
}

}  // namespace corvane::devcli
