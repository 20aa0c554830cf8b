/*
 * Builds one cairo font face from font data embedded in the program and hands it out, or the
 * stored reason why that failed. load writes the shared record a single time under std::call_once.
 * chart_font_face passes through that call before it reads the record, so it needs no lock of its
 * own.
 */
#include "chart_font.hpp"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstring>
#include <mutex>

#include "brenlow/pages/embedded_asset.hpp"

extern const brenlow::pages::EmbeddedAsset brenlow_fonts_table[];
extern const std::size_t brenlow_fonts_count;

namespace brenlow::visual {

namespace {

constexpr std::string_view kFontFile = "NotoSans-Regular.ttf";

// After load, either face is set or error holds the reason, not both.
struct Registered {
    cairo_font_face_t* face = nullptr;
    std::string error;
};

Registered& registered() {
    static Registered r;
    return r;
}

std::string freetype_error(FT_Error code) {
    // FT_Error_String returns null when FreeType was built without its error texts.
    const char* text = FT_Error_String(code);
    return text ? std::string(text) : "FreeType error " + std::to_string(code);
}

void load() {
    auto& r = registered();
    const pages::EmbeddedAsset* asset = nullptr;
    for (std::size_t i = 0; i < brenlow_fonts_count; ++i) {
        if (kFontFile == brenlow_fonts_table[i].name) asset = &brenlow_fonts_table[i];
    }
    if (!asset) {
        r.error = "Font loading error: the built-in font is missing";
        return;
    }
    // The library and the face are never released: the font face outlives
    // every picture, and cairo keeps the face locked while it renders glyphs.
    FT_Library library = nullptr;
    if (FT_Error e = FT_Init_FreeType(&library)) {
        r.error = "Font loading error: " + freetype_error(e);
        return;
    }
    FT_Face face = nullptr;
    // FreeType does not copy the data, so the embedded bytes must stay in place as long as the
    // face is used.
    if (FT_Error e = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(asset->begin),
                                        static_cast<FT_Long>(asset->end - asset->begin), 0, &face)) {
        r.error = "Font loading error: " + freetype_error(e);
        FT_Done_FreeType(library);
        return;
    }
    cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, 0);
    if (cairo_status_t status = cairo_font_face_status(cairo_face); status != CAIRO_STATUS_SUCCESS) {
        r.error = std::string("Font loading error: ") + cairo_status_to_string(status);
        // Released in reverse order of creation, since each object depends on the one made before
        // it.
        cairo_font_face_destroy(cairo_face);
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return;
    }
    r.face = cairo_face;
}

}  // namespace

void register_chart_font() {
    static std::once_flag once;
    // A failed load returns normally and so counts as done: it is not tried again, and later
    // callers get the same error.
    std::call_once(once, load);
}

// The caller borrows the face and must not destroy it; error is written only when null is
// returned.
cairo_font_face_t* chart_font_face(std::string_view family, std::string& error) {
    register_chart_font();
    const auto& r = registered();
    if (family != kChartFontFamily) {
        error = "Font loading error: no font of the family " + std::string(family);
        return nullptr;
    }
    if (!r.face) {
        error = r.error;
        return nullptr;
    }
    return r.face;
}

}  // namespace brenlow::visual
