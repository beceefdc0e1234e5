// The scratch directory of a test: a fresh temporary directory, removed with everything in it
// when the object goes away; optionally the current directory while it lives (for files the
// libraries look up relative to it), the previous one being restored afterwards.
//
//   qeltest::ScratchDir dir;                          // stays where it is
//   qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);  // and is the current directory
//   std::string ring = dir.File("ring.rbf");          // dir.path() / "ring.rbf"
//
// No GoogleTest here: the fuzz corpus generator uses it too. A directory that cannot be made
// throws, which fails the test that wanted it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

namespace qeltest {

class ScratchDir {
public:
    enum Where { kStay, kEnter };

    explicit ScratchDir(Where where = kStay)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qeltest.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a scratch directory from " + tmpl);
        path_ = tmpl;
        if (where == kEnter) Enter();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!saved_.empty()) std::filesystem::current_path(saved_, ec);
        std::filesystem::remove_all(path_, ec);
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
    // The path of a file (or of a path relative to the directory) in it.
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::string operator/(const std::string& name) const { return File(name); }

    // Writes content to the file name in the directory; returns the file's path.
    std::string Write(const std::string& name, const std::string& content) const
    {
        std::string file = File(name);
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    // The whole content of a file anywhere; empty when it cannot be read.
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
