#pragma once
// The browser security headers of the HTML pages the server makes: the site,
// the chat widget, the operator and demo pages. One policy for all, with what
// a kind of page adds to it.
#include <string>

#include "brenlow/listener/http_types.hpp"

namespace brenlow::server {

struct PagePolicy {
    // Where scripts may come from besides the server itself, as the policy
    // lists them; empty: from the server only, and no inline script.
    std::string more_script_sources;
    // What the page's scripts may fetch besides the server itself.
    std::string more_connect_sources;
    // Whether pages of any origin may show the page in a frame (the chat
    // widget); otherwise only the server's own pages may.
    bool framed_anywhere = false;
};

// A policy with its header text, made once.
class PageHeaders {
public:
    explicit PageHeaders(PagePolicy policy);

    // Everything from the server only, images also inline (data:), styles
    // also inline, no plug-ins, forms and the base address to the server,
    // frames of the server's own pages only unless framed anywhere; and the
    // sources the policy adds.
    const std::string& content_security_policy() const { return csp_; }

    // Appends nosniff, X-Frame-Options SAMEORIGIN (unless framed anywhere),
    // the referrer policy and the content security policy, in this order.
    void add_to(listener::http::fields& headers) const;

private:
    PagePolicy policy_;
    std::string csp_;
};

}  // namespace brenlow::server
