#pragma once
// A file compiled into the program (see cmake/CorvaneEmbed.cmake).
namespace brenlow::pages {

struct EmbeddedAsset {
    const char* name;   // path under brenlow/web, e.g. "dist/widget.js"
    const char* begin;  // the bytes, followed by a NUL that is not counted
    const char* end;
};

}  // namespace brenlow::pages
