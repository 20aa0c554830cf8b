#include "corvane_tools/html/html_document.hpp"

#include <gumbo.h>

#include <cstdlib>
#include <new>

namespace corvane::tools::html {

// Every block gumbo asks for, linked, so that the whole tree goes in one
// sweep. Gumbo still frees what it drops while parsing.
struct HtmlDocument::Arena {
    struct alignas(std::max_align_t) Block {
        Block* prev;
        Block* next;
    };
    Block* head = nullptr;

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        while (head) {
            Block* next = head->next;
            std::free(head);
            head = next;
        }
    }

    static void* allocate(void* self, std::size_t size) {
        auto* arena = static_cast<Arena*>(self);
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!block) throw std::bad_alloc();
        block->prev = nullptr;
        block->next = arena->head;
        if (arena->head) arena->head->prev = block;
        arena->head = block;
        return block + 1;
    }
    static void release(void* self, void* pointer) {
        if (!pointer) return;
        auto* arena = static_cast<Arena*>(self);
        Block* block = static_cast<Block*>(pointer) - 1;
        if (block->prev) block->prev->next = block->next;
        else arena->head = block->next;
        if (block->next) block->next->prev = block->prev;
        std::free(block);
    }
};

Result<HtmlDocument, std::string> HtmlDocument::parse(std::string_view page) {
    if (tag_nesting_depth(page) > kMaxHtmlDepth)
        return Err{"its elements nest deeper than " + std::to_string(kMaxHtmlDepth) + " levels"};
    auto arena = std::make_unique<Arena>();
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Arena::allocate;
    options.deallocator = &Arena::release;
    options.userdata = arena.get();
    options.max_errors = 0;  // parse errors are of no use here
    GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
    if (!output) throw std::bad_alloc();
    return HtmlDocument(std::move(arena), output);
}

HtmlDocument::HtmlDocument(std::unique_ptr<Arena> arena, GumboInternalOutput* output)
    : arena_(std::move(arena)), output_(output) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

const GumboInternalNode* HtmlDocument::root() const { return output_->document; }

}  // namespace corvane::tools::html
