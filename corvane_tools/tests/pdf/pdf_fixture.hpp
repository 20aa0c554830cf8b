#pragma once
// Small PDF documents written by the tests: each page a list of lines in
// Helvetica (WinAnsi text: ASCII and Latin-1 bytes), documents whose many
// pages share one content stream, and encrypted copies made with qpdf.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corvane/platform/process.hpp"
#include "support/temp_dir.hpp"

namespace corvane::tools::testkit {

// A PDF file of the numbered objects (from 1), object 1 its catalog.
inline std::string pdf_file(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A content stream of Helvetica text lines (Latin-1 bytes) of `size`
// points, `leading` points apart.
inline std::string text_stream(const std::vector<std::string>& lines, int size = 12, int leading = 14) {
    std::string stream =
        "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(leading) + " TL 72 720 Td";
    for (const auto& line : lines) {
        std::string escaped;
        for (char c : line) {
            if (c == '(' || c == ')' || c == '\\') escaped += '\\';
            escaped += c;
        }
        stream += " (" + escaped + ") Tj T*";
    }
    stream += " ET";
    return "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
}

inline std::string page_object(std::size_t contents) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
           std::to_string(contents) + " 0 R >>";
}

// A PDF whose pages hold `pages` (lines of Latin-1 bytes, one text line each).
inline std::string text_pdf(const std::vector<std::vector<std::string>>& pages) {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    const std::size_t first_page = 4;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        objects.push_back(page_object(first_page + 2 * i + 1));
        objects.push_back(text_stream(pages[i]));
    }
    return pdf_file(objects);
}

// A document of `pages` pages that all draw one content stream of `lines`
// lines of `line` (in `size` points, `leading` apart; all must fit on the
// page to count as its text): small on the wire, its text `pages` times the
// stream's.
inline std::string shared_stream_pdf(std::size_t pages, const std::string& line, std::size_t lines, int size = 12,
                                     int leading = 14) {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    const std::size_t first_page = 5;
    for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(first_page + i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    objects.push_back(text_stream(std::vector<std::string>(lines, line), size, leading));
    for (std::size_t i = 0; i < pages; ++i) objects.push_back(page_object(4));
    return pdf_file(objects);
}

// `pdf` with its streams Flate-compressed and its objects packed into
// compressed object streams by qpdf.
inline std::string compressed_pdf(const std::string& pdf) {
    corvane::testkit::TempDir dir;
    const auto plain = dir.write("plain.pdf", pdf).string();
    const std::string packed = dir.file("packed.pdf");
    auto run = platform::run_process("qpdf", {"--compress-streams=y", "--object-streams=generate", plain, packed});
    if (!run || run->exit_code != 0) return {};
    std::ifstream in(packed, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `pdf` encrypted with qpdf (AES-256) so that opening it needs `user_password`.
inline std::string encrypted_pdf(const std::string& pdf, const std::string& user_password) {
    corvane::testkit::TempDir dir;
    const auto plain = dir.write("plain.pdf", pdf).string();
    const std::string locked = dir.file("locked.pdf");
    auto run = platform::run_process("qpdf", {"--encrypt", user_password, "owner-secret", "256", "--", plain, locked});
    if (!run || run->exit_code != 0) return {};
    std::ifstream in(locked, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace corvane::tools::testkit
