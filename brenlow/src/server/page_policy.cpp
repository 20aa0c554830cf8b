/*
 * Composes the content security policy once, at construction, so that add_to merely copies
 * finished text into the headers of a response.
 */
#include "brenlow/server/page_policy.hpp"

#include <string_view>
#include <utility>

namespace brenlow::server {

namespace {

// `more` is pasted in as it is, so it must already be a blank-separated source list without a
// semicolon, which would end the directive.
std::string own_and(const std::string& more) { return more.empty() ? "'self'" : "'self' " + more; }

}  // namespace

PageHeaders::PageHeaders(PagePolicy policy) : policy_(std::move(policy)) {
    csp_ = "default-src 'self'; script-src " + own_and(policy_.more_script_sources) +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src " +
           own_and(policy_.more_connect_sources) + "; object-src 'none'; base-uri 'self'; form-action 'self'";
    // Tied to the same flag as x-frame-options in add_to: a browser may honour either one, so the
    // two have to change together.
    if (!policy_.framed_anywhere) csp_ += "; frame-ancestors 'self'";
}

void PageHeaders::add_to(listener::http::fields& headers) const {
    headers.insert("x-content-type-options", "nosniff");
    if (!policy_.framed_anywhere) headers.insert("x-frame-options", "SAMEORIGIN");
    headers.insert("referrer-policy", "strict-origin-when-cross-origin");
    headers.insert("content-security-policy", csp_);
}

}  // namespace brenlow::server
