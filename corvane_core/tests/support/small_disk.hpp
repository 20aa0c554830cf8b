#pragma once
// A small file system of a test's own (tmpfs), for faults of a full disk:
// mounted on a fresh folder and unmounted with it. Mounting needs the right
// to (root); without it the test that asks is skipped.
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "support/temp_dir.hpp"

namespace corvane::testkit {

class SmallDisk {
public:
    // A disk of `bytes` (and at most `inodes` files, when not 0), or nothing
    // when this process may not mount one.
    static std::unique_ptr<SmallDisk> mount(std::size_t bytes, std::size_t inodes = 0) {
        auto disk = std::unique_ptr<SmallDisk>(new SmallDisk());
        std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
        if (::mount("tmpfs", disk->dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
        disk->mounted_ = true;
        return disk;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return (dir_.path() / name).string(); }

    // Takes every free byte with a file of zeros.
    void fill() {
        std::ofstream out(filler(), std::ios::binary | std::ios::app);
        const std::string block(64 * 1024, '\0');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
        // The last partial block: byte by byte until nothing more fits.
        std::ofstream tail(filler(), std::ios::binary | std::ios::app);
        for (int i = 0; i < 64 * 1024 && tail.put('\0') && tail.flush(); ++i) {
        }
    }
    // Gives the bytes back.
    void free() {
        std::error_code ec;
        std::filesystem::remove(filler(), ec);
    }

    // Takes every free inode with empty files (bytes are left free): no
    // file can be created, every existing one can still grow.
    void fill_inodes() {
        std::error_code ec;
        std::filesystem::create_directory(inode_filler(), ec);
        for (std::size_t i = 0;; ++i) {
            std::ofstream out(inode_filler() / std::to_string(i));
            if (!out) break;
        }
    }
    // Gives the inodes back.
    void free_inodes() {
        std::error_code ec;
        std::filesystem::remove_all(inode_filler(), ec);
    }

private:
    SmallDisk() = default;
    std::filesystem::path filler() const { return dir_.path() / "filler"; }
    std::filesystem::path inode_filler() const { return dir_.path() / "inode-filler"; }

    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace corvane::testkit
