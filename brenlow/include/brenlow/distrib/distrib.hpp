#pragma once
// The distribution packages and their checksum files, served as downloads
// from the folder CORVANE_DISTRIB_DIR (default "distrib"). The six file
// names are fixed; nothing of the request becomes a path.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "brenlow/server/router.hpp"

namespace brenlow::distrib {

inline constexpr std::string_view kLinuxZip = "corvane-distrib-linux.zip";
inline constexpr std::string_view kWindowsZip = "corvane-distrib-windows.zip";
inline constexpr std::string_view kAndroidApk = "corvane-android.apk";

// The file's bytes as an attachment, or 404 "distribution file not found: <name>".
boost::asio::awaitable<listener::HttpResponse> serve_download(std::string name);

boost::asio::awaitable<listener::HttpResponse> linux_zip(server::RequestContext& ctx);
boost::asio::awaitable<listener::HttpResponse> linux_zip_sha256(server::RequestContext& ctx);
boost::asio::awaitable<listener::HttpResponse> windows_zip(server::RequestContext& ctx);
boost::asio::awaitable<listener::HttpResponse> windows_zip_sha256(server::RequestContext& ctx);
boost::asio::awaitable<listener::HttpResponse> android_apk(server::RequestContext& ctx);
boost::asio::awaitable<listener::HttpResponse> android_apk_sha256(server::RequestContext& ctx);

}  // namespace brenlow::distrib
