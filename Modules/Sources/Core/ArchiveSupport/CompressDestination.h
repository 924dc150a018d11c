#pragma once
// Names for new archives: the name made from the items being compressed, and a
// path for it that overwrites nothing, split-volume sets included.
#include <filesystem>
#include <string>
#include <vector>

namespace Core::CompressDestination {

// One item: its name without its last extension, then "." + ext (".bashrc"
// gives ".bashrc.zip", "dump.tar.gz" gives "dump.tar.zip"). No item or
// several: the destination folder's name, then "." + ext.
std::string name(const std::vector<std::filesystem::path>& files, const std::filesystem::path& target,
                 const std::string& ext);

// `named` in `folder` when free, else "stem 2.ext", "stem 3.ext", ... (just
// "name 2" for a name without an extension). A name counts as taken when
// anything exists at it, when split volumes of it ("name.001") exist, or when
// a live Reservation holds it. Nothing is reserved by this call: two callers
// may receive the same free name (reserve() when they must not).
std::filesystem::path unique(const std::string& named, const std::filesystem::path& folder);

// A name chosen by reserve(), held for this process until the value goes away.
// Other programs know nothing of it: the writer still places its file without
// replacing anything.
class Reservation;
Reservation reserve(const std::string& named, const std::filesystem::path& folder);

class Reservation {
public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    const std::filesystem::path& path() const { return path_; }
    bool isHeld() const { return held_; }

private:
    friend Reservation reserve(const std::string& named, const std::filesystem::path& folder);
    explicit Reservation(std::filesystem::path path);
    void release();
    std::filesystem::path path_;
    bool held_ = false;
};

// unique(), and the name answered taken until the reservation ends, so jobs
// planning at the same moment write different archives. Safe from any thread.
Reservation reserve(const std::string& named, const std::filesystem::path& folder);

}  // namespace Core::CompressDestination
