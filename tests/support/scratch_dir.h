// A temporary directory for one test, removed with everything in it afterwards; optionally the
// current directory while it lives (for files the libraries look up relative to it).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

namespace qeltest {

class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qeltest.XXXXXX").string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~ScratchDir()
    {
        if (!saved_.empty()) std::filesystem::current_path(saved_);
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Makes the directory the current one until the object goes away.
    void Enter()
    {
        if (saved_.empty()) saved_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    std::string Write(const std::string& name, const std::string& content) const
    {
        std::string file = *this / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    static std::string Read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
    std::filesystem::path saved_;
};

}  // namespace qeltest
