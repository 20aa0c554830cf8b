#pragma once
// Small PDF documents written by the tests: each page a list of lines in
// Helvetica (WinAnsi text: ASCII and Latin-1 bytes), and their encrypted
// copies made with qpdf.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corvane/platform/process.hpp"
#include "support/temp_dir.hpp"

namespace corvane::tools::testkit {

// A PDF whose pages hold `pages` (lines of Latin-1 bytes, one text line each).
inline std::string text_pdf(const std::vector<std::vector<std::string>>& pages) {
    std::vector<std::string> objects;  // numbered from 1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    const std::size_t first_page = 4;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string stream = "BT /F1 12 Tf 14 TL 72 720 Td";
        for (const auto& line : pages[i]) {
            std::string escaped;
            for (char c : line) {
                if (c == '(' || c == ')' || c == '\\') escaped += '\\';
                escaped += c;
            }
            stream += " (" + escaped + ") Tj T*";
        }
        stream += " ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                          ">> /Contents " + std::to_string(first_page + 2 * i + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
    }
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
