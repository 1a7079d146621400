// The programs' memory comes from mimalloc, asked to take it from the system in large pages
// (2 MB, transparent). Reading a list of a hundred thousand services makes millions of
// small strings; on 4 KB pages each new page is a fault of its own, and on a virtual machine
// that fault costs as much as reading a few hundred of the strings. With large pages the
// faults are a few dozen.
#include <mimalloc.h>

#include <cstdlib>

namespace {
// mimalloc's own setting, MIMALLOC_LARGE_OS_PAGES, still has the last word.
const bool kLargePagesAsked = [] {
    if (!std::getenv("MIMALLOC_LARGE_OS_PAGES")) mi_option_enable(mi_option_large_os_pages);
    return true;
}();
}  // namespace
