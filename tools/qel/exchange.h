// The formats of `qel export` and `qel import`. Each format lives in a file of its own and
// registers itself with QEL_EXPORT_FORMAT or QEL_IMPORT_FORMAT; the two commands dispatch on
// their first argument, as main() does on the command.
#pragma once
#include <vector>

namespace qeltool {

struct ExchangeFormat {
    const char* name;     // "mseed"
    const char* summary;  // one line for `qel export --help`
    const char* usage;    // full text for `qel export mseed --help`
    int (*run)(int argc, char** argv);  // argv[0] is the format's name
};

std::vector<ExchangeFormat>& ExportFormats();
std::vector<ExchangeFormat>& ImportFormats();

struct ExportRegistrar {
    explicit ExportRegistrar(const ExchangeFormat& f) { ExportFormats().push_back(f); }
};
struct ImportRegistrar {
    explicit ImportRegistrar(const ExchangeFormat& f) { ImportFormats().push_back(f); }
};

}  // namespace qeltool

#define QEL_EXPORT_FORMAT(...) \
    static ::qeltool::ExportRegistrar QEL_CAT(qelExportFormat_, __LINE__){::qeltool::ExchangeFormat{__VA_ARGS__}}
#define QEL_IMPORT_FORMAT(...) \
    static ::qeltool::ImportRegistrar QEL_CAT(qelImportFormat_, __LINE__){::qeltool::ExchangeFormat{__VA_ARGS__}}
