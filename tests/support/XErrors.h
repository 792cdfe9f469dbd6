#pragma once

#include <dlfcn.h>

namespace test
{
// Without a window manager some X atoms the framework asks for do not exist, and
// Xlib's default error handler ends the program at the first new desktop window. The
// framework installs a forgiving handler only in its standalone programs; test
// programs install one of their own (TestMain does so at start).
inline void tolerateXErrors()
{
    static const bool installed = [] {
        using Handler = int (*) (void*, void*);
        auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY); // the library the framework loads
        auto* setHandler = x11 != nullptr ? reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")) : nullptr;
        if (setHandler != nullptr)
            setHandler ([] (void*, void*) { return 0; });
        return setHandler != nullptr;
    }();
    (void) installed;
}
} // namespace test
