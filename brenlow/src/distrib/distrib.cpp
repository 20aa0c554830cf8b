#include "brenlow/distrib/distrib.hpp"

#include <filesystem>

#include "brenlow/server/blocking.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/random_access_file.hpp"

namespace brenlow::distrib {

using boost::asio::awaitable;
using listener::HttpResponse;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view content_type_of(std::string_view name) {
    if (ends_with(name, ".zip")) return "application/zip";
    if (ends_with(name, ".apk")) return "application/vnd.android.package-archive";
    return "text/plain; charset=utf-8";
}

// The whole file, or nothing for any failure of the read.
std::optional<std::string> read_whole(const std::string& dir, const std::string& name) noexcept {
    try {
        auto read = corvane::platform::read_file_bytes(std::filesystem::path(dir) / name);
        if (!read) return std::nullopt;
        return std::move(*read);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

awaitable<HttpResponse> serve_download(std::string name) {
    std::string dir = corvane::platform::get_env("CORVANE_DISTRIB_DIR").value_or("distrib");
    auto read = [dir, name] { return read_whole(dir, name); };
    std::optional<std::string> bytes = co_await server::run_blocking(std::move(read));
    HttpResponse res;
    if (!bytes) {
        res.status = listener::http::status::not_found;
        res.headers.insert("content-type", "text/plain; charset=utf-8");
        res.body = "distribution file not found: " + name;
        co_return res;
    }
    res.headers.insert("content-type", content_type_of(name));
    res.headers.insert("content-length", std::to_string(bytes->size()));
    res.headers.insert("content-disposition", "attachment; filename=\"" + name + "\"");
    res.body = std::move(*bytes);
    co_return res;
}

awaitable<HttpResponse> linux_zip(server::RequestContext&) { return serve_download(std::string(kLinuxZip)); }
awaitable<HttpResponse> linux_zip_sha256(server::RequestContext&) {
    return serve_download(std::string(kLinuxZip) + ".sha256");
}
awaitable<HttpResponse> windows_zip(server::RequestContext&) { return serve_download(std::string(kWindowsZip)); }
awaitable<HttpResponse> windows_zip_sha256(server::RequestContext&) {
    return serve_download(std::string(kWindowsZip) + ".sha256");
}
awaitable<HttpResponse> android_apk(server::RequestContext&) { return serve_download(std::string(kAndroidApk)); }
awaitable<HttpResponse> android_apk_sha256(server::RequestContext&) {
    return serve_download(std::string(kAndroidApk) + ".sha256");
}

}  // namespace brenlow::distrib
