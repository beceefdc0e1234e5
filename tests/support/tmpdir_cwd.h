// A fresh temporary directory that is the current directory for the lifetime of the object;
// the previous directory is restored and the temporary one removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class TmpDirCwd {
public:
    TmpDirCwd()
    {
        old_ = std::filesystem::current_path();
        std::string tmpl = (std::filesystem::temp_directory_path() / "qeltest.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
        dir_ = tmpl;
        std::filesystem::current_path(dir_);
    }
    ~TmpDirCwd()
    {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path old_, dir_;
};
