// Forced into every translation unit of the fuzzing build. clang 14 has no
// __builtin_source_location, so the standard library's <source_location> declares nothing
// there; this gives the same class from the older location builtins. Other compilers, and
// clang versions that have the builtin, use the standard one.
#pragma once
#if defined(__cplusplus) && defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <cstdint>
namespace std {
struct source_location {
    static constexpr source_location current(uint_least32_t ulLine = __builtin_LINE(),
                                             uint_least32_t ulColumn = __builtin_COLUMN(),
                                             const char* pszFile = __builtin_FILE(),
                                             const char* pszFunction = __builtin_FUNCTION()) noexcept
    {
        source_location l;
        l.line_ = ulLine;
        l.column_ = ulColumn;
        l.file_ = pszFile;
        l.function_ = pszFunction;
        return l;
    }
    constexpr source_location() noexcept = default;
    constexpr uint_least32_t line() const noexcept { return line_; }
    constexpr uint_least32_t column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    uint_least32_t line_ = 0;
    uint_least32_t column_ = 0;
    const char* file_ = "";
    const char* function_ = "";
};
}  // namespace std
#define QEL_HAVE_COMPAT_SOURCE_LOCATION 1
#endif
