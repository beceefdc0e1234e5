// The qelview viewer's registry of views. Each view lives in its own view_<name>.cpp and
// registers itself with QEL_VIEW; main() picks the view named by the first argument ("demo"
// when none is given) and handles --screenshot for all of them.
#pragma once

#include "qelemu.h"

#include <vector>

namespace qelview {

enum Exit { kOk = 0, kFail = 1, kUsage = 2 };

struct View {
    const char* name;     // "demo"
    const char* summary;  // one line for `qelview --help`
    const char* usage;    // the view's own arguments
    // Creates the view's frame window from the arguments after the view's name (argv[0] is the
    // name). Returns the frame (0 on failure, with a message on standard error) and the window
    // to photograph in *phwndShot.
    HWND (*create)(int argc, char** argv, HWND* phwndShot);
};

std::vector<View>& Views();

struct Registrar {
    explicit Registrar(const View& v) { Views().push_back(v); }
};

}  // namespace qelview

#define QEL_VIEW_CAT2(a, b) a##b
#define QEL_VIEW_CAT(a, b) QEL_VIEW_CAT2(a, b)
#define QEL_VIEW(...) static ::qelview::Registrar QEL_VIEW_CAT(qelView_, __LINE__){::qelview::View{__VA_ARGS__}}
