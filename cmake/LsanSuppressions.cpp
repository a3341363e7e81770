// Leaks of the libraries we link that are not ours to free, for the
// sanitizer builds only: linked into every executable they make (see
// Sanitizers.cmake and the fuzz project), never into the shipped program.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return
        // The Firebird client keeps its character converters and big-number
        // tables for the life of the process.
        "leak:libtommath.so\n"
        "leak:iconv_open\n"
        // libzip 1.7 leaks a little per encrypted entry whose password is wrong.
        "leak:libzip\n";
}
