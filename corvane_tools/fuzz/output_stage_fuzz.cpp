// libFuzzer target: arbitrary text as the body a web-fetch tool received
// (and as the file a file_json source reads), through the output stage of one
// tool file per source kind, with extraction rules of every form, transform
// steps, pagination, output and visual templates. Every outcome is a tool
// result, never a crash, whatever the body holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/tool.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

const char* const kToolFiles[] = {
    // JSON, with every kind of extraction rule.
    R"(name: t
description: d
parameters: {}
source: {type: json}
fetch:
  url: http://127.0.0.1:1/
  pagination: {token_field: /next, items_field: /items}
extract:
  title: {pointer: /data/title, fallback: none, transform: [strip_html, {truncate: 20}]}
  first: {pointer: /items/~first/name, transform: transliterate}
  count: {pointer: /items, transform: len}
  names: {pointer: /items, collect_all: true, item_fields: {n: /name, p: /price}, transform: [{take: 3}, {skip: '{{ input.skip }}'}]}
  kept: {pointer: /items, collect_all: true, transform: {filter: '{{ item.price > 1 }}'}}
  one: {pointer: /items, array_match: {kind: 1}, value: name}
  mapped: {pointer: /data/state, transform: [{lookup: {a: Alpha, b: Beta}}, bool]}
  number: {pointer: /data/n, transform: int}
  flag: {compute: [{when: {op: not_null, pointer: /next}, then: more}, {when: {op: equals, pointer: /data/n, value: 3}, then: three}], default: none}
output: {summary: '{{ extracted.title }} / {{ extracted.count }}', all: '{{ extracted | tojson }}'}
visual: {type: table, rows: '{{ extracted.names | tojson }}'}
)",
    // JSON, shown as it came, with its page facts.
    R"(name: t
description: d
parameters: {}
source: {type: json}
fetch:
  url: http://127.0.0.1:1/
  pagination: {token_field: next_token, items_field: results}
)",
    // Data of a script block.
    R"(name: t
description: d
parameters: {}
source: {type: script_json, contains: __DATA__, min_length: 4}
fetch: {url: 'http://127.0.0.1:1/'}
extract:
  name: {pointer: /props/name}
  all: {pointer: '/props/*/id', fallback: 0}
)",
    // JSON-LD nodes, inside @graph or not.
    R"(name: t
description: d
parameters: {}
source: {type: json_ld, type_selector: Product, graph: true}
fetch: {url: 'http://127.0.0.1:1/'}
extract:
  name: {pointer: /name}
  price: {pointer: /offers/price, transform: int}
)",
    R"(name: t
description: d
parameters: {}
source: {type: json_ld, type_selector: Recipe, graph: false}
fetch: {url: 'http://127.0.0.1:1/'}
)",
    // A devalue payload in a script block.
    R"(name: t
description: d
parameters: {}
source: {type: devalue, contains: data, min_length: 0}
fetch: {url: 'http://127.0.0.1:1/'}
extract:
  first: {pointer: /0}
  rows: {pointer: /rows, collect_all: true}
)",
    // HTML items by CSS selectors.
    R"(name: t
description: d
parameters: {}
source:
  type: html
  selector: 'div.card, li:nth-child(2n+1) > a, tr:not(.head) td:first-of-type'
  fields:
    title: {selector: 'h2, .title', attr: text}
    link: {selector: 'a[href^="/"]', attr: href}
    id: {selector: '', attr: data-id}
    deep: {selector: 'p ~ span + em:empty', attr: text}
fetch: {url: 'http://127.0.0.1:1/'}
extract:
  items: {pointer: /items, collect_all: true, item_fields: {t: /title, l: /link}}
output: '{{ extracted.items | length }}'
)",
    // A file of JSON (the body stands for the file).
    R"(name: t
description: d
parameters: {}
source: {type: file_json, file: data.json}
fetch: {url: 'http://127.0.0.1:1/'}
extract:
  value: {pointer: /value}
)",
};

struct LoadedTools {
    std::vector<std::unique_ptr<pagedrift::LoadedPagedrift>> list;
};

const LoadedTools& loaded_tools() {
    static const LoadedTools loaded = [] {
        LoadedTools out;
        for (const char* text : kToolFiles) {
            auto config = read_pagedrift_config(text);
            if (!config) {
                std::fprintf(stderr, "output_stage_fuzz: a tool file does not load: %s\n%s\n",
                             config.error().text().c_str(), text);
                std::abort();
            }
            // The output stage uses the environment only: no client is sent
            // with, no cache or token kept.
            pagedrift::PreparedFetch fetch{config->fetch, pagedrift::build_jinja(config->fetch.filters),
                                           corvane::http::Client{}, nullptr, nullptr};
            out.list.push_back(std::make_unique<pagedrift::LoadedPagedrift>(
                pagedrift::LoadedPagedrift{std::move(*config), std::move(fetch)}));
        }
        return out;
    }();
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const Json input = {{"skip", 1}, {"q", "x"}};
    const pagedrift::ResponseFacts facts{200, "http://127.0.0.1:1/", std::string("text/html")};
    for (const auto& tool : loaded_tools().list) {
        ToolResult result = pagedrift::extract_output_from(*tool, body, input, facts, body);
        (void)result;
    }
    return 0;
}
