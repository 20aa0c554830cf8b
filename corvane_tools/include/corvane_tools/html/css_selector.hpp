#pragma once
// CSS selectors over a parsed HTML document: type and universal selectors,
// #id, .class, attribute selectors ([a], =, ~=, |=, ^=, $=, *=, quoted or
// bare values), the descendant, >, + and ~ combinators, selector groups,
// :first-child, :last-child, :only-child, :nth-child() and
// :nth-last-child() (an+b, odd, even), the -of-type forms, :not() of a
// compound selector, :empty and :root. Tag and attribute names compare
// without regard to ASCII case, attribute values exactly.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"

struct GumboInternalNode;

namespace corvane::tools::html {

class Selector {
public:
    // The selector, or a message naming the position of the first fault.
    static Result<Selector, std::string> parse(std::string_view text);

    Selector(Selector&&) noexcept;
    Selector& operator=(Selector&&) noexcept;
    ~Selector();

    bool matches(const GumboInternalNode* element) const;

    struct Group;

private:
    explicit Selector(std::unique_ptr<Group> group);
    std::unique_ptr<Group> group_;
};

// The elements under `root` (not `root` itself) that the selector picks, in
// document order.
std::vector<const GumboInternalNode*> select_all(const GumboInternalNode* root, const Selector& selector);
// The text of an element: its text nodes and those of its descendants, in
// document order, joined without separator.
std::string element_text(const GumboInternalNode* element);
// The value of an attribute, or none.
const char* attribute_of(const GumboInternalNode* element, std::string_view name);

}  // namespace corvane::tools::html
